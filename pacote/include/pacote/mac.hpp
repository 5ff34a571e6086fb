// The Mac package rules: identity, component folders and destinations, file
// permissions, symbolic links (metadata, targets, chains) and bundle contents.
//
// Pure functions over the manifest records; every working set is private to one
// call. Every failure has tipo 1, except a failure of the safe-path rules, which
// is passed on as it came.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pacote/erro.hpp"
#include "pacote/manifesto.hpp"

namespace pacote {

// Link path inside the component to its target text.
using LinksDoComponente = std::unordered_map<std::string, std::string>;
// Every entry path of a component and every folder that holds one.
using CaminhosDoComponente = std::unordered_set<std::string>;

// Applies the Mac rules to a manifest that passed the common rules; the first
// failure is returned.
[[nodiscard]] Resultado<void> validar_pacote_mac(const Manifesto& manifesto);

// The component-relative path that the target text of the link at `caminho`
// names, resolved lexically ("." and ".." inside the component only).
[[nodiscard]] Resultado<std::string> resolver_alvo_do_link(std::string_view caminho,
                                                           std::string_view alvo);

// Follows the link at `caminho` through every link on its way (its own folders
// included) to a final path, which must be an entry or a folder holding entries.
[[nodiscard]] Resultado<void> validar_links(std::string_view caminho,
                                            const LinksDoComponente& links,
                                            const CaminhosDoComponente& caminhos);

}  // namespace pacote
