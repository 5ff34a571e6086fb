#include "loja/requisicao.hpp"

#include <string>

namespace app {

namespace {

void acrescentar(Requisicao& r, const std::string& linha) {
  curl_slist* nova = curl_slist_append(r.cabecalhos.get(), linha.c_str());
  if (nova == nullptr) throw std::bad_alloc();
  if (!r.cabecalhos) r.cabecalhos.reset(nova);  // later appends keep the same head
}

}  // namespace

Requisicao montar_requisicao(const Estado& estado, std::string_view metodo,
                             std::string_view caminho, const std::optional<std::string>& token) {
  Requisicao r{novo_pedido(estado.agente), nullptr};
  if (!r.pedido) return r;  // `enviar` fails it as a request that could not start
  CURL* h = r.pedido.get();
  const std::string url = estado.servidor + std::string(caminho);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (metodo == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    // An empty body until the caller gives one: libcurl would otherwise read
    // the body of a POST from standard input.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, "");
    if (metodo != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(metodo).c_str());
  }
  if (token) acrescentar(r, "authorization: Bearer " + *token);
  return r;
}

tornavex::Resultado<long, FalhaDaRequisicao> enviar(Requisicao& requisicao,
                                                    const Receptor& receber) {
  CURL* h = requisicao.pedido.get();
  std::optional<bool> recusada;  // decided at the first piece of the final answer
  std::string corpo_recusado;
  const Receptor separar = [&](std::string_view pedaco) {
    if (!recusada) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      recusada = status >= 400;
    }
    if (*recusada) {
      corpo_recusado.append(pedaco);
      return true;
    }
    return receber(pedaco);
  };
  auto status = executar(requisicao.pedido, requisicao.cabecalhos.get(), separar);
  if (!status) {
    // A refusal whose body could not be read whole is still a refusal: its
    // status arrived, and the cut body counts as none.
    long recebido = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &recebido);
    if (recebido >= 400) return tornavex::falha(FalhaDaRequisicao(RespostaRecusada{recebido, {}}));
    return tornavex::falha(FalhaDaRequisicao(status.erro()));
  }
  if (*status >= 400) {
    return tornavex::falha(FalhaDaRequisicao(RespostaRecusada{*status, std::move(corpo_recusado)}));
  }
  return *status;
}

std::optional<nlohmann::json> valor_json(std::string_view texto) {
  // The reader skips a leading byte-order mark; only white space may surround
  // the value.
  if (texto.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto v = nlohmann::json::parse(texto, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

ErroDaApi erro_da_requisicao(const FalhaDaRequisicao& falha) {
  const auto* recusa = std::get_if<RespostaRecusada>(&falha);
  if (recusa == nullptr) return ErroDaApi{std::string(kSemConexao), "rede", 0};
  ErroDaApi e{std::string(kRecusado), "", static_cast<std::uint16_t>(recusa->status)};
  auto v = valor_json(recusa->corpo);
  if (v && v->is_object()) {
    if (auto it = v->find("erro"); it != v->end() && it->is_string()) {
      e.mensagem = it->get<std::string>();
    }
    if (auto it = v->find("codigo"); it != v->end() && it->is_string()) {
      e.codigo = it->get<std::string>();
    }
  }
  return e;
}

tornavex::Resultado<nlohmann::json, ErroDaApi> chamar_api(const Estado& estado,
                                                          std::string_view metodo,
                                                          std::string_view caminho,
                                                          const std::optional<std::string>& token,
                                                          std::optional<nlohmann::json> corpo) {
  Requisicao r = montar_requisicao(estado, metodo, caminho, token);
  if (corpo) {
    const std::string texto = corpo->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    corpo.reset();
    acrescentar(r, "Content-Type: application/json");
    curl_easy_setopt(r.pedido.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(texto.size()));
    curl_easy_setopt(r.pedido.get(), CURLOPT_COPYPOSTFIELDS, texto.c_str());
  } else if (metodo != "GET") {
    // The empty body of a POST goes without a content type (libcurl would add
    // its form type).
    acrescentar(r, "Content-Type:");
  }
  std::string resposta;
  auto status = enviar(r, [&](std::string_view pedaco) {
    resposta.append(pedaco);
    return true;
  });
  if (!status) return tornavex::falha(erro_da_requisicao(status.erro()));
  auto v = valor_json(resposta);
  if (!v) return tornavex::falha(ErroDaApi{std::string(kRespostaInvalida), "", 0});
  return std::move(*v);
}

}  // namespace app
