// The request path to the store's API server: every exchange builds its request
// with `montar_requisicao`, sends it through the run's agent and turns each
// failure of the HTTP client into one `ErroDaApi`.
//
// The three calls block, keep no state and take no lock: call them from pool
// threads, any number at once. Nothing is retried and nothing is logged; the
// token travels only in the `authorization` header of the request that carries
// it (the agent drops that header on every redirect).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agente.hpp"
#include "estado.hpp"
#include "tornavex/resultado.hpp"

namespace app {

// The failure of a request. Only `mensagem` reaches the page.
struct ErroDaApi {
  std::string mensagem;      // the server's `erro`, or one of the fixed texts below
  std::string codigo;        // the server's `codigo`; "rede" when no answer arrived
  std::uint16_t status = 0;  // the refusing answer's status; 0 when none applies
};

inline constexpr std::string_view kSemConexao = "sem conexão com o servidor; confira a internet";
inline constexpr std::string_view kRecusado = "o servidor recusou o pedido";
inline constexpr std::string_view kRespostaInvalida = "resposta inválida do servidor";

struct LiberarCabecalhos {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// A request ready to send: the handle with URL and method set, and the headers
// that `executar` sends with it.
struct Requisicao {
  PedidoCurl pedido;
  std::unique_ptr<curl_slist, LiberarCabecalhos> cabecalhos;
};

// An answer of status 400 or more, with its whole body.
struct RespostaRecusada {
  long status = 0;
  std::string corpo;
};

// How a request can fail: no usable answer (libcurl's code) or a refusal.
using FalhaDaRequisicao = std::variant<CURLcode, RespostaRecusada>;

// The request `metodo` ("GET" or "POST") to `estado.servidor` followed directly
// by `caminho` (which starts with "/api/" and carries its own query; nothing is
// inserted or escaped). With a token, the one header "authorization: Bearer
// <token>"; without, no header at all.
[[nodiscard]] Requisicao montar_requisicao(const Estado& estado, std::string_view metodo,
                                           std::string_view caminho,
                                           const std::optional<std::string>& token);

// Sends `requisicao` as it is set up (the caller adds any body). The final
// answer's body goes to `receber` when its status is below 400; a refusal's body
// is kept for `erro_da_requisicao` instead, and is empty when the transfer
// failed after the refusal's status arrived. Gives the final status.
[[nodiscard]] tornavex::Resultado<long, FalhaDaRequisicao> enviar(Requisicao& requisicao,
                                                                  const Receptor& receber);

// The `ErroDaApi` of a failed request: a refusal gives its status with the
// body's string `erro` (else "o servidor recusou o pedido") and string
// `codigo`; no answer at all gives "sem conexão com o servidor; confira a
// internet", "rede", 0.
[[nodiscard]] ErroDaApi erro_da_requisicao(const FalhaDaRequisicao& falha);

// Exactly one JSON value, with only white space around it; none otherwise (an
// empty text included).
[[nodiscard]] std::optional<nlohmann::json> valor_json(std::string_view texto);

// One call of the API: the request, with `corpo` (when given) sent as compact
// JSON, members in byte order of their names, under "Content-Type:
// application/json"; the answer parsed as one JSON value of any type. An answer
// that is not exactly one JSON value fails with "resposta inválida do servidor",
// status 0.
[[nodiscard]] tornavex::Resultado<nlohmann::json, ErroDaApi> chamar_api(
    const Estado& estado, std::string_view metodo, std::string_view caminho,
    const std::optional<std::string>& token, std::optional<nlohmann::json> corpo = std::nullopt);

}  // namespace app
