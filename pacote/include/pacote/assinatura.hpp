// The signed message of a package offer and its check, and the digest routines.
//
// The signature covers a five-line message that binds the product id, the
// version, the platform and the SHA-256 digest of the manifest text; the check
// rebuilds it and verifies the detached Ed25519 signature in the strict form.
// Every function here is pure and safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pacote {

using Resumo = std::array<std::uint8_t, 32>;

// True only when `assinatura` (128 hexadecimal digits, white space around them
// allowed) is a valid strict Ed25519 signature by `chave` over the rebuilt
// message. Gives no reason: every fault is false.
[[nodiscard]] bool conferir_assinatura(const std::array<std::uint8_t, 32>& chave,
                                       std::string_view produto, std::string_view versao,
                                       std::string_view plataforma,
                                       std::string_view resumo_do_manifesto,
                                       std::string_view assinatura);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// A 32-byte digest as 64 lower-case hexadecimal digits, first byte first.
[[nodiscard]] std::string hex_do_resumo(const Resumo& resumo);

// SHA-256 fed piece by piece, for content too large to hold in memory (a part
// file read through one buffer). Movable, not copyable; use it from one
// thread at a time.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void acrescentar(std::string_view bytes);
  // The digest of everything added since construction or the last call; the
  // object starts over afterwards.
  [[nodiscard]] Resumo concluir();

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

}  // namespace pacote
