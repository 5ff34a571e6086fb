// The demo store: a small HTTPS server on the loopback interface that speaks the
// store's API (settings, accounts and bearer tokens, catalogue and images, orders
// and checkout, subscriptions, the library with signed package offers, the install
// request and the package parts), for the tests and for the local demo.
//
// It starts with a sample catalogue and one demo account and keeps everything in
// memory. Tests drive it in-process: every request is recorded as it arrived, and
// a queue of deviations per path makes the next answers misbehave (any status with
// or without `erro`, odd bodies, stalls, dropped connections, redirects).
//
// Thread safety: every member function may be called from any thread while the
// server runs; the server answers on threads of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loja_demo {

// ---- Answers and deviations ----------------------------------------------

// One answer before it is written: the store's own, then changed by a deviation.
struct Resposta {
  int status = 200;
  std::string tipo = "application/json";  // Content-Type; empty for none
  std::string corpo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  // The Content-Length announced; beyond `corpo`'s size the connection is
  // dropped once `corpo` has been sent.
  std::optional<std::size_t> anunciado;
  // Silence before byte `pausa_apos` of the body (0: before the status line).
  std::chrono::milliseconds pausa{0};
  std::size_t pausa_apos = 0;
};

// Changes the store's own answer to one request.
using Desvio = std::function<void(Resposta&)>;

// A status with a JSON body holding `erro` and `codigo` when given ("{}" when neither).
Desvio com_status(int status, std::optional<std::string> erro = std::nullopt,
                  std::optional<std::string> codigo = std::nullopt);
// A status with exactly this body and content type.
Desvio com_corpo(int status, std::string corpo, std::string tipo = "application/json");
// An HTML error page of that status.
Desvio com_html(int status);
// The store's own answer followed by `lixo`.
Desvio com_lixo_no_fim(std::string lixo = "x");
// Silence of `duracao` before body byte `apos` (0: before anything is sent). A
// stopping server cuts the silence short.
Desvio com_pausa(std::chrono::milliseconds duracao, std::size_t apos = 0);
// The whole length announced, the first `apos` bytes sent, the connection dropped.
Desvio com_queda(std::size_t apos);
// The answer of `desvio` (a refusal, say) cut as `com_queda` cuts the store's own.
Desvio com_queda(Desvio desvio, std::size_t apos);
// A redirect to `local` (resolved by the client against the request's URL).
Desvio com_redirecionamento(int status, std::string local);
// The store's own body changed by `mudar` (a part one byte short, another content).
Desvio com_corpo_alterado(std::function<void(std::string&)> mudar);

// ---- Requests as they arrived ---------------------------------------------

struct PedidoVisto {
  std::string metodo;
  std::string alvo;     // the request target: path and query, exactly as sent
  std::string caminho;  // the path alone
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // names as sent
  std::string corpo;

  // The first value of a header (name compared without regard to case), or none.
  [[nodiscard]] std::optional<std::string> cabecalho(std::string_view nome) const;
  // How many headers of that name arrived.
  [[nodiscard]] std::size_t quantos(std::string_view nome) const;
};

// ---- The sample data -------------------------------------------------------

// The demo account: signed in with these, it owns a few products, has an order
// waiting for payment, an active subscription and a cancelled one.
struct ContaDemo {
  std::string nome;
  std::string email;
  std::string senha;
  std::string whatsapp;
  std::string cpf;
};
const ContaDemo& conta_demo();

// A 32-character image id of the sample catalogue, from its readable name
// ("capa-orgao-classico"): the first half of the name's SHA-256.
std::string id_da_imagem(std::string_view nome);

// ---- The server ------------------------------------------------------------

struct Opcoes {
  std::string endereco = "127.0.0.1";
  int porta = 0;                      // 0: any free port
  std::filesystem::path certificado;  // empty: the test certificate (tests/apoio/tls)
  std::filesystem::path chave;
  bool conta_demo = true;  // start with the demo account and its history
};

class LojaDemo {
 public:
  // Starts listening; throws std::runtime_error when the certificate cannot be
  // read or the address cannot be bound.
  explicit LojaDemo(Opcoes opcoes = {});
  ~LojaDemo();
  LojaDemo(const LojaDemo&) = delete;
  LojaDemo& operator=(const LojaDemo&) = delete;

  // "https://<endereco>:<porta>", the base URL the client is built with.
  [[nodiscard]] std::string url() const;
  [[nodiscard]] int porta() const;

  // The next `vezes` requests whose path starts with `prefixo` (any method) get
  // the store's answer changed by `desvio`; `vezes` < 0: every request. Queued
  // deviations of one prefix apply in order; the longest matching prefix wins.
  void desviar(std::string prefixo, Desvio desvio, int vezes = 1);
  void limpar_desvios();

  // Every request so far, in order of arrival; and forgetting them.
  [[nodiscard]] std::vector<PedidoVisto> pedidos_vistos() const;
  void esquecer_pedidos_vistos();

  // A fresh bearer token for an account, as a sign-in would give it ("" when
  // the e-mail has no account).
  [[nodiscard]] std::string token_de(std::string_view email);
  // Creates an account without the API; false when the e-mail is taken.
  bool criar_conta(const ContaDemo& conta);

  // Orders: the state of one ("novo", "aguardando", "liberado", "cancelado"),
  // moved by hand as the payment provider would; paying by checkout token
  // (what the checkout page does); the token of an order's checkout, once asked.
  bool definir_situacao(std::string_view pedido, std::string_view situacao);
  bool pagar(std::string_view token_de_checkout);
  [[nodiscard]] std::optional<std::string> token_de_checkout(std::string_view pedido) const;

  // Subscriptions: one more paid period; the cancellations asked for confirmed.
  bool renovar_assinatura(std::string_view assinatura);

  // An image served at "/api/imagens/<id>" (any bytes).
  void definir_imagem(std::string id, std::string bytes);

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

}  // namespace loja_demo
