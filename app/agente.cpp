#include "agente.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>

namespace app {

struct AgenteHttp::Compartilhado {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> travas;
  // The system's trust store followed by the build's extra CA; empty when the
  // build adds none and libcurl reads the system's store itself.
  std::string cas;

  ~Compartilhado() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

namespace {

void travar(CURL*, curl_lock_data dado, curl_lock_access, void* p) {
  static_cast<AgenteHttp::Compartilhado*>(p)->travas[dado].lock();
}

void destravar(CURL*, curl_lock_data dado, void* p) {
  static_cast<AgenteHttp::Compartilhado*>(p)->travas[dado].unlock();
}

}  // namespace

tornavex::Resultado<AgenteHttp, std::string> criar_agente(std::string_view ca_extra_pem) {
  static const CURLcode iniciado = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (iniciado != CURLE_OK) return tornavex::falha(std::string(curl_easy_strerror(iniciado)));

  auto c = std::make_shared<AgenteHttp::Compartilhado>();
  if (!ca_extra_pem.empty()) {
    // A certificate blob replaces libcurl's CA file instead of adding to it, so
    // the blob carries the system's store too.
    PedidoCurl h(curl_easy_init());
    char* arquivo = nullptr;
    if (!h || curl_easy_getinfo(h.get(), CURLINFO_CAINFO, &arquivo) != CURLE_OK ||
        arquivo == nullptr) {
      return tornavex::falha(std::string("the system's trust store is unknown"));
    }
    std::ifstream f(arquivo, std::ios::binary);
    if (!f) return tornavex::falha("cannot read the system's trust store " + std::string(arquivo));
    c->cas.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    c->cas += "\n";
    c->cas += ca_extra_pem;
  }
  c->share = curl_share_init();
  if (c->share == nullptr) return tornavex::falha(std::string("cannot create the HTTP agent"));
  curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, travar);
  curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, destravar);
  curl_share_setopt(c->share, CURLSHOPT_USERDATA, c.get());
  for (auto dado : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (auto r = curl_share_setopt(c->share, CURLSHOPT_SHARE, dado); r != CURLSHE_OK) {
      return tornavex::falha(std::string(curl_share_strerror(r)));
    }
  }
  return AgenteHttp{std::move(c)};
}

PedidoCurl novo_pedido(const AgenteHttp& agente) {
  if (!agente.compartilhado) return PedidoCurl();
  PedidoCurl h(curl_easy_init());
  if (!h) return h;
  CURL* p = h.get();
  curl_easy_setopt(p, CURLOPT_SHARE, agente.compartilhado->share);
  curl_easy_setopt(p, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(p, CURLOPT_USERAGENT, std::string(kAgenteDoUsuario).c_str());
  curl_easy_setopt(p, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  // A read time-out rather than a whole-request one: fewer than 1 byte a second
  // over 60 s fails, any transfer that keeps receiving goes on.
  curl_easy_setopt(p, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(p, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(p, CURLOPT_TIMEOUT_MS, 0L);
  // An empty proxy disables proxies, also those named by environment variables.
  curl_easy_setopt(p, CURLOPT_PROXY, "");
  curl_easy_setopt(p, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(p, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(p, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(p, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(p, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(p, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(p, CURLOPT_MAXCONNECTS, 100L);
  curl_easy_setopt(p, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(p, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(p, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!agente.compartilhado->cas.empty()) {
    curl_blob blob{agente.compartilhado->cas.data(), agente.compartilhado->cas.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(p, CURLOPT_CAINFO_BLOB, &blob);
  }
  return h;
}

}  // namespace app
