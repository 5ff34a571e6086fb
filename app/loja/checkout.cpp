#include "loja/checkout.hpp"

#include <glib.h>

#include <memory>
#include <optional>

namespace app {

namespace {

struct LiberarUri {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using Uri = std::unique_ptr<GUri, LiberarUri>;

struct LiberarTexto {
  void operator()(gchar* t) const { g_free(t); }
};

// Parsed with the path, query and fragment as written (escapes of reserved
// characters stay); user name and password come apart.
Uri analisar(std::string_view texto) {
  const std::string t(texto);
  constexpr auto flags =
      static_cast<GUriFlags>(G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_ENCODED_PATH |
                             G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT);
  return Uri(g_uri_parse(t.c_str(), flags, nullptr));
}

std::string_view ou_vazio(const char* t) { return t == nullptr ? std::string_view() : t; }

// The default port of the schemes whose origin is a (scheme, host, port) tuple;
// every other scheme has an opaque origin.
std::optional<int> porta_padrao(std::string_view esquema) {
  if (esquema == "http" || esquema == "ws") return 80;
  if (esquema == "https" || esquema == "wss") return 443;
  if (esquema == "ftp") return 21;
  return std::nullopt;
}

std::string minusculas(std::string_view t) {
  std::string s(t);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Origem {
  std::string esquema;
  std::string host;
  int porta = -1;  // -1: none, or the scheme's default
  bool operator==(const Origem&) const = default;
};

// The tuple origin of `u`; none for an opaque origin.
std::optional<Origem> origem(GUri* u) {
  const std::string esquema = minusculas(ou_vazio(g_uri_get_scheme(u)));
  const auto padrao = porta_padrao(esquema);
  const char* host = g_uri_get_host(u);
  if (!padrao || host == nullptr || *host == '\0') return std::nullopt;
  int porta = g_uri_get_port(u);
  if (porta == *padrao) porta = -1;
  return Origem{esquema, minusculas(host), porta};
}

}  // namespace

bool identificador_valido(std::string_view id) {
  if (id.size() != 36) return false;
  for (char c : id) {
    if (!g_ascii_isxdigit(c) && c != '-') return false;
  }
  return true;
}

bool token_de_checkout_valido(std::string_view token) {
  if (token.size() < 20 || token.size() > 128) return false;
  for (char c : token) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

tornavex::Resultado<std::string, std::string> validar_checkout(std::string_view servidor,
                                                               std::string_view endereco) {
  Uri base = analisar(servidor);
  if (!base) return tornavex::falha(std::string("servidor inválido"));
  Uri u = analisar(endereco);
  if (!u) return tornavex::falha(std::string("checkout inválido"));
  // The parser decodes escapes of unreserved characters even in encoded parts,
  // which would let "/%63heckout" or a token with "%41" through; an address of
  // the store's own needs no escape anywhere.
  if (endereco.find('%') != std::string_view::npos) {
    return tornavex::falha(std::string("endereço de checkout inválido"));
  }

  const auto o = origem(u.get());
  const auto o_base = origem(base.get());
  const char* fragmento = g_uri_get_fragment(u.get());
  const bool aceito =
      o && o_base && *o == *o_base && o->esquema == "https" &&
      ou_vazio(g_uri_get_path(u.get())) == "/checkout" && g_uri_get_query(u.get()) == nullptr &&
      ou_vazio(g_uri_get_user(u.get())).empty() && ou_vazio(g_uri_get_password(u.get())).empty() &&
      fragmento != nullptr && token_de_checkout_valido(fragmento);
  if (!aceito) return tornavex::falha(std::string("endereço de checkout inválido"));

  std::unique_ptr<gchar, LiberarTexto> texto(
      g_uri_join(static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_FRAGMENT),
                 "https", nullptr, o->host.c_str(), o->porta, "/checkout", nullptr, fragmento));
  return std::string(texto.get());
}

}  // namespace app
