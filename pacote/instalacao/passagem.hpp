// The digest pass that proves every byte the install reads: a part, an entry's
// content while it is checked, and again while it is copied.
//
// A pass reads at most an allowance of bytes (the expected size plus one), one
// buffer at a time, hashes each chunk and hands it on before the next read, and
// ends at a read of 0 bytes or when the allowance is used up; so content longer
// than expected is caught without reading it whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pacote/erro.hpp"

namespace pacote::instalacao {

inline constexpr std::size_t tamanho_do_buffer = 1048576;

// Content longer than this is read ahead on a thread of its own while the chunk
// before is hashed and handed on; shorter content is not worth the hand-over.
inline constexpr std::uint64_t leitura_antecipada_a_partir_de = 4 * tamanho_do_buffer;

// One buffer of `tamanho_do_buffer` bytes, left uninitialised: its pages are
// touched only by what is read into them, since touching fresh memory costs more
// than the copy itself.
class Buffer {
 public:
  Buffer() : p_(new unsigned char[tamanho_do_buffer]) {}
  [[nodiscard]] unsigned char* data() const { return p_.get(); }

 private:
  std::unique_ptr<unsigned char[]> p_;
};

// The buffers of one reader: the first serves every pass, the others let long
// content be read ahead. Made once and reused.
struct Buffers {
  static constexpr std::size_t quantos = 4;
  std::array<Buffer, quantos> b;
};

struct Passagem {
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// One read of at most `n` bytes into `p`; 0 at the end.
using Leitura = std::function<Resultado<std::size_t>(unsigned char* p, std::size_t n)>;
// Takes one chunk, in order; a failure ends the pass with it.
using Entrega = std::function<Resultado<void>(const unsigned char* p, std::size_t n)>;

// The pass through the first buffer. `entrega` may be empty.
[[nodiscard]] Resultado<Passagem> resumir(Buffers& buffers, std::uint64_t permitido,
                                          const Leitura& ler, const Entrega& entrega = {});

// The same pass, with the same reads and the same outcome on every road, reading
// ahead into the spare buffers on a thread of its own when the allowance is long.
// A read failure is reported after every chunk read before it has been handed
// on. Only that thread calls `ler` until the pass ends.
[[nodiscard]] Resultado<Passagem> resumir_adiantado(Buffers& buffers, std::uint64_t permitido,
                                                    const Leitura& ler,
                                                    const Entrega& entrega = {});

}  // namespace pacote::instalacao
