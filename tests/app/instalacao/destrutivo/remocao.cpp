// The removal and the last-error file under injected faults: failed renames and
// removals, and changes made by someone else right after the lock is taken.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "../ambiente.hpp"
#include "instalacao/modo_sistema.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace {

namespace fs = std::filesystem;
namespace costura = plataforma::costura;
using costura::Chamada;
using teste::Casa;
using teste::escrever;
using teste::ler;

class Remocao : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = apoio::manifesto_valido();
    m.componentes.push_back(apoio::dados(m.produto));
    const fs::path partes = casa_.raiz() / "partes";
    const auto manifesto = apoio::escrever_pacote(partes, m);
    const auto registro = pacote::instalar_pacote(manifesto, partes.native(), casa_.locais());
    ASSERT_TRUE(registro.ok()) << registro.erro().mensagem;
    pedido_.produto = "sintetizador";
    costura::ligar();
  }
  void TearDown() override { costura::desligar(); }

  app::ResultadoDoFilho remover() {
    return app::executar_pedido(pedido_, "desinstalar", casa_.locais());
  }
  fs::path pasta_de_dados() const { return fs::path(casa_.locais().dados) / "sintetizador"; }
  std::vector<std::string> afastadas() const {
    auto nomes = Casa::sobras(casa_.locais().programas, ".tnvremover-");
    for (auto& n : Casa::sobras(casa_.locais().dados, ".tnvremover-")) nomes.push_back(n);
    return nomes;
  }
  // The product as installed, and the lock gone.
  void intacto(const char* por_que) const {
    EXPECT_TRUE(fs::is_directory(casa_.bundle())) << por_que;
    EXPECT_TRUE(fs::is_directory(pasta_de_dados())) << por_que;
    EXPECT_TRUE(fs::exists(casa_.registro("sintetizador"))) << por_que;
    EXPECT_FALSE(fs::exists(casa_.trava("sintetizador"))) << por_que;
    EXPECT_TRUE(afastadas().empty()) << por_que;
  }

  Casa casa_;
  app::Pedido pedido_;
};

TEST_F(Remocao, FalhaAntesDeRemoverORegistroDesfazTudo) {
  struct {
    const char* por_que;
    Chamada chamada;
    int erro;
  } const casos[] = {
      // The bundle is moved aside first; the second rename (the data folder) fails.
      {"the second folder cannot be moved", Chamada::renomear, EXDEV},
      // Only the record file is removed before the deletion begins.
      {"the record cannot be removed", Chamada::remover, EACCES},
  };
  for (const auto& caso : casos) {
    costura::ligar();
    costura::programar_falha(caso.chamada, caso.chamada == Chamada::renomear ? 2 : 1, caso.erro);
    const auto r = remover();
    ASSERT_FALSE(r.ok()) << caso.por_que;
    EXPECT_EQ(r.erro(), (app::FalhaDoFilho{app::CodigoDeSaida{16}, std::strerror(caso.erro)}))
        << caso.por_que;
    intacto(caso.por_que);
  }
}

TEST_F(Remocao, FalhaAoApagarDeixaOsNomesAfastados) {
  // Removals: the record, then the first folder moved aside.
  costura::programar_falha(Chamada::remover, 2, EIO);
  const auto r = remover();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), (app::FalhaDoFilho{app::CodigoDeSaida{16}, std::strerror(EIO)}));
  EXPECT_FALSE(fs::exists(casa_.registro("sintetizador")));
  EXPECT_FALSE(fs::exists(casa_.bundle()));
  EXPECT_FALSE(fs::exists(pasta_de_dados()));
  EXPECT_EQ(afastadas().size(), 2u) << "neither folder was deleted";
  EXPECT_FALSE(fs::exists(casa_.trava("sintetizador")));
}

// What the hooks below change, once, at a chosen point of the removal.
fs::path g_alvo;
bool g_feito = false;

void apagar_registro_apos_travar(Chamada chamada, std::uint64_t) {
  if (chamada != Chamada::criar || g_feito) return;
  g_feito = true;
  fs::remove(g_alvo);
}

