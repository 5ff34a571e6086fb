// The HTTP agent of the run: one libcurl configuration shared by every request,
// with one connection cache (a share handle), so connections to the API server
// are reused across commands and threads.
//
// `novo_pedido` is safe from any thread; each handle belongs to one thread at a
// time. The settings: user agent "TornavexHub/0.4.2"; connect time-out 15 s; a
// transfer that receives nothing for 60 s fails while one that keeps receiving
// is never cut; no overall time-out; no proxy (proxy variables are not read);
// redirects followed, at most 5, the authorization header not carried to another
// host; TCP no-delay; TLS 1.2 or newer, certificate and host name checked against
// the system's trust store, plus the build's extra CA when it sets one.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace app {

inline constexpr std::string_view kAgenteDoUsuario = "TornavexHub/0.4.2";

struct AgenteHttp {
  struct Compartilhado;
  std::shared_ptr<Compartilhado> compartilhado;
};

struct LiberarCurl {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using PedidoCurl = std::unique_ptr<CURL, LiberarCurl>;

// Builds the agent; `ca_extra_pem` is a PEM certificate trusted besides the
// system's store (empty for none).
[[nodiscard]] tornavex::Resultado<AgenteHttp, std::string> criar_agente(
    std::string_view ca_extra_pem);

// A new request handle with the agent's settings; the caller sets URL, method,
// headers and body. Null when libcurl cannot allocate or the agent was never built.
[[nodiscard]] PedidoCurl novo_pedido(const AgenteHttp& agente);

}  // namespace app
