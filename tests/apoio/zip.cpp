/*
 * Builds real zip archives for tests through libzip, then damages them byte by byte. bytes_do_zip
 * writes the entries to a temporary file and returns its bytes. The com_* functions find an
 * entry's local and central headers with achar and patch the same field in both, or rewrite the
 * end records. escrever_parte stores the bytes as a component's part and records their size and
 * SHA-256 in it, so every patch must come before that call; escrever_pacote does this for each
 * component and then builds the record.
 */
#include "apoio/zip.hpp"

#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pacote/assinatura.hpp"

namespace apoio {

namespace {

// Little-endian, as zip stores every field, with no bounds check, so i + 3 must lie inside b.
// Casting through unsigned char stops bytes above 0x7F from sign-extending.
std::uint32_t le32(const std::string& b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t i) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) |
                                    static_cast<unsigned char>(b[i + 1]) << 8);
}

void escreve32(std::string& b, std::size_t i, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[i + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Where the named entry's headers are: the local header and the central one.
struct Cabecalhos {
  std::size_t local = 0;
  std::size_t central = 0;
};

// Tries every offset as a header start. The first matching local header wins, and the last
// matching central header wins. A name length (local +26, central +28) must fit before the name
// (local +30, central +46) is compared. Throws when either header is missing.
Cabecalhos achar(const std::string& zip, std::string_view nome) {
  Cabecalhos c{std::string::npos, std::string::npos};
  for (std::size_t i = 0; i + 46 <= zip.size(); ++i) {
    const std::uint32_t sig = le32(zip, i);
    if (sig == 0x04034b50 && c.local == std::string::npos) {
      const std::uint16_t n = le16(zip, i + 26);
      if (i + 30 + n <= zip.size() && std::string_view(zip).substr(i + 30, n) == nome) c.local = i;
    } else if (sig == 0x02014b50) {
      const std::uint16_t n = le16(zip, i + 28);
      if (i + 46 + n <= zip.size() && std::string_view(zip).substr(i + 46, n) == nome)
        c.central = i;
    }
  }
  if (c.local == std::string::npos || c.central == std::string::npos) {
    throw std::runtime_error("entrada não achada no zip de teste: " + std::string(nome));
  }
  return c;
}

}  // namespace

std::vector<EntradaZip> entradas_do_componente(const ComponenteDeTeste& c, bool comprimir) {
  std::vector<EntradaZip> v;
  for (const auto& a : c.arquivos) {
    // Unix st_mode type bits, either symbolic link or regular file, are joined with the
    // permissions and moved into the high half of the external attributes. For example, 0755 on a
    // file gives 0100755 << 16. Links are never compressed.
    const std::uint32_t modo = (a.link ? 0120000u : 0100000u) | a.modo.value_or(0);
    v.push_back(EntradaZip{a.caminho, a.conteudo, comprimir && !a.link, host_unix, modo << 16});
  }
  return v;
}

std::string bytes_do_zip(const std::vector<EntradaZip>& entradas) {
  char modelo[] = "/tmp/tornavex-zip-XXXXXX";
  // mkstemp only reserves a unique name, and ZIP_TRUNCATE then lets libzip overwrite the empty
  // file.
  const int fd = mkstemp(modelo);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  int codigo = 0;
  zip_t* z = zip_open(modelo, ZIP_TRUNCATE, &codigo);
  if (z == nullptr) throw std::runtime_error("zip_open");
  for (const auto& e : entradas) {
    zip_int64_t i = -1;
    if (e.pasta) {
      i = zip_dir_add(z, e.nome.c_str(), ZIP_FL_ENC_GUESS);
    } else {
      // With 0, libzip does not free the buffer and reads it at zip_close, so entradas must
      // outlive that call. On a failed add the source is still ours to free.
      zip_source_t* s = zip_source_buffer(z, e.conteudo.data(), e.conteudo.size(), 0);
      i = zip_file_add(z, e.nome.c_str(), s, ZIP_FL_ENC_GUESS);
      if (i < 0) zip_source_free(s);
    }
    if (i < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(z));
    const auto idx = static_cast<zip_uint64_t>(i);
    zip_set_file_compression(z, idx, e.comprimida ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(z, idx, 0, e.host, e.atributos);
  }
  if (zip_close(z) != 0) throw std::runtime_error(std::string("zip_close: ") + zip_strerror(z));
  std::string bytes = ler_arquivo(modelo);
  unlink(modelo);
  return bytes;
}

std::string com_crc_errado(std::string zip, std::string_view nome) {
  const auto c = achar(zip, nome);
  // CRC-32 is at local +14 and central +16. XOR with one constant keeps the two headers equal to
  // each other but wrong for the data.
  escreve32(zip, c.local + 14, le32(zip, c.local + 14) ^ 0x5a5a5a5a);
  escreve32(zip, c.central + 16, le32(zip, c.central + 16) ^ 0x5a5a5a5a);
  return zip;
}

std::string com_tamanho_declarado(std::string zip, std::string_view nome, std::uint32_t tamanho) {
  const auto c = achar(zip, nome);
  escreve32(zip, c.local + 22, tamanho);
  escreve32(zip, c.central + 24, tamanho);
  return zip;
}

std::string com_dados_corrompidos(std::string zip, std::string_view nome) {
  const auto c = achar(zip, nome);
  // The data follow the 30-byte fixed header, the name (length at +26) and the extra field (length
  // at +28).
  const std::size_t dados = c.local + 30 + le16(zip, c.local + 26) + le16(zip, c.local + 28);
  // The first byte holds the first deflate block header: type 3 is reserved, so
  // the stream is invalid from its start.
  zip[dados] = static_cast<char>(0xFF);
  return zip;
}

std::string com_fluxo_comprimido(std::string zip, std::string_view nome, std::string_view fluxo) {
  const auto c = achar(zip, nome);
  // Flag bit 3 puts the sizes in a descriptor after the data, and this patch does not rewrite that
  // descriptor.
  if ((le16(zip, c.local + 6) & 0x08) != 0) {
    throw std::runtime_error("entrada de teste com descritor de dados");
  }
  const std::size_t dados = c.local + 30 + le16(zip, c.local + 26) + le16(zip, c.local + 28);
  // antes is the old compressed size (+18), and exactly that many bytes are replaced. The CRC and
  // the uncompressed size stay as they were.
  const std::uint32_t antes = le32(zip, c.local + 18);
  const auto novo = static_cast<std::uint32_t>(fluxo.size());
  zip.replace(dados, antes, fluxo);
  escreve32(zip, c.local + 18, novo);
  // The central directory and every local header after the entry move along.
  const std::size_t fim = zip.size() - 22;  // written by libzip: no comment
  if (le32(zip, fim) != 0x06054b50) throw std::runtime_error("fim do zip de teste não achado");
  // The directory offset (+16) moves by the change in length. Unsigned wrap also covers shrinking:
  // offset 500, antes 100 and novo 60 give 460.
  const std::uint32_t diretorio = le32(zip, fim + 16) + novo - antes;
  escreve32(zip, fim + 16, diretorio);
  std::size_t p = diretorio;
  // For each central entry, the named one gets the new compressed size (+20). Any entry whose
  // local header (+42) lies after the changed one shifts like the directory. An entry spans 46
  // bytes plus its name, extra and comment lengths.
  for (std::uint16_t i = 0; i < le16(zip, fim + 10); ++i) {
    if (le32(zip, p) != 0x02014b50) throw std::runtime_error("diretório do zip de teste");
    const std::uint16_t n = le16(zip, p + 28);
    if (std::string_view(zip).substr(p + 46, n) == nome) escreve32(zip, p + 20, novo);
    if (le32(zip, p + 42) > c.local) escreve32(zip, p + 42, le32(zip, p + 42) + novo - antes);
    p += 46 + n + le16(zip, p + 30) + le16(zip, p + 32);
  }
  return zip;
}

// Inserts a zip64 end record and its locator before the ordinary end record. It then sets that
// record's counts, size and offset to all ones, so a reader must take them from the zip64 record.
std::string com_fim_de_64_bits(std::string zip) {
  const std::size_t fim = zip.size() - 22;  // written by libzip: no comment
  if (le32(zip, fim) != 0x06054b50) throw std::runtime_error("fim do zip de teste não achado");
  const std::uint64_t entradas = le16(zip, fim + 10);
  const std::uint64_t tamanho = le32(zip, fim + 12);
  const std::uint64_t inicio = le32(zip, fim + 16);
  const auto bytes = [](std::uint64_t v, int n) {
    std::string b;
    for (int k = 0; k < n; ++k) b.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return b;
  };
  // 44 is the record's length after its first 12 bytes, and 45 is both the version made by and the
  // version needed.
  const std::string registro = bytes(0x06064b50, 4) + bytes(44, 8) + bytes(45, 2) + bytes(45, 2) +
                               bytes(0, 4) + bytes(0, 4) + bytes(entradas, 8) + bytes(entradas, 8) +
                               bytes(tamanho, 8) + bytes(inicio, 8);
  const std::string localizador = bytes(0x07064b50, 4) + bytes(0, 4) + bytes(fim, 8) + bytes(1, 4);
  std::string final = zip.substr(fim, 10) + bytes(0xFFFF, 2) + bytes(0xFFFFFFFF, 4) +
                      bytes(0xFFFFFFFF, 4) + bytes(0, 2);
  // substr copied bytes 8-9, the entries on this disk, from the original, so they are set to
  // 0xFFFF here.
  final.replace(8, 2, bytes(0xFFFF, 2));
  return zip.substr(0, fim) + registro + localizador + final;
}

std::string com_nome_guardado(std::string zip, std::string_view nome, std::string_view guardado) {
  // Equal length keeps every later offset valid.
  if (guardado.size() != nome.size()) throw std::runtime_error("o nome guardado muda o tamanho");
  const auto c = achar(zip, nome);
  zip.replace(c.local + 30, nome.size(), guardado);
  zip.replace(c.central + 46, nome.size(), guardado);
  return zip;
}

void escrever_parte(const std::filesystem::path& pasta, ComponenteDeTeste& c,
                    const std::string& bytes) {
  std::filesystem::create_directories(pasta);
  std::ofstream(pasta / c.arquivo_da_parte, std::ios::binary | std::ios::trunc) << bytes;
  c.tamanho_da_parte = bytes.size();
  c.sha256_da_parte = pacote::sha256_hex(bytes);
}

pacote::Manifesto escrever_pacote(const std::filesystem::path& pasta, ManifestoDeTeste& m,
                                  bool comprimir) {
  for (auto& c : m.componentes)
    escrever_parte(pasta, c, bytes_do_zip(entradas_do_componente(c, comprimir)));
  // Runs after every part is written, so the record carries each part's size and digest.
  return para_registro(m);
}

std::string ler_arquivo(const std::filesystem::path& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace apoio
