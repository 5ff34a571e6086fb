#include "agente.hpp"

#include <array>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>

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

// libcurl calls these from its C frames, which no exception may cross: a lock
// that cannot be taken is a programming error, and noexcept ends the process
// there instead of unwinding through libcurl.
void travar(CURL*, curl_lock_data dado, curl_lock_access, void* p) noexcept {
  static_cast<AgenteHttp::Compartilhado*>(p)->travas[dado].lock();
}

void destravar(CURL*, curl_lock_data dado, void* p) noexcept {
  static_cast<AgenteHttp::Compartilhado*>(p)->travas[dado].unlock();
}

struct LiberarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Lista = std::unique_ptr<curl_slist, LiberarLista>;

struct LiberarUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, LiberarUrl>;

bool eh_redirecionamento(long codigo) {
  return codigo == 301 || codigo == 302 || codigo == 303 || codigo == 307 || codigo == 308;
}

// The Location of the last response when it is a redirect to follow.
std::optional<std::string> destino_do_redirecionamento(CURL* h) {
  long codigo = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &codigo);
  if (!eh_redirecionamento(codigo)) return std::nullopt;
  curl_header* local = nullptr;
  if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &local) != CURLHE_OK) {
    return std::nullopt;
  }
  if (local->value == nullptr || *local->value == '\0') return std::nullopt;
  return std::string(local->value);
}

CURLcode falha_da_url(CURLUcode u) {
  switch (u) {
    case CURLUE_OUT_OF_MEMORY:
      return CURLE_OUT_OF_MEMORY;
    case CURLUE_UNSUPPORTED_SCHEME:
      return CURLE_UNSUPPORTED_PROTOCOL;
    default:
      return CURLE_URL_MALFORMAT;
  }
}

// The Location resolved against the URL just requested, as libcurl itself
// resolves one (spaces and other bytes a URL cannot hold are encoded).
tornavex::Resultado<std::string, CURLcode> resolver(CURL* h, const std::string& local) {
  char* atual = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &atual);
  Url u(curl_url());
  if (!u || atual == nullptr) return tornavex::falha(CURLE_OUT_OF_MEMORY);
  if (auto r = curl_url_set(u.get(), CURLUPART_URL, atual, 0); r != CURLUE_OK) {
    return tornavex::falha(falha_da_url(r));
  }
  if (auto r =
          curl_url_set(u.get(), CURLUPART_URL, local.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE);
      r != CURLUE_OK) {
    return tornavex::falha(falha_da_url(r));
  }
  char* esquema = nullptr;
  if (auto r = curl_url_get(u.get(), CURLUPART_SCHEME, &esquema, 0); r != CURLUE_OK) {
    return tornavex::falha(falha_da_url(r));
  }
  const bool web = std::string_view(esquema) == "http" || std::string_view(esquema) == "https";
  curl_free(esquema);
  if (!web) return tornavex::falha(CURLE_UNSUPPORTED_PROTOCOL);
  char* texto = nullptr;
  if (auto r = curl_url_get(u.get(), CURLUPART_URL, &texto, 0); r != CURLUE_OK) {
    return tornavex::falha(falha_da_url(r));
  }
  std::string destino(texto);
  curl_free(texto);
  return destino;
}

bool nome_do_cabecalho_eh(std::string_view linha, std::string_view nome) {
  if (linha.size() <= nome.size()) return false;
  const char fim = linha[nome.size()];
  if (fim != ':' && fim != ';') return false;
  for (std::size_t i = 0; i < nome.size(); ++i) {
    char c = linha[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != nome[i]) return false;
  }
  return true;
}

bool cabecalho_do_corpo(std::string_view linha) {
  for (std::string_view nome : {"content-type", "content-length", "content-encoding",
                                "content-language", "content-location"}) {
    if (nome_do_cabecalho_eh(linha, nome)) return true;
  }
  return false;
}

