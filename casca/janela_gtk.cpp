// The GTK 3 and WebKitGTK backend: the window, the web view, the own-origin and
// custom schemes, and the page-to-native channel.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "automacao.hpp"
#include "barreira.hpp"
#include "casca/casca.hpp"
#include "guarda_gtk.hpp"
#include "interno.hpp"

namespace casca {

extern const std::string_view kPonte;

struct Janela {
  Aplicacao* app = nullptr;
  const Configuracao* configuracao = nullptr;
  GtkWidget* janela = nullptr;
  WebKitWebView* vista = nullptr;
  // The last button press on the page, for a move that the page starts.
  guint botao = 1;
  gint x_raiz = 0;
  gint y_raiz = 0;
  guint32 instante = GDK_CURRENT_TIME;
};

namespace {

gboolean executar_pendente(gpointer dados) {
  auto* f = static_cast<std::function<void()>*>(dados);
  // Work that fails here is dropped; what must still be answered (a page call,
  // a scheme request) answers its own failure inside `f`.
  sem_excecao([f] { (*f)(); }, [](const char*) {});
  return G_SOURCE_REMOVE;
}

void apagar_pendente(gpointer dados) { delete static_cast<std::function<void()>*>(dados); }

bool chaves_iguais(std::string_view a, std::string_view b) {
  // Every byte is compared, so the time taken does not tell how much matched.
  if (a.size() != b.size()) return false;
  unsigned char diferenca = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diferenca |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diferenca == 0;
}

// Answers `pedido` with exactly the headers given (none when empty). What may
// throw comes before `pedido` is touched, so that a failure leaves it for the
// caller to finish with an error.
void responder_esquema(WebKitURISchemeRequest* pedido, int status, std::string_view tipo,
                       std::string corpo,
                       const std::vector<std::pair<std::string, std::string>>& lista) {
  auto tamanho = static_cast<gint64>(corpo.size());
  const std::string tipo_em_texto(tipo);
  auto* copia = new std::string(std::move(corpo));
  GBytes* bytes = g_bytes_new_with_free_func(
      copia->data(), copia->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copia);
  GInputStream* fluxo = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resposta = webkit_uri_scheme_response_new(fluxo, tamanho);
  webkit_uri_scheme_response_set_status(resposta, static_cast<guint>(status), nullptr);
  if (!tipo_em_texto.empty()) {
    webkit_uri_scheme_response_set_content_type(resposta, tipo_em_texto.c_str());
  }
  SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [nome, valor] : lista) {
    soup_message_headers_append(cabecalhos, nome.c_str(), valor.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resposta, cabecalhos);
  webkit_uri_scheme_request_finish_with_response(pedido, resposta);
  g_object_unref(resposta);
  g_object_unref(fluxo);
  g_bytes_unref(bytes);
}

// A request that could not be answered: the web view sees a failed load.
void terminar_com_falha(WebKitURISchemeRequest* pedido, const char* motivo) {
  GError* erro = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, motivo);
  webkit_uri_scheme_request_finish_error(pedido, erro);
  g_error_free(erro);
}

// The application's own origin: the embedded assets, the HTML ones under the
// content policy; any other path is a 404.
void responder_ativo(const Janela& j, WebKitURISchemeRequest* pedido) {
  std::string caminho = webkit_uri_scheme_request_get_path(pedido);
  if (caminho.empty() || caminho == "/") caminho = "/" + j.configuracao->janela.pagina_inicial;
  const Ativo* ativo = procurar_ativo(j.configuracao->ativos, caminho);
  std::optional<std::string> conteudo;
  if (ativo != nullptr) conteudo = descomprimir(*ativo);
  if (!conteudo) {
    responder_esquema(pedido, 404, "", {}, {{"Cache-Control", "no-store"}});
    return;
  }
  auto tipo = tipo_de_conteudo(caminho);
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  if (tipo.starts_with("text/html")) {
    cabecalhos.emplace_back("Content-Security-Policy", j.configuracao->politica_de_conteudo);
  }
  cabecalhos.emplace_back("Cache-Control", "no-store");
  responder_esquema(pedido, 200, tipo, std::move(*conteudo), cabecalhos);
}

void servir_ativo(WebKitURISchemeRequest* pedido, gpointer dados) {
  const auto& j = *static_cast<Janela*>(dados);
  sem_excecao([&] { responder_ativo(j, pedido); },
              [&](const char* motivo) { terminar_com_falha(pedido, motivo); });
}

struct EsquemaRegistrado {
  Janela* janela;
  ManipuladorDeEsquema manipulador;
};

// Custom schemes: the request is answered by the handler on the blocking pool,
// and finished on the main thread with exactly the handler's headers.
void entregar_ao_manipulador(const EsquemaRegistrado& e, WebKitURISchemeRequest* pedido) {
  PedidoDeEsquema p;
  p.uri = webkit_uri_scheme_request_get_uri(pedido);
  const char* caminho = webkit_uri_scheme_request_get_path(pedido);
  p.caminho = caminho != nullptr ? caminho : "";
  Aplicacao* app = e.janela->app;
  app->bloqueante([app, manipulador = e.manipulador, pedido, p = std::move(p)] {
    // A handler that stopped on a fatal error, or threw anything else: the
    // request still gets its answer.
    RespostaDeEsquema r = sem_excecao([&] { return manipulador(*app, p); },
                                      [](const char*) { return RespostaDeEsquema{}; });
    na_principal([pedido, r = std::move(r)]() mutable {
      sem_excecao(
          [&] { responder_esquema(pedido, r.status, r.tipo, std::move(r.corpo), r.cabecalhos); },
          [&](const char* motivo) { terminar_com_falha(pedido, motivo); });
      g_object_unref(pedido);
    });
  });
}

void servir_esquema(WebKitURISchemeRequest* pedido, gpointer dados) {
  const auto& e = *static_cast<EsquemaRegistrado*>(dados);
  // Held until the request is finished, on the main thread after the handler.
  g_object_ref(pedido);
  sem_excecao([&] { entregar_ao_manipulador(e, pedido); },
              [&](const char* motivo) {
                // The handler's task was never queued: nobody else will finish it.
                terminar_com_falha(pedido, motivo);
                g_object_unref(pedido);
              });
}

gboolean ao_pressionar(GtkWidget*, GdkEventButton* evento, gpointer dados) {
  auto* j = static_cast<Janela*>(dados);
  if (evento->type == GDK_BUTTON_PRESS) {
    j->botao = evento->button;
    j->x_raiz = static_cast<gint>(evento->x_root);
    j->y_raiz = static_cast<gint>(evento->y_root);
    j->instante = evento->time;
  }
  return FALSE;
}

bool permitido(const Configuracao& c, const std::string& nome) {
  return std::find(c.permissoes.begin(), c.permissoes.end(), nome) != c.permissoes.end();
}

// The shell's own facilities that the page may call (when its permission set
// allows them). Returns false for a name the shell does not have.
bool facilidade(Janela& j, const std::string& nome, Resposta& resposta) {
  GtkWindow* w = GTK_WINDOW(j.janela);
  if (nome == "casca:janela/minimizar") {
    gtk_window_iconify(w);
  } else if (nome == "casca:janela/alternar_maximizar") {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  } else if (nome == "casca:janela/fechar") {
    gtk_window_close(w);
  } else if (nome == "casca:janela/arrastar") {
    gtk_window_begin_move_drag(w, static_cast<gint>(j.botao), j.x_raiz, j.y_raiz, j.instante);
  } else if (nome == "casca:janela/maximizada") {
    resposta.sucesso(gtk_window_is_maximized(w) ? "true" : "false");
    return true;
  } else if (nome == "casca:janela/titulo") {
    resposta.sucesso(nlohmann::json(gtk_window_get_title(w)).dump());
    return true;
  } else if (nome == "casca:app/nome") {
    resposta.sucesso(nlohmann::json(j.configuracao->nome_do_produto).dump());
    return true;
  } else if (nome == "casca:app/versao") {
    resposta.sucesso(nlohmann::json(j.configuracao->versao).dump());
    return true;
  } else if (nome == "casca:app/identificador") {
    resposta.sucesso(nlohmann::json(j.configuracao->identificador).dump());
    return true;
  } else if (nome != "casca:evento/ouvir" && nome != "casca:evento/parar") {
    return false;
  }
  resposta.sucesso("null");
  return true;
}

struct Canal {
  Janela* janela;
  Aplicacao::Interno* interno;
};

// The page's call. Once its key has passed, the reply belongs to `resposta`,
// which answers it from then on.
void receber(const Canal& canal, JSCValue* valor, WebKitScriptMessageReply* reply,
             std::optional<Resposta>& resposta) {
  Janela& j = *canal.janela;

  char* texto = jsc_value_to_json(valor, 0);
  nlohmann::json mensagem =
      texto != nullptr ? nlohmann::json::parse(texto, nullptr, false) : nlohmann::json();
  g_free(texto);

  // The key first: nothing else of a call without it is looked at.
  const nlohmann::json* chave =
      mensagem.is_object() && mensagem.contains("chave") ? &mensagem["chave"] : nullptr;
  if (chave == nullptr || !chave->is_string() ||
      !chaves_iguais(chave->get_ref<const std::string&>(), canal.interno->chave)) {
    webkit_script_message_reply_return_error_message(
        reply, "call refused: the channel's key is missing or wrong");
    return;
  }

  JSCContext* contexto = jsc_value_get_context(valor);
  // The reply reaches the page on the main thread, whichever thread answers.
  resposta.emplace([reply, contexto](bool sucesso, std::string texto_da_resposta) {
    na_principal([reply, contexto, sucesso, t = std::move(texto_da_resposta)] {
      sem_excecao(
          [&] {
            std::string s = (sucesso ? "v" : "e") + t;
            JSCValue* v = jsc_value_new_string(contexto, s.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
          },
          [&](const char* motivo) {
            webkit_script_message_reply_return_error_message(reply, motivo);
          });
      webkit_script_message_reply_unref(reply);
      g_object_unref(contexto);
    });
  });
  // Taken only now that the Resposta exists: it gives them back with its reply.
  webkit_script_message_reply_ref(reply);
  g_object_ref(contexto);

  std::string nome = mensagem.contains("comando") && mensagem["comando"].is_string()
                         ? mensagem["comando"].get<std::string>()
                         : "";

  if (nome.starts_with("casca:")) {
    if (!permitido(*j.configuracao, nome)) {
      resposta->falha("Command " + nome + " not allowed by ACL");
    } else if (!facilidade(j, nome, *resposta)) {
      resposta->falha("Command " + nome + " not found");
    }
    return;
  }

  Chamada chamada{nome, mensagem.value("args", nlohmann::json::object()),
                  mensagem.value("bytes", false), j.app, *resposta};
  bool tomada = canal.interno->comandos && canal.interno->comandos(chamada);
  if (!tomada) chamada.resposta.falha("Command " + nome + " not found");
}

gboolean ao_receber(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* reply,
                    gpointer dados) {
  const auto& canal = *static_cast<Canal*>(dados);
  std::optional<Resposta> resposta;
  // A call that fails on its way (a command handler that throws, among others)
  // is rejected with the failure's text, so the page's promise never waits.
  sem_excecao([&] { receber(canal, valor, reply, resposta); },
              [&](const char* motivo) {
                if (resposta) {
                  resposta->falha(texto_de_tarefa_falha(motivo));
                } else {
                  webkit_script_message_reply_return_error_message(reply, motivo);
                }
              });
  return TRUE;
}

std::string com_chave(std::string_view modelo, std::string_view chave) {
  std::string s(modelo);
  auto p = s.find("@CHAVE@");
  if (p != std::string::npos) s.replace(p, 7, chave);
  return s;
}

}  // namespace

void na_principal(std::function<void()> f) {
  g_idle_add_full(G_PRIORITY_DEFAULT, executar_pendente, new std::function<void()>(std::move(f)),
                  apagar_pendente);
}

tornavex::Resultado<void, std::string> Aplicacao::executar(const Configuracao& c) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return tornavex::falha(std::string("cannot open the display"));
  }
  interno_->cache = std::filesystem::path(g_get_user_cache_dir()) / c.identificador;

  Janela j;
  j.app = this;
  j.configuracao = &c;

  WebKitWebContext* contexto = webkit_web_context_get_default();
  WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(contexto);
  webkit_web_context_register_uri_scheme(contexto, c.esquema_proprio.c_str(), servir_ativo, &j,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(seguranca, c.esquema_proprio.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, c.esquema_proprio.c_str());
  std::vector<std::unique_ptr<EsquemaRegistrado>> esquemas;
  for (auto& [nome, manipulador] : interno_->esquemas) {
    esquemas.push_back(std::make_unique<EsquemaRegistrado>(EsquemaRegistrado{&j, manipulador}));
    webkit_web_context_register_uri_scheme(contexto, nome.c_str(), servir_esquema,
                                           esquemas.back().get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(seguranca, nome.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, nome.c_str());
  }

  // The channel's script goes only into pages of the own origin, so the key
  // never reaches a document from elsewhere.
  WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
  std::string origem = c.esquema_proprio + "://localhost/*";
  const char* permitidas[] = {origem.c_str(), nullptr};
  std::string ponte = com_chave(kPonte, interno_->chave);
  WebKitUserScript* script =
      webkit_user_script_new(ponte.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, permitidas, nullptr);
  webkit_user_content_manager_add_script(conteudo, script);
  webkit_user_script_unref(script);
  Canal canal{&j, interno_.get()};
  g_signal_connect(conteudo, "script-message-with-reply-received::casca", G_CALLBACK(ao_receber),
                   &canal);
  webkit_user_content_manager_register_script_message_handler_with_reply(conteudo, "casca",
                                                                         nullptr);

  j.janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(j.janela);
  gtk_window_set_title(w, c.janela.titulo.c_str());
  gtk_window_set_role(w, c.janela.rotulo.c_str());
  gtk_window_set_default_size(w, c.janela.largura, c.janela.altura);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(w, c.janela.decoracoes ? TRUE : FALSE);
  gtk_window_set_resizable(w, c.janela.redimensionavel ? TRUE : FALSE);
  GdkGeometry minimo{};
  minimo.min_width = c.janela.largura_minima;
  minimo.min_height = c.janela.altura_minima;
  gtk_window_set_geometry_hints(w, nullptr, &minimo, GDK_HINT_MIN_SIZE);

  GdkRGBA fundo{c.janela.fundo.r / 255.0, c.janela.fundo.g / 255.0, c.janela.fundo.b / 255.0,
                c.janela.fundo.a / 255.0};
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", c.janela.fundo.r,
                c.janela.fundo.g, c.janela.fundo.b);
  GtkCssProvider* estilo = gtk_css_provider_new();
  gtk_css_provider_load_from_data(estilo, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(j.janela), GTK_STYLE_PROVIDER(estilo),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(estilo);

  j.vista = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager", conteudo,
                   "is-controlled-by-automation", automacao_ligada() ? TRUE : FALSE, nullptr));
  g_object_unref(conteudo);
  permitir_automacao(contexto, j.vista);
  webkit_web_view_set_background_color(j.vista, &fundo);
  g_signal_connect(j.vista, "button-press-event", G_CALLBACK(ao_pressionar), &j);
  guardar_vista(j.vista, *this, c.esquema_proprio);
  gtk_container_add(GTK_CONTAINER(j.janela), GTK_WIDGET(j.vista));
  g_signal_connect(j.janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  interno_->janela = &j;
  std::string inicio = c.esquema_proprio + "://localhost/" + c.janela.pagina_inicial;
  webkit_web_view_load_uri(j.vista, inicio.c_str());
  gtk_widget_show_all(j.janela);
  gtk_main();
  interno_->janela = nullptr;
  return {};
}

void Aplicacao::emitir(std::string evento, nlohmann::json carga) {
  na_principal([this, evento = std::move(evento), carga = std::move(carga)] {
    Janela* j = interno_->janela;
    if (j == nullptr || j->vista == nullptr) return;
    std::string script =
        "window.__casca_receber__ && window.__casca_receber__(" +
        nlohmann::json(interno_->chave).dump() + "," + nlohmann::json(evento).dump() + "," +
        carga.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(j->vista, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace casca
