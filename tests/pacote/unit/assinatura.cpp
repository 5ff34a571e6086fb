/*
 * Tests the package signature check and the SHA-256 helpers. Most cases sign a message built from
 * product, version, platform and manifest digest, then pass the checker inputs that differ in one
 * field, key, scalar or text form. Several cases rebuild Ed25519 verification arithmetic by hand
 * with libsodium: desafio gives the challenge, escalar_secreto the key's scalar, juntar packs R
 * and S, and torcao supplies small-order points. The hand-made signatures satisfy the group
 * equation but must still be refused by the stricter rules. The digest tests compare the one-shot
 * hex helper, the byte-to-hex helper and the streaming object.
 */
#include "pacote/assinatura.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "apoio/fabrica.hpp"

namespace {

using apoio::chave_de_teste;
using Bytes32 = std::array<std::uint8_t, 32>;
using Assinatura = std::array<std::uint8_t, 64>;

const std::string kProduto = "sintetizador";
const std::string kVersao = "1.2.3";
const std::string kPlataforma = "macos-arm64";
const std::string kManifesto = R"({"formato":"tornavex-pacote/3","produto":"sintetizador"})";

// A failed parse or a wrong length fails the calling test through EXPECT_TRUE and yields an
// all-zero array. It does not throw, so the table below is still built.
Bytes32 de_hex32(std::string_view texto) {
  const auto bytes = apoio::de_hex(texto);
  Bytes32 r{};
  EXPECT_TRUE(bytes && bytes->size() == 32) << texto;
  if (bytes && bytes->size() == 32) std::copy(bytes->begin(), bytes->end(), r.begin());
  return r;
}

// The eight points of the curve's eight-torsion subgroup, as [j]T for an
// element T of order 8: index arithmetic modulo 8 is point addition.
const std::array<Bytes32, 8>& torcao() {
  // The local static is built on the first call and shared by every later call, so the hex is
  // parsed only once.
  static const std::array<Bytes32, 8> pontos = {
      de_hex32("0100000000000000000000000000000000000000000000000000000000000000"),
      de_hex32("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
      de_hex32("0000000000000000000000000000000000000000000000000000000000000080"),
      de_hex32("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
      de_hex32("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      de_hex32("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
      de_hex32("0000000000000000000000000000000000000000000000000000000000000000"),
      de_hex32("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
  };
  return pontos;
}

// The group order L, little-endian.
constexpr Bytes32 kOrdem = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Every signed message uses the same product, platform and manifest. Only the version varies,
// which lets tests search versions for a wanted signature.
std::string mensagem(std::string_view versao = kVersao) {
  return apoio::mensagem_assinada(kProduto, versao, kPlataforma, kManifesto);
}

bool conferir(const Bytes32& chave, std::string_view texto, std::string_view versao = kVersao) {
  return pacote::conferir_assinatura(chave, kProduto, versao, kPlataforma,
                                     pacote::sha256_hex(kManifesto), texto);
}

// Byte signatures are turned into hex text first, so they take the same text-parsing path as real
// input.
bool conferir(const Bytes32& chave, const Assinatura& a, std::string_view versao = kVersao) {
  return conferir(chave, apoio::hex(a), versao);
}

// k = SHA-512(R || A || M) reduced modulo L: the challenge of the verification.
Bytes32 desafio(const std::uint8_t* r, const Bytes32& chave, std::string_view m) {
  // The hash input is laid out as R (32 bytes), then the public key, then the message bytes,
  // matching the order named above.
  std::vector<std::uint8_t> entrada(r, r + 32);
  entrada.insert(entrada.end(), chave.begin(), chave.end());
  entrada.insert(entrada.end(), m.begin(), m.end());
  std::array<std::uint8_t, 64> h{};
  crypto_hash_sha512(h.data(), entrada.data(), entrada.size());
  Bytes32 k{};
  // libsodium's reduce takes the full 64-byte hash and outputs a 32-byte scalar below L.
  crypto_core_ed25519_scalar_reduce(k.data(), h.data());
  return k;
}

// The test key's secret scalar a, reduced modulo L, so that [a]B is its public key.
Bytes32 escalar_secreto() {
  Bytes32 clamped{};
  // libsodium's conversion returns the clamped scalar derived from the secret key's seed. It is
  // the scalar multiplying the base point to give the public key.
  crypto_sign_ed25519_sk_to_curve25519(clamped.data(), chave_de_teste().secreta.data());
  std::array<std::uint8_t, 64> largo{};
  // The reduce call reads 64 bytes, so the 32-byte scalar is zero-padded in the high half.
  std::copy(clamped.begin(), clamped.end(), largo.begin());
  Bytes32 a{};
  crypto_core_ed25519_scalar_reduce(a.data(), largo.data());
  return a;
}

// A signature is R in bytes 0 to 31 followed by S in bytes 32 to 63.
Assinatura juntar(const Bytes32& r, const Bytes32& s) {
  Assinatura a{};
  std::copy(r.begin(), r.end(), a.begin());
  std::copy(s.begin(), s.end(), a.begin() + 32);
  return a;
}

TEST(ConferirAssinatura, ValidaEUmBitTrocadoEmCadaLinha) {
  const auto& chave = chave_de_teste().publica;
  ASSERT_EQ(apoio::hex(chave), "7c3ccfc42bc0984d82f7b2c5993765c8d405a2e7dd29ae28ec69d8e3ea645f14");
  const std::string assinatura = apoio::hex(apoio::assinar_bytes(mensagem()));
  const std::string resumo = pacote::sha256_hex(kManifesto);
  ASSERT_TRUE(
      pacote::conferir_assinatura(chave, kProduto, kVersao, kPlataforma, resumo, assinatura));

  // Flips one bit of one character. For example, 's' (0x73) with bit 0 becomes 'r' (0x72), so the
  // text length never changes.
  auto um_bit = [](std::string s, std::size_t i, int bit = 0) {
    s[i] = static_cast<char>(s[i] ^ (1 << bit));
    return s;
  };
  struct Caso {
    std::string produto, versao, plataforma, resumo;
    const char* porque;
  };
  // Each case changes one input to the checker while keeping the original signature, so a refusal
  // shows that field is bound into the message.
  const std::vector<Caso> casos = {
      {um_bit(kProduto, 0), kVersao, kPlataforma, resumo, "line 2: product"},
      {kProduto, um_bit(kVersao, 4), kPlataforma, resumo, "line 3: version"},
      {kProduto, kVersao, um_bit(kPlataforma, 10), resumo, "line 4: platform"},
      {kProduto, kVersao, kPlataforma, um_bit(resumo, 63), "line 5: digest text"},
      {kProduto, kVersao, kPlataforma, pacote::sha256_hex(um_bit(kManifesto, 1, 5)),
       "line 5: one bit of the manifest"},
      {kProduto, kVersao, kPlataforma, pacote::sha256_hex(kManifesto + "\n"),
       "line 5: a line end after the manifest"},
      {kProduto + "\n", kVersao, kPlataforma, resumo, "a line feed moves the lines"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.porque);
    EXPECT_FALSE(pacote::conferir_assinatura(chave, c.produto, c.versao, c.plataforma, c.resumo,
                                             assinatura));
  }

  // Line 1 is not a parameter: sign messages whose first line differs.
  for (std::string_view primeira :
       {"tornavex-pacote/3", "tornavex-pacote/0", "Tornavex-pacote/2", "tornavex-pacote/2\n"}) {
    SCOPED_TRACE(std::string(primeira));
    const auto outra = apoio::assinar_bytes(
        apoio::mensagem_assinada(kProduto, kVersao, kPlataforma, kManifesto, primeira));
    EXPECT_FALSE(conferir(chave, outra));
  }
}

TEST(ConferirAssinatura, OutraChaveOuChaveQueNaoEPonto) {
  // Any fixed seed works here: the point is a second, valid key that signs correctly for itself
  // but not for the test key.
  const auto estranha = apoio::chave_da_semente(Bytes32{1, 2, 3});
  const auto por_estranha = apoio::assinar_bytes(mensagem(), estranha);
  EXPECT_TRUE(conferir(estranha.publica, por_estranha));
  EXPECT_FALSE(conferir(chave_de_teste().publica, por_estranha));

  const auto valida = apoio::assinar_bytes(mensagem());
  // y = p (not canonical) and a y with no x on the curve.
  EXPECT_FALSE(conferir(
      de_hex32("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"), valida));
  EXPECT_FALSE(conferir(
      de_hex32("0200000000000000000000000000000000000000000000000000000000000000"), valida));
}

TEST(ConferirAssinatura, EscalarNaoReduzidoERecusado) {
  const auto& chave = chave_de_teste().publica;
  const auto valida = apoio::assinar_bytes(mensagem());
  ASSERT_TRUE(conferir(chave, valida));

  // S + L names the same scalar, so the equation still holds.
  Assinatura mais_l = valida;
  unsigned vai_um = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Adds L to S byte by byte, little-endian, with carry. For example, an S low byte of 0x20 plus
    // 0xed gives 0x10d: it stores 0x0d and carries 1.
    const unsigned soma = mais_l[32 + i] + kOrdem[i] + vai_um;
    mais_l[32 + i] = static_cast<std::uint8_t>(soma & 0xff);
    vai_um = soma >> 8;
  }
  // A valid S is below L, and L's top byte is 0x10, so the sum fits in 32 bytes. A final carry
  // would mean the case tests a truncated value.
  ASSERT_EQ(vai_um, 0u);
  ASSERT_NE(mais_l, valida);
  EXPECT_FALSE(conferir(chave, mais_l));
}

TEST(ConferirAssinatura, AritmeticaDoTesteFazAssinaturaValida) {
  // The hand-made vectors below rely on this arithmetic; a normal signature made
  // with it must pass, or they would prove nothing.
  const auto& chave = chave_de_teste().publica;
  const Bytes32 a = escalar_secreto();
  Bytes32 r{};
  // A random nonce scalar, so the check does not rest on one lucky value.
  crypto_core_ed25519_scalar_random(r.data());
  Bytes32 ponto_r{};
  // noclamp multiplies by the scalar exactly as given, keeping R = [r]B consistent with the scalar
  // used in S.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(ponto_r.data(), r.data()), 0);
  const Bytes32 k = desafio(ponto_r.data(), chave, mensagem());
  Bytes32 ka{}, s{};
  crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
  // S = r + k·a modulo L is the signing equation, so [S]B = R + [k]A holds.
  crypto_core_ed25519_scalar_add(s.data(), r.data(), ka.data());
  EXPECT_TRUE(conferir(chave, juntar(ponto_r, s)));
}

TEST(ConferirAssinatura, PontoRDeOrdemPequenaERecusado) {
  const auto& chave = chave_de_teste().publica;
  const Bytes32 a = escalar_secreto();
  const auto valida = apoio::assinar_bytes(mensagem());
  Bytes32 s_valido{};
  // Bytes 32 to 63 of a real signature, reused with each small-order R.
  std::copy(valida.begin() + 32, valida.end(), s_valido.begin());

  for (std::size_t j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    // The identity point (j = 0) is included, where the crafted S makes the equation hold exactly.
    const Bytes32& r = torcao()[j];
    EXPECT_FALSE(conferir(chave, juntar(r, s_valido)));
    // S = k·a makes [S]B = R + [k]A hold exactly when R is the identity (j = 0);
    // the strict check must refuse it anyway.
    const Bytes32 k = desafio(r.data(), chave, mensagem());
    Bytes32 s{};
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    EXPECT_FALSE(conferir(chave, juntar(r, s)));
  }
}

TEST(ConferirAssinatura, ChaveDeOrdemPequenaERecusada) {
  // With A = [j]T, R = [m]T and S = 0 the equation is R + [k]A = 0, that is
  // m + k·j = 0 (mod 8). Search the version text until some m satisfies it, so
  // that the signature would pass a check without the small-order rule.
  const Bytes32 zero{};
  // Each of the eight small-order points is tried as the public key.
  for (std::size_t j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    const Bytes32& chave = torcao()[j];
    bool achou = false;
    // Each version text gives new challenges. Up to 1000 versions times 8 choices of m are
    // searched for one that satisfies the congruence.
    for (int tentativa = 0; tentativa < 1000 && !achou; ++tentativa) {
      const std::string versao = "1.0." + std::to_string(tentativa);
      for (std::size_t m = 0; m < 8 && !achou; ++m) {
        const Bytes32 k = desafio(torcao()[m].data(), chave, mensagem(versao));
        // k is little-endian, so k mod 8 is the low three bits of k[0]. For example, k[0] = 0x2d
        // gives 5; with j = 3, 5·3 = 15, and m = 1 makes 16 ≡ 0.
        if ((m + (k[0] & 7u) * j) % 8 != 0) continue;
        achou = true;
        EXPECT_FALSE(conferir(chave, juntar(torcao()[m], zero), versao));
      }
    }
    // Without a match, the key would not have been exercised at all, so not finding one counts as
    // a failure.
    EXPECT_TRUE(achou);
  }
}

TEST(ConferirAssinatura, TextoDaAssinatura) {
  const auto& chave = chave_de_teste().publica;
  // A version whose signature has a byte below 0x10, so that it can be written
  // as '+' and one digit.
  std::string versao;
  Assinatura bytes{};
  // Searches versions until the signature holds a byte below 0x10, which the '+' form needs. The
  // loop has no bound and ends on the first match.
  for (int i = 0;; ++i) {
    versao = "2.0." + std::to_string(i);
    bytes = apoio::assinar_bytes(mensagem(versao));
    if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x10; })) break;
  }
  const std::string hex = apoio::hex(bytes);
  std::string maiusculo = hex, misto = hex, com_mais = hex, mais_errado = hex;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    maiusculo[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    // Upper-cases every third character, so both cases appear in the same text.
    if (i % 3 == 0) misto[i] = maiusculo[i];
  }
  std::size_t baixo = 0;
  while (bytes[baixo] >= 0x10) ++baixo;
  // The byte at index baixo is written as two characters starting at 2·baixo. Its high digit is
  // '0', and '+' replaces it.
  com_mais[2 * baixo] = '+';
  std::size_t alto = 0;
  while (bytes[alto] < 0x10) ++alto;
  // This byte's high digit is not zero, so '+' would drop real information.
  mais_errado[2 * alto] = '+';  // reads as the low digit alone: another byte

  // The UTF-8 bytes of a no-break space, used below as white space that is allowed around the text
  // but not inside it.
  const std::string nbsp = "\xc2\xa0";
  struct Caso {
    std::string texto;
    bool aceita;
    const char* porque;
  };
  const std::vector<Caso> casos = {
      {hex, true, "plain lower case"},
      {maiusculo, true, "upper case"},
      {misto, true, "mixed case"},
      {com_mais, true, "'+' and one digit"},
      {hex + "\n", true, "trailing line feed"},
      {"  " + hex + " \r\n", true, "spaces and CR LF"},
      {"\t" + hex + "\t", true, "tabs"},
      {nbsp + hex + nbsp, true, "no-break spaces"},
      {"\xe3\x80\x80" + hex + "\xe2\x80\xa8", true, "ideographic space and line separator"},
      {mais_errado, false, "'+' where the high digit is not zero"},
      {hex.substr(0, 127), false, "127 characters"},
      {hex + "0", false, "129 characters"},
      {hex.substr(0, 64) + nbsp + hex.substr(66), false, "no-break space inside"},
      {hex.substr(0, 64) + " " + hex.substr(65), false, "space inside"},
      {"++" + hex.substr(2), false, "two plus signs"},
      {"-" + hex.substr(1), false, "minus sign"},
      {"0x" + hex.substr(2), false, "0x prefix"},
      {"\xc3\xa9" + hex.substr(2), false, "a pair made of one two-byte character"},
      {"\xef\xbc\x90" + hex.substr(1), false, "a full-width digit"},
      {hex.substr(0, 126) + "g0", false, "letter beyond f"},
      {hex + std::string(1, '\0'), false, "trailing NUL"},
      {"", false, "empty"},
      {" \n\t" + nbsp, false, "white space only"},
      {hex + hex, false, "twice"},
  };
  // Each case uses the version found above, so only the text form decides acceptance.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.porque);
    EXPECT_EQ(conferir(chave, c.texto, versao), c.aceita);
  }
}

