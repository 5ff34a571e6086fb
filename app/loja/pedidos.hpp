// The commerce commands of an account: `pedir` (place an order), `ver_pedido`,
// `pagar_pedido` (open the order's checkout in the browser), `assinaturas` and
// `cancelar_assinatura`. All need a session. Malformed order and subscription
// ids are refused before the body runs; a checkout address leaves for the
// browser only after it passes the checkout rule.
#pragma once

#include <optional>
#include <string>

#include "comandos.hpp"
#include "estado.hpp"

namespace app {

[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_pedir(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_ver_pedido(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_pagar_pedido(
    const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_assinaturas(const casca::Chamada& c);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_cancelar_assinatura(
    const casca::Chamada& c);

struct ArgumentosDoPedido {
  std::string produto;
  std::optional<bool> aceita_pre_venda;
  std::optional<std::string> modalidade;
  std::optional<std::string> periodicidade;
};

// The session comes first, then the product-id rule ("código inválido").
[[nodiscard]] Falivel pedir_bloqueante(Estado& estado, ArgumentosDoPedido pedido);
[[nodiscard]] Falivel ver_pedido_bloqueante(Estado& estado, const std::string& id);
// The checkout address that passed the rule, as text.
[[nodiscard]] Falivel pagar_pedido_bloqueante(Estado& estado, const std::string& id);
[[nodiscard]] Falivel assinaturas_bloqueante(Estado& estado);
[[nodiscard]] Falivel cancelar_assinatura_bloqueante(Estado& estado, const std::string& id);

}  // namespace app
