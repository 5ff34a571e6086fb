// The ZIP reader over a part file, as the install transaction uses it.
//
// A part is read only through its descriptor, with positioned reads (the
// `ler_em` call of the file layer), never through a memory mapping: a part that
// another process shortens, grows or rewrites meanwhile gives a read error or a
// mismatch, never a fault of the process. Each archive opened here keeps a read
// position of its own, so several threads read one part through archives of
// their own.
//
// Deflated entries are inflated by ISA-L from the raw compressed bytes that the
// ZIP reader hands over, and their CRC-32 is checked at the end as the reader
// checks it for the other methods; failures carry the texts the reader gives.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pacote/erro.hpp"
#include "plataforma/arquivos.hpp"

namespace pacote::instalacao {

struct FecharZip {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, FecharZip>;

// A part file open for reading and its size when it was proved.
struct ArquivoDaParte {
  plataforma::Descritor fd;
  std::uint64_t tamanho = 0;
};

// A component's part with its archive, as the verification leaves it for staging.
struct ParteAberta {
  ArquivoDaParte parte;
  Zip zip;
};

// The ZIP reader's text for one of its error codes.
[[nodiscard]] std::string texto_do_zip(int codigo);

// The archive read from `parte` (which must outlive it); tipo 1 with the reader's
// text when it cannot be opened.
[[nodiscard]] Resultado<Zip> abrir_zip(const ArquivoDaParte& parte);

// Whether the entry at `indice` opens for reading; tipo 1 with the reader's text.
[[nodiscard]] Resultado<void> conferir_abertura(zip_t* zip, zip_uint64_t indice);

// The decompressed content of one entry, read in chunks.
class ConteudoDaEntrada {
 public:
  // Opens the entry at `indice`; tipo 1 with the reader's text on failure.
  [[nodiscard]] static Resultado<ConteudoDaEntrada> abrir(zip_t* zip, zip_uint64_t indice);

  ConteudoDaEntrada(ConteudoDaEntrada&&) noexcept;
  ConteudoDaEntrada& operator=(ConteudoDaEntrada&&) noexcept;
  ~ConteudoDaEntrada();

  // One read of at most `n` bytes; 0 at the end. Damaged data (a broken
  // compressed stream, one whose raw bytes end before its last block, a CRC-32
  // that differs) is tipo 3 with the reader's text.
  [[nodiscard]] Resultado<std::size_t> ler(unsigned char* p, std::size_t n);

 private:
  struct Estado;
  explicit ConteudoDaEntrada(std::unique_ptr<Estado> estado);
  std::unique_ptr<Estado> estado_;
};

// Raw deflate inflated by ISA-L, with the CRC-32 of what came out. The table test
// of the deflate streams drives it directly.
class Inflador {
 public:
  Inflador();
  ~Inflador();
  Inflador(const Inflador&) = delete;
  Inflador& operator=(const Inflador&) = delete;

  enum class Estado : std::uint8_t { continua, fim_do_fluxo, dados_invalidos };
  struct Passo {
    Estado estado = Estado::continua;
    std::size_t consumidos = 0;  // input bytes taken
    std::size_t produzidos = 0;  // output bytes written
  };
  // Whether more input may follow what a step is given. ISA-L waits for more
  // bytes wherever a stream stops, even inside a block header that can never be
  // valid, so only the caller knows when waiting is over.
  enum class Entrada : std::uint8_t { segue, acabou };
  // Inflates from `entrada` into `saida` as far as both allow. Once the input
  // has `acabou`, a step that takes and gives nothing before the last block has
  // ended gives `dados_invalidos`: the stream is cut short or broken.
  [[nodiscard]] Passo inflar(const unsigned char* entrada, std::size_t n_entrada,
                             unsigned char* saida, std::size_t n_saida,
                             Entrada resto = Entrada::segue);
  // CRC-32 of every byte produced so far.
  [[nodiscard]] std::uint32_t crc32() const;

 private:
  struct Interno;
  std::unique_ptr<Interno> i_;
};

}  // namespace pacote::instalacao
