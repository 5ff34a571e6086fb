/*
 * Builds the shell, then registers the system opener, the run's state with its HTTP agent, the
 * image scheme and the command dispatcher, before building the configuration on a separate thread
 * and handing it to the shell's event loop. Everything is registered before the loop starts, so
 * every command finds the state and its handlers.
 */
#include "aplicacao.hpp"

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include "agente.hpp"
#include "casca/casca.hpp"
#include "comandos.hpp"
#include "configuracao.hpp"
#include "estado.hpp"
#include "loja/imagem.hpp"
#include "plataforma/abridor.hpp"
#include "plataforma/chaveiro.hpp"
#include "tornavex/configuracao.hpp"

namespace app {

int executar_aplicacao() {
  // The shell's builder draws the page channel's per-run key (fatal on failure).
  auto aplicacao = casca::Aplicacao::criar();
  aplicacao->registrar_abridor(plataforma::abridor_do_sistema());

  auto agente = criar_agente(tornavex::configuracao::ca_extra_pem);
  if (!agente) casca::erro_fatal("cannot build the HTTP agent: " + agente.erro());
  // Estado expects servidor without a trailing '/'.
  auto estado = std::make_shared<Estado>(sem_barras_finais(tornavex::configuracao::servidor),
                                         std::move(agente).valor());
  estado->chaveiro = plataforma::chaveiro_do_sistema();
  aplicacao->gerenciar(std::move(estado));

  aplicacao->registrar_esquema("imagem", responder_imagem);
  aplicacao->tratar_comandos(despachar_comando);

  std::optional<tornavex::Resultado<casca::Configuracao, std::string>> configuracao;
  try {
    std::thread construtor(
        [&] { configuracao.emplace(construir_configuracao(ativos_da_pagina())); });
    construtor.join();
  } catch (const std::system_error& e) {
    casca::erro_fatal(std::string("the configuration thread failed: ") + e.what());
  }
  // Empty when the thread never stored a result; otherwise it may hold the builder's failure text.
  if (!configuracao || !*configuracao) {
    std::fprintf(stderr, "building the configuration failed: %s\n",
                 configuracao ? configuracao->erro().c_str() : "no result");
    return 101;
  }

  auto executado = aplicacao->executar(configuracao->valor());
  if (!executado) casca::erro_fatal("Tornavex Hub: " + executado.erro());
  return 0;
}

}  // namespace app
