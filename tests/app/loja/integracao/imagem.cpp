// The picture scheme against the demo store over TLS: the size cap, the types
// that are answered and cached, the cache that answers alone (even with a file
// that is no picture), no cache folder, and every failure as the same empty 404.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agente.hpp"
#include "apoio/zip.hpp"
#include "casca/casca.hpp"
#include "estado.hpp"
#include "loja/imagem.hpp"
#include "loja_demo/loja_demo.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kPng("\x89PNG\r\n\x1a\n", 8);
const std::string kId = "0123456789abcdef0123456789abcdef";

app::AgenteHttp agente_de_teste() {
  auto agente =
      app::criar_agente(apoio::ler_arquivo(fs::path(TORNAVEX_APOIO_DIR) / "tls" / "ca.pem"));
  if (!agente) throw std::runtime_error(agente.erro());
  return std::move(agente).valor();
}

fs::path pasta_temporaria() {
  std::string modelo = (fs::temp_directory_path() / "tnv-imagem-XXXXXX").string();
  if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
  return modelo;
}

std::vector<std::string> conteudo_da_pasta(const fs::path& pasta) {
  std::vector<std::string> nomes;
  std::error_code erro;
  for (const auto& e : fs::directory_iterator(pasta, erro)) nomes.push_back(e.path().filename());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

class Imagem : public ::testing::Test {
 protected:
  ~Imagem() override { fs::remove_all(cache_); }

  casca::RespostaDeEsquema pedir(const std::string& id, bool com_cache = true) {
    return app::servir_imagem(estado_, com_cache ? std::optional(cache_) : std::nullopt, id);
  }
  fs::path guardada(const std::string& id) const { return cache_ / "imagens" / id; }
  int buscas() const {
    const auto vistos = loja_.pedidos_vistos();
    return static_cast<int>(std::count_if(vistos.begin(), vistos.end(), [](const auto& v) {
      return v.caminho.rfind("/api/imagens/", 0) == 0;
    }));
  }
  void escrever(const fs::path& caminho, const std::string& bytes) {
    fs::create_directories(caminho.parent_path());
    std::ofstream(caminho, std::ios::binary) << bytes;
  }

  loja_demo::LojaDemo loja_;
  app::Estado estado_{loja_.url(), agente_de_teste()};
  fs::path cache_ = pasta_temporaria();
};

void esperar_404(const casca::RespostaDeEsquema& r, const char* por_que) {
  EXPECT_EQ(r.status, 404) << por_que;
  EXPECT_TRUE(r.tipo.empty()) << por_que;
  EXPECT_TRUE(r.corpo.empty()) << por_que;
  EXPECT_TRUE(r.cabecalhos.empty()) << por_que;
}

TEST_F(Imagem, CincoMiBEntramUmByteAMaisNao) {
  struct Caso {
    std::size_t tamanho;
    int status;
  };
  for (const Caso c : {Caso{5'242'880, 200}, Caso{5'242'881, 404}}) {
    const std::string id = std::string(31, 'a') + (c.status == 200 ? "1" : "2");
    std::string bytes = kPng + std::string(c.tamanho - kPng.size(), '\x7f');
    loja_.definir_imagem(id, bytes);
    const auto r = pedir(id);
    EXPECT_EQ(r.status, c.status) << c.tamanho;
    if (c.status == 200) {
      EXPECT_EQ(r.corpo, bytes);
      EXPECT_EQ(apoio::ler_arquivo(guardada(id)), bytes) << "cached as fetched";
    } else {
      esperar_404(r, "over the cap");
      EXPECT_FALSE(fs::exists(guardada(id))) << "nothing cached";
    }
  }
  // Nothing but the pictures themselves is left in the cache: no temporaries.
  EXPECT_EQ(conteudo_da_pasta(cache_ / "imagens"),
            std::vector<std::string>{std::string(31, 'a') + "1"});
}

TEST_F(Imagem, OsTresTiposDaLojaComDoisCabecalhos) {
  const auto catalogo = loja_demo::id_da_imagem;
  // Covers are JPEG, first screenshots PNG, later ones WebP.
  const std::pair<std::string, const char*> casos[] = {
      {catalogo("capa-orgao-classico"), "image/jpeg"},
      {catalogo("tela-orgao-classico-1"), "image/png"},
      {catalogo("tela-orgao-classico-2"), "image/webp"},
  };
  for (const auto& [id, tipo] : casos) {
    const auto r = pedir(id);
    EXPECT_EQ(r.status, 200) << tipo;
    EXPECT_EQ(r.tipo, tipo);
    const std::vector<std::pair<std::string, std::string>> dois = {
        {"content-type", tipo}, {"x-content-type-options", "nosniff"}};
    EXPECT_EQ(r.cabecalhos, dois) << "exactly these two headers";
    EXPECT_EQ(apoio::ler_arquivo(guardada(id)), r.corpo);
  }
}

TEST_F(Imagem, CorpoSemTipoConhecidoNaoEGuardadoEVoltaABuscar) {
  struct Caso {
    std::string bytes;
    int status;
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13), 404, "a GIF"},
      {kPng, 404, "the 8-byte PNG signature alone"},
      {kPng + '\0', 200, "9 bytes starting with the PNG signature"},
  };
  int id = 0;
  for (const auto& c : casos) {
    const std::string nome = std::string(31, 'c') + std::to_string(id++);
    loja_.definir_imagem(nome, c.bytes);
    loja_.esquecer_pedidos_vistos();
    EXPECT_EQ(pedir(nome).status, c.status) << c.por_que;
    EXPECT_EQ(pedir(nome).status, c.status) << c.por_que;
    EXPECT_EQ(fs::exists(guardada(nome)), c.status == 200) << c.por_que;
    EXPECT_EQ(buscas(), c.status == 200 ? 1 : 2)
        << c.por_que << ": a refused body is fetched again";
  }
}

