// The application state of the run: built once before the event loop, managed by
// the shell, reached by every command body through `obter_estado`.
//
// `servidor` and `agente` are only read after start-up. `sessao` and
// `pacotes_verificados` each have a lock of their own, held only for that field's
// own work (through `com`).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agente.hpp"
#include "casca/casca.hpp"
#include "pacote_verificado.hpp"
#include "plataforma/chaveiro.hpp"

namespace app {

// A value behind a lock of its own.
template <class T>
class Travado {
 public:
  // Runs `f` with the value while holding the lock, and returns what `f` returns.
  template <class F>
  decltype(auto) com(F&& f) {
    std::lock_guard trava(trava_);
    return std::forward<F>(f)(valor_);
  }

 private:
  std::mutex trava_;
  T valor_{};
};

struct Estado {
  Estado(std::string servidor_, AgenteHttp agente_)
      : servidor(std::move(servidor_)), agente(std::move(agente_)) {}

  std::string servidor;  // the API server's base URL, without a trailing '/'
  AgenteHttp agente;
  Travado<std::optional<std::string>> sessao;
  Travado<std::map<std::string, PacoteVerificado>> pacotes_verificados;
  // The credential store that keeps the session token across runs; set once at
  // start-up, before the state is shared. Empty (no functions): there is no
  // store, so no token survives the run.
  plataforma::Chaveiro chaveiro;
};

// The base URL with every trailing '/' removed (inner slashes stay).
[[nodiscard]] std::string sem_barras_finais(std::string_view url);

// The registered state. A fatal error when none is registered: on a pool thread
// it ends only the calling task.
[[nodiscard]] std::shared_ptr<Estado> obter_estado(const casca::Aplicacao& aplicacao);

}  // namespace app
