// The installer request: what the application asks of its installer child,
// passed as a JSON file whose path is on the child's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace app {

// Members in the order in which they are written. A removal fills only
// `produto`; the last three are read (their JSON type must fit) and never used.
struct Pedido {
  std::string produto;
  std::string versao;
  std::string manifesto;  // the manifest text exactly as signed
  std::string assinatura;
  std::string partes;  // path of the folder that holds the parts; empty for a removal
  std::optional<std::string> teste_em;  // a path
  std::optional<std::string> chave_admin;
  std::optional<std::string> chave_publica;

  friend bool operator==(const Pedido&, const Pedido&) = default;
};

// One compact JSON object with all eight members in declared order. Fails only
// when a member is not valid UTF-8, with "path contains invalid UTF-8 characters".
[[nodiscard]] tornavex::Resultado<std::string, std::string> serializar_pedido(const Pedido& pedido);

// Reads a request: an object (members by name in any order; only `produto`
// required; none twice; unknown names skipped) or an array of the members in
// declared order (the first required, at most eight). The message of a failure
// reaches nobody: the child reports it by its exit code alone.
[[nodiscard]] tornavex::Resultado<Pedido, std::string> ler_pedido(std::string_view texto);

}  // namespace app
