// The shell with the application's real configuration around a test page, a
// recording opener, a test image scheme and a few test commands. It prints what
// the page reports, and what the opener was asked, on standard output.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "casca/casca.hpp"
#include "comandos.hpp"
#include "configuracao.hpp"

namespace casca_teste {
casca::TabelaDeAtivos ativos_de_teste();
}

// With CASCA_TESTE_DOCUMENTO set, the application's own page without its script:
// the document as it stands before the script runs.
casca::TabelaDeAtivos documento_sem_script() {
  static std::vector<casca::Ativo> itens;
  auto tabela = app::ativos_da_pagina();
  for (std::size_t i = 0; i < tabela.quantidade; ++i) {
    if (tabela.itens[i].caminho != "/app.js") itens.push_back(tabela.itens[i]);
  }
  return {itens.data(), itens.size()};
}

namespace {

using nlohmann::json;

const std::thread::id kPrincipal = std::this_thread::get_id();

void imprimir(const std::string& linha) {
  std::fprintf(stdout, "%s\n", linha.c_str());
  std::fflush(stdout);
}

casca::RespostaDeEsquema imagem_de_teste(casca::Aplicacao&, const casca::PedidoDeEsquema& p) {
  static const unsigned char png[] = {
      137, 80,  78, 71, 13, 10,  26,  10, 0,   0,   0,   13,  73,  72,  68,  82, 0, 0,
      0,   1,   0,  0,  0,  1,   8,   6,  0,   0,   0,   31,  21,  196, 137, 0,  0, 0,
      13,  73,  68, 65, 84, 120, 156, 99, 248, 207, 192, 240, 31,  0,   5,   0,  1, 255,
      137, 153, 61, 29, 0,  0,   0,   0,  73,  69,  78,  68,  174, 66,  96,  130};
  // The handler must run off the main thread: answer 500 there, so the page sees it.
  if (std::this_thread::get_id() == kPrincipal) return {500, "", "", {}};
  if (p.caminho != "/0123456789abcdef0123456789abcdef") return {404, "", "", {}};
  return {200, "image/png", std::string(reinterpret_cast<const char*>(png), sizeof png), {}};
}

struct Par {
  std::mutex m;
  std::condition_variable cv;
  int chegados = 0;
};

}  // namespace

int main() {
  auto app = casca::Aplicacao::criar();
  plataforma::Abridor abridor;
  abridor.abrir_url = [](std::string_view url) -> tornavex::Resultado<void, std::string> {
    imprimir("ABRIR " + std::string(url));
    return {};
  };
  abridor.mostrar_pasta = [](std::string_view) -> tornavex::Resultado<void, std::string> {
    return {};
  };
  app->registrar_abridor(abridor);
  app->registrar_esquema("imagem", imagem_de_teste);

  auto par = std::make_shared<Par>();
  static std::vector<app::Comando> tabela;
  tabela.push_back({"relatar",
                    [](casca::Chamada& c) {
                      imprimir("RESULTADOS " + c.argumentos.dump());
                      c.resposta.sucesso(std::getenv("CASCA_TESTE_FECHAR") != nullptr
                                             ? R"({"fechar":true})"
                                             : "null");
                    },
                    {}});
  tabela.push_back({"marcar",
                    [](casca::Chamada& c) {
                      imprimir("MARCA " + c.argumentos.dump());
                      c.resposta.sucesso("null");
                    },
                    {}});
  // What the page should do instead of its checks: with CASCA_TESTE_NAVEGAR (a
  // JSON list of addresses), leaving the application's origin for each.
  tabela.push_back({"cenario",
                    [](casca::Chamada& c) {
                      const char* navegar = std::getenv("CASCA_TESTE_NAVEGAR");
                      c.resposta.sucesso(navegar != nullptr
                                             ? json{{"navegar", json::parse(navegar)}}.dump()
                                             : "null");
                    },
                    {}});
  // A handler that throws on the main thread: the page's call is still answered.
  tabela.push_back(
      {"lancar", [](casca::Chamada&) { throw std::runtime_error("o manipulador lançou"); }, {}});
  tabela.push_back({"emitir_teste",
                    [](casca::Chamada& c) {
                      c.aplicacao->emitir("download", c.argumentos);
                      c.resposta.sucesso("null");
                    },
                    {}});
  // Two calls meet inside their bodies: both must be running at once.
  tabela.push_back({"esperar_par", nullptr,
                    [par](const casca::Chamada&) -> tornavex::Resultado<app::Corpo, std::string> {
                      return app::Corpo{
                          [par](casca::Aplicacao&) -> app::Falivel {
                            if (std::this_thread::get_id() == kPrincipal) {
                              return tornavex::falha(std::string("main thread"));
                            }
                            std::unique_lock t(par->m);
                            ++par->chegados;
                            par->cv.notify_all();
                            return json(par->cv.wait_for(t, std::chrono::seconds(30),
                                                         [&] { return par->chegados >= 2; }));
                          },
                          {}};
                    }});
  app->tratar_comandos(
      [](casca::Chamada& c) { return app::despachar_com(tabela, c) || app::despachar_comando(c); });

  auto configuracao = app::construir_configuracao(std::getenv("CASCA_TESTE_DOCUMENTO") != nullptr
                                                      ? documento_sem_script()
                                                      : casca_teste::ativos_de_teste());
  if (!configuracao) return 101;
  auto r = app->executar(*configuracao);
  if (!r) {
    std::fprintf(stderr, "Tornavex Hub: %s\n", r.erro().c_str());
    return 101;
  }
  return 0;
}
