// The request path against the demo store over TLS, through the commands as
// the page calls them: every failure row, the answers that pass, the bodies and
// headers as they arrive on the wire, redirects, and no connection at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cliente.hpp"

namespace {

using nlohmann::json;
using teste::Cliente;

const std::string kSemConexao = "sem conexão com o servidor; confira a internet";
const std::string kRecusado = "o servidor recusou o pedido";
const std::string kInvalida = "resposta inválida do servidor";

TEST(Requisicao, LinhasDeFalhaERespostasAceitas) {
  struct Caso {
    loja_demo::Desvio desvio;
    bool sucesso;
    std::string texto;  // the result's JSON text, or the message
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {loja_demo::com_status(422, "e-mail já cadastrado", "email"), false, "e-mail já cadastrado",
       "a refusal's own erro reaches the page"},
      {loja_demo::com_status(500), false, kRecusado, "a refusal without erro"},
      {loja_demo::com_corpo(409, R"({"erro":7,"codigo":"x"})"), false, kRecusado,
       "erro not a string"},
      {loja_demo::com_corpo(403, R"({"erro":""})"), false, "", "an empty erro stays empty"},
      {loja_demo::com_html(502), false, kRecusado, "an HTML error page"},
      {loja_demo::com_corpo(200, ""), false, kInvalida, "a success with no body"},
      {loja_demo::com_lixo_no_fim("x"), false, kInvalida, "an object followed by other text"},
      {loja_demo::com_corpo(200, "{}\n"), true, "{}", "an object followed by a line feed"},
      {loja_demo::com_corpo(200, R"([1,"dois"])"), true, R"([1,"dois"])", "an array passes"},
      {loja_demo::com_corpo(200, "\"texto\""), true, "\"texto\"", "a string passes"},
      {loja_demo::com_corpo(200, R"({"b":1,"a":2})"), true, R"({"a":2,"b":1})",
       "members reach the page in byte order"},
      {loja_demo::com_queda(10), false, kSemConexao, "the connection drops mid-body"},
      {loja_demo::com_queda(loja_demo::com_status(401, "sessão expirada"), 8), false, kRecusado,
       "a 401 cut mid-body is still a refusal"},
      {loja_demo::com_queda(loja_demo::com_status(422, "e-mail já cadastrado", "email"), 12), false,
       kRecusado, "a 422 cut mid-body: its erro unread"},
  };
  Cliente c;
  for (const auto& caso : casos) {
    c.loja.desviar("/api/produtos", caso.desvio);
    auto d = c.chamar("produtos");
    EXPECT_EQ(d.sucesso, caso.sucesso) << caso.por_que;
    EXPECT_EQ(d.texto, caso.texto) << caso.por_que;
  }
}

TEST(Requisicao, SemConexao) {
  // A port where nothing listens (the store's own, once it is gone), and a
  // store whose certificate is not trusted.
  std::string fechado;
  {
    loja_demo::LojaDemo l;
    fechado = l.url();
  }
  Cliente inalcancavel(fechado);
  Cliente sem_confianca("", /*confiar=*/false);
  for (Cliente* c : {&inalcancavel, &sem_confianca}) {
    auto d = c->chamar("produtos");
    EXPECT_FALSE(d.sucesso);
    EXPECT_EQ(d.texto, kSemConexao);
  }
  EXPECT_TRUE(sem_confianca.vistos().empty()) << "no request passes a failed handshake";
}

TEST(Requisicao, CorposNoFioEmOrdemDeBytesSemEspacos) {
  Cliente c;
  c.sessao_anterior();
  struct Caso {
    std::string comando;
    json argumentos;
    std::string alvo;
    std::string corpo;
  };
  const std::vector<Caso> casos = {
      {"entrar",
       {{"senha", "s3nha"}, {"email", " Ana@Exemplo.COM"}},
       "/api/entrar",
       R"({"email":" Ana@Exemplo.COM","senha":"s3nha"})"},
      {"criar_conta",
       {{"whatsapp", "+55 11 9"},
        {"senha", "x"},
        {"nome", "Zé Ninguém"},
        {"email", "ze@exemplo.com"},
        {"cpf", "000"}},
       "/api/conta",
       R"({"cpf":"000","email":"ze@exemplo.com","nome":"Zé Ninguém","senha":"x","whatsapp":"+55 11 9"})"},
      {"pedir",
       {{"produto", "orgao-classico"}},
       "/api/pedidos",
       R"({"aceita_pre_venda":false,"checkout":true,"modalidade":"avulso","periodicidade":null,"produto":"orgao-classico"})"},
      {"pedir",
       {{"periodicidade", "anual"},
        {"modalidade", "assinatura"},
        {"aceitaPreVenda", true},
        {"produto", "orgao-classico"}},
       "/api/pedidos",
       R"({"aceita_pre_venda":true,"checkout":true,"modalidade":"assinatura","periodicidade":"anual","produto":"orgao-classico"})"},
      {"cancelar_assinatura",
       {{"assinatura", std::string(36, '0')}},
       "/api/assinaturas/" + std::string(36, '0') + "/cancelar",
       "{}"},
  };
  for (const auto& caso : casos) {
    c.loja.desviar(caso.alvo, loja_demo::com_status(418));  // keep the store's state as it is
    (void)c.chamar(caso.comando, caso.argumentos);
    auto v = c.vistos();
    ASSERT_EQ(v.size(), 1u) << caso.comando;
    EXPECT_EQ(v[0].metodo, "POST");
    EXPECT_EQ(v[0].alvo, caso.alvo);
    EXPECT_EQ(v[0].corpo, caso.corpo) << caso.comando;
    EXPECT_EQ(v[0].cabecalho("content-type"), "application/json") << caso.comando;
    EXPECT_EQ(v[0].quantos("content-type"), 1u);
  }
}

TEST(Requisicao, AutorizacaoSoComTokenENuncaAposRedirecionamento) {
  Cliente c;
  const std::string token = c.sessao_anterior();
  struct Caso {
    std::string comando;
    json argumentos;
    std::string alvo;
    bool com_token;
  };
  const std::vector<Caso> casos = {
      {"produtos", json::object(), "/api/produtos?plataforma=macos-arm64", false},
      {"produto",
       {{"id", "orgao-classico"}},
       "/api/produtos/orgao-classico?plataforma=macos-arm64",
       false},
      {"configuracoes", json::object(), "/api/configuracoes", false},
      {"biblioteca", json::object(), "/api/biblioteca?plataforma=macos-arm64", true},
      {"sessao", json::object(), "/api/eu", true},
      {"assinaturas", json::object(), "/api/assinaturas", true},
  };
  for (const auto& caso : casos) {
    auto d = c.chamar(caso.comando, caso.argumentos);
    EXPECT_TRUE(d.sucesso) << caso.comando << ": " << d.texto;
    auto v = c.vistos();
    ASSERT_EQ(v.size(), 1u) << caso.comando;
    EXPECT_EQ(v[0].metodo, "GET");
    EXPECT_EQ(v[0].alvo, caso.alvo);
    EXPECT_TRUE(v[0].corpo.empty());
    EXPECT_EQ(v[0].quantos("content-type"), 0u);
    EXPECT_EQ(v[0].quantos("authorization"), caso.com_token ? 1u : 0u) << caso.comando;
    if (caso.com_token) {
      EXPECT_EQ(v[0].cabecalho("authorization"), "Bearer " + token);
    }
    EXPECT_EQ(v[0].cabecalho("user-agent"), "TornavexHub/0.4.2");
  }

  // A POST without a body: nothing sent, no content type.
  (void)c.chamar("sair");
  auto v = c.vistos();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].alvo, "/api/sair");
  EXPECT_TRUE(v[0].corpo.empty());
  EXPECT_EQ(v[0].quantos("content-type"), 0u);
  EXPECT_EQ(v[0].quantos("authorization"), 1u);

  // Redirected on the same host: the second request goes without the token,
  // and its refusal is what the page gets.
  const std::string outro = c.sessao_anterior();
  c.loja.desviar("/api/biblioteca",
                 loja_demo::com_redirecionamento(307, "/api/biblioteca?plataforma=macos-arm64"));
  auto d = c.chamar("biblioteca");
  EXPECT_FALSE(d.sucesso);
  EXPECT_EQ(d.texto, "sessão expirada; entre na sua conta");
  v = c.vistos();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].cabecalho("authorization"), "Bearer " + outro);
  EXPECT_EQ(v[1].quantos("authorization"), 0u);
  EXPECT_EQ(c.chaveiro->item(), outro) << "a 401 of biblioteca leaves the session";
}

}  // namespace
