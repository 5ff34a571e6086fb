// ZIP parts for the tests, written with libzip: stored or deflated entries with
// chosen names (hostile ones included), external attributes and host system,
// links, and damage applied to the finished bytes (a wrong CRC, a lying size, a
// broken deflate stream, a chosen one). Also whole packages: every part of a manifest
// description written into a download folder, sizes and digests filled in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/fabrica.hpp"
#include "pacote/manifesto.hpp"

namespace apoio {

inline constexpr std::uint8_t host_msdos = 0;  // ZIP_OPSYS_DOS
inline constexpr std::uint8_t host_unix = 3;   // ZIP_OPSYS_UNIX

struct EntradaZip {
  std::string nome;      // stored as given
  std::string conteudo;  // a link's target text for a link
  bool comprimida = false;
  std::uint8_t host = host_unix;
  std::uint32_t atributos = 0;  // external attributes (Unix mode in the upper 16 bits)
  bool pasta = false;           // a folder entry added as such (name gets a final '/')
};

// The entries that faithfully carry a component: each file with its mode
// (0100000 or 0120000 OR `modo`) in the upper 16 bits, Unix host.
std::vector<EntradaZip> entradas_do_componente(const ComponenteDeTeste& c, bool comprimir = false);

// The bytes of an archive holding `entradas` in that order.
std::string bytes_do_zip(const std::vector<EntradaZip>& entradas);

// Damage to the finished bytes of an archive, on the entry named `nome`.
std::string com_crc_errado(std::string zip, std::string_view nome);
// Declares `tamanho` as the uncompressed size in both headers (a lying entry).
std::string com_tamanho_declarado(std::string zip, std::string_view nome, std::uint32_t tamanho);
// Flips bytes in the middle of the entry's compressed data.
std::string com_dados_corrompidos(std::string zip, std::string_view nome);
// Puts `fluxo` in place of the entry's compressed data, with its length as the
// compressed size and everything after it moved along; the CRC-32 and the
// uncompressed size stay those of the content the entry was made with.
std::string com_fluxo_comprimido(std::string zip, std::string_view nome, std::string_view fluxo);
// The archive with a 64-bit end of central directory (and its locator) before
// the end record, whose counts, size and offset then read 0xFFFF and 0xFFFFFFFF:
// the form an archive takes past 65,535 entries or 4 GiB.
std::string com_fim_de_64_bits(std::string zip);
// Stores `guardado` (of the same length) as the entry's name in both headers:
// names the library will not write, such as one holding a NUL byte.
std::string com_nome_guardado(std::string zip, std::string_view nome, std::string_view guardado);

// Writes `bytes` as the component's part in `pasta` and records its size and digest.
void escrever_parte(const std::filesystem::path& pasta, ComponenteDeTeste& c,
                    const std::string& bytes);

// Writes every component's faithful part into `pasta` (created when missing) and
// gives the records the install takes.
pacote::Manifesto escrever_pacote(const std::filesystem::path& pasta, ManifestoDeTeste& m,
                                  bool comprimir = false);

// Reads a whole file.
std::string ler_arquivo(const std::filesystem::path& caminho);

}  // namespace apoio
