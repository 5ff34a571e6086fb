// The session token: kept in the user's credential store so that a session
// survives restarts, and cached in `Estado.sessao` so that the store is read at
// most once per run while a session exists.
//
// The token is opaque text that leaves only as the bearer value of the request
// path: never to a file, a log, an argument list, a child's environment or the
// page. `token_da_sessao` holds the session lock across the store's read, so
// concurrent first uses read the store one after the other; `guardar_sessao`
// writes the store outside the lock and then replaces the cached value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "estado.hpp"
#include "plataforma/chaveiro.hpp"
#include "tornavex/resultado.hpp"

namespace app {

inline constexpr std::string_view kEntreNaSuaConta = "entre na sua conta";

// The credential store's item of the session.
struct EntradaDoChaveiro {
  const plataforma::Chaveiro* chaveiro;
  plataforma::ItemDoChaveiro item;  // service "Tornavex Hub", account "sessao"
};

// The session's item in the run's credential store; none when the run has no
// store (its readers then find no item and its writers do nothing).
[[nodiscard]] std::optional<EntradaDoChaveiro> entrada_do_chaveiro(const Estado& estado);

// The session token: the cached one, else the one in the credential store
// (then cached). Fails with "entre na sua conta" when there is none, whether the
// store had no item or could not be read; the next call reads the store again.
[[nodiscard]] tornavex::Resultado<std::string, std::string> token_da_sessao(Estado& estado);

// Stores `token` (creating or replacing the item) or, with none, deletes the
// item; then sets or empties the cache. Failures of the store are ignored: the
// cache changes all the same.
void guardar_sessao(Estado& estado, std::optional<std::string> token);

}  // namespace app
