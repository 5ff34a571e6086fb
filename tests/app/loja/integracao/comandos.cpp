// The account, store, order and subscription commands against the demo store,
// called as the page calls them: their results, their order of checks (what is
// refused before the credential store is read, before anything is sent), and
// what each outcome does to the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cliente.hpp"

namespace {

using nlohmann::json;
using teste::Cliente;

// The reply of every command that needs a session and finds no token, whether the credential store
// is empty or the session was just ended.
const std::string kEntre = "entre na sua conta";
const std::string kSemConexao = "sem conexão com o servidor; confira a internet";

// Builds the dispatcher's text for a missing required key; for example, chave "cpf" and comando
// "criar_conta" give "invalid args `cpf` for command `criar_conta`: command criar_conta missing
// required key cpf".
std::string argumento_ausente(const std::string& chave, const std::string& comando) {
  return "invalid args `" + chave + "` for command `" + comando + "`: command " + comando +
         " missing required key " + chave;
}

// ---- Account ------------------------------------------------------------------

TEST(Conta, SessaoSemItemEhNuloSemPedido) {
  Cliente c;
  // With an empty store double, sessao succeeds with the JSON text null and sends no request to
  // the store.
  auto d = c.chamar("sessao");
  EXPECT_TRUE(d.sucesso);
  EXPECT_EQ(d.texto, "null");
  EXPECT_TRUE(c.vistos().empty());
  d = c.chamar("biblioteca");
  EXPECT_FALSE(d.sucesso);
  EXPECT_EQ(d.texto, kEntre);
  EXPECT_TRUE(c.vistos().empty());
  // One read for sessao and one for biblioteca: finding no item is not remembered, so each command
  // that needs the token reads the credential store again.
  EXPECT_EQ(c.chaveiro->leituras, 2) << "no memory of the absence";
}

// A token already in the store is read once and then kept in memory, so three commands that need
// it add up to a single read.
TEST(Conta, SessaoComItemLeOChaveiroUmaVez) {
  Cliente c;
  c.sessao_anterior();
  auto d = c.chamar("sessao");
  ASSERT_TRUE(d.sucesso) << d.texto;
  EXPECT_EQ(d.valor()["email"], loja_demo::conta_demo().email);
  EXPECT_TRUE(c.chamar("biblioteca").sucesso);
  EXPECT_TRUE(c.chamar("assinaturas").sucesso);
  EXPECT_EQ(c.chaveiro->leituras, 1);
  // The double records the name of the last item read, which shows the application asks for the
  // service "Tornavex Hub" and the account "sessao".
  EXPECT_EQ(c.chaveiro->servico, "Tornavex Hub");
  EXPECT_EQ(c.chaveiro->conta, "sessao");
}

// Each case bends the answer to /api/eu and checks the reply, and whether the stored token
// survives: only a 401, even one cut mid-body, removes it, while 403, 500, a dropped connection or
// a body without usuario leave it.
TEST(Conta, SessaoConformeAResposta) {
  struct Caso {
    loja_demo::Desvio desvio;
    bool sucesso;
    std::string texto;
    bool sessao_fica;
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {loja_demo::com_status(401, "sessão expirada"), true, "null", false, "401 ends the session"},
      {loja_demo::com_status(403, "conta bloqueada"), false, "conta bloqueada", true, "403"},
      {loja_demo::com_html(500), false, "o servidor recusou o pedido", true, "500"},
      {loja_demo::com_corpo(200, "{}"), true, "null", true, "a success without usuario"},
      {loja_demo::com_corpo(200, R"({"usuario":"ana"})"), true, "\"ana\"", true,
       "usuario of any type"},
      {loja_demo::com_queda(3), false, kSemConexao, true, "no answer"},
      {loja_demo::com_queda(loja_demo::com_status(401, "sessão expirada"), 8), true, "null", false,
       "a 401 cut mid-body ends the session"},
  };
  for (const auto& caso : casos) {
    // A fresh client per case, so the store double, the read count and the demo store's recorded
    // requests start empty.
    Cliente c;
    const std::string token = c.sessao_anterior();
    c.loja.desviar("/api/eu", caso.desvio);
    auto d = c.chamar("sessao");
    EXPECT_EQ(d.sucesso, caso.sucesso) << caso.por_que;
    EXPECT_EQ(d.texto, caso.texto) << caso.por_que;
    EXPECT_EQ(c.chaveiro->item(), caso.sessao_fica ? std::optional(token) : std::nullopt)
        << caso.por_que;
    // After a session ends, the cached absence must hold: vistos() first clears the requests of
    // the failed call, then a second sessao must answer null without contacting the store.
    if (!caso.sessao_fica) {
      c.vistos();
      EXPECT_EQ(c.chamar("sessao").texto, "null");
      EXPECT_TRUE(c.vistos().empty()) << "the next sessao sends nothing";
    }
  }
}

TEST(Conta, EntrarGuardaOTokenDaResposta) {
  Cliente c;
  const auto& demo = loja_demo::conta_demo();
  // Signing in returns the user and puts the token from the answer in the credential store.
  auto d = c.chamar("entrar", {{"email", demo.email}, {"senha", demo.senha}});
  ASSERT_TRUE(d.sucesso) << d.texto;
  EXPECT_EQ(d.valor()["nome"], demo.nome);
  const auto token = c.chaveiro->item();
  ASSERT_TRUE(token.has_value());
  c.vistos();
  EXPECT_TRUE(c.chamar("biblioteca").sucesso);
  // The first request after clearing is biblioteca's, and it carries the token just stored as a
  // Bearer header.
  EXPECT_EQ(c.vistos().at(0).cabecalho("authorization"), "Bearer " + *token);
  // No reads at all: entrar keeps the token in memory as well as writing it to the store.
  EXPECT_EQ(c.chaveiro->leituras, 0) << "the new token is cached";
}

// A refused sign-in or no answer keeps the older session; a success whose body lacks a string
// token, or is not an object, removes the older item and leaves no session.
TEST(Conta, EntrarRecusadoOuSemTokenConformeAResposta) {
  const auto& demo = loja_demo::conta_demo();
  struct Caso {
    std::optional<loja_demo::Desvio> desvio;
    std::string senha;
    bool sucesso;
    std::string texto;
    bool sessao_antiga_fica;
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {std::nullopt, "errada", false, "e-mail ou senha incorretos", true,
       "a refused sign-in keeps the older session"},
      {loja_demo::com_corpo(200, R"({"usuario":{"nome":"Ana"}})"), demo.senha, true,
       R"({"nome":"Ana"})", false, "a user without a token leaves no session"},
      {loja_demo::com_corpo(200, R"({"usuario":{"nome":"Ana"},"token":42})"), demo.senha, true,
       R"({"nome":"Ana"})", false, "a token that is not a string"},
      {loja_demo::com_corpo(200, "[]"), demo.senha, true, "null", false, "not an object"},
      {loja_demo::com_queda(2), demo.senha, false, kSemConexao, true, "no answer"},
  };
  for (const auto& caso : casos) {
    Cliente c;
    const std::string antigo = c.sessao_anterior();
    // A case without a deviation reaches the real demo store, which refuses the wrong password.
    if (caso.desvio) c.loja.desviar("/api/entrar", *caso.desvio);
    auto d = c.chamar("entrar", {{"email", demo.email}, {"senha", caso.senha}});
    EXPECT_EQ(d.sucesso, caso.sucesso) << caso.por_que;
    EXPECT_EQ(d.texto, caso.texto) << caso.por_que;
    EXPECT_EQ(c.chaveiro->item(), caso.sessao_antiga_fica ? std::optional(antigo) : std::nullopt)
        << caso.por_que;
    auto s = c.chamar("sessao");
    // sessao afterwards answers null exactly when the older token was removed.
    EXPECT_EQ(s.texto == "null", !caso.sessao_antiga_fica) << caso.por_que;
  }
}

TEST(Conta, CriarContaEntraNaNovaConta) {
  Cliente c;
  json args = {{"nome", "Ana Lima"},
               {"email", "ana@exemplo.com"},
               {"whatsapp", "+55 21 90000-0000"},
               {"cpf", "111.222.333-44"},
               {"senha", "segredo-da-ana"}};
  // Creating an account also signs into it: a token is stored and sessao then reports the new
  // account's name.
  auto d = c.chamar("criar_conta", args);
  ASSERT_TRUE(d.sucesso) << d.texto;
  EXPECT_EQ(d.valor()["email"], "ana@exemplo.com");
  EXPECT_TRUE(c.chaveiro->item().has_value());
  EXPECT_EQ(c.chamar("sessao").valor()["nome"], "Ana Lima");
}

// Argument errors are reported before any request is sent or the store is read, and the keys are
// checked in a fixed order: cpf is missing only once nome, email and whatsapp are present, an
// empty object fails on nome, and a numeric nome fails before the missing keys after it.
TEST(Conta, ArgumentosLidosEmOrdemAntesDeQualquerPedido) {
  Cliente c;
  struct Caso {
    std::string comando;
    json argumentos;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {"criar_conta",
       {{"nome", "a"}, {"email", "b"}, {"whatsapp", "c"}, {"senha", "d"}},
       argumento_ausente("cpf", "criar_conta")},
      {"criar_conta", json::object(), argumento_ausente("nome", "criar_conta")},
      {"criar_conta",
       {{"nome", 1}, {"email", 2}},
       "invalid args `nome` for command `criar_conta`: "
       "[json.exception.type_error.302] type must be string, but is number"},
      {"entrar", {{"senha", "x"}}, argumento_ausente("email", "entrar")},
      {"entrar",
       {{"email", "x"}, {"senha", nullptr}},
       "invalid args `senha` for command `entrar`: "
       "[json.exception.type_error.302] type must be string, but is null"},
      {"produto", json::object(), argumento_ausente("id", "produto")},
  };
  for (const auto& caso : casos) {
    auto d = c.chamar(caso.comando, caso.argumentos);
    EXPECT_FALSE(d.sucesso);
    EXPECT_EQ(d.texto, caso.texto);
  }
  // One client serves every case, so these checks cover all six calls together.
  EXPECT_TRUE(c.vistos().empty());
  EXPECT_EQ(c.chaveiro->leituras, 0);
}

// Three separate clients: a normal sign-out, one where the store cannot be reached, and one with
// no session at all.
TEST(Conta, SairSempreApagaOItem) {
  {
    Cliente c;
    const std::string token = c.sessao_anterior();
    EXPECT_EQ(c.chamar("sair").texto, "null");
    EXPECT_FALSE(c.chaveiro->item().has_value());
    // The demo store hands out a different token for the account after sign-out, and putting the
    // old one back yields no session.
    EXPECT_TRUE(c.loja.token_de(loja_demo::conta_demo().email) != token);
    c.chaveiro->por(token);
    EXPECT_EQ(c.chamar("sessao").texto, "null") << "the store forgot the token";
  }
  {
    Cliente c;
    c.sessao_anterior();
    // Even with the sign-out request cut off, the reply is still null and the item is removed.
    c.loja.desviar("/api/sair", loja_demo::com_queda(0));
    auto d = c.chamar("sair");
    EXPECT_TRUE(d.sucesso);
    EXPECT_EQ(d.texto, "null");
    EXPECT_FALSE(c.chaveiro->item().has_value()) << "also when the store cannot be reached";
  }
  {
    Cliente c;
    EXPECT_EQ(c.chamar("sair").texto, "null");
    // With no token, sair sends nothing to the store.
    EXPECT_TRUE(c.vistos().empty()) << "no token, no request";
  }
}

// ---- Store and library ------------------------------------------------------------

TEST(Loja, ProdutoComIdForaDaRegraNaoEhPedido) {
  Cliente c;
  struct Caso {
    std::string id;
    bool pedido;
  };
  // Ids with a capital letter, empty, 65 characters, a path, a query or a non-ASCII letter are
  // refused with "código inválido" and never sent; 64 lowercase letters and a lowercase hyphenated
  // id are accepted.
  const std::vector<Caso> casos = {
      {"Orgao-classico", false},     {"", false},
      {std::string(65, 'a'), false}, {"orgao/../eu", false},
      {"orgao?x=1", false},          {"orgão", false},
      {std::string(64, 'a'), true},  {"orgao-classico", true},
  };
  for (const auto& caso : casos) {
    auto d = c.chamar("produto", {{"id", caso.id}});
    auto v = c.vistos();
    if (!caso.pedido) {
      EXPECT_EQ(d.texto, "código inválido") << caso.id;
      EXPECT_TRUE(v.empty()) << caso.id;
    } else {
      ASSERT_EQ(v.size(), 1u) << caso.id;
      // An accepted id is sent as a path segment with the platform query appended.
      EXPECT_EQ(v[0].alvo, "/api/produtos/" + caso.id + "?plataforma=macos-arm64");
    }
  }
  auto d = c.chamar("produto", {{"id", "orgao-classico"}});
  ASSERT_TRUE(d.sucesso);
  EXPECT_EQ(d.valor()["produto"]["id"], "orgao-classico");
}

// Only the configuracoes member of the answer is returned: a missing member or a body that is not
// an object gives null, and a member of any type, such as a string, passes as it is.
TEST(Loja, ConfiguracoesSoOMembro) {
  struct Caso {
    std::optional<loja_demo::Desvio> desvio;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {std::nullopt,
       R"({"privacidade":"https://tornavex.com.br/privacidade","termos":"https://tornavex.com.br/termos-de-uso","whatsapp":"5511940028922"})"},
      {loja_demo::com_corpo(200, R"({"outra":1})"), "null"},
      {loja_demo::com_corpo(200, R"([{"configuracoes":1}])"), "null"},
      {loja_demo::com_corpo(200, R"({"configuracoes":"texto"})"), "\"texto\""},
  };
  Cliente c;
  for (const auto& caso : casos) {
    // The first case uses the demo store's own answer; each later case replaces the previous
    // deviation.
    if (caso.desvio) c.loja.desviar("/api/configuracoes", *caso.desvio);
    auto d = c.chamar("configuracoes");
    EXPECT_TRUE(d.sucesso);
    EXPECT_EQ(d.texto, caso.texto);
  }
}

// biblioteca returns the whole answer, including both the licencas and pedidos arrays.
TEST(Loja, BibliotecaPassaARespostaInteira) {
  Cliente c;
  c.sessao_anterior();
  auto d = c.chamar("biblioteca");
  ASSERT_TRUE(d.sucesso) << d.texto;
  const json b = d.valor();
  EXPECT_TRUE(b["licencas"].is_array());
  EXPECT_TRUE(b["pedidos"].is_array());
  EXPECT_FALSE(b["licencas"].empty());
}

// ---- Orders, checkout and subscriptions ---------------------------------------------

// The demo account's order that waits for payment.
std::string pedido_aguardando(Cliente& c) {
  // Picks the first order whose situacao is aguardando from the demo account's library.
  const json b = c.chamar("biblioteca").valor();
  for (const json& p : b["pedidos"]) {
    if (p["situacao"] == "aguardando") return p["id"].get<std::string>();
  }
  ADD_FAILURE() << "the demo account has no order waiting for payment";
  return {};
}

TEST(Pedidos, PedirDevolveOPedido) {
  Cliente c;
  c.sessao_anterior();
  // Null optional arguments are accepted and filled with defaults in the body sent:
  // aceita_pre_venda false, modalidade avulso, periodicidade null, with checkout true added.
  auto d = c.chamar("pedir", {{"produto", "orgao-classico"},
                              {"aceitaPreVenda", nullptr},
                              {"modalidade", nullptr},
                              {"periodicidade", nullptr}});
  ASSERT_TRUE(d.sucesso) << d.texto;
  const json p = d.valor();
  EXPECT_EQ(p["produto"], "orgao-classico");
  EXPECT_EQ(
      c.vistos().back().corpo,
      R"({"aceita_pre_venda":false,"checkout":true,"modalidade":"avulso","periodicidade":null,"produto":"orgao-classico"})");
  // The id of the new order is accepted by ver_pedido, which returns the same order.
  auto visto = c.chamar("ver_pedido", {{"pedido", p["id"]}});
  ASSERT_TRUE(visto.sucesso) << visto.texto;
  EXPECT_EQ(visto.valor()["id"], p["id"]);
}

// Each case must fail without sending anything; le_chaveiro records whether the session was looked
// up first, showing that argument types and order or subscription ids are checked before the
// store, while a product id is checked after it.
TEST(Pedidos, OrdemDasVerificacoes) {
  const std::string id36(36, 'a');
  struct Caso {
    std::string comando;
    json argumentos;
    bool com_sessao;
    std::string texto;
    bool le_chaveiro;
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {"pedir",
       {{"produto", "orgao-classico"}, {"aceitaPreVenda", "sim"}},
       true,
       "invalid args `aceitaPreVenda` for command `pedir`: "
       "[json.exception.type_error.302] type must be boolean, but is string",
       false,
       "a string where a boolean goes"},
      {"pedir",
       {{"produto", "orgao-classico"}, {"modalidade", 1}},
       true,
       "invalid args `modalidade` for command `pedir`: "
       "[json.exception.type_error.302] type must be string, but is number",
       false,
       "a number where a string goes"},
      {"pedir",
       {{"produto", std::string(65, 'a')}},
       true,
       "código inválido",
       true,
       "the product id after the session"},
      {"pedir",
       {{"produto", std::string(65, 'a')}},
       false,
       kEntre,
       true,
       "without a session the session comes first"},
      {"ver_pedido", {{"pedido", std::string(35, 'a')}}, true, "pedido inválido", false, "35"},
      {"ver_pedido", {{"pedido", std::string(37, 'a')}}, true, "pedido inválido", false, "37"},
      {"pagar_pedido",
       {{"pedido", "../" + std::string(33, 'a')}},
       true,
       "pedido inválido",
       false,
       "a path in the id"},
      {"cancelar_assinatura",
       {{"assinatura", id36 + "b"}},
       true,
       "assinatura inválida",
       false,
       "37"},
      {"ver_pedido", {{"pedido", id36}}, false, kEntre, true, "a good id without a session"},
      {"assinaturas", json::object(), false, kEntre, true, "no session"},
      {"pagar_pedido", {{"pedido", id36}}, false, kEntre, true, "no session"},
      {"cancelar_assinatura", {{"assinatura", id36}}, false, kEntre, true, "no session"},
  };
  for (const auto& caso : casos) {
    Cliente c;
    if (caso.com_sessao) c.sessao_anterior();
    auto d = c.chamar(caso.comando, caso.argumentos);
    EXPECT_FALSE(d.sucesso) << caso.por_que;
    EXPECT_EQ(d.texto, caso.texto) << caso.por_que;
    // A positive read count means the credential store was consulted before the failure.
    EXPECT_EQ(c.chaveiro->leituras > 0, caso.le_chaveiro) << caso.por_que;
    EXPECT_TRUE(c.vistos().empty()) << caso.por_que;
  }
}

TEST(Pedidos, IdsDaRegraSaoPedidos) {
  Cliente c;
  const std::string token = c.sessao_anterior();
  // Thirty-six hyphens or thirty-six capital F both pass the id rule and reach the store, which
  // answers "pedido não encontrado".
  for (const std::string& id : {std::string(36, '-'), std::string(36, 'F')}) {
    auto d = c.chamar("ver_pedido", {{"pedido", id}});
    EXPECT_EQ(d.texto, "pedido não encontrado") << id;
    auto v = c.vistos();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].alvo, "/api/pedidos/" + id);
  }
  c.loja.desviar("/api/pedidos", loja_demo::com_corpo(200, R"({"outro":1})"));
  // An order answer of another shape reads as null.
  EXPECT_EQ(c.chamar("ver_pedido", {{"pedido", std::string(36, '0')}}).texto, "null");
  c.loja.desviar("/api/pedidos", loja_demo::com_status(401, "sessão expirada"));
  // Unlike sessao, a 401 here returns its message and leaves the stored token in place.
  EXPECT_EQ(c.chamar("ver_pedido", {{"pedido", std::string(36, '0')}}).texto, "sessão expirada");
  EXPECT_EQ(c.chaveiro->item(), token) << "a failure never changes the session";
}

