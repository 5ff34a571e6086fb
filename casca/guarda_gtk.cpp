// The web view held on the application's own origin, and drags from other
// applications taken by the shell instead of the web view.
//
// Left to WebKit, a link or a file dropped on the window is loaded in place of
// the page, and a script may set `location` anywhere: the page with its own
// title bar would be gone, and nothing would bring it back. So every navigation
// is decided here, and drags whose source is not the page itself never reach
// WebKit: their files are reported to the page as events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "barreira.hpp"
#include "guarda_gtk.hpp"

namespace casca {

namespace {

// True for <esquema>://localhost/..., the origin the page is served from.
bool da_origem_propria(const char* uri, const std::string& esquema) {
  if (uri == nullptr) return false;
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (u == nullptr) return false;
  const char* s = g_uri_get_scheme(u);
  const char* host = g_uri_get_host(u);
  bool propria = s != nullptr && g_ascii_strcasecmp(s, esquema.c_str()) == 0 && host != nullptr &&
                 g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(u) == -1 &&
                 g_uri_get_userinfo(u) == nullptr;
  g_uri_unref(u);
  return propria;
}

// The key of the view's Guarda among its object data.
constexpr char kChave[] = "casca-guarda";

struct Guarda {
  Aplicacao* app = nullptr;
  std::string esquema;
  WebKitWebView* vista = nullptr;

  // The drag over the window now, when it belongs to the shell.
  GdkDragContext* contexto = nullptr;
  bool pedido = false;     // its URI list was asked for
  bool conhecido = false;  // and has arrived
  bool soltando = false;
  bool saindo = false;  // left the window, unless a drop follows at once
  std::vector<std::string> caminhos;
  int x = -1;
  int y = -1;

  void esquecer() {
    contexto = nullptr;
    pedido = conhecido = soltando = saindo = false;
    caminhos.clear();
    x = y = -1;
  }

