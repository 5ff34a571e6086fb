// An update killed with SIGKILL after each of its system calls in turn. Whatever
// the point, every installed component is wholly the old or wholly the new one,
// the record is whole and readable, and the only leftovers are staging folders,
// temporary records and the lock (kept on purpose after an interrupted operation).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "apoio/zip.hpp"
#include "apoio/zip_instalacao.hpp"
#include "pacote/registro.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace {

namespace fs = std::filesystem;
namespace costura = plataforma::costura;
using Retrato = std::map<std::string, std::string>;

std::uint64_t morrer_na_chamada = 0;

// The entries of one component folder, relative to it.
Retrato componente(const apoio::CasaDeTeste& casa, const char* rel) {
  return apoio::retrato(casa.casa / rel);
}

bool sobra_permitida(const std::string& rel) {
  for (const auto& parte : fs::path(rel)) {
    const auto nome = parte.string();
    if (nome.starts_with(".tnvnovo-") || nome.starts_with(".registro-")) return true;
  }
  return fs::path(rel).filename() == "sintetizador.lock";
}

TEST(Interrompida, MortaDepoisDeCadaChamada) {
  // Pictures of both versions, and the number of calls of the update.
  Retrato velho_app, velho_clap, novo_app, novo_clap, conhecidos;
  std::uint64_t chamadas = 0;
  {
    apoio::CasaDeTeste casa;
    auto v1 = apoio::duas_partes("1.0.0");
    ASSERT_TRUE(pacote::instalar_pacote(apoio::escrever_pacote(casa.partes, v1),
                                        casa.partes.string(), casa.locais));
    velho_app = componente(casa, apoio::app_rel);
    velho_clap = componente(casa, apoio::clap_rel);
    for (const auto& [k, v] : apoio::retrato(casa.casa)) conhecidos.emplace(k, v);
    auto v2 = apoio::duas_partes("2.0.0");
    const auto m2 = apoio::escrever_pacote(casa.partes, v2);
    costura::ligar();
    ASSERT_TRUE(pacote::instalar_pacote(m2, casa.partes.string(), casa.locais));
    chamadas = costura::contagem_total();
    costura::desligar();
    novo_app = componente(casa, apoio::app_rel);
    novo_clap = componente(casa, apoio::clap_rel);
    for (const auto& [k, v] : apoio::retrato(casa.casa)) conhecidos.emplace(k, v);
  }
  RecordProperty("chamadas", std::to_string(chamadas));
  ASSERT_GT(chamadas, 50u);
  ASSERT_NE(velho_app, novo_app);

  std::uint64_t com_registro_novo = 0;
  for (std::uint64_t n = 1; n <= chamadas; ++n) {
    SCOPED_TRACE("morta depois da chamada " + std::to_string(n));
    apoio::CasaDeTeste casa;
    auto v1 = apoio::duas_partes("1.0.0");
    ASSERT_TRUE(pacote::instalar_pacote(apoio::escrever_pacote(casa.partes, v1),
                                        casa.partes.string(), casa.locais));
    auto v2 = apoio::duas_partes("2.0.0");
    const auto m2 = apoio::escrever_pacote(casa.partes, v2);

    morrer_na_chamada = n;
    const pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      costura::ligar();
      costura::apos_cada_chamada([](costura::Chamada, std::uint64_t total) {
        if (total == morrer_na_chamada) raise(SIGKILL);
      });
      (void)pacote::instalar_pacote(m2, casa.partes.string(), casa.locais);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(filho, &status, 0), filho);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const auto app = componente(casa, apoio::app_rel);
    const auto clap = componente(casa, apoio::clap_rel);
    EXPECT_TRUE(app == velho_app || app == novo_app);
    EXPECT_TRUE(clap == velho_clap || clap == novo_clap);

    const auto registro = pacote::ler_registro("sintetizador", casa.locais);
    ASSERT_TRUE(registro);
    ASSERT_TRUE(registro->versao == "1.0.0" || registro->versao == "2.0.0");
    if (registro->versao == "2.0.0") {
      // The record is put in place last: it never names a version that is not whole.
      ++com_registro_novo;
      EXPECT_EQ(app, novo_app);
      EXPECT_EQ(clap, novo_clap);
    }

    for (const auto& [k, v] : apoio::retrato(casa.casa)) {
      if (k.starts_with(apoio::app_rel) || k.starts_with(apoio::clap_rel)) continue;
      EXPECT_TRUE(conhecidos.contains(k) || sobra_permitida(k)) << k;
    }
  }
  EXPECT_GT(com_registro_novo, 0u);
}

}  // namespace
