// The account commands: `sessao` (who is signed in), `entrar`, `criar_conta`
// (create an account and sign in) and `sair`. Each reads its arguments and runs
// its body on the blocking pool; the session changes only as each body says.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "comandos.hpp"
#include "estado.hpp"

namespace app {

[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_sessao(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_entrar(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_criar_conta(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_sair(const casca::Chamada& c);

// The signed-in user, or null when no token is known or the server answers 401
// (which also ends the session). Other failures keep the session.
[[nodiscard]] Falivel sessao_bloqueante(Estado& estado);

// Posts `dados` (the arguments, unchanged) to `caminho`; a success signs in with
// the answer's string `token`, or signs out when it has none. A failure leaves
// the session alone. Gives the answer's `usuario`, or null.
[[nodiscard]] Falivel entrar_bloqueante(Estado& estado, std::string_view caminho,
                                        nlohmann::json dados);

// Tells the server (when a token is known, whatever it answers) and forgets the
// session. Null.
[[nodiscard]] Falivel sair_bloqueante(Estado& estado);

}  // namespace app
