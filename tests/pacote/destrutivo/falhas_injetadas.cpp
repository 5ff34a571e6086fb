// Every system call of an update (two components over an installed version) made
// to fail in turn: the installed product must come out exactly as it was, or, when
// an undo fails, exactly as the rollback rules preserve it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <regex>

#include "apoio/zip.hpp"
#include "apoio/zip_instalacao.hpp"
#include "pacote/transacao.hpp"
#include "plataforma/arquivos.hpp"

namespace {

namespace fs = std::filesystem;
namespace costura = plataforma::costura;
using costura::Chamada;
using Retrato = std::map<std::string, std::string>;

// A home with version 1 installed and the parts of version 2 downloaded.
struct Cenario {
  apoio::CasaDeTeste casa;
  pacote::Manifesto novo;

  // Installs version 1 with the seam off, so its calls are never counted, and throws when that
  // fails. Only then are the version 2 parts written into the same parts folder, ready for
  // instalar.
  Cenario() {
    auto v1 = apoio::duas_partes("1.0.0");
    const auto m1 = apoio::escrever_pacote(casa.partes, v1);
    if (!pacote::instalar_pacote(m1, casa.partes.string(), casa.locais))
      throw std::runtime_error("v1");
    auto v2 = apoio::duas_partes("2.0.0");
    novo = apoio::escrever_pacote(casa.partes, v2);
  }
  // Updates to version 2 with the same parts folder and locations used for version 1.
  pacote::Resultado<pacote::Registro> instalar() {
    return pacote::instalar_pacote(novo, casa.partes.string(), casa.locais);
  }
};

// The record's time and the home's path change from run to run.
Retrato normalizado(const apoio::CasaDeTeste& casa) {
  // Only the record's creation time and the home path differ between two homes, so both are
  // blanked. A value holding "<home>/Applications/x" becomes "@CASA@/Applications/x", and any
  // "criado" value becomes "".
  Retrato r = apoio::retrato(casa.casa);
  const std::regex criado("\"criado\": \"[^\"]*\"");
  for (auto& [k, v] : r) {
    v = std::regex_replace(v, criado, "\"criado\": \"\"");
    // After a replacement the search resumes at the replaced text, so each occurrence of the home
    // path is rewritten once.
    for (auto i = v.find(casa.casa.string()); i != std::string::npos;
         i = v.find(casa.casa.string(), i)) {
      v.replace(i, casa.casa.string().size(), "@CASA@");
    }
  }
  return r;
}

// Each of these kinds must occur at least once in a clean update (asserted below), or its failure
// runs would test nothing.
constexpr Chamada injetaveis[] = {Chamada::criar,      Chamada::escrever,    Chamada::descarregar,
                                  Chamada::permissoes, Chamada::criar_pasta, Chamada::criar_link,
                                  Chamada::renomear,   Chamada::trocar};

// ENOSPC for the calls that create or write, EIO for the rest. The expected message is the system
// text of this number.
int erro_para(Chamada c) {
  return c == Chamada::escrever || c == Chamada::criar || c == Chamada::criar_pasta ? ENOSPC : EIO;
}

class FalhasInjetadas : public ::testing::Test {
 protected:
  // Turns the seam off even when an ASSERT leaves a test early, so no fault or count reaches the
  // next test.
  void TearDown() override { costura::desligar(); }
};

TEST_F(FalhasInjetadas, CadaChamadaQueFalhaDeixaAVersaoAnterior) {
  // A clean run gives the counts and the picture of success.
  std::map<Chamada, std::uint64_t> contagens;
  Retrato sucesso;
  {
    Cenario c;
    costura::ligar();
    ASSERT_TRUE(c.instalar());
    for (auto k : injetaveis) contagens[k] = costura::contagem(k);
    costura::desligar();
    sucesso = normalizado(c.casa);
  }
  std::uint64_t rodadas = 0;
  for (auto k : injetaveis) {
    ASSERT_GT(contagens[k], 0u) << costura::nome(k);
    // Fails the nth call of kind k, for n from 1 up to the clean count, and counts every run in
    // rodadas.
    for (std::uint64_t n = 1; n <= contagens[k]; ++n, ++rodadas) {
      SCOPED_TRACE(std::string(costura::nome(k)) + " #" + std::to_string(n));
      // A fresh scenario for every run, so no failed run leaves anything behind for the next one.
      Cenario c;
      // Compared raw, not normalized, because the same home is checked before and after.
      const auto antes = apoio::retrato(c.casa.casa);
      costura::ligar();
      costura::programar_falha(k, n, erro_para(k));
      auto r = c.instalar();
      costura::desligar();
      ASSERT_FALSE(r);
      // A failure of the very first creation is reported as a refusal naming another or an
      // interrupted operation, not as a system error.
      if (k == Chamada::criar && n == 1) {
        EXPECT_EQ(r.erro(), (pacote::ErroDoPacote{
                                pacote::TipoDeErro::recusa,
                                "há outra operação ou operação interrompida neste produto"}));
      } else {
        EXPECT_EQ(r.erro(), (pacote::ErroDoPacote{pacote::TipoDeErro::sistema,
                                                  plataforma::texto_do_erro(erro_para(k))}));
      }
      // The whole home, record time included, must be byte for byte as before the update.
      EXPECT_EQ(apoio::retrato(c.casa.casa), antes);
    }
  }
  RecordProperty("rodadas", std::to_string(rodadas));
  EXPECT_GT(rodadas, 40u);

  // Interrupted once on every call that retries: the update goes through.
  Cenario c;
  costura::ligar();
  // Every numbered call of these three kinds, up to its clean count, is interrupted once with
  // EINTR. The update must still succeed and match the clean run once normalized.
  for (auto k : {Chamada::escrever, Chamada::descarregar, Chamada::permissoes}) {
    for (std::uint64_t n = 1; n <= contagens[k]; ++n) costura::programar_falha(k, n, EINTR);
  }
  auto r = c.instalar();
  costura::desligar();
  ASSERT_TRUE(r) << r.erro().mensagem;
  EXPECT_EQ(normalizado(c.casa), sucesso);
}

TEST_F(FalhasInjetadas, DesfazerQueFalhaPreservaOQueAsRegrasDizem) {
  // The record's rename fails after both exchanges; then the undo of the second
  // component (exchange #3) or of the first (#4) fails.
  const std::string novo_exec = "#!/bin/sh\nexit 0\nversao 2.0.0\n";
  const std::string velho_exec = "#!/bin/sh\nexit 0\nversao 1.0.0\n";
  for (std::uint64_t desfazer : {3u, 4u}) {
    SCOPED_TRACE("troca #" + std::to_string(desfazer));
    Cenario c;
    const auto registro_antes = apoio::ler_arquivo(c.casa.casa / apoio::registro_rel);
    costura::ligar();
    costura::programar_falha(Chamada::renomear, 1, EIO);
    costura::programar_falha(Chamada::trocar, desfazer, EIO);
    auto r = c.instalar();
    costura::desligar();
    ASSERT_FALSE(r);
    EXPECT_EQ(int(r.erro().tipo), 1);
    // Undo #3 fails on the CLAP component; undo #4 fails on the application.
    const std::string pasta_preservada = desfazer == 3 ? "CLAP" : "Tornavex";
    EXPECT_TRUE(std::regex_match(
        r.erro().mensagem,
        std::regex("não foi possível desfazer a troca; preserve .*/" + pasta_preservada +
                   "/\\.tnvnovo-[0-9a-f-]+ para recuperação: Input/output error")))
        << r.erro().mensagem;
    const auto depois = apoio::retrato(c.casa.casa);
    EXPECT_EQ(apoio::ler_arquivo(c.casa.casa / apoio::registro_rel), registro_antes);
    const auto exec = [&](const char* comp) {
      return apoio::ler_arquivo(c.casa.casa / comp / "Contents/MacOS/sintetizador");
    };
    // After a failed undo nothing more is undone. With #3 both executables stay new; with #4 CLAP
    // was already restored to old while the application stays new.
    EXPECT_EQ(exec(apoio::app_rel), novo_exec);
    EXPECT_EQ(exec(apoio::clap_rel), desfazer == 3 ? novo_exec : velho_exec);
    // Each staging root must hold the old executable. With #3 both old copies are preserved (2
    // roots); with #4 only the application's is (1 root).
    const auto guardadas = apoio::com_prefixo(depois, ".tnvnovo-");
    std::size_t raizes = 0;
    for (const auto& [k, v] : guardadas) {
      // Entries whose parent folder is itself a staging folder are skipped, so only staging roots
      // are counted.
      if (fs::path(k).parent_path().filename().string().starts_with(".tnvnovo-")) continue;
      ++raizes;
      EXPECT_EQ(apoio::ler_arquivo(c.casa.casa / k / "Contents/MacOS/sintetizador"), velho_exec);
    }
    EXPECT_EQ(raizes, desfazer == 3 ? 2u : 1u);
    // No temporary record and no lock file may remain after the failure.
    EXPECT_TRUE(apoio::com_prefixo(depois, ".registro-").empty());
    EXPECT_FALSE(fs::exists(fs::path(c.casa.locais.instalados) / "sintetizador.lock"));
  }
}

// With few descriptors to spare, a component's files are written and flushed
// in several rounds. A failing call in any round, or in the last file of all,
// is the one reported, and nothing is left behind.
TEST_F(FalhasInjetadas, EmVariasRodadas) {
  rlimit antes{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &antes), 0);
  rlimit baixo = antes;
  // The soft limit is lowered here; Restaurar puts the saved limits back on any exit, including a
  // failed ASSERT.
  baixo.rlim_cur = 64;  // rounds of 16 files
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &baixo), 0);
  struct Restaurar {
    rlimit r;
    ~Restaurar() { setrlimit(RLIMIT_NOFILE, &r); }
  } restaurar{antes};

  auto v = apoio::duas_partes("1.0.0");
  for (auto& c : v.componentes) {
    if (c.destino != "clap") continue;
    // Sixty extra files for the CLAP component, spread over d0 to d2 by i % 3. For example a59
    // lands in d2, since 59 % 3 is 2, which the check below reads.
    for (int i = 0; i < 60; ++i) {
      apoio::ArquivoDeTeste a;
      a.caminho = "Contents/Resources/amostras/d" + std::to_string(i % 3) + "/a" +
                  std::to_string(i) + ".wav";
      a.conteudo = "amostra " + std::to_string(i);
      c.arquivos.push_back(std::move(a));
    }
  }
  std::uint64_t descargas = 0;
  {
    apoio::CasaDeTeste casa;
    const auto m = apoio::escrever_pacote(casa.partes, v);
    costura::ligar();
    auto r = pacote::instalar_pacote(m, casa.partes.string(), casa.locais);
    descargas = costura::contagem(Chamada::descarregar);
    costura::desligar();
    ASSERT_TRUE(r) << r.erro().mensagem;
    const auto depois = apoio::retrato(casa.casa);
    EXPECT_EQ(depois.at(std::string(apoio::clap_rel) + "/Contents/Resources/amostras/d2/a59.wav"),
              "arquivo 420 amostra 59");
  }
  // Sixty extra files alone should give more than sixty flushes.
  ASSERT_GT(descargas, 60u);

  // Failures spread over the run: the first flush, two in the middle, the very last one, and one
  // creation, write and mode change in between.
  for (const auto& [chamada, n] : {std::pair{Chamada::descarregar, std::uint64_t{1}},
                                   {Chamada::descarregar, 20},
                                   {Chamada::descarregar, 45},
                                   {Chamada::descarregar, descargas},
                                   {Chamada::criar, 40},
                                   {Chamada::escrever, 33},
                                   {Chamada::permissoes, 70}}) {
    SCOPED_TRACE(std::string(costura::nome(chamada)) + " #" + std::to_string(n));
    apoio::CasaDeTeste casa;
    const auto m = apoio::escrever_pacote(casa.partes, v);
    // The picture before any install, with no product in the home.
    const auto vazia = apoio::retrato(casa.casa);
    costura::ligar();
    costura::programar_falha(chamada, n, EIO);
    auto r = pacote::instalar_pacote(m, casa.partes.string(), casa.locais);
    costura::desligar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erro(),
              (pacote::ErroDoPacote{pacote::TipoDeErro::sistema, plataforma::texto_do_erro(EIO)}));
    // Only the folders made above the staging folders stay.
    for (const auto& [caminho, tipo] : apoio::retrato(casa.casa)) {
      if (!vazia.contains(caminho)) {
        // Any new entry must be a folder; no file, link or staging content may stay.
        EXPECT_TRUE(tipo.starts_with("pasta")) << caminho;
      }
    }
  }
}

}  // namespace
