/*
 * Turns the page's order and subscription commands into store bodies. Each `preparar_` function
 * reads and checks the call's arguments, then wraps a blocking call in `corpo_da_loja`. The
 * blocking functions get the session token first, send one request to the API server, and return
 * either the whole answer or its "pedido" member. Ids go through `ler_identificador` before any
 * body is built, so a malformed id never reaches a request path. Paying adds a later step that
 * hands the checked checkout address to the application's opener.
 */
#include "loja/pedidos.hpp"

#include "instalacao/estado_instalado.hpp"
#include "loja/checkout.hpp"
#include "loja/comum.hpp"
#include "loja/requisicao.hpp"
#include "loja/sessao.hpp"

namespace app {

namespace {

// One authenticated call; the answer, or the first failure's message.
Falivel chamar_com_sessao(Estado& estado, std::string_view metodo, const std::string& caminho,
                          std::optional<nlohmann::json> corpo = std::nullopt) {
  // Without a token no request is sent, and the session's own message (for example "entre na sua
  // conta") is the failure.
  auto token = token_da_sessao(estado);
  if (!token) return tornavex::falha(std::move(token).erro());
  return para_a_pagina(chamar_api(estado, metodo, caminho, *token, std::move(corpo)));
}

// Reads the id argument `chave` of `comando` and holds it to the id rule.
tornavex::Resultado<std::string, std::string> ler_identificador(const casca::Chamada& c,
                                                                std::string_view chave,
                                                                std::string_view comando,
                                                                std::string_view invalido) {
  auto id = ler_argumento<std::string>(c, chave, comando);
  if (!id) return tornavex::falha(std::move(id).erro());
  // The argument is read first, so a missing or mistyped argument reports `ler_argumento`'s
  // message, and only a present but malformed id reports `invalido`.
  if (!identificador_valido(*id)) return tornavex::falha(std::string(invalido));
  return std::move(id).valor();
}

}  // namespace

Falivel pedir_bloqueante(Estado& estado, ArgumentosDoPedido pedido) {
  auto token = token_da_sessao(estado);
  if (!token) return tornavex::falha(std::move(token).erro());
  // The session is checked before the product code, so a call without a session fails with the
  // session message even when the code is also bad.
  if (!produto_valido(pedido.produto)) return tornavex::falha(std::string("código inválido"));
  nlohmann::json corpo = nlohmann::json::object();
  // Absent options get defaults: no pre-sale, modality "avulso", and a periodicity sent as JSON
  // null rather than left out.
  corpo["aceita_pre_venda"] = pedido.aceita_pre_venda.value_or(false);
  corpo["checkout"] = true;
  corpo["modalidade"] = pedido.modalidade.value_or("avulso");
  corpo["periodicidade"] =
      pedido.periodicidade ? nlohmann::json(*pedido.periodicidade) : nlohmann::json(nullptr);
  corpo["produto"] = std::move(pedido.produto);
  auto r = para_a_pagina(chamar_api(estado, "POST", "/api/pedidos", *token, std::move(corpo)));
  if (!r) return r;
  // A successful answer yields only its "pedido" member, as in `ver_pedido_bloqueante`.
  return membro(*r, "pedido");
}

Falivel ver_pedido_bloqueante(Estado& estado, const std::string& id) {
  auto r = chamar_com_sessao(estado, "GET", "/api/pedidos/" + id);
  if (!r) return r;
  return membro(*r, "pedido");
}

Falivel pagar_pedido_bloqueante(Estado& estado, const std::string& id) {
  // The empty object makes `chamar_api` send "{}" as JSON rather than an empty body without a
  // content type.
  auto r = chamar_com_sessao(estado, "POST", "/api/pedidos/" + id + "/checkout",
                             nlohmann::json::object());
  if (!r) return r;
  const nlohmann::json url = membro(*r, "url");
  // A missing or non-string "url" is handed to `validar_checkout` as empty text, so that rule
  // alone decides the outcome.
  auto endereco = validar_checkout(estado.servidor, url.is_string() ? url.get<std::string>() : "");
  if (!endereco) return tornavex::falha(std::move(endereco).erro());
  // The accepted address goes back as a JSON string, which the `depois` step of
  // `preparar_pagar_pedido` reads with `get<std::string>`.
  return nlohmann::json(std::move(endereco).valor());
}

Falivel assinaturas_bloqueante(Estado& estado) {
  // The whole answer is returned, not a member of it.
  return chamar_com_sessao(estado, "GET", "/api/assinaturas");
}

Falivel cancelar_assinatura_bloqueante(Estado& estado, const std::string& id) {
  return chamar_com_sessao(estado, "POST", "/api/assinaturas/" + id + "/cancelar",
                           nlohmann::json::object());
}

tornavex::Resultado<Corpo, std::string> preparar_pedir(const casca::Chamada& c) {
  ArgumentosDoPedido pedido;
  auto produto = ler_argumento<std::string>(c, "produto", "pedir");
  if (!produto) return tornavex::falha(std::move(produto).erro());
  pedido.produto = std::move(produto).valor();
  auto pre_venda = ler_argumento_opcional<bool>(c, "aceitaPreVenda", "pedir");
  if (!pre_venda) return tornavex::falha(std::move(pre_venda).erro());
  pedido.aceita_pre_venda = *pre_venda;
  auto modalidade = ler_argumento_opcional<std::string>(c, "modalidade", "pedir");
  if (!modalidade) return tornavex::falha(std::move(modalidade).erro());
  pedido.modalidade = std::move(modalidade).valor();
  auto periodicidade = ler_argumento_opcional<std::string>(c, "periodicidade", "pedir");
  if (!periodicidade) return tornavex::falha(std::move(periodicidade).erro());
  pedido.periodicidade = std::move(periodicidade).valor();
  // The capture is const inside the lambda, so every run of the body passes `pedir_bloqueante` a
  // copy of the arguments.
  return corpo_da_loja(
      [pedido = std::move(pedido)](Estado& estado) { return pedir_bloqueante(estado, pedido); });
}

tornavex::Resultado<Corpo, std::string> preparar_ver_pedido(const casca::Chamada& c) {
  auto id = ler_identificador(c, "pedido", "ver_pedido", "pedido inválido");
  if (!id) return tornavex::falha(std::move(id).erro());
  return corpo_da_loja(
      [id = std::move(id).valor()](Estado& estado) { return ver_pedido_bloqueante(estado, id); });
}

tornavex::Resultado<Corpo, std::string> preparar_pagar_pedido(const casca::Chamada& c) {
  auto id = ler_identificador(c, "pedido", "pagar_pedido", "pedido inválido");
  if (!id) return tornavex::falha(std::move(id).erro());
  Corpo corpo = corpo_da_loja(
      [id = std::move(id).valor()](Estado& estado) { return pagar_pedido_bloqueante(estado, id); });
  corpo.depois = [](casca::Aplicacao& aplicacao,
                    const nlohmann::json& endereco) -> tornavex::Resultado<void, std::string> {
    // The opener's own text is dropped: the page shows one sentence.
    const auto& abrir = aplicacao.abridor().abrir_url;
    // A missing opener and an opener that reports failure both give the same single sentence.
    if (!abrir || !abrir(endereco.get<std::string>())) {
      return tornavex::falha(
          std::string("não deu para abrir o checkout no navegador; tente novamente"));
    }
    return {};
  };
  return corpo;
}

tornavex::Resultado<Corpo, std::string> preparar_assinaturas(const casca::Chamada&) {
  // No arguments are read, so this never fails before the body runs.
  return corpo_da_loja(assinaturas_bloqueante);
}

tornavex::Resultado<Corpo, std::string> preparar_cancelar_assinatura(const casca::Chamada& c) {
  auto id = ler_identificador(c, "assinatura", "cancelar_assinatura", "assinatura inválida");
  if (!id) return tornavex::falha(std::move(id).erro());
  return corpo_da_loja([id = std::move(id).valor()](Estado& estado) {
    return cancelar_assinatura_bloqueante(estado, id);
  });
}

}  // namespace app
