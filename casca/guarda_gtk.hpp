// The GTK backend's guard of the web view: navigations and drags from outside.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "casca/casca.hpp"

namespace casca {

// Holds every document of `vista` on <esquema_proprio>://localhost (any other
// navigation is refused, and no second view is ever made), and takes the drags
// of other applications from WebKit: their files reach the page as the events
// `kEventoArrasto...`, and nothing dropped is loaded. From `executar`, on the
// main thread, before the first load.
void guardar_vista(WebKitWebView* vista, Aplicacao& app, std::string esquema_proprio);

}  // namespace casca
