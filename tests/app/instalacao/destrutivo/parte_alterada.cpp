// A part changed by someone else while the installer child reads it: shortened
// right after its digest passed, shortened or rewritten while an entry's content
// is read, grown. The child must end in its ordinary failure (exit code and
// last-error file) with the lock released and nothing under the install folders
// changed, or, for bytes added after what was proved, install what was proved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "../ambiente.hpp"
#include "apoio/zip.hpp"
#include "apoio/zip_instalacao.hpp"
#include "instalacao/modo_sistema.hpp"
#include "plataforma/arquivos.hpp"

namespace {

namespace fs = std::filesystem;
namespace costura = plataforma::costura;
using costura::Chamada;
using teste::Casa;

enum class Mudanca { encurtar, reescrever, aumentar };

// What the hook does, and when: at the N-th positioned read of the part (the
// reads of the archive, which begin once the part's digest has passed).
std::string parte_alvo;
std::uint64_t na_leitura = 0;
Mudanca mudanca = Mudanca::encurtar;

void mudar_a_parte(Chamada c, std::uint64_t) {
  if (c != Chamada::ler_em || costura::contagem(Chamada::ler_em) != na_leitura) return;
  const auto tamanho = fs::file_size(parte_alvo);
  switch (mudanca) {
    case Mudanca::encurtar:
      (void)::truncate(parte_alvo.c_str(), static_cast<off_t>(tamanho / 2));
      break;
    case Mudanca::reescrever: {
      std::fstream f(parte_alvo, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(tamanho / 2));
      const std::string lixo(4096, '\x5a');
      f.write(lixo.data(), static_cast<std::streamsize>(lixo.size()));
      break;
    }
    case Mudanca::aumentar:
      std::ofstream(parte_alvo, std::ios::app | std::ios::binary) << std::string(65536, 'x');
      break;
  }
}

// Text-like bytes that deflate well, long enough to be read in many pieces.
std::string conteudo_longo(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>('a' + (x & 0xF));
  }
  return s;
}

struct Instalacao {
  Casa casa;
  fs::path pedido;
  fs::path parte;

  // Version 1 installed, version 2 downloaded as one deflated part with a long file.
  Instalacao() {
    auto v1 = apoio::manifesto_valido();
    if (app::modo_sistema({"instalar", casa.baixar(v1).native()}) != 0) {
      throw std::runtime_error("v1");
    }
    auto v2 = apoio::manifesto_valido();
    v2.versao = "2.0.0";
    v2.componentes[0].arquivos.push_back(
        apoio::arquivo("Contents/Resources/amostras.bin", conteudo_longo(12 << 20)));
    const fs::path pasta = casa.raiz() / "pacotes-v2";
    (void)apoio::escrever_pacote(pasta, v2, true);
    parte = pasta / v2.componentes[0].arquivo_da_parte;
    pedido = casa.pedido_de_instalacao(v2, pasta);
  }

  int instalar() { return app::modo_sistema({"instalar", pedido.native()}); }

  // Everything under HOME but the last-error file.
  std::map<std::string, std::string> disco() const {
    auto r = apoio::retrato(casa.home());
    std::erase_if(r, [](const auto& e) { return e.first.ends_with("ultimo-erro.txt"); });
    return r;
  }
};

class ParteAlterada : public ::testing::Test {
 protected:
  void TearDown() override { costura::desligar(); }
};

TEST_F(ParteAlterada, TerminaNaFalhaComumSemTocarNasPastas) {
  // A clean run counts the positioned reads.
  std::uint64_t leituras = 0;
  {
    Instalacao ensaio;
    costura::ligar();
    ASSERT_EQ(ensaio.instalar(), 0);
    leituras = costura::contagem(Chamada::ler_em);
    costura::desligar();
  }
  ASSERT_GT(leituras, 8u);

  const struct {
    const char* por_que;
    Mudanca mudanca;
    std::uint64_t na_leitura;
  } casos[] = {
      {"encurtada logo depois do resumo", Mudanca::encurtar, 1},
      {"encurtada durante a leitura de uma entrada", Mudanca::encurtar, leituras / 2},
      {"reescrita durante a leitura de uma entrada", Mudanca::reescrever, leituras / 2},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.por_que);
    Instalacao i;
    const auto antes = i.disco();
    parte_alvo = i.parte.native();
    na_leitura = caso.na_leitura;
    mudanca = caso.mudanca;
    costura::ligar();
    costura::apos_cada_chamada(mudar_a_parte);
    const int codigo = i.instalar();
    costura::desligar();

    EXPECT_TRUE(codigo == 11 || codigo == 13 || codigo == 16) << codigo;
    const auto mensagem = teste::ler(i.casa.ultimo_erro());
    ASSERT_TRUE(mensagem.has_value());
    EXPECT_FALSE(mensagem->empty());
    EXPECT_FALSE(fs::exists(i.casa.trava("sintetizador")));
    EXPECT_EQ(i.disco(), antes);
  }
}

TEST_F(ParteAlterada, BytesAcrescentadosDepoisDoProvadoNaoSaoLidos) {
  Instalacao i;
  parte_alvo = i.parte.native();
  na_leitura = 1;
  mudanca = Mudanca::aumentar;
  costura::ligar();
  costura::apos_cada_chamada(mudar_a_parte);
  EXPECT_EQ(i.instalar(), 0);
  costura::desligar();
  EXPECT_FALSE(fs::exists(i.casa.trava("sintetizador")));
  EXPECT_EQ(teste::ler(i.casa.bundle() / "Contents/Resources/amostras.bin"),
            conteudo_longo(12 << 20));
}

}  // namespace
