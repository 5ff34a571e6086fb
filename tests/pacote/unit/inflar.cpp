// The raw-deflate inflater of the install transaction (ISA-L) against zlib on the
// same streams: every kind of block, damaged, cut short and followed by more
// bytes. Both must give the same verdict and, when the stream is whole, the same
// bytes and CRC-32. A stream is whole only once its last block has ended; an
// invalid one and one whose bytes run out before that are both damaged, since
// ISA-L may only see the end of the input where zlib already sees the fault.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "instalacao/arquivo_zip.hpp"

namespace {

using Bytes = std::vector<unsigned char>;
using pacote::instalacao::Inflador;

// `parado`: no verdict, the inflater stopped taking and giving bytes.
enum class Veredito { inteiro, danificado, parado };

const char* nome(Veredito v) {
  return v == Veredito::inteiro ? "inteiro" : v == Veredito::danificado ? "danificado" : "parado";
}

struct Saida {
  Veredito veredito;
  Bytes bytes;
};

Bytes deflate(const std::string& texto, int nivel, int estrategia) {
  z_stream z{};
  deflateInit2(&z, nivel, Z_DEFLATED, -15, 8, estrategia);
  Bytes saida(compressBound(static_cast<uLong>(texto.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(texto.data()));
  z.avail_in = static_cast<uInt>(texto.size());
  z.next_out = saida.data();
  z.avail_out = static_cast<uInt>(saida.size());
  deflate(&z, Z_FINISH);
  saida.resize(z.total_out);
  deflateEnd(&z);
  return saida;
}

Saida pelo_zlib(const Bytes& fluxo) {
  z_stream z{};
  inflateInit2(&z, -15);
  Saida s{Veredito::danificado, {}};
  Bytes bloco(65536);
  z.next_in = const_cast<Bytef*>(fluxo.data());
  z.avail_in = static_cast<uInt>(fluxo.size());
  for (;;) {
    z.next_out = bloco.data();
    z.avail_out = static_cast<uInt>(bloco.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    s.bytes.insert(s.bytes.end(), bloco.data(), bloco.data() + (bloco.size() - z.avail_out));
    if (r == Z_STREAM_END) {
      s.veredito = Veredito::inteiro;
      break;
    }
    if (r == Z_DATA_ERROR) break;
    // Every byte is in and the stream has not ended: it stops short.
    if (r == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  inflateEnd(&z);
  return s;
}

// Fed in small pieces, as the entry's raw bytes arrive, the last one marked as
// such; the verdict is the inflater's own.
Saida pelo_isal(const Bytes& fluxo, std::uint32_t& crc) {
  Inflador inflador;
  Saida s{Veredito::parado, {}};
  Bytes bloco(4096);
  std::size_t usado = 0;
  for (int parado = 0; parado < 2;) {
    const std::size_t pedaco = std::min<std::size_t>(fluxo.size() - usado, 1000);
    const auto resto =
        usado + pedaco == fluxo.size() ? Inflador::Entrada::acabou : Inflador::Entrada::segue;
    const auto p = inflador.inflar(fluxo.data() + usado, pedaco, bloco.data(), bloco.size(), resto);
    usado += p.consumidos;
    s.bytes.insert(s.bytes.end(), bloco.data(), bloco.data() + p.produzidos);
    if (p.estado == Inflador::Estado::fim_do_fluxo) {
      s.veredito = Veredito::inteiro;
      break;
    }
    if (p.estado == Inflador::Estado::dados_invalidos) {
      s.veredito = Veredito::danificado;
      break;
    }
    parado = p.consumidos == 0 && p.produzidos == 0 ? parado + 1 : 0;
  }
  crc = inflador.crc32();
  return s;
}

// Bits of a hand-made stream: Huffman codes first bit first, other fields from
// their lowest bit.
struct Bits {
  Bytes b;
  int n = 0;
  void um(unsigned v) {
    if (n % 8 == 0) b.push_back(0);
    b.back() = static_cast<unsigned char>(b.back() | ((v & 1u) << (n % 8)));
    ++n;
  }
  void campo(unsigned v, int largura) {
    for (int i = 0; i < largura; ++i) um(v >> i);
  }
  void codigo(unsigned v, int largura) {
    for (int i = largura - 1; i >= 0; --i) um(v >> i);
  }
};

// A fixed-code block: the literal 'a', then a copy of 3 bytes from `distancia`
// back, then the end of the block.
Bytes com_distancia(unsigned codigo_da_distancia) {
  Bits b;
  b.campo(1, 1);  // last block
  b.campo(1, 2);  // fixed codes
  b.codigo(0x30 + 'a', 8);
  b.codigo(1, 7);  // length 3
  b.codigo(codigo_da_distancia, 5);
  if (codigo_da_distancia >= 4) b.campo(0, static_cast<int>(codigo_da_distancia / 2 - 1));
  b.codigo(0, 7);  // end of block
  return b.b;
}

std::string texto_variado(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = "etaoin shrdlu\n0123"[(x >> 16) % 18];
  }
  return s;
}

TEST(Inflar, MesmoVereditoQueOZlib) {
  const std::string texto = texto_variado(300000);
  const Bytes dinamico = deflate(texto, 6, Z_DEFAULT_STRATEGY);
  Bytes quebrado = dinamico;
  for (std::size_t i = quebrado.size() / 2; i < quebrado.size() / 2 + 8; ++i) quebrado[i] ^= 0xA5;
  Bytes cortado(dinamico.begin(), dinamico.begin() + static_cast<long>(dinamico.size() / 2));
  Bytes com_sobra = dinamico;
  com_sobra.insert(com_sobra.end(), {'P', 'K', 3, 4, 0, 0});
  Bytes armazenado_ruim = deflate("abc", 0, Z_DEFAULT_STRATEGY);
  armazenado_ruim[3] ^= 0xFF;  // LEN and its complement no longer agree
  // A dynamic block header whose code lengths can never be valid, cut where
  // ISA-L still waits for the rest of it.
  const Bytes cabecalho_ruim = {0x04, 0x03, 0x14, 0x03};
  const Bytes ola_nao_final = {0x00, 5, 0, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
  Bytes ola_e_cabecalho_ruim = ola_nao_final;
  ola_e_cabecalho_ruim.insert(ola_e_cabecalho_ruim.end(), cabecalho_ruim.begin(),
                              cabecalho_ruim.end());
  Bytes ola_cabecalho_ruim_e_zeros = ola_e_cabecalho_ruim;
  ola_cabecalho_ruim_e_zeros.resize(ola_cabecalho_ruim_e_zeros.size() + 64, 0);

  const struct {
    const char* por_que;
    Bytes fluxo;
    Veredito esperado;  // zlib's
  } casos[] = {
      {"blocos armazenados", deflate(texto, 0, Z_DEFAULT_STRATEGY), Veredito::inteiro},
      {"códigos fixos", deflate(texto, 6, Z_FIXED), Veredito::inteiro},
      {"códigos dinâmicos", dinamico, Veredito::inteiro},
      {"só repetições", deflate(std::string(200000, 'z'), 9, Z_RLE), Veredito::inteiro},
      {"vazio", deflate("", 6, Z_DEFAULT_STRATEGY), Veredito::inteiro},
      {"cópia dentro do que saiu", com_distancia(0), Veredito::inteiro},
      {"cópia de antes do começo", com_distancia(4), Veredito::danificado},
      {"bloco de tipo reservado", {0x07, 0x00}, Veredito::danificado},
      {"armazenado com tamanhos que discordam", armazenado_ruim, Veredito::danificado},
      {"dados trocados no meio, ainda decodificáveis", quebrado, Veredito::inteiro},
      {"cortado ao meio", cortado, Veredito::danificado},
      {"sem bloco algum", {}, Veredito::danificado},
      {"acaba entre blocos, sem o último", ola_nao_final, Veredito::danificado},
      {"cabeçalho inválido que acaba antes de se completar", cabecalho_ruim, Veredito::danificado},
      {"bloco não final e depois esse cabeçalho", ola_e_cabecalho_ruim, Veredito::danificado},
      {"o mesmo com bytes bastantes para ver o cabeçalho", ola_cabecalho_ruim_e_zeros,
       Veredito::danificado},
      {"bytes depois do último bloco", com_sobra, Veredito::inteiro},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.por_que);
    const Saida z = pelo_zlib(c.fluxo);
    ASSERT_EQ(nome(z.veredito), std::string(nome(c.esperado)));
    std::uint32_t crc = 0;
    const Saida i = pelo_isal(c.fluxo, crc);
    EXPECT_EQ(nome(i.veredito), std::string(nome(z.veredito)));
    if (z.veredito == Veredito::inteiro) {
      EXPECT_EQ(i.bytes, z.bytes);
      EXPECT_EQ(crc, crc32(0, z.bytes.data(), static_cast<uInt>(z.bytes.size())));
    }
  }
}

}  // namespace
