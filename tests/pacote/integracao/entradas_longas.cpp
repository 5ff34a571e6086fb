// Entries of several buffers each: they are read ahead of the hash and the write
// of the chunk before, and must install and fail exactly as short ones do.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "apoio/fabrica.hpp"
#include "apoio/zip.hpp"
#include "apoio/zip_instalacao.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace {

using apoio::ManifestoDeTeste;
namespace costura = plataforma::costura;

constexpr std::size_t mib = 1 << 20;

// Bytes that deflate only partly, so a long entry stays long when compressed.
std::string conteudo_longo(std::size_t n, std::uint32_t semente) {
  std::string s(n, '\0');
  std::uint32_t x = semente;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>('a' + ((x >> 24) & 0xF));
  }
  return s;
}

// The application of the test package and product data with one long file
// (9 MiB and a few bytes, so the last chunk is short) beside a short one.
ManifestoDeTeste com_arquivo_longo() {
  auto m = apoio::manifesto_valido();
  auto dados = apoio::dados(m.produto);
  dados.arquivos.push_back(apoio::arquivo("amostras/longa.bin", conteudo_longo(9 * mib + 17, 7)));
  m.componentes.push_back(std::move(dados));
  return m;
}

const std::string longo_rel =
    "Library/Application Support/Tornavex/Produtos/sintetizador/"
    "amostras/longa.bin";

TEST(EntradasLongas, InstaladasByteAByteArmazenadasOuComprimidas) {
  for (bool comprimir : {false, true}) {
    apoio::CasaDeTeste casa;
    auto m = com_arquivo_longo();
    const auto manifesto = apoio::escrever_pacote(casa.partes, m, comprimir);
    auto r = pacote::instalar_pacote(manifesto, casa.partes.string(), casa.locais);
    ASSERT_TRUE(r) << r.erro().mensagem;
    EXPECT_EQ(apoio::ler_arquivo(casa.casa / longo_rel), m.componentes[1].arquivos.back().conteudo)
        << (comprimir ? "deflate" : "armazenado");
  }
}

struct Falha {
  const char* nome;
  // Replaces the data part with a damaged one.
  std::function<void(apoio::CasaDeTeste&, ManifestoDeTeste&)> estragar;
  std::uint8_t tipo;
  std::string mensagem;
};

void reescrever(apoio::CasaDeTeste& casa, ManifestoDeTeste& m, bool comprimir,
                const std::function<std::string(std::vector<apoio::EntradaZip>&)>& bytes) {
  auto entradas = apoio::entradas_do_componente(m.componentes[1], comprimir);
  apoio::escrever_parte(casa.partes, m.componentes[1], bytes(entradas));
}

std::vector<Falha> falhas() {
  return {
      {"crc_errado",
       [](auto& casa, auto& m) {
         reescrever(casa, m, false, [](auto& e) {
           return apoio::com_crc_errado(apoio::bytes_do_zip(e), "amostras/longa.bin");
         });
       },
       3, "CRC error"},
      {"deflate_quebrado",
       [](auto& casa, auto& m) {
         reescrever(casa, m, true, [](auto& e) {
           return apoio::com_dados_corrompidos(apoio::bytes_do_zip(e), "amostras/longa.bin");
         });
       },
       3, "Zlib error: data error"},
      {"fluxo_maior_que_o_declarado",
       [](auto& casa, auto& m) {
         // Headers and manifest say 9 MiB and 17 bytes; the stream holds 2 MiB more.
         reescrever(casa, m, true, [](auto& e) {
           e.back().conteudo += conteudo_longo(2 * mib, 9);
           return apoio::com_tamanho_declarado(apoio::bytes_do_zip(e), "amostras/longa.bin",
                                               9 * mib + 17);
         });
       },
       1, "conteúdo do ZIP difere do manifesto"},
  };
}

class Falhas : public ::testing::TestWithParam<Falha> {};

TEST_P(Falhas, RecusadaComAMesmaMensagemSemDeixarNada) {
  apoio::CasaDeTeste casa;
  auto m = com_arquivo_longo();
  (void)apoio::escrever_pacote(casa.partes, m);
  GetParam().estragar(casa, m);
  const auto antes = apoio::retrato(casa.casa);
  auto r = pacote::instalar_pacote(apoio::para_registro(m), casa.partes.string(), casa.locais);
  ASSERT_FALSE(r);
  EXPECT_EQ(int(r.erro().tipo), GetParam().tipo) << r.erro().mensagem;
  EXPECT_EQ(r.erro().mensagem, GetParam().mensagem);
  auto depois = apoio::retrato(casa.casa);
  std::erase_if(depois, [&](const auto& e) {
    return !antes.contains(e.first) && e.second.starts_with("pasta ");
  });
  EXPECT_EQ(depois, antes);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Falhas, ::testing::ValuesIn(falhas()),
                         [](const auto& i) { return std::string(i.param.nome); });