TEST_F(Imagem, OCacheRespondeSozinho) {
  const std::string png = kPng + "guardada";
  escrever(guardada(kId), png);
  escrever(guardada(std::string(32, 'e')), "texto que não é imagem");
  loja_.definir_imagem(kId, kPng + "da loja");
  for (int vez = 0; vez < 2; ++vez) {
    const auto r = pedir(kId);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, png) << "the cached file, not the store's";
    esperar_404(pedir(std::string(32, 'e')), "a cached file that is no picture, on every request");
  }
  EXPECT_EQ(buscas(), 0) << "a readable cached file is never fetched again";
  EXPECT_EQ(apoio::ler_arquivo(guardada(std::string(32, 'e'))), "texto que não é imagem");
}

TEST_F(Imagem, SemPastaDeCacheTodoPedidoBusca) {
  const std::string id = loja_demo::id_da_imagem("capa-eco-de-fita");
  EXPECT_EQ(pedir(id, false).status, 200);
  EXPECT_EQ(pedir(id, false).status, 200);
  EXPECT_EQ(buscas(), 2);
  EXPECT_TRUE(conteudo_da_pasta(cache_).empty()) << "nothing written";
}

TEST_F(Imagem, CacheQueNaoDaParaUsarNaoAtrapalha) {
  const std::string id = loja_demo::id_da_imagem("capa-eco-de-fita");
  // The id's name taken by a folder: a miss, the fetched picture still answered,
  // and the folder left alone with no temporary beside it.
  fs::create_directories(guardada(id));
  EXPECT_EQ(pedir(id).status, 200);
  EXPECT_TRUE(fs::is_directory(guardada(id)));
  EXPECT_EQ(conteudo_da_pasta(cache_ / "imagens"), std::vector<std::string>{id});
  // The cache folder is a file: nothing can be created under it.
  const fs::path arquivo = cache_ / "arquivo";
  escrever(arquivo, "x");
  EXPECT_EQ(app::servir_imagem(estado_, arquivo, id).status, 200);
}

TEST_F(Imagem, FalhasDaBuscaDaoOMesmo404) {
  const std::string id = loja_demo::id_da_imagem("capa-reverb-catedral");
  struct Caso {
    loja_demo::Desvio desvio;
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {loja_demo::com_status(404, "imagem não encontrada"), "404 with erro"},
      {loja_demo::com_status(500), "500 without erro"},
      {loja_demo::com_html(502), "an HTML error page"},
      {loja_demo::com_queda(1000), "the connection drops mid-body"},
  };
  for (const auto& c : casos) {
    loja_.desviar("/api/imagens/", c.desvio);
    esperar_404(pedir(id), c.por_que);
    EXPECT_FALSE(fs::exists(guardada(id))) << c.por_que;
  }
  esperar_404(pedir(std::string(31, 'f') + "0"), "an id the store does not know");
  // A redirect is followed by the agent, to a picture or to a refusal.
  loja_.desviar("/api/imagens/", loja_demo::com_redirecionamento(302, "/api/imagens/" + id));
  EXPECT_EQ(pedir(id).status, 200);
}

TEST_F(Imagem, IdMalFormadoNaoBuscaNada) {
  for (const std::string& id : std::vector<std::string>{
           std::string("0123456789ABCDEF0123456789ABCDEF"), std::string(31, 'a'),
           std::string(33, 'a'), std::string("../") + std::string(29, 'a')}) {
    esperar_404(pedir(id), id.c_str());
  }
  EXPECT_EQ(buscas(), 0);
  EXPECT_FALSE(fs::exists(cache_ / "imagens"));
}

TEST(ImagemSemServidor, Responde404) {
  fs::path cache = pasta_temporaria();
  std::string url;
  {
    loja_demo::LojaDemo fechada;
    url = fechada.url();
  }
  app::Estado estado(url, agente_de_teste());
  esperar_404(app::servir_imagem(estado, cache, kId), "no server listens");
  EXPECT_TRUE(conteudo_da_pasta(cache).empty());
  fs::remove_all(cache);
}

TEST(ImagemPeloEsquema, OCaminhoSemAsBarrasIniciaisEOId) {
  loja_demo::LojaDemo loja;
  auto aplicacao = casca::Aplicacao::criar();
  aplicacao->gerenciar(std::make_shared<app::Estado>(loja.url(), agente_de_teste()));
  const std::string id = loja_demo::id_da_imagem("capa-orgao-classico");
  struct Caso {
    std::string caminho;
    int status;
  };
  for (const auto& c : {Caso{"/" + id, 200}, Caso{"//" + id, 200}, Caso{"/" + id + "/", 404},
                        Caso{"", 404}, Caso{"/", 404}}) {
    EXPECT_EQ(
        app::responder_imagem(*aplicacao, {"imagem://localhost" + c.caminho, c.caminho}).status,
        c.status)
        << c.caminho;
  }
}

}  // namespace
