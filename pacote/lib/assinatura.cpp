#include "pacote/assinatura.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <new>
#include <optional>

#include "tornavex/hex.hpp"
#include "tornavex/utf8.hpp"

namespace pacote {

namespace {

constexpr std::string_view kPrimeiraLinha = "tornavex-pacote/2";
constexpr std::size_t kBytesDaAssinatura = 64;

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 128 characters read as 64 pairs; a pair is two hexadecimal digits of either
// case or '+' and one digit (a hexadecimal number with an optional plus sign).
// Any byte of a multi-byte character is no digit, so such a pair is refused.
std::optional<std::array<unsigned char, kBytesDaAssinatura>> ler_assinatura(
    std::string_view texto) {
  // A signature pasted from a mail or a web page may carry white space at either end.
  texto = tornavex::sem_espacos_unicode(texto);
  if (texto.size() != 2 * kBytesDaAssinatura) return std::nullopt;
  std::array<unsigned char, kBytesDaAssinatura> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int alto = texto[2 * i] == '+' ? 0 : valor_hex(texto[2 * i]);
    const int baixo = valor_hex(texto[2 * i + 1]);
    if (alto < 0 || baixo < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(alto * 16 + baixo);
  }
  return bytes;
}

void iniciar_sodium() {
  static const bool pronto = sodium_init() >= 0;
  if (!pronto) std::abort();
}

[[noreturn]] void falha_do_openssl() {
  // Only an allocation can make an in-memory digest fail.
  throw std::bad_alloc();
}

}  // namespace

bool conferir_assinatura(const std::array<std::uint8_t, 32>& chave, std::string_view produto,
                         std::string_view versao, std::string_view plataforma,
                         std::string_view resumo_do_manifesto, std::string_view assinatura) {
  const auto bytes = ler_assinatura(assinatura);
  if (!bytes) return false;

  std::string mensagem;
  mensagem.reserve(kPrimeiraLinha.size() + produto.size() + versao.size() + plataforma.size() +
                   resumo_do_manifesto.size() + 4);
  mensagem.append(kPrimeiraLinha).push_back('\n');
  mensagem.append(produto).push_back('\n');
  mensagem.append(versao).push_back('\n');
  mensagem.append(plataforma).push_back('\n');
  mensagem.append(resumo_do_manifesto);

  // libsodium's default verification is the strict form: S below the group
  // order, R and the key canonical and not of small order, the key a point.
  iniciar_sodium();
  return crypto_sign_verify_detached(bytes->data(),
                                     reinterpret_cast<const unsigned char*>(mensagem.data()),
                                     mensagem.size(), chave.data()) == 0;
}

std::string hex_do_resumo(const Resumo& resumo) {
  return tornavex::hex_dos_bytes(resumo.data(), resumo.size());
}

std::string sha256_hex(std::string_view bytes) {
  Resumo resumo{};
  unsigned int tamanho = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), resumo.data(), &tamanho, EVP_sha256(), nullptr) != 1 ||
      tamanho != resumo.size()) {
    falha_do_openssl();
  }
  return hex_do_resumo(resumo);
}

struct Sha256::Estado {
  EVP_MD_CTX* ctx = nullptr;
  ~Estado() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : estado_(std::make_unique<Estado>()) {
  estado_->ctx = EVP_MD_CTX_new();
  if (estado_->ctx == nullptr || EVP_DigestInit_ex(estado_->ctx, EVP_sha256(), nullptr) != 1) {
    falha_do_openssl();
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::acrescentar(std::string_view bytes) {
  if (EVP_DigestUpdate(estado_->ctx, bytes.data(), bytes.size()) != 1) falha_do_openssl();
}

Resumo Sha256::concluir() {
  Resumo resumo{};
  unsigned int tamanho = 0;
  if (EVP_DigestFinal_ex(estado_->ctx, resumo.data(), &tamanho) != 1 || tamanho != resumo.size() ||
      EVP_DigestInit_ex(estado_->ctx, EVP_sha256(), nullptr) != 1) {
    falha_do_openssl();
  }
  return resumo;
}

}  // namespace pacote