TEST(Resumos, Sha256HexEHexDoResumo) {
  struct Caso {
    std::string entrada, esperado;
  };
  const std::vector<Caso> casos = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Only the first ten characters go into a failure message, so the million-byte input is not
  // printed.
  for (const auto& c : casos) {
    EXPECT_EQ(pacote::sha256_hex(c.entrada), c.esperado) << c.entrada.substr(0, 10);
  }

  pacote::Resumo r{};
  // Byte i is i·8+7. For example, i = 0 gives 0x07 and i = 1 gives 0x0f, so both hex digits of
  // every byte are checked.
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 8 + 7);
  EXPECT_EQ(pacote::hex_do_resumo(r),
            "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
}

TEST(Resumos, Sha256EmPedacosIgualAoDeUmaVez) {
  // Three MiB plus 17 bytes, so the 1 MiB loop below ends with a 17-byte tail.
  std::string dados(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < dados.size(); ++i) dados[i] = static_cast<char>(i * 131 % 251);
  pacote::Sha256 sha;
  // Prefix lengths 0, 1, 63 and 64 reach the empty input and either side of SHA-256's 64-byte
  // block. Each concluir must reset the object for the next prefix.
  for (std::size_t pedaco : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}}) {
    sha.acrescentar(std::string_view(dados).substr(0, pedaco));
    EXPECT_EQ(pacote::hex_do_resumo(sha.concluir()),
              pacote::sha256_hex(std::string_view(dados).substr(0, pedaco)));
  }
  // One 1 MiB buffer at a time, then a short tail; the object starts over after
  // each digest.
  for (std::size_t i = 0; i < dados.size(); i += 1024 * 1024) {
    sha.acrescentar(std::string_view(dados).substr(i, 1024 * 1024));
  }
  EXPECT_EQ(pacote::hex_do_resumo(sha.concluir()), pacote::sha256_hex(dados));
  // After the move, the moved-to object must hash a fresh input correctly, giving the digest of
  // "abc" alone.
  pacote::Sha256 movido = std::move(sha);
  movido.acrescentar("abc");
  EXPECT_EQ(pacote::hex_do_resumo(movido.concluir()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
