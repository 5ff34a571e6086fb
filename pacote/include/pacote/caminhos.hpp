// Safe paths and package ids: every path a package names passes these rules
// before anything is built from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pacote/erro.hpp"

namespace pacote {

// The '/'-separated segments of a safe path, or tipo 0 "caminho inseguro: {}".
[[nodiscard]] Resultado<std::vector<std::string>> caminho_seguro(std::string_view caminho);

// `caminho_seguro`, then every byte below 0x80, or tipo 1 "o pacote Mac exige caminhos ASCII".
[[nodiscard]] Resultado<std::vector<std::string>> caminho_seguro_ascii(std::string_view caminho);

// The package id rule: 1 to 100 bytes of 0-9, a-z and '-'.
[[nodiscard]] bool id_de_pacote_valido(std::string_view id);

}  // namespace pacote