TEST(Pedidos, PagarAbreOCheckoutNormalizado) {
  Cliente c;
  c.sessao_anterior();
  const std::string id = pedido_aguardando(c);
  c.vistos();
  // Paying sends an empty JSON body to the order's checkout route and, on success, replies null
  // and hands one URL to the opener.
  auto d = c.chamar("pagar_pedido", {{"pedido", id}});
  ASSERT_TRUE(d.sucesso) << d.texto;
  EXPECT_EQ(d.texto, "null");
  auto v = c.vistos();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].alvo, "/api/pedidos/" + id + "/checkout");
  EXPECT_EQ(v[0].corpo, "{}");
  const auto token = c.loja.token_de_checkout(id);
  ASSERT_TRUE(token.has_value());
  ASSERT_EQ(c.abertos().size(), 1u);
  // The URL opened is the store's checkout page with the checkout token the demo store issued as
  // its fragment.
  EXPECT_EQ(c.abertos()[0], c.loja.url() + "/checkout#" + *token);

  // The server's text in capitals with the default port written out: the
  // opener gets the normalised text.
  const std::string t20(20, 't');
  std::string maiusculo = c.loja.url();
  // Replaces the eight characters of the lowercase https scheme prefix with capitals; the opener
  // must still receive the lowercase form.
  maiusculo.replace(0, 8, "HTTPS://");
  c.loja.desviar("/api/pedidos",
                 loja_demo::com_corpo(200, json{{"url", maiusculo + "/checkout#" + t20}}.dump()));
  EXPECT_EQ(c.chamar("pagar_pedido", {{"pedido", id}}).texto, "null");
  EXPECT_EQ(c.abertos().back(), c.loja.url() + "/checkout#" + t20);
}

