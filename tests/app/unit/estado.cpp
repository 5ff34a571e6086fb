// `Estado` and its accessor, the configuration, and the embedded page's table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "configuracao.hpp"
#include "estado.hpp"

namespace {

// Only trailing slashes are removed, however many there are. Slashes inside the path stay, and a
// text of nothing but slashes becomes empty.
TEST(Estado, ServidorSemBarrasFinais) {
  struct Caso {
    const char* entrada;
    const char* esperado;
  };
  const Caso casos[] = {
      {"https://127.0.0.1:47443", "https://127.0.0.1:47443"},
      {"https://loja.tornavex.com/", "https://loja.tornavex.com"},
      {"https://loja.tornavex.com//", "https://loja.tornavex.com"},
      {"https://loja.tornavex.com/api//v1///", "https://loja.tornavex.com/api//v1"},
      {"///", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(app::sem_barras_finais(c.entrada), c.esperado) << c.entrada;
}

// The accessor must return the very object registered with gerenciar, compared by pointer.
TEST(Estado, ObterEstadoDevolveORegistrado) {
  auto app = casca::Aplicacao::criar();
  auto agente = app::criar_agente("");
  ASSERT_TRUE(agente.ok());
  auto estado = std::make_shared<app::Estado>("https://a", std::move(agente).valor());
  app->gerenciar(estado);
  EXPECT_EQ(app::obter_estado(*app).get(), estado.get());
  // The locked fields start empty and keep what their users put in.
  app::obter_estado(*app)->sessao.com([](auto& s) { s = "token"; });
  EXPECT_EQ(estado->sessao.com([](auto& s) { return *s; }), "token");
  // pacotes_verificados starts empty.
  EXPECT_TRUE(estado->pacotes_verificados.com([](auto& m) { return m.empty(); }));
}

TEST(EstadoMorte, ErrosFataisTerminamCom101) {
  // The threadsafe style runs each death check in a freshly executed copy of the test binary
  // rather than a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Asking for the Estado before one is registered is fatal: the process exits with code 101 and a
  // message naming app::Estado.
  EXPECT_EXIT(
      {
        auto app = casca::Aplicacao::criar();
        (void)app::obter_estado(*app);
      },
      testing::ExitedWithCode(101), "app::Estado");
  // Registering a second Estado on the same application is fatal with "already managed", so an
  // application holds at most one.
  EXPECT_EXIT(
      {
        auto app = casca::Aplicacao::criar();
        app->gerenciar(std::make_shared<app::Estado>("https://a", app::AgenteHttp{}));
        app->gerenciar(std::make_shared<app::Estado>("https://b", app::AgenteHttp{}));
      },
      testing::ExitedWithCode(101), "already managed");
}

TEST(Configuracao, JanelaEPolitica) {
  auto c = app::construir_configuracao({});
  ASSERT_TRUE(c.ok());
  // The policy is checked both by its length, 165 bytes, and by its full text. It allows images
  // from the page itself, data URLs, and the imagem scheme and host, and connections only to the
  // ipc scheme and host.
  EXPECT_EQ(c->politica_de_conteudo.size(), 165u);
  EXPECT_EQ(c->politica_de_conteudo,
            "default-src 'self'; img-src 'self' data: imagem: http://imagem.localhost; "
            "style-src 'self'; font-src 'self'; script-src 'self'; connect-src ipc: "
            "http://ipc.localhost");
  EXPECT_EQ(c->janela.rotulo, "main");
  EXPECT_EQ(c->janela.titulo, "Tornavex Hub");
  EXPECT_EQ(c->janela.largura, 1440);
  EXPECT_EQ(c->janela.altura, 900);
  EXPECT_EQ(c->janela.largura_minima, 1100);
  EXPECT_EQ(c->janela.altura_minima, 720);
  EXPECT_FALSE(c->janela.decoracoes);
  EXPECT_EQ(c->janela.fundo.r, 8);
  EXPECT_EQ(c->janela.fundo.g, 9);
  EXPECT_EQ(c->janela.fundo.b, 11);
  EXPECT_EQ(c->janela.fundo.a, 255);
  // With no version argument the configuration carries 0.4.2.
  EXPECT_EQ(c->versao, "0.4.2");
}

// The version must be a full semantic version: three numeric parts without leading zeros,
// optionally followed by pre-release and build suffixes. Two parts, a leading zero, a trailing dot
// or empty text all fail.
TEST(Configuracao, VersaoPrecisaSerSemantica) {
  struct Caso {
    const char* versao;
    bool ok;
  };
  const Caso casos[] = {{"0.4.2", true},   {"1.0.0-beta.1+b7", true}, {"0.4", false},
                        {"04.2.1", false}, {"0.4.2.", false},         {"", false}};
  for (const auto& c : casos) {
    EXPECT_EQ(app::construir_configuracao({}, c.versao).ok(), c.ok) << c.versao;
  }
}

// Every file of the page folder is in the table, byte for byte once
// decompressed; nothing else is.
TEST(Ativos, TabelaTemCadaArquivoDaPagina) {
  namespace fs = std::filesystem;
  // The environment variable must name the source tree; the page folder is app/ui beneath it.
  const char* fontes = std::getenv("TORNAVEX_FONTES");
  ASSERT_NE(fontes, nullptr);
  fs::path pasta = fs::path(fontes) / "app" / "ui";
  auto tabela = app::ativos_da_pagina();
  std::size_t arquivos = 0;
  // A missing folder counts zero files, so the table must then be empty.
  if (fs::exists(pasta)) {
    for (const auto& e : fs::recursive_directory_iterator(pasta)) {
      if (!e.is_regular_file()) continue;
      ++arquivos;
      // Table keys are folder-relative paths with forward slashes and a leading slash, which is
      // why "index.html" without the slash is not found.
      std::string caminho = "/" + e.path().lexically_relative(pasta).generic_string();
      const casca::Ativo* a = casca::procurar_ativo(tabela, caminho);
      ASSERT_NE(a, nullptr) << caminho;
      std::ifstream f(e.path(), std::ios::binary);
      std::string esperado((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      // Entries are stored compressed, and each must decompress to exactly the file's bytes.
      auto conteudo = casca::descomprimir(*a);
      ASSERT_TRUE(conteudo.has_value()) << caminho;
      EXPECT_EQ(*conteudo, esperado) << caminho;
    }
  }
  // Because every file was found, equal counts mean the table holds no entry beyond the folder's
  // files.
  EXPECT_EQ(tabela.quantidade, arquivos);
  EXPECT_EQ(casca::procurar_ativo(tabela, "/nao-existe.html"), nullptr);
  EXPECT_EQ(casca::procurar_ativo(tabela, "index.html"), nullptr);
}

// The type comes from the extension, and text types carry a utf-8 charset. In the last path the
// only dot is in a folder name, so the file has no extension and falls back to
// application/octet-stream.
TEST(Ativos, TipoDeConteudoPelaExtensao) {
  struct Caso {
    const char* caminho;
    const char* tipo;
  };
  const Caso casos[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/estilo.css", "text/css; charset=utf-8"},
      {"/img/hero.jpg", "image/jpeg"},
      {"/img/icone-app.png", "image/png"},
      {"/fontes/manrope-latin-400-normal.woff2", "font/woff2"},
      {"/fontes/OFL-Manrope.txt", "text/plain; charset=utf-8"},
      {"/img.d/arquivo", "application/octet-stream"},
  };
  for (const auto& c : casos) EXPECT_EQ(casca::tipo_de_conteudo(c.caminho), c.tipo) << c.caminho;
}

}  // namespace