// Entries are checked side by side, but the failure reported is still that of
// the first failing entry: two long files then a stray entry, each damaged or not.
struct Ordem {
  const char* nome;
  bool crc_da_primeira, digest_da_segunda, entrada_estranha;
  std::uint8_t tipo;
  std::string mensagem;
};

void PrintTo(const Ordem& caso, std::ostream* os) { *os << caso.nome; }

class PrimeiraFalha : public ::testing::TestWithParam<Ordem> {};

TEST_P(PrimeiraFalha, ReportaAPrimeiraEntradaQueFalha) {
  const auto& caso = GetParam();
  apoio::CasaDeTeste casa;
  auto m = com_arquivo_longo();
  auto& dados = m.componentes[1];
  dados.arquivos.push_back(apoio::arquivo("amostras/outra.bin", conteudo_longo(5 * mib, 3)));
  (void)apoio::escrever_pacote(casa.partes, m, true);
  if (caso.digest_da_segunda) dados.arquivos.back().sha256 = std::string(64, 'a');
  auto entradas = apoio::entradas_do_componente(dados, true);
  if (caso.entrada_estranha) {
    entradas.push_back(
        apoio::EntradaZip{"amostras/estranha.bin", "x", false, apoio::host_unix, 0100644u << 16});
  }
  auto zip = apoio::bytes_do_zip(entradas);
  if (caso.crc_da_primeira) zip = apoio::com_crc_errado(zip, "amostras/longa.bin");
  apoio::escrever_parte(casa.partes, dados, zip);
  auto r = pacote::instalar_pacote(apoio::para_registro(m), casa.partes.string(), casa.locais);
  ASSERT_FALSE(r);
  EXPECT_EQ(int(r.erro().tipo), caso.tipo) << r.erro().mensagem;
  EXPECT_EQ(r.erro().mensagem, caso.mensagem);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PrimeiraFalha,
    ::testing::Values(Ordem{"crc_antes_do_digest", true, true, false, 3, "CRC error"},
                      Ordem{"crc_antes_da_estranha", true, false, true, 3, "CRC error"},
                      Ordem{"digest_antes_da_estranha", false, true, true, 1,
                            "conteúdo do ZIP difere do manifesto"},
                      Ordem{"so_a_estranha", false, false, true, 1, "entrada não assinada no ZIP"}),
    [](const auto& i) { return std::string(i.param.nome); });

// A write that fails in the middle of the long file: the copy stops there with the
// system's text, and the staging folder goes with everything in it.
TEST(EntradasLongas, EscritaQueFalhaNoMeioDoArquivoLongo) {
  std::uint64_t escritas = 0;
  {
    apoio::CasaDeTeste casa;
    auto m = com_arquivo_longo();
    const auto manifesto = apoio::escrever_pacote(casa.partes, m, true);
    costura::ligar();
    auto r = pacote::instalar_pacote(manifesto, casa.partes.string(), casa.locais);
    escritas = costura::contagem(costura::Chamada::escrever);
    costura::desligar();
    ASSERT_TRUE(r) << r.erro().mensagem;
  }
  // The record is the last write; the long file's ten chunks are the ten before it.
  for (std::uint64_t n : {escritas - 5, escritas - 2}) {
    apoio::CasaDeTeste casa;
    auto m = com_arquivo_longo();
    const auto manifesto = apoio::escrever_pacote(casa.partes, m, true);
    const auto antes = apoio::retrato(casa.casa);
    costura::ligar();
    costura::programar_falha(costura::Chamada::escrever, n, ENOSPC, 1);
    auto r = pacote::instalar_pacote(manifesto, casa.partes.string(), casa.locais);
    const auto feitas = costura::contagem(costura::Chamada::escrever);
    costura::desligar();
    ASSERT_FALSE(r);
    EXPECT_EQ(int(r.erro().tipo), 3);
    EXPECT_EQ(r.erro().mensagem, plataforma::texto_do_erro(ENOSPC));
    EXPECT_EQ(feitas, n);  // nothing written after the failed chunk
    auto depois = apoio::retrato(casa.casa);
    std::erase_if(depois, [&](const auto& e) {
      return !antes.contains(e.first) && e.second.starts_with("pasta ");
    });
    EXPECT_EQ(depois, antes);
  }
}

}  // namespace