// One client and one session for all cases; each case sets the checkout answer and whether the
// opener fails, and every case must be refused.
TEST(Pedidos, PagarRecusaOQueNaoEhOCheckoutDaLoja) {
  const std::string t20(20, 't');
  struct Caso {
    std::string corpo;  // the checkout answer
    std::string texto;
    bool abridor_falha;
  };
  Cliente c;
  c.sessao_anterior();
  const std::string base = c.loja.url();
  const std::vector<Caso> casos = {
      {R"({})", "checkout inválido", false},
      {R"({"url":7})", "checkout inválido", false},
      {R"(["https://x"])", "checkout inválido", false},
      {json{{"url", "https://outra.tornavex.com/checkout#" + t20}}.dump(),
       "endereço de checkout inválido", false},
      {json{{"url", base + "/checkout?#" + t20}}.dump(), "endereço de checkout inválido", false},
      {json{{"url", base + "/checkout#" + t20}}.dump(),
       "não deu para abrir o checkout no navegador; tente novamente", true},
  };
  for (const auto& caso : casos) {
    // The last case accepts the checkout URL but makes the opener fail, which turns into the retry
    // message.
    c.abridor_falha(caso.abridor_falha ? "No application is registered" : "");
    c.loja.desviar("/api/pedidos", loja_demo::com_corpo(200, caso.corpo));
    auto d = c.chamar("pagar_pedido", {{"pedido", std::string(36, '1')}});
    EXPECT_FALSE(d.sucesso) << caso.corpo;
    EXPECT_EQ(d.texto, caso.texto) << caso.corpo;
  }
  // The recording opener stores nothing when it fails, so no case leaves an opened URL.
  EXPECT_TRUE(c.abertos().empty());
}

TEST(Pedidos, AssinaturasECancelamento) {
  Cliente c;
  c.sessao_anterior();
  auto d = c.chamar("assinaturas");
  ASSERT_TRUE(d.sucesso) << d.texto;
  std::string ativa;
  const json lista = d.valor();
  // The last subscription marked pode_cancelar becomes the one cancelled.
  for (const json& a : lista["assinaturas"]) {
    if (a["pode_cancelar"] == true) ativa = a["id"].get<std::string>();
  }
  ASSERT_FALSE(ativa.empty()) << d.texto;
  d = c.chamar("cancelar_assinatura", {{"assinatura", ativa}});
  ASSERT_TRUE(d.sucesso) << d.texto;
  const json r = d.valor();
  // The cancel answer is checked either inside an assinatura member or at its top level.
  const json& a = r.contains("assinatura") ? r["assinatura"] : r;
  EXPECT_EQ(a["cancelamento_pendente"], true);
  c.loja.desviar("/api/assinaturas", loja_demo::com_corpo(200, R"({"z":1,"a":[]})"));
  // The answer is parsed and written back out, so its keys come back sorted, a before z, but
  // otherwise unchanged.
  EXPECT_EQ(c.chamar("cancelar_assinatura", {{"assinatura", ativa}}).texto, R"({"a":[],"z":1})")
      << "the answer passes unchanged";
}

}  // namespace
