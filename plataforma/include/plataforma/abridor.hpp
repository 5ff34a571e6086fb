// The system opener: the desktop's default browser for a URL, the file manager
// for a folder, and the launcher of an installed application bundle. One small record of functions,
// so that tests put a recorder in its place and another platform brings its own.
//
// The functions may be called from any thread. A failure carries the system's
// own description of the error, which reaches the page unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace plataforma {

// Why an application bundle was not opened.
struct FalhaAoAbrirApp {
  enum class Tipo : std::uint8_t {
    nao_iniciou,  // nothing could be started; `texto` is the system's text
    sem_sucesso,  // the bundle's program could not be found or run
  };
  Tipo tipo = Tipo::sem_sucesso;
  std::string texto;
};

struct Abridor {
  // Opens `url` in the default browser.
  std::function<tornavex::Resultado<void, std::string>(std::string_view url)> abrir_url;
  // Shows the folder at `caminho` in the file manager.
  std::function<tornavex::Resultado<void, std::string>(std::string_view caminho)> mostrar_pasta;
  // Starts the application bundle at `bundle` (an existing ".app" folder) and
  // returns once it runs, without waiting for it to end.
  std::function<tornavex::Resultado<void, FalhaAoAbrirApp>(const std::filesystem::path& bundle)>
      abrir_app;
};

// The opener of this system (GIO: the desktop's default handlers; the bundle
// launcher below for applications).
[[nodiscard]] Abridor abridor_do_sistema();

// The bundle launcher of this system. The program is the one that
// "Contents/Info.plist" names as CFBundleExecutable in "Contents/MacOS", else
// the only executable file there. It runs detached, in a session of its own,
// with the standard streams inherited and no other descriptor of this process,
// and is never waited for. `nao_iniciou` when no process could be made;
// `sem_sucesso` when there is no single program to run or it cannot be executed.
[[nodiscard]] tornavex::Resultado<void, FalhaAoAbrirApp> lancar_bundle(
    const std::filesystem::path& bundle);

}  // namespace plataforma
