// Package factory for the tests: manifests described as plain values, their JSON
// text, the package library's own records built from them, and signatures made
// with the test key.
//
// A description starts valid (`manifesto_valido`) and a test breaks the one thing
// it is about: change a field of the description, edit the JSON value from
// `para_json` (drop or null a member, add one), or the text from `texto`.
// File contents live in the description so that archive builders can put the
// same bytes into a part.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pacote/manifesto.hpp"

namespace apoio {

// ---- Keys and signatures -------------------------------------------------

struct ParDeChaves {
  std::array<std::uint8_t, 32> publica{};
  std::array<std::uint8_t, 64> secreta{};  // libsodium's form: seed then public key
};

// The test key, read once from tests/apoio/chave-de-teste.semente.hex.
const ParDeChaves& chave_de_teste();

// A key pair from any 32-byte seed, for tests that need a stranger's key.
ParDeChaves chave_da_semente(const std::array<std::uint8_t, 32>& semente);

// The five-line message that a package signature covers.
std::string mensagem_assinada(std::string_view produto, std::string_view versao,
                              std::string_view plataforma, std::string_view manifesto,
                              std::string_view primeira_linha = "tornavex-pacote/2");

// Raw Ed25519 signature (R then S) of `mensagem`.
std::array<std::uint8_t, 64> assinar_bytes(std::string_view mensagem,
                                           const ParDeChaves& chave = chave_de_teste());

// Bytes as lower-case hexadecimal digits, and back (nullopt on a bad text).
std::string hex(const std::uint8_t* bytes, std::size_t tamanho);
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  return hex(bytes.data(), N);
}
std::optional<std::vector<std::uint8_t>> de_hex(std::string_view texto);

// The signature text (128 lower-case hexadecimal digits) of a manifest text.
std::string assinar(std::string_view manifesto, std::string_view produto, std::string_view versao,
                    std::string_view plataforma = "macos-arm64",
                    const ParDeChaves& chave = chave_de_teste());

// ---- Manifest descriptions ----------------------------------------------

struct ArquivoDeTeste {
  std::string caminho;
  std::string conteudo;  // a link's target text when `link` is set
  std::optional<std::uint32_t> modo = 0644;
  bool link = false;
  // Overrides of the values derived from `conteudo`, to describe a lie.
  std::optional<std::uint64_t> tamanho;
  std::optional<std::string> sha256;

  [[nodiscard]] std::uint64_t tamanho_declarado() const;
  [[nodiscard]] std::string sha256_declarado() const;
};

ArquivoDeTeste arquivo(std::string caminho, std::string conteudo, std::uint32_t modo = 0644);
ArquivoDeTeste executavel(std::string caminho, std::string conteudo);
// A symbolic link with mode 0777 and the size and digest of its target text.
ArquivoDeTeste link_simbolico(std::string caminho, std::string alvo);

struct ComponenteDeTeste {
  std::string id;
  std::string nome;
  std::string destino;  // wire name: "programas", "clap", "vst3", "au", "dados"
  std::string pasta;
  std::string atalho;
  std::string arquivo_da_parte;
  // The part's size and digest: placeholders until an archive builder sets them.
  std::uint64_t tamanho_da_parte = 1;
  std::string sha256_da_parte = std::string(64, '0');
  std::vector<ArquivoDeTeste> arquivos;
};

// A bundle with Contents/Info.plist and Contents/MacOS/<stem of pasta>; its id
// and part name come from the folder's stem, lower-cased.
ComponenteDeTeste bundle(std::string destino, std::string pasta);
// Product data in the folder named after the product, with one file.
ComponenteDeTeste dados(std::string produto);

struct ManifestoDeTeste {
  std::string formato = "tornavex-pacote/3";
  std::string produto = "sintetizador";
  std::string versao = "1.0.0";
  std::string plataforma = "macos-arm64";
  std::string nome = "Sintetizador";
  std::string abrir;
  std::string desinstalar;
  std::vector<ComponenteDeTeste> componentes;
};

// One application bundle "Sintetizador.app", opened by `abrir`.
ManifestoDeTeste manifesto_valido();

// The JSON value in declared member order; `abrir` and `legado` are written
// only when not empty, `modo` and `link` only when present.
nlohmann::ordered_json para_json(const ManifestoDeTeste& m);
// Compact JSON text of the description.
std::string texto(const ManifestoDeTeste& m);
std::string texto(const nlohmann::ordered_json& valor);
// The package library's records, as the reader would build them.
pacote::Manifesto para_registro(const ManifestoDeTeste& m);

// A signed offer: the manifest text and its signature by the test key.
struct OfertaDeTeste {
  std::string produto;
  std::string versao;
  std::string manifesto;
  std::string assinatura;
};
OfertaDeTeste oferta(const ManifestoDeTeste& m, const ParDeChaves& chave = chave_de_teste());

}  // namespace apoio
