// The store and library commands: `produtos` (the catalogue of this platform),
// `produto` (one product), `configuracoes` (the store's settings) and
// `biblioteca` (the signed-in user's library and open orders). Answers reach the
// page as the server sent them; nothing is cached here.
#pragma once

#include <string>

#include "comandos.hpp"
#include "estado.hpp"

namespace app {

[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_produtos(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_produto(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_configuracoes(
    const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_biblioteca(const casca::Chamada& c);

[[nodiscard]] Falivel produtos_bloqueante(Estado& estado);
// Fails with "código inválido", before any request, for an id outside the rule.
[[nodiscard]] Falivel produto_bloqueante(Estado& estado, const std::string& id);
// The answer's member `configuracoes`, or null.
[[nodiscard]] Falivel configuracoes_bloqueante(Estado& estado);
// Fails with "entre na sua conta", before any request, without a session.
[[nodiscard]] Falivel biblioteca_bloqueante(Estado& estado);

}  // namespace app
