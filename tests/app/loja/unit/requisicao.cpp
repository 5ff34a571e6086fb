// The request path's failure rows that need no server: a refused answer's body
// read into `ErroDaApi`, a missing answer, and what counts as one JSON value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loja/requisicao.hpp"

namespace {

// The status is kept in every row. erro and codigo are each taken only when that member is a
// string. A body that is not exactly one JSON object, allowing white space around it, falls back
// to the fixed refusal text with an empty codigo.
TEST(ErroDaRequisicao, Recusas) {
  struct Caso {
    long status;
    std::string corpo;
    std::string mensagem;
    std::string codigo;
    const char* por_que;
  };
  // Fallback message expected whenever erro cannot be read as a string.
  const std::string recusado = "o servidor recusou o pedido";
  const std::vector<Caso> casos = {
      {422, R"({"erro":"e-mail já cadastrado","codigo":"email"})", "e-mail já cadastrado", "email",
       "both members as sent"},
      {401, R"({"erro":"sessão expirada"})", "sessão expirada", "", "no codigo"},
      {400, R"({"erro":""})", "", "", "an empty erro is kept"},
      {409, R"({"erro":7,"codigo":"c"})", recusado, "c", "erro a number, codigo still taken"},
      {409, R"({"erro":null,"codigo":5})", recusado, "", "erro null, codigo not a string"},
      {502, "<html><body>Bad gateway</body></html>", recusado, "", "an HTML page"},
      {500, "", recusado, "", "no body"},
      {500, R"(["erro"])", recusado, "", "an array"},
      {500, R"({"erro":"a"} x)", recusado, "", "trailing garbage makes the body unreadable"},
      {503, " {\"erro\":\"manutenção\"}\r\n", "manutenção", "", "white space around it"},
  };
  for (const auto& c : casos) {
    // The refused answer is built from the status and body alone, so these rows run without any
    // server.
    auto e = app::erro_da_requisicao(app::RespostaRecusada{c.status, c.corpo});
    EXPECT_EQ(e.mensagem, c.mensagem) << c.por_que;
    EXPECT_EQ(e.codigo, c.codigo) << c.por_que;
    EXPECT_EQ(e.status, c.status) << c.por_que;
  }
}

// Each listed transport failure, from connection and certificate errors to a malformed URL, maps
// to the same network message with codigo "rede". The status is 0 because no answer arrived to
// carry one.
TEST(ErroDaRequisicao, SemRespostaEhRede) {
  for (CURLcode c : {CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT, CURLE_SSL_CACERT_BADFILE,
                     CURLE_PEER_FAILED_VERIFICATION, CURLE_TOO_MANY_REDIRECTS, CURLE_URL_MALFORMAT,
                     CURLE_COULDNT_RESOLVE_HOST, CURLE_WEIRD_SERVER_REPLY}) {
    auto e = app::erro_da_requisicao(c);
    EXPECT_EQ(e.mensagem, "sem conexão com o servidor; confira a internet");
    EXPECT_EQ(e.codigo, "rede");
    EXPECT_EQ(e.status, 0);
  }
}

// Space, tab, CR and LF around the value are allowed. A form feed, three leading bytes before the
// value, a trailing comma, a comment, a second value, and empty or blank text are all refused.
TEST(ValorJson, ExatamenteUmValor) {
  struct Caso {
    std::string texto;
    bool valido;
  };
  const std::vector<Caso> casos = {
      {"{}", true},          {"{}\n", true},         {" \t\r\n[1,2] \n", true},
      {"\"texto\"", true},   {"42", true},           {"null", true},
      {"", false},           {"   ", false},         {"{} x", false},
      {"{}{}", false},       {"{} \f", false},       {"\xEF\xBB\xBF{}", false},
      {"{\"a\":1,}", false}, {"// nota\n{}", false},
  };
  for (const auto& c : casos) {
    // The text is wrapped in brackets in the message so leading and trailing white space stays
    // visible.
    EXPECT_EQ(app::valor_json(c.texto).has_value(), c.valido) << "[" << c.texto << "]";
  }
}

}  // namespace
