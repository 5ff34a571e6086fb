/*
 * Builds the bodies of the catalogue, product, settings and library commands, each a single GET
 * through `chamar_api` run later against the run's `Estado`; a failed request reaches the page as
 * its message alone.
 */
#include "loja/catalogo.hpp"

#include "instalacao/estado_instalado.hpp"
#include "loja/comum.hpp"
#include "loja/requisicao.hpp"
#include "loja/sessao.hpp"

namespace app {

Falivel produtos_bloqueante(Estado& estado) {
  return para_a_pagina(chamar_api(
      estado, "GET", "/api/produtos?plataforma=" + std::string(kPlataforma), std::nullopt));
}

Falivel produto_bloqueante(Estado& estado, const std::string& id) {
  // The rule's alphabet needs no escaping, so the path keeps its shape.
  if (!produto_valido(id)) return tornavex::falha(std::string("código inválido"));
  return para_a_pagina(chamar_api(estado, "GET",
                                  "/api/produtos/" + id + "?plataforma=" + std::string(kPlataforma),
                                  std::nullopt));
}

Falivel configuracoes_bloqueante(Estado& estado) {
  auto r = chamar_api(estado, "GET", "/api/configuracoes", std::nullopt);
  if (!r) return tornavex::falha(std::move(r).erro().mensagem);
  // Unlike the other commands here, only the `configuracoes` member is passed on, null when the
  // answer lacks it.
  return membro(*r, "configuracoes");
}

Falivel biblioteca_bloqueante(Estado& estado) {
  // The token is required first, so a signed-out user gets the session message without any request
  // being made.
  auto token = token_da_sessao(estado);
  if (!token) return tornavex::falha(std::move(token).erro());
  // A 401 here leaves the session alone; only `sessao` ends it.
  return para_a_pagina(
      chamar_api(estado, "GET", "/api/biblioteca?plataforma=" + std::string(kPlataforma), *token));
}

// No arguments are read; the body is the fixed catalogue request.
tornavex::Resultado<Corpo, std::string> preparar_produtos(const casca::Chamada&) {
  return corpo_da_loja(produtos_bloqueante);
}

tornavex::Resultado<Corpo, std::string> preparar_produto(const casca::Chamada& c) {
  auto id = ler_argumento<std::string>(c, "id", "produto");
  if (!id) return tornavex::falha(std::move(id).erro());
  // The id is read and type-checked when the command is prepared; the body keeps its own copy and
  // runs later.
  return corpo_da_loja(
      [id = std::move(id).valor()](Estado& estado) { return produto_bloqueante(estado, id); });
}

tornavex::Resultado<Corpo, std::string> preparar_configuracoes(const casca::Chamada&) {
  return corpo_da_loja(configuracoes_bloqueante);
}

tornavex::Resultado<Corpo, std::string> preparar_biblioteca(const casca::Chamada&) {
  return corpo_da_loja(biblioteca_bloqueante);
}

}  // namespace app
