// Install folders from HOME, path comparison by components, the path guards and
// the product lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "apoio/zip_instalacao.hpp"
#include "pacote/locais.hpp"

namespace {

namespace fs = std::filesystem;

struct CasoDeHome {
  const char* por_que;
  std::optional<std::string> home;
  std::string programas;  // empty: failure expected
  std::string instalados;
  std::string mensagem;
};

TEST(Locais, DaPastaDoUsuario) {
  const CasoDeHome casos[] = {
      {"ausente", std::nullopt, "", "", "pasta do usuário ausente"},
      {"vazia", "", "", "", "pasta do usuário deve ser absoluta"},
      {"relativa", "casa/ana", "", "", "pasta do usuário deve ser absoluta"},
      {"comum", "/home/ana", "/home/ana/Applications/Tornavex",
       "/home/ana/Library/Application Support/Tornavex/Instalados", ""},
      {"com barra final", "/home/ana/", "/home/ana/Applications/Tornavex",
       "/home/ana/Library/Application Support/Tornavex/Instalados", ""},
      {"a raiz", "/", "/Applications/Tornavex", "/Library/Application Support/Tornavex/Instalados",
       ""},
  };
  const char* anterior = std::getenv("HOME");
  const std::string guardado = anterior ? anterior : "";
  for (const auto& c : casos) {
    if (c.home) {
      setenv("HOME", c.home->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    auto r = pacote::locais_de_instalacao();
    if (c.programas.empty()) {
      ASSERT_FALSE(r) << c.por_que;
      EXPECT_EQ(r.erro(), (pacote::ErroDoPacote{pacote::TipoDeErro::recusa, c.mensagem}))
          << c.por_que;
    } else {
      ASSERT_TRUE(r) << c.por_que;
      EXPECT_EQ(r->programas, c.programas) << c.por_que;
      EXPECT_EQ(r->instalados, c.instalados) << c.por_que;
    }
  }
  setenv("HOME", "/h", 1);
  auto r = pacote::locais_de_instalacao();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->clap, "/h/Library/Audio/Plug-Ins/CLAP");
  EXPECT_EQ(r->vst3, "/h/Library/Audio/Plug-Ins/VST3");
  EXPECT_EQ(r->au, "/h/Library/Audio/Plug-Ins/Components");
  EXPECT_EQ(r->dados, "/h/Library/Application Support/Tornavex/Produtos");
  EXPECT_EQ(&pacote::pasta_do_destino(*r, pacote::Destino::Vst3), &r->vst3);
  if (anterior) setenv("HOME", guardado.c_str(), 1);
}

TEST(Caminhos, ComparacaoPorComponentes) {
  struct Caso {
    const char* a;
    const char* b;
    bool iguais;
  };
  const Caso casos[] = {
      {"/a/b", "/a/b", true},    {"/a//b/", "/a/b", true}, {"/a/./b", "/a/b", true},
      {"/a/../b", "/b", false},  {"/a/B", "/a/b", false},  {"a/b", "/a/b", false},
      {"/a/b", "/a/b/c", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(pacote::caminhos_iguais(c.a, c.b), c.iguais) << c.a << " ~ " << c.b;
  }
  EXPECT_EQ(pacote::pasta_pai("/a/b/"), "/a");
  EXPECT_EQ(pacote::pasta_pai("/a"), "/");
  EXPECT_EQ(pacote::pasta_pai("/"), std::nullopt);
  EXPECT_EQ(pacote::resto_dentro_da_pasta("/a/b/c/d", "/a//b"), "c/d");
  EXPECT_EQ(pacote::resto_dentro_da_pasta("/a/b", "/a/b"), "");
  EXPECT_EQ(pacote::resto_dentro_da_pasta("/a/b//./c//d", "/a/b"), "c//d");
  EXPECT_EQ(pacote::resto_dentro_da_pasta("/a/b/./", "/a/b"), "");
  EXPECT_EQ(pacote::resto_dentro_da_pasta("/a/bc/d", "/a/b"), std::nullopt);
  EXPECT_EQ(pacote::juntar("/", "x"), "/x");
  EXPECT_EQ(pacote::juntar("/a", "x/y"), "/a/x/y");
  EXPECT_EQ(pacote::juntar("", "x.zip"), "x.zip") << "an empty folder is the working folder";
}

class Guardas : public ::testing::Test {
 protected:
  apoio::CasaDeTeste casa;
};

TEST_F(Guardas, LinkEmQualquerPontoDoCaminho) {
  const fs::path real = casa.raiz / "real";
  fs::create_directories(real / "dentro");
  fs::create_symlink(real, casa.casa / "atalho");
  const struct {
    fs::path caminho;
    bool passa;
  } casos[] = {
      {real / "dentro", true},
      {real / "ainda-nao-existe" / "x", true},
      {casa.casa / "atalho", false},
      {casa.casa / "atalho" / "dentro", false},
      {casa.casa / "atalho" / "nao-existe", false},
  };
  for (const auto& c : casos) {
    auto r = pacote::sem_links_no_caminho(c.caminho.string());
    EXPECT_EQ(r.ok(), c.passa) << c.caminho;
    if (!c.passa) {
      EXPECT_EQ(r.erro(), (pacote::ErroDoPacote{pacote::TipoDeErro::recusa,
                                                "link no destino de instalação"}));
    }
  }
}

TEST_F(Guardas, GarantirPastaCriaOsAncestraisERecusaLinks) {
  const fs::path funda = casa.casa / "a" / "b" / "c";
  ASSERT_TRUE(pacote::garantir_pasta(funda.string()));
  EXPECT_TRUE(fs::is_directory(funda));
  ASSERT_TRUE(pacote::garantir_pasta(funda.string()));  // exists already: fine

  fs::create_symlink(casa.casa / "a", casa.casa / "l");
  auto r = pacote::garantir_pasta((casa.casa / "l" / "novo").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(int(r.erro().tipo), 1);
  EXPECT_FALSE(fs::exists(casa.casa / "a" / "novo"));

  std::ofstream(casa.casa / "arquivo") << "x";
  auto sobre_arquivo = pacote::garantir_pasta((casa.casa / "arquivo" / "x").string());
  ASSERT_FALSE(sobre_arquivo);
  EXPECT_EQ(int(sobre_arquivo.erro().tipo), 3);
  EXPECT_EQ(sobre_arquivo.erro().mensagem, "Not a directory");
}

TEST_F(Guardas, TravaDoProduto) {
  const std::string instalados = casa.locais.instalados;
  auto primeira = pacote::travar_produto(instalados, "sintetizador");
  ASSERT_TRUE(primeira);
  EXPECT_EQ(*primeira, instalados + "/sintetizador.lock");
  EXPECT_EQ(fs::file_size(*primeira), 0u);

  auto segunda = pacote::travar_produto(instalados, "sintetizador");
  ASSERT_FALSE(segunda);
  EXPECT_EQ(segunda.erro(),
            (pacote::ErroDoPacote{pacote::TipoDeErro::recusa,
                                  "há outra operação ou operação interrompida neste produto"}));
  EXPECT_TRUE(pacote::travar_produto(instalados, "outro"));

  auto invalido = pacote::travar_produto(instalados, "Sintetizador");
  ASSERT_FALSE(invalido);
  EXPECT_EQ(invalido.erro(),
            (pacote::ErroDoPacote{pacote::TipoDeErro::recusa, "produto inválido"}));
  EXPECT_FALSE(fs::exists(instalados + "/Sintetizador.lock"));

  fs::remove(*primeira);  // releasing is removing the file
  EXPECT_TRUE(pacote::travar_produto(instalados, "sintetizador"));
}

}  // namespace
