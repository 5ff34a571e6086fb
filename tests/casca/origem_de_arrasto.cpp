// Another application's drag source for the window tests: a small window at
// the screen's upper left whose whole area can be dragged, carrying the URI
// list given in CASCA_ORIGEM_URIS (one URI a line). It prints "PRONTA" once it
// is on the screen and "ENTREGUE" after each drop that took its data.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> uris_pedidas() {
  std::vector<std::string> uris;
  const char* texto = std::getenv("CASCA_ORIGEM_URIS");
  std::istringstream linhas(texto != nullptr ? texto : "");
  for (std::string linha; std::getline(linhas, linha);) {
    if (!linha.empty()) uris.push_back(linha);
  }
  return uris;
}

void imprimir(const char* linha) {
  std::printf("%s\n", linha);
  std::fflush(stdout);
}

void ao_pedir_dados(GtkWidget*, GdkDragContext*, GtkSelectionData* selecao, guint, guint,
                    gpointer dados) {
  auto* uris = static_cast<std::vector<std::string>*>(dados);
  std::vector<gchar*> lista;
  for (auto& u : *uris) lista.push_back(u.data());
  lista.push_back(nullptr);
  gtk_selection_data_set_uris(selecao, lista.data());
  imprimir("ENTREGUE");
}

gboolean ao_mostrar(GtkWidget*, GdkEvent*, gpointer) {
  imprimir("PRONTA");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::vector<std::string> uris = uris_pedidas();

  GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(janela), "Origem do arrasto");
  gtk_window_set_default_size(GTK_WINDOW(janela), 160, 160);
  gtk_window_move(GTK_WINDOW(janela), 20, 20);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(janela), area);

  GtkTargetEntry alvo{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &alvo, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(ao_pedir_dados), &uris);
  g_signal_connect(janela, "map-event", G_CALLBACK(ao_mostrar), nullptr);
  g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_widget_show_all(janela);
  gtk_main();
  return 0;
}
