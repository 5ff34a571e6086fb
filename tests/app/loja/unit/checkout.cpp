// The order and subscription id rule, the checkout token and the checkout rule
// that an address must pass before it reaches the browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loja/checkout.hpp"

namespace {

TEST(Identificador, TrintaESeisBytesHexadecimaisOuTraco) {
  struct Caso {
    std::string id;
    bool valido;
    const char* por_que;
  };
  const std::vector<Caso> casos = {
      {"123e4567-e89b-12d3-a456-426614174000", true, "canonical UUID"},
      {"123E4567-E89B-12D3-A456-426614174000", true, "upper-case digits"},
      {std::string(36, '-'), true, "dashes are not placed"},
      {std::string(36, 'f'), true, "no dash at all"},
      {std::string(35, 'a'), false, "35 bytes"},
      {std::string(37, 'a'), false, "37 bytes"},
      {"123e4567-e89b-12d3-a456-42661417400g", false, "g is not hexadecimal"},
      {"123e4567-e89b-12d3-a456-42661417400/", false, "a slash would change the path"},
      {"", false, "empty"},
  };
  for (const auto& c : casos) EXPECT_EQ(app::identificador_valido(c.id), c.valido) << c.por_que;
}

TEST(TokenDeCheckout, VinteACentoEVinteEOitoDoAlfabeto) {
  struct Caso {
    std::string token;
    bool valido;
  };
  const std::vector<Caso> casos = {
      {std::string(19, 'a'), false},          {std::string(20, 'a'), true},
      {std::string(128, 'Z'), true},          {std::string(129, 'Z'), false},
      {"abcdefghij-_ABCDEFGH9", true},        {"abcdefghijklmnopqrs.", false},
      {"abcdefghijklmnopqrs~", false},        {"abcdefghijklmnopqr%41", false},
      {"abcdefghijklmnopqrs\xC3\xA9", false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(app::token_de_checkout_valido(c.token), c.valido) << c.token;
}

// The whole rule as one table, against the base URL of a store with a name and
// one with an address.
TEST(ValidarCheckout, Tabela) {
  const std::string t20(20, 'k');
  const std::string base = "https://loja.tornavex.com";
  struct Caso {
    std::string servidor;
    std::string endereco;
    std::string esperado;  // the text for the opener, or the failure
    bool aceito;
    const char* por_que;
  };
  const std::string recusado = "endereço de checkout inválido";
  const std::vector<Caso> casos = {
      {base, base + "/checkout#" + t20, base + "/checkout#" + t20, true, "the store's checkout"},
      {base, base + "/checkout#" + std::string(128, 'x'),
       base + "/checkout#" + std::string(128, 'x'), true, "128-character token"},
      {base, base + "/checkout#" + std::string(19, 'k'), recusado, false, "19-character token"},
      {base, base + "/checkout#" + std::string(129, 'k'), recusado, false, "129-character token"},
      {base, base + "/checkout#" + std::string(19, 'k') + ".", recusado, false,
       "a dot in the token"},
      {base, base + "/checkout#" + std::string(19, 'k') + "~", recusado, false, "a tilde"},
      {base, base + "/checkout#" + std::string(18, 'k') + "%41", recusado, false,
       "an escape in the token is not decoded"},
      {base, "http://loja.tornavex.com/checkout#" + t20, recusado, false, "plain http"},
      {base, "https://outra.tornavex.com/checkout#" + t20, recusado, false, "another host"},
      {base, "https://loja.tornavex.com:8443/checkout#" + t20, recusado, false, "another port"},
      {base, "https://loja.tornavex.com:443/checkout#" + t20, base + "/checkout#" + t20, true,
       "the default port written out"},
      {base, "HTTPS://LOJA.Tornavex.COM/checkout#" + t20, base + "/checkout#" + t20, true,
       "scheme and host in capitals"},
      {base, base + "/checkout?#" + t20, recusado, false, "a bare '?' is a query"},
      {base, base + "/checkout?a=1#" + t20, recusado, false, "a query"},
      {base, base + "/checkout#", recusado, false, "an empty fragment"},
      {base, base + "/checkout", recusado, false, "no fragment"},
      {base, base + "/checkout/#" + t20, recusado, false, "a trailing '/'"},
      {base, base + "/Checkout#" + t20, recusado, false, "the path is compared exactly"},
      {base, base + "/%63heckout#" + t20, recusado, false, "an escape in the path is not decoded"},
      {base, base + "/pagar/checkout#" + t20, recusado, false, "something before the path"},
      {base, base + "/checkout#" + t20 + "%41", recusado, false,
       "an escape in a long enough token is not decoded"},
      {base, "https://loja.tornavex.c%6Fm/checkout#" + t20, recusado, false,
       "an escaped host is refused"},
      {base, base + "/x/../checkout#" + t20, base + "/checkout#" + t20, true,
       "dot segments are resolved"},
      {base, "https://ana@loja.tornavex.com/checkout#" + t20, recusado, false, "a user name"},
      {base, "https://:segredo@loja.tornavex.com/checkout#" + t20, recusado, false, "a password"},
      {base, "https://ana:segredo@loja.tornavex.com/checkout#" + t20, recusado, false,
       "user name and password"},
      {base, "loja.tornavex.com/checkout#" + t20, "checkout inválido", false, "not absolute"},
      {base, "", "checkout inválido", false, "no address at all"},
      {base, "https://loja.tornavex.com:99999/checkout#" + t20, "checkout inválido", false,
       "a port out of range"},
      {"", base + "/checkout#" + t20, "servidor inválido", false, "no base URL"},
      {"loja", base + "/checkout#" + t20, "servidor inválido", false, "a base URL that is no URL"},
      {"http://loja.tornavex.com", "http://loja.tornavex.com/checkout#" + t20, recusado, false,
       "same origin, but not https"},
      {"mailto:loja@tornavex.com", base + "/checkout#" + t20, recusado, false,
       "an opaque origin never matches"},
      // A base URL given by address.
      {"https://127.0.0.1:47443", "https://127.0.0.1:47443/checkout#" + t20,
       "https://127.0.0.1:47443/checkout#" + t20, true, "IPv4 address and port"},
      {"https://127.0.0.1:47443", "https://127.0.0.1/checkout#" + t20, recusado, false,
       "the port left out is 443"},
      {"https://127.0.0.1:47443", "https://localhost:47443/checkout#" + t20, recusado, false,
       "a name for the same address is another host"},
      {"https://127.0.0.1:47443", "https://2130706433:47443/checkout#" + t20, recusado, false,
       "another spelling of the address is another host"},
      {"https://[::1]:47443", "https://[::1]:47443/checkout#" + t20,
       "https://[::1]:47443/checkout#" + t20, true, "IPv6 address"},
      {"https://[::1]:47443", "https://[0:0::1]:47443/checkout#" + t20, recusado, false,
       "another spelling of the IPv6 address"},
  };
  for (const auto& c : casos) {
    auto r = app::validar_checkout(c.servidor, c.endereco);
    ASSERT_EQ(r.ok(), c.aceito) << c.por_que << ": " << c.endereco;
    EXPECT_EQ(r.ok() ? r.valor() : r.erro(), c.esperado) << c.por_que;
  }
}

}  // namespace