// After the record was read again, so only the walk of the folders can see it.
void link_apos_mover_a_primeira(Chamada chamada, std::uint64_t) {
  if (chamada != Chamada::renomear || g_feito) return;
  g_feito = true;
  fs::rename(g_alvo, g_alvo.native() + "-real");
  fs::create_directory_symlink(g_alvo.native() + "-real", g_alvo);
}

TEST_F(Remocao, MudancasDepoisDaTrava) {
  g_feito = false;
  g_alvo = casa_.registro("sintetizador");
  costura::apos_cada_chamada(apagar_registro_apos_travar);
  auto r = remover();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), (app::FalhaDoFilho{app::CodigoDeSaida{13},
                                         "este produto não está instalado pelo Hub"}));
  EXPECT_TRUE(fs::is_directory(casa_.bundle()));
  EXPECT_FALSE(fs::exists(casa_.trava("sintetizador")));
}

TEST_F(Remocao, LinkQueApareceNoCaminhoDesfazOQueJaMoveu) {
  g_feito = false;
  g_alvo = casa_.locais().dados;  // the parent of the second recorded folder
  costura::apos_cada_chamada(link_apos_mover_a_primeira);
  const auto r = remover();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), (app::FalhaDoFilho{app::CodigoDeSaida{13}, "link no destino de instalação"}));
  EXPECT_TRUE(fs::is_directory(casa_.bundle())) << "the first folder is back";
  EXPECT_TRUE(fs::exists(casa_.registro("sintetizador")));
  EXPECT_FALSE(fs::exists(casa_.trava("sintetizador")));
  EXPECT_TRUE(Casa::sobras(casa_.locais().programas, ".tnvremover-").empty());
}

// Once the lock is gone the removal has succeeded; the records folder then
// becomes a link to where its files really are.
void instalados_vira_link_apos_soltar_a_trava(Chamada chamada, std::uint64_t) {
  if (chamada != Chamada::remover || g_feito || fs::exists(g_alvo / "sintetizador.lock")) return;
  g_feito = true;
  fs::rename(g_alvo, g_alvo.native() + "-real");
  fs::create_directory_symlink(g_alvo.native() + "-real", g_alvo);
}

TEST_F(Remocao, SucessoComPastaDeRegistrosPorLinkDeixaOUltimoErro) {
  escrever(casa_.ultimo_erro(), "antigo");
  const fs::path pedido = casa_.pedido_de_remocao("sintetizador");
  g_feito = false;
  g_alvo = casa_.instalados();
  costura::apos_cada_chamada(instalados_vira_link_apos_soltar_a_trava);
  EXPECT_EQ(app::modo_sistema({"desinstalar", pedido.native()}), 0);
  ASSERT_TRUE(g_feito);
  EXPECT_FALSE(fs::exists(casa_.bundle()));
  EXPECT_EQ(ler(casa_.instalados().native() + "-real/ultimo-erro.txt"), "antigo");
}

TEST(UltimoErroComFalhas, EscritoPorUmArquivoTemporario) {
  Casa casa;
  escrever(casa.ultimo_erro(), "antigo");
  costura::ligar();
  // The rename into place fails and so does the clean-up: the temporary stays.
  costura::programar_falha(Chamada::renomear, 1, EIO);
  costura::programar_falha(Chamada::remover, 1, EIO);
  app::gravar_ultimo_erro(casa.instalados(), "novo");
  costura::desligar();
  EXPECT_EQ(ler(casa.ultimo_erro()), "antigo");
  const auto sobras = Casa::sobras(casa.instalados(), "erro-");
  ASSERT_EQ(sobras.size(), 1u);
  EXPECT_TRUE(std::regex_match(sobras[0], std::regex("erro-[0-9a-f]{16}\\.tmp"))) << sobras[0];
  EXPECT_EQ(ler(casa.instalados() / sobras[0]), "novo");
}

TEST(UltimoErroComFalhas, EscritaQueFalhaNaoDeixaNada) {
  Casa casa;
  escrever(casa.ultimo_erro(), "antigo");
  costura::ligar();
  costura::programar_falha(Chamada::escrever, 1, ENOSPC);
  app::gravar_ultimo_erro(casa.instalados(), "novo");
  costura::desligar();
  EXPECT_EQ(ler(casa.ultimo_erro()), "antigo");
  EXPECT_TRUE(Casa::sobras(casa.instalados(), "erro-").empty());
}

}  // namespace
