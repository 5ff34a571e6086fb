// Lower-case hexadecimal text, the one form every name and digest of the system uses.
#pragma once

#include <cstddef>
#include <string>

namespace tornavex {

inline constexpr char digitos_hex[] = "0123456789abcdef";

// Two digits per byte, first byte first.
[[nodiscard]] inline std::string hex_dos_bytes(const void* dados, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(dados);
  std::string texto(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    texto[2 * i] = digitos_hex[p[i] >> 4];
    texto[2 * i + 1] = digitos_hex[p[i] & 0x0F];
  }
  return texto;
}

__extension__ typedef unsigned __int128 Natural128;

// An unsigned number without leading zeros or prefix ("0" for zero).
[[nodiscard]] inline std::string hex_do_numero(Natural128 valor) {
  if (valor == 0) return "0";
  std::string texto;
  for (; valor != 0; valor >>= 4)
    texto.insert(texto.begin(), digitos_hex[static_cast<unsigned>(valor & 0xF)]);
  return texto;
}

}  // namespace tornavex
