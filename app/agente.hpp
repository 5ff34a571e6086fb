// The HTTP agent of the run: one libcurl configuration shared by every request,
// with one connection cache (a share handle), so connections to the API server
// are reused across commands and threads.
//
// `novo_pedido` is safe from any thread; each handle belongs to one thread at a
// time, and every request goes through `executar`. The settings: user agent
// "TornavexHub/0.4.2"; connect time-out 15 s; a transfer that receives nothing
// for 60 s fails while one that keeps receiving is never cut; no overall
// time-out; no proxy (proxy variables are not read); redirects followed by
// `executar`, at most 5 in a row, the authorization header never carried to a
// redirected request; http and https only; TCP no-delay; TLS 1.2 or newer,
// certificate and host name checked against the system's trust store, plus the
// build's extra CA when it sets one.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace app {

inline constexpr std::string_view kAgenteDoUsuario = "TornavexHub/0.4.2";
inline constexpr int kMaximoDeRedirecionamentos = 5;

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

// Takes the final response's body piece by piece; false stops the transfer,
// which then fails with CURLE_WRITE_ERROR. An exception it throws also stops
// the transfer and leaves `executar` once libcurl has returned.
using Receptor = std::function<bool(std::string_view)>;

// Performs the request set up on `pedido` (URL, method, body) with the caller's
// `cabecalhos` (may be null; the caller keeps ownership), following redirects
// (301, 302, 303, 307, 308 with a Location) itself so that no redirected request
// carries an `authorization` header, whatever its host. At most 5 redirects in a
// row are followed; the 6th fails with CURLE_TOO_MANY_REDIRECTS. A Location is
// resolved against the current URL and must be http or https. A POST answered
// with 301 or 302, and anything but GET or HEAD answered with 303, goes on as a
// GET without body or content-* headers; 307 and 308 keep method and body, so a
// body is given with CURLOPT_POSTFIELDS or CURLOPT_COPYPOSTFIELDS. Only the final
// response's body reaches `receber`; a header function set on the handle sees
// the heads of every response. Credentials go in `cabecalhos`, never in the
// handle's user name options, which are not cleared on a redirect.
//
// Gives the final response's status code, or libcurl's failure (its text is
// curl_easy_strerror). Afterwards the handle's URL is the last one requested
// and its header list is `cabecalhos` again.
[[nodiscard]] tornavex::Resultado<long, CURLcode> executar(PedidoCurl& pedido,
                                                           curl_slist* cabecalhos,
                                                           const Receptor& receber);

}  // namespace app