  // The pointer of `c` is over the window at (nx, ny): a drag not seen before
  // starts afresh. Returns whether the pointer moved.
  bool acompanhar(GdkDragContext* c, int nx, int ny) {
    if (c != contexto) {
      esquecer();
      contexto = c;
    }
    saindo = false;
    bool mudou = nx != x || ny != y;
    x = nx;
    y = ny;
    return mudou;
  }
};

gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                    gpointer dados) {
  auto* g = static_cast<Guarda*>(dados);
  switch (tipo) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
      // Links leave the application only through its command to the system
      // opener; no document of the window comes from elsewhere.
      if (da_origem_propria(uri, g->esquema)) {
        webkit_policy_decision_use(decisao);
      } else {
        webkit_policy_decision_ignore(decisao);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The application has one window and one web view.
      webkit_policy_decision_ignore(decisao);
      return TRUE;
    default:
      return FALSE;  // responses: WebKit's own decision
  }
}

GtkWidget* ao_criar(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Drags that started in the page are the page's own, and WebKit's to handle.
bool do_shell(Guarda& g, GdkDragContext* contexto) {
  return gtk_drag_get_source_widget(contexto) != GTK_WIDGET(g.vista);
}

GdkAtom lista_de_uris() { return gdk_atom_intern_static_string("text/uri-list"); }

bool traz_uris(GdkDragContext* contexto) {
  GdkAtom alvo = lista_de_uris();
  for (GList* l = gdk_drag_context_list_targets(contexto); l != nullptr; l = l->next) {
    if (GDK_POINTER_TO_ATOM(l->data) == alvo) return true;
  }
  return false;
}

nlohmann::json posicao(const Guarda& g) { return {{"x", g.x}, {"y", g.y}}; }

gboolean ao_mover(GtkWidget* vista, GdkDragContext* contexto, gint x, gint y, guint instante,
                  gpointer dados) {
  auto& g = *static_cast<Guarda*>(dados);
  if (!do_shell(g, contexto)) return FALSE;
  bool mudou = g.acompanhar(contexto, x, y);
  if (!g.pedido) {
    g.pedido = true;
    if (traz_uris(contexto)) {
      // The answer comes in "drag-data-received", which accepts or refuses.
      gtk_drag_get_data(vista, contexto, lista_de_uris(), instante);
    } else {
      g.conhecido = true;
    }
  }
  if (!g.conhecido || g.caminhos.empty()) {
    gdk_drag_status(contexto, static_cast<GdkDragAction>(0), instante);
    return TRUE;
  }
  gdk_drag_status(contexto, GDK_ACTION_COPY, instante);
  if (mudou) {
    // Only the page's event may fail here; the drag stays the shell's, with the
    // status just given.
    sem_excecao(
        [&] {
          g.app->emitir(std::string(kEventoArrastoSobre), {{"posicao", posicao(g)}});
        },
        [](const char*) {});
  }
  return TRUE;
}

std::vector<std::string> arquivos_da_lista(GtkSelectionData* selecao) {
  std::vector<std::string> caminhos;
  gchar** uris = gtk_selection_data_get_uris(selecao);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    // Only local files: a link is no file, and is not the shell's to open.
    gchar* caminho = g_filename_from_uri(*u, nullptr, nullptr);
    if (caminho != nullptr) caminhos.emplace_back(caminho);
    g_free(caminho);
  }
  g_strfreev(uris);
  return caminhos;
}

// The drag's files, now known. The position given by GTK is not the pointer's
// (it gives 0, 0 outside a drop): the last move's or the drop's stands.
void receber_lista(Guarda& g, GdkDragContext* contexto, GtkSelectionData* selecao, guint instante) {
  g.caminhos = arquivos_da_lista(selecao);
  g.conhecido = true;
  nlohmann::json carga = {{"caminhos", g.caminhos}, {"posicao", posicao(g)}};
  if (g.soltando) {
    bool aceito = !g.caminhos.empty();
    if (aceito) g.app->emitir(std::string(kEventoArrastoSoltou), std::move(carga));
    gtk_drag_finish(contexto, aceito ? TRUE : FALSE, FALSE, instante);
    g.esquecer();
    return;
  }
  if (g.caminhos.empty()) {
    gdk_drag_status(contexto, static_cast<GdkDragAction>(0), instante);
    return;
  }
  gdk_drag_status(contexto, GDK_ACTION_COPY, instante);
  g.app->emitir(std::string(kEventoArrastoEntrou), std::move(carga));
}

// A drag whose files could not be taken in: refused, and its drop (if it was
// one) finished as failed, so the source does not wait for an answer.
void recusar(Guarda& g, GdkDragContext* contexto, guint instante) {
  if (g.soltando) {
    gtk_drag_finish(contexto, FALSE, FALSE, instante);
    g.esquecer();
    return;
  }
  g.caminhos.clear();
  g.conhecido = true;
  gdk_drag_status(contexto, static_cast<GdkDragAction>(0), instante);
}

void ao_receber_dados(GtkWidget* vista, GdkDragContext* contexto, gint, gint,
                      GtkSelectionData* selecao, guint, guint instante, gpointer dados) {
  auto& g = *static_cast<Guarda*>(dados);
  if (!do_shell(g, contexto)) return;
  g_signal_stop_emission_by_name(vista, "drag-data-received");
  if (contexto != g.contexto) return;
  sem_excecao([&] { receber_lista(g, contexto, selecao, instante); },
              [&](const char*) { recusar(g, contexto, instante); });
}

gboolean ao_soltar(GtkWidget* vista, GdkDragContext* contexto, gint x, gint y, guint instante,
                   gpointer dados) {
  auto& g = *static_cast<Guarda*>(dados);
  if (!do_shell(g, contexto)) return FALSE;
  g.acompanhar(contexto, x, y);
  g.soltando = true;
  if (traz_uris(contexto)) {
    gtk_drag_get_data(vista, contexto, lista_de_uris(), instante);
  } else {
    gtk_drag_finish(contexto, FALSE, FALSE, instante);
    g.esquecer();
  }
  return TRUE;
}

gboolean sair_se_nao_soltou(gpointer vista) {
  auto& g = *static_cast<Guarda*>(g_object_get_data(G_OBJECT(vista), kChave));
  if (g.saindo && !g.soltando) {
    bool entrou = g.conhecido && !g.caminhos.empty();
    g.esquecer();
    if (entrou) {
      sem_excecao([&] { g.app->emitir(std::string(kEventoArrastoSaiu), nullptr); },
                  [](const char*) {});
    }
  }
  return G_SOURCE_REMOVE;
}

void ao_sair(GtkWidget* vista, GdkDragContext* contexto, guint, gpointer dados) {
  auto& g = *static_cast<Guarda*>(dados);
  if (!do_shell(g, contexto)) return;
  g_signal_stop_emission_by_name(vista, "drag-leave");
  if (contexto != g.contexto) return;
  // GTK also leaves just before a drop: the drop, if any, comes first.
  g.saindo = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, sair_se_nao_soltou, g_object_ref(vista), g_object_unref);
}

}  // namespace

void guardar_vista(WebKitWebView* vista, Aplicacao& app, std::string esquema_proprio) {
  auto* g = new Guarda{};
  g->app = &app;
  g->esquema = std::move(esquema_proprio);
  g->vista = vista;
  g_object_set_data_full(G_OBJECT(vista), kChave, g,
                         [](gpointer p) { delete static_cast<Guarda*>(p); });
  g_signal_connect(vista, "decide-policy", G_CALLBACK(ao_decidir), g);
  g_signal_connect(vista, "create", G_CALLBACK(ao_criar), g);
  // Before WebKit's own handlers, which are never reached for these drags.
  g_signal_connect(vista, "drag-motion", G_CALLBACK(ao_mover), g);
  g_signal_connect(vista, "drag-data-received", G_CALLBACK(ao_receber_dados), g);
  g_signal_connect(vista, "drag-drop", G_CALLBACK(ao_soltar), g);
  g_signal_connect(vista, "drag-leave", G_CALLBACK(ao_sair), g);
}

}  // namespace casca
