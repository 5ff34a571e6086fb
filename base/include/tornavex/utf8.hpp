// UTF-8 validity of a byte string (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <string_view>

namespace tornavex {

[[nodiscard]] inline bool utf8_valido(std::string_view texto) {
  const auto* p = reinterpret_cast<const unsigned char*>(texto.data());
  const std::size_t n = texto.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    unsigned char min = 0x80, max = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) min = 0xA0;
      if (c == 0xED) max = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) min = 0x90;
      if (c == 0xF4) max = 0x8F;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char b = p[i + k];
      if (b < (k == 1 ? min : 0x80) || b > (k == 1 ? max : 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace tornavex
