// The installer request: its written form, byte for byte, and what the child's
// reader accepts.
#include <gtest/gtest.h>

#include <string>

#include "instalacao/pedido.hpp"

namespace {

using app::Pedido;

// A request with `produto` and whatever `ajuste` fills in.
template <class F>
Pedido pedido(std::string produto, F ajuste) {
  // Builds a request with only `produto` set and lets the callable fill in any other members.
  // Every other member keeps its default: empty text, or an empty optional.
  Pedido p;
  p.produto = std::move(produto);
  ajuste(p);
  return p;
}
// Uses an adjustment that changes nothing.
Pedido pedido(std::string produto) {
  return pedido(std::move(produto), [](Pedido&) {});
}

// The written form keeps a fixed member order: produto, versao, manifesto, assinatura, partes,
// teste_em, chave_admin, chave_publica. Absent optionals are written as null. Each case is also
// read back and must equal the original request.
TEST(SerializarPedido, FormaEscrita) {
  struct {
    const char* por_que;
    Pedido pedido;
    std::string esperado;
  } const casos[] = {
      {"a removal without a kept offer", pedido("sintetizador"),
       R"({"produto":"sintetizador","versao":"","manifesto":"","assinatura":"","partes":"",)"
       R"("teste_em":null,"chave_admin":null,"chave_publica":null})"},
      {"an install: text escaped as JSON requires, paths as their text",
       pedido("eco",
              [](Pedido& p) {
                p.versao = "2.0";
                p.manifesto = "{\"a\":\"b\\c\"}\n\t\x01";
                p.assinatura = "ab";
                p.partes = "/home/u/Library/Caches/com.tornavex.hub/pacotes/d 1/ç";
              }),
       R"({"produto":"eco","versao":"2.0","manifesto":"{\"a\":\"b\\c\"}\n\t\u0001",)"
       R"("assinatura":"ab","partes":"/home/u/Library/Caches/com.tornavex.hub/pacotes/d 1/ç",)"
       R"("teste_em":null,"chave_admin":null,"chave_publica":null})"},
      {"the optional members when given",
       pedido("x",
              [](Pedido& p) {
                p.teste_em = "/t";
                p.chave_admin = "k";
                // An empty but present optional is written as "" and not null, so reading it back
                // keeps the difference.
                p.chave_publica = "";
              }),
       R"({"produto":"x","versao":"","manifesto":"","assinatura":"","partes":"",)"
       R"("teste_em":"/t","chave_admin":"k","chave_publica":""})"},
  };
  for (const auto& caso : casos) {
    const auto texto = app::serializar_pedido(caso.pedido);
    ASSERT_TRUE(texto.ok()) << caso.por_que;
    EXPECT_EQ(*texto, caso.esperado) << caso.por_que;
    // The round trip proves that the reader accepts every form the writer produces.
    const auto lido = app::ler_pedido(*texto);
    ASSERT_TRUE(lido.ok()) << caso.por_que << ": " << lido.erro();
    EXPECT_EQ(*lido, caso.pedido) << caso.por_que;
  }
}

TEST(SerializarPedido, CaminhoQueNaoEUtf8) {
  // Invalid UTF-8 fails the whole serialisation, whether it is a stray 0xff or a lone lead byte
  // 0xc3, and whether it sits in `partes`, in `teste_em` or in `produto`. All three give the same
  // message.
  for (const Pedido& pedido :
       {pedido("x", [](Pedido& p) { p.partes = "/tmp/\xff"; }),
        pedido("x", [](Pedido& p) { p.teste_em = "\xc3"; }), pedido("\xff")}) {
    const auto texto = app::serializar_pedido(pedido);
    ASSERT_FALSE(texto.ok());
    EXPECT_EQ(texto.erro(), "path contains invalid UTF-8 characters");
  }
}

// Members not given in the text read as empty text or absent optionals. Unknown members are
// skipped whatever their value, and null is accepted for the optional members.
TEST(LerPedido, FormasAceitas) {
  const Pedido so_produto = pedido("p");
  struct {
    const char* por_que;
    std::string texto;
    Pedido esperado;
  } const casos[] = {
      {"only produto: every other member empty", R"({"produto":"p"})", so_produto},
      {"white space around the value", " \t\r\n{\"produto\":\"p\"}\n ", so_produto},
      {"any order, unknown members skipped whatever their value",
       R"({"versao":"1","x":{"y":[1,null]},"produto":"p","chave_admin":null})",
       pedido("p", [](Pedido& p) { p.versao = "1"; })},
      {"the positional form", R"(["p","1","m","a","/d",null,"k",null])",
       pedido("p",
              [](Pedido& p) {
                p.versao = "1";
                p.manifesto = "m";
                p.assinatura = "a";
                p.partes = "/d";
                p.chave_admin = "k";
              })},
      {"the positional form may stop early", R"(["p","1"])",
       pedido("p", [](Pedido& p) { p.versao = "1"; })},
  };
  for (const auto& caso : casos) {
    const auto lido = app::ler_pedido(caso.texto);
    ASSERT_TRUE(lido.ok()) << caso.por_que << ": " << lido.erro();
    EXPECT_EQ(*lido, caso.esperado) << caso.por_que;
  }
}

// Each case must fail. When the expected fragment is empty, only the failure is checked.
TEST(LerPedido, FormasRecusadas) {
  struct {
    const char* por_que;
    std::string texto;
    std::string trecho;  // part of the reader's message, when it matters
  } const casos[] = {
      {"produto missing", R"({"versao":"1"})", "missing field `produto`"},
      {"a member twice", R"({"produto":"p","produto":"q"})", "duplicate field `produto`"},
      {"null where a string is required", R"({"produto":"p","versao":null})", ""},
      {"a number for a path", R"({"produto":"p","partes":1})", ""},
      {"a number for an optional text", R"({"produto":"p","teste_em":0})", ""},
      {"an empty array lacks produto", "[]", ""},
      {"nine elements", R"(["p","","","","",null,null,null,null])", "too many elements"},
      {"a string is not a request", R"("p")", "struct Pedido"},
      {"a number is not a request", "7", "struct Pedido"},
      {"something after the value", R"({"produto":"p"} x)", ""},
      {"two values", R"({"produto":"p"}{})", ""},
      {"empty text", "", ""},
  };
  for (const auto& caso : casos) {
    const auto lido = app::ler_pedido(caso.texto);
    ASSERT_FALSE(lido.ok()) << caso.por_que;
    // Searching for an empty fragment finds it at position 0, so cases without a fragment always
    // pass this line.
    EXPECT_NE(lido.erro().find(caso.trecho), std::string::npos)
        << caso.por_que << ": " << lido.erro();
  }
}

}  // namespace
