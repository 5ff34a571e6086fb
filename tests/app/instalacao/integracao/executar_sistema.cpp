// Starting the installer child and reading its end. This test program is its own
// child: started with the system switch, it records what it was given and ends
// the way the parent asked through the environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "instalacao/lancamento.hpp"

namespace fs = std::filesystem;

namespace {

// The descriptors above standard error open in this process, looked for before
// it opens any of its own.
std::string descritores_herdados() {
  std::string lista;
  // Each descriptor from 3 to 1023 is probed with F_GETFD, which returns -1 for one that is not
  // open. The scan runs before this process opens anything itself.
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) lista += " " + std::to_string(fd);
  }
  return lista;
}

int papel_de_filho(int argc, char** argv) {
  // Taken first, so the ofstream opened on the next line is not listed among the inherited
  // descriptors.
  const std::string herdados = descritores_herdados();
  std::ofstream saida(std::getenv("TNV_TESTE_SAIDA"), std::ios::binary);
  // The list is written only when asked, so the other tests' exact expected output has no extra
  // line.
  if (std::getenv("TNV_TESTE_DESCRITORES") != nullptr) saida << "herdados:" << herdados << '\n';
  // argv[0] is skipped. The first line written is therefore the switch, followed by each argument
  // on its own line, exactly as received.
  for (int i = 1; i < argc; ++i) saida << argv[i] << '\n';
  saida << "cwd=" << fs::current_path().native() << '\n';
  saida.close();
  const char* sinal = std::getenv("TNV_TESTE_SINAL");
  // raise runs before return, so when a signal is asked for it ends the process and
  // TNV_TESTE_CODIGO is never read.
  if (sinal != nullptr) raise(std::atoi(sinal));
  // TNV_TESTE_CODIGO must be set, since atoi of a null pointer is undefined; SetUp always sets it
  // to "0".
  return std::atoi(std::getenv("TNV_TESTE_CODIGO"));
}

class ExecutarSistema : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "tnv-lancar-XXXXXX").native();
    // mkdtemp fills in the XXXXXX inside the buffer itself, which is why a writable std::string is
    // passed through data().
    raiz_ = mkdtemp(modelo.data());
    saida_ = raiz_ / "saida.txt";
    // The child reads these variables, so they reach it only through the environment it inherits.
    setenv("TNV_TESTE_SAIDA", saida_.c_str(), 1);
    // Cleared so that a signal set in an earlier test is not raised again.
    unsetenv("TNV_TESTE_SINAL");
    setenv("TNV_TESTE_CODIGO", "0", 1);
  }
  void TearDown() override { fs::remove_all(raiz_); }
  std::string saida() const {
    std::ifstream f(saida_, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path raiz_;
  fs::path saida_;
};

TEST_F(ExecutarSistema, ArgumentosExatosAmbienteEPastaHerdados) {
  const fs::path antes = fs::current_path();
  // The parent's working folder is changed to show that the child inherits it. It is restored
  // before any assertion can end the test early.
  fs::current_path(raiz_);
  const auto r = app::executar_sistema("desinstalar", "pedido com espaço.json");
  fs::current_path(antes);
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(saida(), "--tornavex-sistema\ndesinstalar\npedido com espaço.json\ncwd=" +
                         fs::canonical(raiz_).native() + "\n");
}

TEST_F(ExecutarSistema, SoOsTresFluxosPadraoPassamAoFilho) {
  // Opened the way a library might, without close-on-exec.
  const int aberto = open((raiz_ / "aberto.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(aberto, 0);
  ASSERT_EQ(fcntl(aberto, F_GETFD) & FD_CLOEXEC, 0);
  setenv("TNV_TESTE_DESCRITORES", "1", 1);
  const auto r = app::executar_sistema("instalar", raiz_ / "pedido.json");
  unsetenv("TNV_TESTE_DESCRITORES");
  close(aberto);
  ASSERT_TRUE(r.ok()) << r.erro();
  // The first line must be exactly "herdados:", meaning no descriptor above standard error reached
  // the child.
  EXPECT_EQ(saida().substr(0, saida().find('\n')), "herdados:")
      << "descriptor " << aberto << " left open for the child";
}

TEST_F(ExecutarSistema, CodigoDeSaidaOuSinal) {
  // Normal exits pass on their code, including 255. A child ended by signal 9 or 6 is reported as
  // 16.
  struct {
    const char* por_que;
    const char* codigo;
    const char* sinal;
    int esperado;
  } const casos[] = {
      {"a normal exit is passed on", "13", nullptr, 13},
      {"the whole byte", "255", nullptr, 255},
      {"killed", "0", "9", 16},
      {"aborted", "0", "6", 16},
  };
  for (const auto& caso : casos) {
    setenv("TNV_TESTE_CODIGO", caso.codigo, 1);
    if (caso.sinal != nullptr) {
      setenv("TNV_TESTE_SINAL", caso.sinal, 1);
    } else {
      unsetenv("TNV_TESTE_SINAL");
    }
    const auto r = app::executar_sistema("instalar", raiz_ / "pedido.json");
    ASSERT_TRUE(r.ok()) << caso.por_que;
    EXPECT_EQ(*r, caso.esperado) << caso.por_que;
  }
}

TEST_F(ExecutarSistema, PalavraDesconhecidaNaoIniciaNada) {
  // Only exact words are accepted: case, an empty word and a trailing space all fail. They fail
  // before any child starts, so the output file never appears.
  for (const char* palavra : {"Instalar", "remover", "", "instalar "}) {
    const auto r = app::executar_sistema(palavra, raiz_ / "pedido.json");
    ASSERT_FALSE(r.ok()) << palavra;
    EXPECT_EQ(r.erro(), "operação de instalação desconhecida");
  }
  EXPECT_FALSE(fs::exists(saida_));
}

}  // namespace

int main(int argc, char** argv) {
  // The same binary serves as both the test runner and the child, chosen by whether argv[1] is the
  // system switch.
  if (argc > 1 && std::strcmp(argv[1], "--tornavex-sistema") == 0)
    return papel_de_filho(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
