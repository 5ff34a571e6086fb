// Package offers of library entries: reading them as the page and the store send
// them, verifying them (signature first, then the manifest rules), remembering the
// verified ones in `Estado.pacotes_verificados`, and the `instalados` command.
//
// Everything here is safe from several pool threads at once: the map's lock is
// held only for one insertion, removal or lookup with its copy; hashing, the
// signature check, manifest parsing and the installed-state report run without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "estado.hpp"
#include "pacote/locais.hpp"
#include "pacote_verificado.hpp"
#include "tornavex/resultado.hpp"

namespace app {

// An offer as the store sends it: an object with the three string members, or an
// array of exactly three strings in this order.
struct PacoteDaBiblioteca {
  std::string versao;
  std::string manifesto;  // the manifest text exactly as signed
  std::string assinatura;
};

// One element of `instalados`' `itens`: an object {"produto", "pacote"?} or an
// array [produto] / [produto, pacote]; a null or absent offer means none.
struct ItemDaBiblioteca {
  std::string produto;
  std::optional<PacoteDaBiblioteca> pacote;
};

// The install folders, a failure turned into its message.
[[nodiscard]] tornavex::Resultado<pacote::Locais, std::string> resolver_locais();

// An optional offer from a JSON value, or the typed reader's message.
[[nodiscard]] tornavex::Resultado<std::optional<PacoteDaBiblioteca>, std::string>
ler_pacote_da_biblioteca(const nlohmann::json& valor);

// `itens` (a JSON array) as library entries, or the typed reader's message.
[[nodiscard]] tornavex::Resultado<std::vector<ItemDaBiblioteca>, std::string> ler_itens(
    const nlohmann::json& valor);

// The offer verified for `produto`: the signature under the build's package key is
// tested before the manifest text is parsed at all; then the manifest must pass
// the package rules for this product, its version and the platform. Nothing when
// either fails (no reason is given). A package key that does not decode is a
// fault of the build and ends the calling task.
[[nodiscard]] std::optional<PacoteVerificado> verificar_pacote(std::string_view produto,
                                                               const PacoteDaBiblioteca& pacote);

// A copy of the offer remembered for `produto`, or nothing.
[[nodiscard]] std::optional<PacoteVerificado> buscar_pacote_verificado(Estado& estado,
                                                                       const std::string& produto);

// Remembers `pacote` for `produto` (replacing any earlier one), or forgets the
// product's offer when `pacote` is empty.
void lembrar_pacote(Estado& estado, const std::string& produto,
                    std::optional<PacoteVerificado> pacote);

// The body of `instalados`: one installed state per distinct product id, members
// in byte order of the id. An invalid id fails the whole call with "código
// inválido" while what earlier items did to the remembered offers stays.
[[nodiscard]] tornavex::Resultado<nlohmann::json, std::string> instalados_bloqueante(
    Estado& estado, std::vector<ItemDaBiblioteca> itens);

}  // namespace app
