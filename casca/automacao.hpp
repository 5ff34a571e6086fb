// The test build's automation seam (see automacao_gtk.cpp): off unless the
// build option compiled it in.
#pragma once

#include <webkit2/webkit2.h>

namespace casca {

// Whether this build lets WebKitGTK's automation drive the window: the web
// view must then be built for an automation session.
[[nodiscard]] bool automacao_ligada();

// Allows automation on `contexto` and hands `vista` to every session that asks
// for a browsing context. Does nothing unless `automacao_ligada()`.
void permitir_automacao(WebKitWebContext* contexto, WebKitWebView* vista);

}  // namespace casca