// The caller's headers for a redirected request: never the authorization, and
// none describing a body once the body was dropped.
tornavex::Resultado<Lista, CURLcode> cabecalhos_redirecionados(const curl_slist* originais,
                                                               bool sem_corpo) {
  Lista lista;
  for (const curl_slist* l = originais; l != nullptr; l = l->next) {
    const std::string_view linha(l->data);
    if (nome_do_cabecalho_eh(linha, "authorization")) continue;
    if (sem_corpo && cabecalho_do_corpo(linha)) continue;
    curl_slist* nova = curl_slist_append(lista.get(), l->data);
    if (nova == nullptr) return tornavex::falha(CURLE_OUT_OF_MEMORY);
    if (!lista) lista.reset(nova);  // later appends keep the same head
  }
  return lista;
}

// Whether a redirect with this code turns the request into a GET without body.
bool vira_get(long codigo, std::string_view metodo) {
  if (codigo == 303) return metodo != "GET" && metodo != "HEAD";
  return (codigo == 301 || codigo == 302) && metodo == "POST";
}

struct Recepcao {
  CURL* h;
  const Receptor* receber;
  std::optional<bool> descartar;  // decided at the first piece of each response
  // What the receiver threw; it stops the transfer and is thrown again once
  // libcurl has returned, since no exception may unwind through its C frames.
  std::exception_ptr excecao;
};

size_t escrever(char* dados, size_t tamanho, size_t n, void* p) noexcept {
  auto* r = static_cast<Recepcao*>(p);
  const std::size_t total = tamanho * n;
  try {
    if (!r->descartar) r->descartar = destino_do_redirecionamento(r->h).has_value();
    if (*r->descartar) return total;
    return (*r->receber)(std::string_view(dados, total)) ? total : 0;
  } catch (...) {
    r->excecao = std::current_exception();
    return 0;
  }
}

size_t nada(char*, size_t tamanho, size_t n, void*) noexcept { return tamanho * n; }

// One transfer. Idle connections that the server has closed in the meantime
// can fill the shared cache; libcurl tries a few of them and then gives up
// without connecting anew. A transfer that failed on reused connections before
// anything came back is made once more on a new connection, which is what
// libcurl does itself when it notices the dead connection.
CURLcode realizar(CURL* h) {
  CURLcode r = curl_easy_perform(h);
  if (r != CURLE_SEND_ERROR && r != CURLE_RECV_ERROR && r != CURLE_GOT_NOTHING) return r;
  long novas = 0;
  long status = 0;
  curl_off_t recebidos = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &novas);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &recebidos);
  if (novas != 0 || status != 0 || recebidos != 0) return r;
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  r = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 0L);
  return r;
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
  // `executar` follows redirects: libcurl would carry the authorization header
  // to a redirect on the same host.
  curl_easy_setopt(p, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(p, CURLOPT_PROTOCOLS_STR, "http,https");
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

tornavex::Resultado<long, CURLcode> executar(PedidoCurl& pedido, curl_slist* cabecalhos,
                                             const Receptor& receber) {
  CURL* h = pedido.get();
  if (h == nullptr) return tornavex::falha(CURLE_FAILED_INIT);
  Recepcao recepcao{h, &receber, std::nullopt, nullptr};
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, escrever);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &recepcao);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos);
  Lista redirecionados;
  bool sem_corpo = false;
  CURLcode falha = CURLE_OK;
  long codigo = 0;
  for (int seguidos = 0;; ++seguidos) {
    recepcao.descartar.reset();
    falha = realizar(h);
    if (falha != CURLE_OK || recepcao.excecao) break;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &codigo);
    auto local = destino_do_redirecionamento(h);
    if (!local) break;
    if (seguidos == kMaximoDeRedirecionamentos) {
      falha = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    auto destino = resolver(h, *local);
    if (!destino) {
      falha = destino.erro();
      break;
    }
    char* metodo = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_METHOD, &metodo);
    if (metodo != nullptr && vira_get(codigo, metodo)) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      sem_corpo = true;
    }
    auto lista = cabecalhos_redirecionados(cabecalhos, sem_corpo);
    if (!lista) {
      falha = lista.erro();
      break;
    }
    redirecionados = std::move(lista).valor();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, redirecionados.get());
    curl_easy_setopt(h, CURLOPT_URL, destino->c_str());
  }
  // The handle must not keep pointers into this call.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, nada);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  if (recepcao.excecao) std::rethrow_exception(recepcao.excecao);
  if (falha != CURLE_OK) return tornavex::falha(falha);
  return codigo;
}

}  // namespace app
