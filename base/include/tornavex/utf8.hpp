// UTF-8 validity of a byte string (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
#pragma once

#include <array>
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

// The characters with the Unicode White_Space property, in UTF-8.
inline constexpr std::array<std::string_view, 25> espacos_unicode = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
    "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
    "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

// `texto` without Unicode white space at either end. Works on the bytes, so it
// needs no valid UTF-8; on valid UTF-8 it removes whole characters only.
[[nodiscard]] inline std::string_view sem_espacos_unicode(std::string_view texto) {
  for (bool mudou = true; mudou;) {
    mudou = false;
    for (const std::string_view e : espacos_unicode) {
      if (texto.starts_with(e)) {
        texto.remove_prefix(e.size());
        mudou = true;
      }
      if (texto.ends_with(e)) {
        texto.remove_suffix(e.size());
        mudou = true;
      }
    }
  }
  return texto;
}

}  // namespace tornavex
