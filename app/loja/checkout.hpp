// The identifier rules of orders and subscriptions, and the rule that a checkout
// address must pass before it is opened in the browser: the store's own
// checkout page, on the API server's origin, carrying only a checkout token.
#pragma once

#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace app {

// An order or subscription id: exactly 36 bytes of 0-9, a-f, A-F or '-' (where
// the dashes stand is not tested).
[[nodiscard]] bool identificador_valido(std::string_view id);

// A checkout token: 20 to 128 bytes of ASCII letters, digits, '-' or '_'.
[[nodiscard]] bool token_de_checkout_valido(std::string_view token);

// The checkout address `endereco` held to the rule against the API base URL
// `servidor`: same origin (scheme, host in lower case, port with the scheme's
// default counting as none), scheme "https", path exactly "/checkout", no query
// (a bare '?' is one), no user name, no password, and a fragment that is a
// checkout token. Gives the address's normalised text (host in lower case,
// default port left out). Fails with "servidor inválido" when `servidor` does
// not parse, "checkout inválido" when `endereco` is not an absolute URL, and
// "endereço de checkout inválido" when the rule refuses it.
[[nodiscard]] tornavex::Resultado<std::string, std::string> validar_checkout(
    std::string_view servidor, std::string_view endereco);

}  // namespace app
