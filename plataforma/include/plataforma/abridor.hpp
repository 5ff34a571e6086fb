// The system opener: the desktop's default browser for a URL, the file manager
// for a folder. One small record of functions, so that tests put a recorder in
// its place and another platform brings its own.
//
// The functions may be called from any thread. A failure carries the system's
// own description of the error, which reaches the page unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace plataforma {

struct Abridor {
  // Opens `url` in the default browser.
  std::function<tornavex::Resultado<void, std::string>(std::string_view url)> abrir_url;
  // Shows the folder at `caminho` in the file manager.
  std::function<tornavex::Resultado<void, std::string>(std::string_view caminho)> mostrar_pasta;
};

// The opener of this system (GIO: the desktop's default handlers).
[[nodiscard]] Abridor abridor_do_sistema();

}  // namespace plataforma
