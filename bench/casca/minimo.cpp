// The reference for the shell's benchmark: the least a WebKitGTK program does to
// show a page in a window of the same size (a file URL, no scheme, no channel).
// A stub of the page's interface, whose every command fails, lets the page's
// script run its start as it does in the application without a store.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gtk_init(nullptr, nullptr);
  GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(janela), "Tornavex Hub");
  gtk_window_set_default_size(GTK_WINDOW(janela), 1440, 900);
  gtk_window_set_decorated(GTK_WINDOW(janela), FALSE);
  WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
  WebKitUserScript* stub = webkit_user_script_new(
      "window.__HUB__ = { invocar: (c) => Promise.reject('Command ' + c + ' not found'),"
      " ouvir: () => Promise.resolve(() => Promise.resolve()),"
      " janela: { minimizar() {}, alternarMaximizar() {}, fechar() {} },"
      " enderecoDoEsquema: (e, n) => e + '://localhost/' + n };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(conteudo, stub);
  GtkWidget* vista = webkit_web_view_new_with_user_content_manager(conteudo);
  gtk_container_add(GTK_CONTAINER(janela), vista);
  g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), argv[1]);
  gtk_widget_show_all(janela);
  gtk_main();
  return 0;
}
