// The test build's automation seam: WebKitGTK's automation (the WebDriver of
// the end-to-end tests) may drive the window. Compiled with
// CASCA_AUTOMACAO only when the build option is on; otherwise both functions
// leave the application exactly as it is.
#include <webkit2/webkit2.h>

#include "automacao.hpp"

namespace casca {

#ifdef CASCA_AUTOMACAO

namespace {

// A session's request for a top-level browsing context gets the one window's
// view: the product has a single window, and the test drives that one.
WebKitWebView* vista_da_sessao(WebKitAutomationSession*, gpointer vista) {
  return WEBKIT_WEB_VIEW(vista);
}

void ao_iniciar_automacao(WebKitWebContext*, WebKitAutomationSession* sessao, gpointer vista) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tornavex-hub");
  webkit_automation_session_set_application_info(sessao, info);
  webkit_application_info_unref(info);
  g_signal_connect(sessao, "create-web-view", G_CALLBACK(vista_da_sessao), vista);
}

// The driver ends its session by closing the browsing context: close the
// window, which ends the event loop as a person's close does.
void ao_fechar_vista(WebKitWebView* vista, gpointer) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(vista)));
}

}  // namespace

bool automacao_ligada() { return true; }

void permitir_automacao(WebKitWebContext* contexto, WebKitWebView* vista) {
  webkit_web_context_set_automation_allowed(contexto, TRUE);
  g_signal_connect(contexto, "automation-started", G_CALLBACK(ao_iniciar_automacao), vista);
  g_signal_connect(vista, "close", G_CALLBACK(ao_fechar_vista), nullptr);
}

#else

bool automacao_ligada() { return false; }

void permitir_automacao(WebKitWebContext*, WebKitWebView*) {}

#endif

}  // namespace casca
