/*
 * Recovers the raw stored names of a ZIP archive by reading its end-of-central-directory record
 * and central directory straight from the part file, then checks them against the names the zip
 * library reports. nomes_guardados reads the archive's tail with trecho_da_parte, searches it
 * backwards for an end record, follows a 64-bit locator when one is present, reads the directory
 * and parses its names with nomes_do_diretorio. le_lsb decodes every little-endian field.
 * com_nulos_de_volta maps a library-decoded name back onto the stored bytes, restoring the NULs.
 */
#include "instalacao/nomes_guardados.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace pacote::instalacao {

namespace {

// Little-endian: bytes are folded from the last (b[i+n-1]) down to the first, so bytes 01 02 read
// as 0x0201. The caller must keep i+n within b.
std::uint64_t le_lsb(std::string_view b, std::size_t i, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = n; k > 0; --k) v = (v << 8) | static_cast<unsigned char>(b[i + k - 1]);
  return v;
}

// `n` bytes of the part file from `inicio`, or none when they cannot all be read.
std::optional<std::string> trecho_da_parte(const ArquivoDaParte& parte, std::uint64_t inicio,
                                           std::uint64_t n) {
  std::string s(static_cast<std::size_t>(n), '\0');
  std::size_t lidos = 0;
  while (lidos < s.size()) {
    auto r = plataforma::ler_em(parte.fd.fd(), s.data() + lidos, s.size() - lidos, inicio + lidos);
    // An interrupted read is retried at the same offset.
    if (!r && r.erro().codigo == EINTR) continue;
    // A zero-byte read means the file ends before inicio+n, so the range cannot be read whole.
    if (!r || *r == 0) return std::nullopt;
    lidos += *r;
  }
  return s;
}

// The stored names of a central directory of `entradas` entries, or none when its
// records do not fit in it.
std::optional<std::vector<std::string>> nomes_do_diretorio(std::string_view d,
                                                           std::uint64_t entradas) {
  std::vector<std::string> nomes;
  std::size_t i = 0;
  for (std::uint64_t k = 0; k < entradas; ++k) {
    // Each record has a 46-byte fixed part; the check is written as d.size() - i so it cannot
    // wrap, since i never passes d.size().
    if (d.size() - i < 46 || le_lsb(d, i, 4) != 0x02014b50) return std::nullopt;
    const std::size_t nome = le_lsb(d, i + 28, 2);
    // Name, extra-field and comment lengths sit at offsets 28, 30 and 32; resto is everything
    // after the fixed part.
    const std::size_t resto = nome + le_lsb(d, i + 30, 2) + le_lsb(d, i + 32, 2);
    if (d.size() - i - 46 < resto) return std::nullopt;
    nomes.emplace_back(d.substr(i + 46, nome));
    // Records lie back to back, so the next one starts right after this one's variable part.
    i += 46 + resto;
  }
  return nomes;
}

}  // namespace

std::optional<std::vector<std::string>> nomes_guardados(const ArquivoDaParte& parte, zip_t* zip) {
  const std::uint64_t tamanho = parte.tamanho;
  const std::uint64_t entradas = static_cast<std::uint64_t>(zip_get_num_entries(zip, 0));
  // The 22-byte end record plus the longest comment (65,535 bytes) is 65,557 bytes, so the record
  // must lie in this tail.
  const std::uint64_t inicio_da_cauda = tamanho > 65557 ? tamanho - 65557 : 0;
  const auto cauda = trecho_da_parte(parte, inicio_da_cauda, tamanho - inicio_da_cauda);
  if (!cauda || cauda->size() < 22) return std::nullopt;
  // Positions go from cauda->size()-22 down to 0, so the record nearest the end is tried first; a
  // false match inside a comment just fails the checks below and the scan goes on.
  for (std::size_t fim = cauda->size() - 22 + 1; fim-- > 0;) {
    if (le_lsb(*cauda, fim, 4) != 0x06054b50) continue;
    std::uint64_t quantas = le_lsb(*cauda, fim + 10, 2);
    std::uint64_t bytes = le_lsb(*cauda, fim + 12, 4);
    std::uint64_t inicio = le_lsb(*cauda, fim + 16, 4);
    // A 20-byte locator just before the end record gives (at fim-12, 8 bytes) the offset of a
    // 56-byte 64-bit record whose count, size and offset replace the shorter fields.
    if (fim >= 20 && le_lsb(*cauda, fim - 20, 4) == 0x07064b50) {
      const auto registro = trecho_da_parte(parte, le_lsb(*cauda, fim - 12, 8), 56);
      if (!registro || le_lsb(*registro, 0, 4) != 0x06064b50) continue;
      quantas = le_lsb(*registro, 32, 8);
      bytes = le_lsb(*registro, 40, 8);
      inicio = le_lsb(*registro, 48, 8);
    }
    // Written as bytes > tamanho - inicio so the bounds check cannot overflow.
    if (quantas != entradas || inicio > tamanho || bytes > tamanho - inicio) continue;
    const auto diretorio = trecho_da_parte(parte, inicio, bytes);
    if (!diretorio) continue;
    auto nomes = nomes_do_diretorio(*diretorio, quantas);
    bool concordam = nomes.has_value();
    for (std::uint64_t k = 0; concordam && k < entradas; ++k) {
      std::string como_mostrado = (*nomes)[k];
      std::replace(como_mostrado.begin(), como_mostrado.end(), '\0', ' ');
      const char* mostrado = zip_get_name(zip, k, ZIP_FL_ENC_RAW);
      concordam = mostrado != nullptr && como_mostrado == mostrado;
    }
    if (concordam) return nomes;
  }
  return std::nullopt;
}

std::string com_nulos_de_volta(std::string_view decodificado, std::string_view guardado) {
  std::string nome;
  std::size_t i = 0;
  for (const char byte : guardado) {
    if (i >= decodificado.size()) break;
    const auto c = static_cast<unsigned char>(decodificado[i]);
    // The lead byte sets the UTF-8 length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four; each stored byte is one decoded character, so i walks the decoded text while
    // byte walks the stored name.
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (byte == '\0') {
      nome.push_back('\0');
    } else {
      nome.append(decodificado.substr(i, n));
    }
    i += n;
  }
  return nome;
}

}  // namespace pacote::instalacao
