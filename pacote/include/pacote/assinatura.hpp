// The signed message of a package offer and its check, and the digest routines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pacote {

using Resumo = std::array<std::uint8_t, 32>;

// True only when `assinatura` (128 hexadecimal digits) is a valid strict Ed25519
// signature by `chave` over the rebuilt message. Gives no reason.
[[nodiscard]] bool conferir_assinatura(const std::array<std::uint8_t, 32>& chave,
                                       std::string_view produto, std::string_view versao,
                                       std::string_view plataforma,
                                       std::string_view resumo_do_manifesto,
                                       std::string_view assinatura);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// A 32-byte digest as 64 lower-case hexadecimal digits, first byte first.
[[nodiscard]] std::string hex_do_resumo(const Resumo& resumo);

}  // namespace pacote
