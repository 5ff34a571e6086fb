// The child's exit code for each kind of package-library failure, and the
// last-error file it leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "../ambiente.hpp"
#include "instalacao/modo_sistema.hpp"

namespace {

namespace fs = std::filesystem;
using teste::escrever;
using teste::ler;

// Error kinds 0 to 3 map to exit codes 11, 13, 14 and 16. The message passes through byte for
// byte, including its newline and spaces.
TEST(CodigoDeSaida, UmCodigoPorTipoEAMensagemIntacta) {
  struct {
    std::uint8_t tipo;
    int codigo;
  } const casos[] = {{0, 11}, {1, 13}, {2, 14}, {3, 16}};
  for (const auto& caso : casos) {
    const auto falha = app::codigo_de_saida(
        pacote::ErroDoPacote{pacote::TipoDeErro{caso.tipo}, "motivo \n exato"});
    EXPECT_EQ(falha, (app::FalhaDoFilho{app::CodigoDeSaida{caso.codigo}, "motivo \n exato"}))
        << int(caso.tipo);
  }
}

// The records path sits under folders that do not exist yet, so each write must create them. The
// whole root is removed after each test.
class UltimoErro : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "tnv-erro-XXXXXX").native();
    raiz_ = mkdtemp(modelo.data());
    instalados_ = raiz_ / "Library" / "Application Support" / "Tornavex" / "Instalados";
  }
  void TearDown() override { fs::remove_all(raiz_); }
  fs::path arquivo() const { return instalados_ / "ultimo-erro.txt"; }
  fs::path raiz_;
  fs::path instalados_;
};

// A second write replaces the first. `sobras` with the prefix "erro-" checks that no leftover file
// with that prefix remains in the folder.
TEST_F(UltimoErro, CriaAPastaESubstituiOAnterior) {
  app::gravar_ultimo_erro(instalados_, "primeiro");
  EXPECT_EQ(ler(arquivo()), "primeiro") << "the missing folders are created";
  app::gravar_ultimo_erro(instalados_, "segundo, sem quebra de linha");
  EXPECT_EQ(ler(arquivo()), "segundo, sem quebra de linha");
  EXPECT_TRUE(teste::Casa::sobras(instalados_, "erro-").empty());
}

// The cut counts UTF-8 characters, not bytes. For example, 2500 "€" (7500 bytes) become 2000 "€"
// (6000 bytes), and 2500 one-byte "b" become 2000.
TEST_F(UltimoErro, CortaEm2000Caracteres) {
  struct {
    const char* por_que;
    std::string mensagem;
    std::string esperado;
  } casos[] = {
      {"2,000 characters stay whole", std::string(2000, 'a'), std::string(2000, 'a')},
      {"2,500 one-byte characters", std::string(2500, 'b'), std::string(2000, 'b')},
      {"characters, not bytes", "", ""},
  };
  // The third case is filled here because its strings are too long to write inline.
  for (int i = 0; i < 2500; ++i) casos[2].mensagem += "€";  // three bytes each
  for (int i = 0; i < 2000; ++i) casos[2].esperado += "€";
  for (const auto& caso : casos) {
    app::gravar_ultimo_erro(instalados_, caso.mensagem);
    EXPECT_EQ(ler(arquivo()), caso.esperado) << caso.por_que;
  }
}

// When the records folder is a link, the write changes nothing: the old content stays and no
// leftover file appears in the link's target.
TEST_F(UltimoErro, PastaAtravesDeLinkFicaComoEstava) {
  const fs::path real = raiz_ / "real";
  escrever(real / "ultimo-erro.txt", "antigo");
  fs::create_directories(instalados_.parent_path());
  fs::create_directory_symlink(real, instalados_);
  app::gravar_ultimo_erro(instalados_, "novo");
  EXPECT_EQ(ler(real / "ultimo-erro.txt"), "antigo");
  EXPECT_TRUE(teste::Casa::sobras(real, "erro-").empty());

  // A regular file where a folder should be.
  const fs::path arquivo_no_caminho = raiz_ / "arquivo";
  escrever(arquivo_no_caminho, "x");
  // A regular file where a folder should be makes the write give up, and the file keeps its
  // content.
  app::gravar_ultimo_erro(arquivo_no_caminho / "Instalados", "novo");
  EXPECT_EQ(ler(arquivo_no_caminho), "x");
}

}  // namespace
