// The installed record of one product: what this system installed and where.
//
// The record is the only proof that a folder belongs to this system; a product
// without an acceptable record counts as not installed. Reading never reports a
// reason: an unreadable, oversized, malformed or unacceptable record is absent.
// Writing (`texto_do_registro`) gives the exact bytes of the file; the install
// transaction puts them in place atomically with mode 0600.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pacote/erro.hpp"
#include "pacote/locais.hpp"

namespace pacote {

struct ArquivoInstalado {
  std::string caminho;                // absolute path of the installed file or link
  std::string sha256;                 // digest of the content (of the target text for a link)
  std::uint64_t tamanho = 0;          // the manifest's size
  std::optional<std::uint32_t> modo;  // permission bits; left out of the file when absent
  std::optional<std::string> link;    // the link's target; left out of the file when absent

  friend bool operator==(const ArquivoInstalado&, const ArquivoInstalado&) = default;
};

struct Registro {
  std::string produto;
  std::string versao;
  std::string plataforma;
  std::string nome;
  std::string criado;                 // YYYY-MM-DDTHH:MM:SSZ
  std::optional<std::string> abrir;   // application bundle to open, or null
  std::optional<std::string> atalho;  // written as null
  std::string legado_desinstalar;     // written as ""
  std::vector<ArquivoInstalado> arquivos;
  std::vector<std::string> pastas;  // each component folder, in manifest order

  friend bool operator==(const Registro&, const Registro&) = default;
};

// The largest record file that is read at all.
inline constexpr std::uint64_t tamanho_maximo_do_registro = 2097152;

// The product's record from "<produto>.json" in `instalados`, or none when it is
// missing, unreadable, larger than 2 MiB, malformed or not acceptable.
[[nodiscard]] std::optional<Registro> ler_registro(std::string_view produto, const Locais& locais);

// Parses record text under the reading conventions (members in any order, others
// ignored, none twice, depth at most 128, only white space after the object).
// Does not apply `validar_registro`.
[[nodiscard]] std::optional<Registro> registro_do_texto(std::string_view texto);

// Whether the record belongs to `produto` and every folder and file of it lies
// where this system installs (no link on the way).
[[nodiscard]] bool validar_registro(const Registro& registro, std::string_view produto,
                                    const Locais& locais);

// The exact bytes of the record file: members in declared order, two-space
// indentation, `[]` for an empty array, no line end after the final brace.
// A path that is not valid UTF-8 fails with tipo 1 and the JSON writer's text.
[[nodiscard]] Resultado<std::string> texto_do_registro(const Registro& registro);

// Whether every entry under `pasta` that is not a folder (walked without following
// links) is one of `arquivos`. False when a folder cannot be listed.
[[nodiscard]] bool so_arquivos_registrados(const std::string& pasta,
                                           const std::vector<ArquivoInstalado>& arquivos);

// The recorded paths in the form that walk compares, made once for the walks of
// several folders of one record.
[[nodiscard]] std::unordered_set<std::string> caminhos_registrados(
    const std::vector<ArquivoInstalado>& arquivos);
// The same walk, against paths that `caminhos_registrados` made.
[[nodiscard]] bool so_arquivos_registrados(const std::string& pasta,
                                           const std::unordered_set<std::string>& registrados);

}  // namespace pacote
