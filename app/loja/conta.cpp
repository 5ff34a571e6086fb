/*
 * Runs the account commands against the session held in `Estado`: reading it, signing in or
 * creating an account (a POST whose answer may carry a token), and signing out. Preparation reads
 * the string arguments; the bodies call the API, then store or clear the token through
 * `guardar_sessao`.
 */
#include "loja/conta.hpp"

#include "loja/comum.hpp"
#include "loja/requisicao.hpp"
#include "loja/sessao.hpp"

namespace app {

Falivel sessao_bloqueante(Estado& estado) {
  auto token = token_da_sessao(estado);
  // Without a token no request is made and the answer is null, not a failure.
  if (!token) return nlohmann::json(nullptr);
  auto r = chamar_api(estado, "GET", "/api/eu", *token);
  if (r) return membro(*r, "usuario");
  // Only a 401 ends the session; any other error, such as a failed connection, keeps the token for
  // the next try.
  if (r.erro().status == 401) {
    guardar_sessao(estado, std::nullopt);
    return nlohmann::json(nullptr);
  }
  return tornavex::falha(std::move(r).erro().mensagem);
}

Falivel entrar_bloqueante(Estado& estado, std::string_view caminho, nlohmann::json dados) {
  auto r = chamar_api(estado, "POST", caminho, std::nullopt, std::move(dados));
  if (!r) return tornavex::falha(std::move(r).erro().mensagem);
  const nlohmann::json token = membro(*r, "token");
  // A successful answer without a string token clears any earlier session rather than keeping it.
  guardar_sessao(estado,
                 token.is_string() ? std::optional(token.get<std::string>()) : std::nullopt);
  return membro(*r, "usuario");
}

Falivel sair_bloqueante(Estado& estado) {
  if (auto token = token_da_sessao(estado)) {
    (void)chamar_api(estado, "POST", "/api/sair", *token);
  }
  guardar_sessao(estado, std::nullopt);
  return nlohmann::json(nullptr);
}

tornavex::Resultado<Corpo, std::string> preparar_sessao(const casca::Chamada&) {
  return corpo_da_loja(sessao_bloqueante);
}

tornavex::Resultado<Corpo, std::string> preparar_sair(const casca::Chamada&) {
  return corpo_da_loja(sair_bloqueante);
}

namespace {

// Reads the string arguments `chaves` of `comando`, in order, into one object
// of the same names.
tornavex::Resultado<nlohmann::json, std::string> argumentos_em_texto(
    const casca::Chamada& c, std::string_view comando, std::initializer_list<const char*> chaves) {
  nlohmann::json dados = nlohmann::json::object();
  for (const char* chave : chaves) {
    auto v = ler_argumento<std::string>(c, chave, comando);
    // The first missing or ill-typed argument fails the whole command before any request.
    if (!v) return tornavex::falha(std::move(v).erro());
    dados[chave] = std::move(v).valor();
  }
  return dados;
}

tornavex::Resultado<Corpo, std::string> preparar_entrada(
    const casca::Chamada& c, std::string_view comando, std::string_view caminho,
    std::initializer_list<const char*> chaves) {
  auto dados = argumentos_em_texto(c, comando, chaves);
  if (!dados) return tornavex::falha(std::move(dados).erro());
  // `caminho` is kept in the body as a view; both callers pass string literals, which outlive it.
  return corpo_da_loja([caminho, dados = std::move(dados).valor()](Estado& estado) {
    return entrar_bloqueante(estado, caminho, dados);
  });
}

}  // namespace

tornavex::Resultado<Corpo, std::string> preparar_entrar(const casca::Chamada& c) {
  return preparar_entrada(c, "entrar", "/api/entrar", {"email", "senha"});
}

tornavex::Resultado<Corpo, std::string> preparar_criar_conta(const casca::Chamada& c) {
  return preparar_entrada(c, "criar_conta", "/api/conta",
                          {"nome", "email", "whatsapp", "cpf", "senha"});
}

}  // namespace app
