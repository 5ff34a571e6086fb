/*
 * Runs an in-process HTTPS test store: accounts with bearer-token sessions, a product catalogue,
 * orders, subscriptions, installs with package-part downloads, and a checkout page that marks
 * orders paid. All mutable state lives in LojaDemo::Estado behind one mutex. Each request is first
 * recorded in vistos, then routed by rotear to a handler that builds a Resposta. A queued Desvio,
 * picked by the longest matching path prefix, may then rewrite that answer. atender finally writes
 * it to cpp-httplib, either whole or streamed so a pause or a truncated body reaches the wire.
 * Tests also change state directly through the LojaDemo methods and read back the recorded
 * requests.
 */
#include "loja_demo.hpp"

#include <httplib.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalogo.hpp"

namespace loja_demo {

using json = nlohmann::json;

// ---- Deviations --------------------------------------------------------------

Desvio com_status(int status, std::optional<std::string> erro, std::optional<std::string> codigo) {
  // Replaces the whole answer with a JSON body holding only the fields given. With both left empty
  // the body is "{}".
  return [=](Resposta& r) {
    json corpo = json::object();
    if (erro) corpo["erro"] = *erro;
    if (codigo) corpo["codigo"] = *codigo;
    // Resets first, so headers, content type, pauses and truncation from the routed answer do not
    // leak into the replacement.
    r = Resposta{};
    r.status = status;
    r.corpo = corpo.dump();
  };
}

// Replaces status, type and body entirely. Anything the handler set, such as headers, is
// discarded.
Desvio com_corpo(int status, std::string corpo, std::string tipo) {
  return [=](Resposta& r) {
    r = Resposta{};
    r.status = status;
    r.tipo = tipo;
    r.corpo = corpo;
  };
}

// A fixed HTML error page with the given status, for tests where a JSON endpoint answers with
// something that is not JSON.
Desvio com_html(int status) {
  return com_corpo(status,
                   "<!doctype html><html><head><title>" + std::to_string(status) +
                       "</title></head><body><h1>Erro " + std::to_string(status) +
                       "</h1><p>O servidor encontrou um problema.</p></body></html>\n",
                   "text/html; charset=utf-8");
}

// Keeps the routed status and type and only appends, so a valid JSON body is followed by trailing
// bytes.
Desvio com_lixo_no_fim(std::string lixo) {
  return [=](Resposta& r) { r.corpo += lixo; };
}

// atender reads these two fields. apos 0 delays the status line itself; a positive apos streams
// that many body bytes and then stalls.
Desvio com_pausa(std::chrono::milliseconds duracao, std::size_t apos) {
  return [=](Resposta& r) {
    r.pausa = duracao;
    r.pausa_apos = apos;
  };
}

// anunciado keeps the full length while the body is cut. The wire then promises more than it
// sends, and the content provider gives up at the cut, so the connection drops. A 100-byte body
// with apos 40 announces 100 and sends 40. An apos at or past the size cuts nothing but still goes
// through the streaming path.
Desvio com_queda(std::size_t apos) {
  return [=](Resposta& r) {
    r.anunciado = r.corpo.size();
    if (apos < r.corpo.size()) r.corpo.resize(apos);
  };
}

// Order matters: the inner deviation builds its body first, so the announced length is that of the
// replaced body and not the routed one.
Desvio com_queda(Desvio desvio, std::size_t apos) {
  return [desvio = std::move(desvio), cortar = com_queda(apos)](Resposta& r) {
    desvio(r);
    cortar(r);
  };
}

// Replaces the answer with a short plain-text body and a Location header. Used with 3xx statuses.
Desvio com_redirecionamento(int status, std::string local) {
  return [=](Resposta& r) {
    r = Resposta{};
    r.status = status;
    r.tipo = "text/plain";
    r.corpo = "redirecionando";
    r.cabecalhos.emplace_back("Location", local);
  };
}

// Edits only the body text, leaving status, type and headers as routed.
Desvio com_corpo_alterado(std::function<void(std::string&)> mudar) {
  return [mudar = std::move(mudar)](Resposta& r) { mudar(r.corpo); };
}

// ---- Requests as they arrived -------------------------------------------------

namespace {

// ASCII case-insensitive equality, as header names compare. Strings of different lengths never
// match.
bool mesmo_nome(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Returns the first header with that name in arrival order. Later duplicates are reachable only by
// counting them.
std::optional<std::string> PedidoVisto::cabecalho(std::string_view nome) const {
  for (const auto& [n, v] : cabecalhos) {
    if (mesmo_nome(n, nome)) return v;
  }
  return std::nullopt;
}

// Counts every header with this name, so tests can detect duplicated headers.
std::size_t PedidoVisto::quantos(std::string_view nome) const {
  return static_cast<std::size_t>(
      std::count_if(cabecalhos.begin(), cabecalhos.end(),
                    [&](const auto& c) { return mesmo_nome(c.first, nome); }));
}

// ---- Sample data ----------------------------------------------------------------

const ContaDemo& conta_demo() {
  // Built once on first call. The fields follow ContaDemo's declared order.
  static const ContaDemo c{"Marina Albuquerque Tavares", "demo@tornavex.test", "tornavex-demo",
                           "+55 11 98765-4321", "123.456.789-09"};
  return c;
}

// ---- The server -------------------------------------------------------------------

namespace {

struct Conta {
  ContaDemo dados;
  // Values are the modalidade of the order that granted the licence. A later grant overwrites the
  // earlier one.
  std::map<std::string, std::string> licencas;  // product id -> "avulso" or "assinatura"
};

struct Pedido {
  std::string id;
  std::string email;
  std::string produto;
  std::string situacao;  // "novo", "aguardando", "liberado", "cancelado"
  std::string modalidade;
  std::optional<std::string> periodicidade;
  bool pre_venda = false;
  std::int64_t valor = 0;
  std::string criado;
  std::string token_checkout;
};

struct Assinatura {
  std::string id;
  std::string email;
  std::string produto;
  std::string periodicidade;  // "mensal" or "anual"
  std::int64_t valor = 0;
  std::string situacao;  // "ativa" or "cancelada"
  bool cancelamento_pendente = false;
  std::time_t valida_ate = 0;
};

struct Download {
  std::string email;
  std::string produto;
};

// vezes counts the uses left. Zero or negative is never decremented, so such a deviation stays at
// the head of its queue for good.
struct DesvioNaFila {
  Desvio desvio;
  int vezes = 1;
};

// Two hex digits per byte, so aleatorio_hex(32) yields 64 characters. Throws if OpenSSL cannot
// supply randomness.
std::string aleatorio_hex(std::size_t bytes) {
  std::vector<unsigned char> b(bytes);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("RAND_bytes");
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += kDigitos[c >> 4];
    s += kDigitos[c & 15];
  }
  return s;
}

// A checkout token: 32 characters of letters, digits, '-' and '_'.
std::string token_de_checkout_novo() {
  static constexpr char kAlfabeto[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<unsigned char> b(32);
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("RAND_bytes");
  std::string s;
  // c & 63 picks one of exactly 64 symbols. 256 is a multiple of 64, so each symbol is equally
  // likely.
  for (unsigned char c : b) s += kAlfabeto[c & 63];
  return s;
}

// The canonical text of a version-4 UUID.
std::string uuid_novo() {
  std::string h = aleatorio_hex(16);
  // Index 12 is the first digit of the third group, the version nibble.
  h[12] = '4';
  // Index 16 starts the fourth group. The variant digit becomes one of 8, 9, a, b, picked by the
  // random character's code modulo 4.
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Formats in UTC with a trailing Z. The 32-byte buffer fits the 20-character result.
std::string instante_rfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// The YYYY-MM-DD prefix of the RFC 3339 text.
std::string dia(std::time_t t) { return instante_rfc3339(t).substr(0, 10); }

constexpr std::time_t kDia = 24 * 60 * 60;

std::time_t periodo(const std::string& periodicidade) {
  // Only "anual" gives 365 days. Every other value, including unknown ones, counts as 30.
  return (periodicidade == "anual" ? 365 : 30) * kDia;
}

Resposta em_json(int status, const json& corpo) {
  Resposta r;
  r.status = status;
  r.corpo = corpo.dump();
  return r;
}

// Body shape is {"erro": text} plus "codigo" when given, the machine-readable key the handlers
// return alongside the message.
Resposta erro(int status, std::string texto, std::optional<std::string> codigo = std::nullopt) {
  json corpo{{"erro", std::move(texto)}};
  if (codigo) corpo["codigo"] = *codigo;
  return em_json(status, corpo);
}

Resposta sem_sessao() { return erro(401, "sessão expirada; entre na sua conta", "sessao"); }

// Splits after the first character, which is taken to be '/'. "/api/pedidos/x" gives
// ["api","pedidos","x"], "/api/" gives ["api",""], "/" gives [""], and an empty path gives no
// segments at all.
std::vector<std::string> segmentos(const std::string& caminho) {
  std::vector<std::string> s;
  std::size_t i = 1;
  while (i <= caminho.size()) {
    const std::size_t fim = std::min(caminho.find('/', i), caminho.size());
    s.push_back(caminho.substr(i, fim - i));
    i = fim + 1;
  }
  return s;
}

}  // namespace

struct LojaDemo::Estado {
  Opcoes opcoes;
  std::unique_ptr<httplib::SSLServer> servidor;
  std::thread escuta;
  int porta = 0;

  // Mutable so const members such as pedidos_vistos can lock it. It guards every field below,
  // including parando.
  mutable std::mutex m;
  std::condition_variable acordar;
  // Set only by the destructor. esperar wakes on it, so stalled answers end promptly.
  bool parando = false;

  std::map<std::string, Conta> contas;        // by e-mail
  std::map<std::string, std::string> tokens;  // bearer token -> e-mail
  std::vector<Pedido> pedidos;
  std::vector<Assinatura> assinaturas;
  std::map<std::string, Download> downloads;  // download id -> whose and what
  // Images set by definir_imagem. imagem() looks here first, so they shadow catalogue images with
  // the same id.
  std::map<std::string, ImagemDemo> imagens;  // besides the catalogue's
  // Keyed by path prefix, each key holding a FIFO of deviations. Emptied queues stay in the map
  // and are skipped.
  std::map<std::string, std::deque<DesvioNaFila>> desvios;
  std::vector<PedidoVisto> vistos;

  [[nodiscard]] std::string url() const {
    // Uses the bound port, so with port 0 in the options it is valid only after the constructor
    // bound one.
    return "https://" + opcoes.endereco + ":" + std::to_string(porta);
  }

  // ---- Records as the page reads them (callers hold `m`) --------------------

  static json usuario(const ContaDemo& c) {
    return {{"nome", c.nome}, {"email", c.email}, {"whatsapp", c.whatsapp}};
  }

  // The display name falls back to the product id when the catalogue lacks it. link_pagamento
  // appears only once a checkout token exists, and base_disponivel only for products with a
  // "relacao".
  json pedido_json(const Pedido& p) const {
    const json* prod = achar_produto(p.produto);
    json o{{"id", p.id},
           {"produto", p.produto},
           {"nome", prod ? (*prod)["nome"] : json(p.produto)},
           {"situacao", p.situacao},
           {"provedor", "mercadopago"},
           {"modalidade", p.modalidade},
           {"periodicidade", p.periodicidade ? json(*p.periodicidade) : json(nullptr)},
           {"valor_centavos", p.valor},
           {"criado", p.criado}};
    if (!p.token_checkout.empty()) o["link_pagamento"] = url() + "/checkout#" + p.token_checkout;
    if (prod) {
      for (const char* k : {"lancamento", "relacao"}) {
        if (prod->contains(k)) o[k] = (*prod)[k];
      }
      if (prod->contains("relacao")) o["base_disponivel"] = possui_base(p.email, *prod);
    }
    return o;
  }

  bool possui_base(const std::string& email, const json& produto) const {
    // Anything that is not an extension counts as having its base. An extension needs a licence
    // for relacao.produto_base on this account.
    if (!produto.contains("relacao") || produto["relacao"]["tipo"] != "extensao") return true;
    const auto c = contas.find(email);
    return c != contas.end() &&
           c->second.licencas.count(produto["relacao"]["produto_base"].get<std::string>());
  }

  // proximo_cobranca is null when cancelled or when a cancellation is pending. pode_reassinar
  // becomes true only once the subscription is cancelled and valida_ate has passed.
  json assinatura_json(const Assinatura& a) const {
    const json* prod = achar_produto(a.produto);
    const std::string nome = prod ? (*prod)["nome"].get<std::string>() : a.produto;
    const bool cancelada = a.situacao == "cancelada";
    const bool corre = a.valida_ate > std::time(nullptr);
    return {{"id", a.id},
            {"produto", a.produto},
            {"produto_nome", nome},
            {"nome", nome + " · " + a.periodicidade},
            {"periodicidade", a.periodicidade},
            {"valor_centavos", a.valor},
            {"proxima_cobranca",
             cancelada || a.cancelamento_pendente ? json(nullptr) : json(dia(a.valida_ate))},
            {"situacao", a.situacao},
            {"cancelada", cancelada},
            {"cancelamento_pendente", a.cancelamento_pendente},
            {"pode_cancelar", !cancelada && !a.cancelamento_pendente},
            {"pode_reassinar", cancelada && !corre},
            {"valida_ate", instante_rfc3339(a.valida_ate)}};
  }

  // Copies the catalogue's display fields. The "pacote" offer is the catalogue product's own
  // object with the signed manifest and signature added, and it appears only when a package exists
  // for the id.
  json licenca_json(const std::string& email, const std::string& id,
                    const std::string& modalidade) const {
    const json* p = achar_produto(id);
    json l{{"produto", id},
           {"nome", (*p)["nome"]},
           {"subtitulo", (*p)["subtitulo"]},
           {"categoria", (*p)["categoria"]},
           {"modalidade", modalidade},
           {"base_disponivel", possui_base(email, *p)}};
    for (const char* k : {"capa", "telas", "tags", "lancamento", "relacao"}) {
      if (p->contains(k)) l[k] = (*p)[k];
    }
    const auto pac = catalogo().pacotes.find(id);
    if (pac != catalogo().pacotes.end()) {
      json oferta = (*p)["pacote"];
      oferta["manifesto"] = pac->second.manifesto;
      oferta["assinatura"] = pac->second.assinatura;
      l["pacote"] = oferta;
    }
    return l;
  }

  // An empty email matches any owner; definir_situacao relies on this. Otherwise only the owner's
  // orders are found.
  Pedido* achar_pedido(const std::string& id, const std::string& email) {
    for (Pedido& p : pedidos) {
      if (p.id == id && (email.empty() || p.email == email)) return &p;
    }
    return nullptr;
  }

  // Marks an order paid and gives its product to the account (callers hold `m`).
  void liberar(Pedido& p) {
    p.situacao = "liberado";
    // contas[] creates the account entry if it is missing. The licence's value records how the
    // product was bought.
    contas[p.email].licencas[p.produto] = p.modalidade;
    if (p.modalidade == "assinatura") {
      Assinatura a;
      a.id = uuid_novo();
      a.email = p.email;
      a.produto = p.produto;
      // Falls back to "mensal" when the order carries no periodicity.
      a.periodicidade = p.periodicidade.value_or("mensal");
      a.valor = p.valor;
      a.situacao = "ativa";
      // The first period starts at payment time, not at order creation.
      a.valida_ate = std::time(nullptr) + periodo(a.periodicidade);
      assinaturas.push_back(a);
    }
  }

  // ---- The demo account's history --------------------------------------------

  void semear_conta_demo() {
    // Seeds six orders dated 20 days back (three paid one-off, one paid subscription, one
    // cancelled, one awaiting payment) and one expired yearly subscription.
    Conta c;
    c.dados = conta_demo();
    const std::string email = c.dados.email;
    contas[email] = c;
    const std::time_t agora = std::time(nullptr);
    const auto pedido = [&](const std::string& produto, const std::string& situacao,
                            const std::string& modalidade, std::optional<std::string> per) {
      Pedido p;
      p.id = uuid_novo();
      p.email = email;
      p.produto = produto;
      p.situacao = situacao;
      p.modalidade = modalidade;
      p.periodicidade = std::move(per);
      // The product id is looked up and dereferenced, so each id passed below must exist in the
      // catalogue.
      p.valor = preco(*achar_produto(produto), modalidade, p.periodicidade);
      p.criado = instante_rfc3339(agora - 20 * kDia);
      pedidos.push_back(p);
      // Passes the stored element, not the local p, so liberar's status change lands in pedidos.
      if (situacao == "liberado") liberar(pedidos.back());
    };
    pedido("tornavex-vitrine", "liberado", "avulso", std::nullopt);
    pedido("reverb-catedral", "liberado", "avulso", std::nullopt);
    pedido("cordas-de-camara", "liberado", "avulso", std::nullopt);
    pedido("eco-de-fita", "liberado", "assinatura", "mensal");
    pedido("vitrine-jazz", "cancelado", "avulso", std::nullopt);
    pedido("orgao-classico", "aguardando", "avulso", std::nullopt);
    // Gives the awaiting order a token, so its record carries a payment link and pagar_token can
    // settle it.
    pedidos.back().token_checkout = token_de_checkout_novo();
    // A yearly subscription whose renewal was cancelled and whose period is over.
    Assinatura velha;
    velha.id = uuid_novo();
    velha.email = email;
    velha.produto = "reverb-catedral";
    velha.periodicidade = "anual";
    velha.valor = 14900;
    velha.situacao = "cancelada";
    // Expired 40 days ago, so assinatura_json reports pode_reassinar as true for it.
    velha.valida_ate = agora - 40 * kDia;
    assinaturas.push_back(velha);
  }

  static std::int64_t preco(const json& p, const std::string& modalidade,
                            const std::optional<std::string>& per) {
    if (!p.contains("venda")) return 0;
    const json& v = p["venda"];
    const char* chave = modalidade == "assinatura"
                            ? (per == "anual" ? "anual_centavos" : "mensal_centavos")
                            : "avulso_centavos";
    return v.contains(chave) ? v[chave].get<std::int64_t>() : 0;
  }

  // ---- Routing ------------------------------------------------------------------

  std::optional<std::string> quem(const httplib::Request& req) const {
    const std::string a = req.get_header_value("Authorization");
    // The prefix match is case-sensitive. The token is everything after the 7 characters of
    // "Bearer ".
    if (a.rfind("Bearer ", 0) != 0) return std::nullopt;
    const auto t = tokens.find(a.substr(7));
    if (t == tokens.end()) return std::nullopt;
    return t->second;
  }

  static std::optional<json> corpo_json(const httplib::Request& req) {
    // Parses without exceptions. Malformed JSON or a non-object body gives nullopt, which callers
    // turn into 400.
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
  }

  static std::optional<std::string> texto(const json& j, const char* chave) {
    // Present but non-string values count as absent.
    if (!j.contains(chave) || !j[chave].is_string()) return std::nullopt;
    return j[chave].get<std::string>();
  }

  Resposta rotear(const httplib::Request& req) {
    // Dispatches on method and path segments. The checkout page routes sit outside /api, and every
    // unmatched method/path pair, including every PUT, DELETE and PATCH, ends in 404 with codigo
    // "rota".
    const std::vector<std::string> s = segmentos(req.path);
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    if (s.size() == 1 && s[0] == "checkout" && get) return pagina_de_checkout();
    if (s.size() == 2 && s[0] == "checkout" && s[1] == "pagar" && (get || post))
      return pagar_pela_pagina(req);
    if (s.empty() || s[0] != "api") return erro(404, "endereço desconhecido", "rota");
    const std::size_t n = s.size();
    // Checks bounds before comparing, so a short path simply fails the test.
    const auto e = [&](std::size_t i, const char* v) { return n > i && s[i] == v; };
    if (n == 2 && e(1, "configuracoes") && get) return configuracoes();
    if (n == 2 && e(1, "conta") && post) return criar_conta_api(req);
    if (n == 2 && e(1, "entrar") && post) return entrar(req);
    if (n == 2 && e(1, "eu") && get) return eu(req);
    if (n == 2 && e(1, "sair") && post) return sair(req);
    if (n == 2 && e(1, "produtos") && get) return produtos(req);
    if (n == 3 && e(1, "produtos") && get) return produto(req, s[2]);
    if (n == 3 && e(1, "imagens") && get) return imagem(s[2]);
    if (n == 2 && e(1, "biblioteca") && get) return biblioteca(req);
    if (n == 2 && e(1, "pedidos") && post) return pedir(req);
    if (n == 3 && e(1, "pedidos") && get) return ver_pedido(req, s[2]);
    if (n == 4 && e(1, "pedidos") && e(3, "checkout") && post) return checkout(req, s[2]);
    if (n == 2 && e(1, "assinaturas") && get) return listar_assinaturas(req);
    if (n == 4 && e(1, "assinaturas") && e(3, "cancelar") && post) return cancelar(req, s[2]);
    if (n == 2 && e(1, "instalar") && post) return instalar(req);
    if (n == 4 && e(1, "pacotes") && get) return parte(req, s[2], s[3]);
    return erro(404, "endereço desconhecido", "rota");
  }

  static Resposta configuracoes() {
    return em_json(200, {{"configuracoes",
                          {{"whatsapp", "5511940028922"},
                           {"termos", "https://tornavex.com.br/termos-de-uso"},
                           {"privacidade", "https://tornavex.com.br/privacidade"}}}});
  }

  Resposta sessao_nova(const std::string& email, int status) {
    // Each login mints a fresh 64-hex token. Older tokens for the account stay valid until sair
    // removes them.
    const std::string token = aleatorio_hex(32);
    tokens[token] = email;
    return em_json(status, {{"token", token}, {"usuario", usuario(contas[email].dados)}});
  }

  Resposta criar_conta_api(const httplib::Request& req) {
    const auto j = corpo_json(req);
    if (!j) return erro(400, "pedido inválido", "corpo");
    ContaDemo c;
    const std::pair<const char*, std::string*> campos[] = {{"nome", &c.nome},
                                                           {"email", &c.email},
                                                           {"whatsapp", &c.whatsapp},
                                                           {"cpf", &c.cpf},
                                                           {"senha", &c.senha}};
    // Checked in declaration order, so the 422 names the first missing or empty field.
    for (const auto& [chave, destino] : campos) {
      const auto v = texto(*j, chave);
      if (!v || v->empty()) return erro(422, std::string("preencha o campo ") + chave, chave);
      *destino = *v;
    }
    // The remaining checks run in order: the email must contain '@', the password needs at least 8
    // characters, and an existing email gives 409.
    if (c.email.find('@') == std::string::npos) return erro(422, "e-mail inválido", "email");
    if (c.senha.size() < 8) return erro(422, "a senha precisa de pelo menos 8 caracteres", "senha");
    if (contas.count(c.email))
      return erro(409, "já existe uma conta com este e-mail", "email_em_uso");
    contas[c.email].dados = c;
    return sessao_nova(c.email, 201);
  }

  Resposta entrar(const httplib::Request& req) {
    const auto j = corpo_json(req);
    if (!j) return erro(400, "pedido inválido", "corpo");
    const auto email = texto(*j, "email");
    const auto senha = texto(*j, "senha");
    const auto c = email ? contas.find(*email) : contas.end();
    // Unknown email, missing password and wrong password all produce the same 401.
    if (c == contas.end() || !senha || c->second.dados.senha != *senha)
      return erro(401, "e-mail ou senha incorretos", "credenciais");
    return sessao_nova(*email, 200);
  }

  Resposta eu(const httplib::Request& req) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    return em_json(200, {{"usuario", usuario(contas[*email].dados)}});
  }

  Resposta sair(const httplib::Request& req) {
    const std::string a = req.get_header_value("Authorization");
    // Removes only the presented token and answers 200 whether or not it existed.
    if (a.rfind("Bearer ", 0) == 0) tokens.erase(a.substr(7));
    return em_json(200, json::object());
  }

  static bool plataforma_certa(const httplib::Request& req) {
    // The platform comes from the query string. Only "macos-arm64" is accepted.
    return req.get_param_value("plataforma") == "macos-arm64";
  }

  static Resposta produtos(const httplib::Request& req) {
    if (!plataforma_certa(req)) return erro(422, "plataforma não suportada", "plataforma");
    return em_json(200, {{"produtos", catalogo().produtos}});
  }

  static Resposta produto(const httplib::Request& req, const std::string& id) {
    if (!plataforma_certa(req)) return erro(422, "plataforma não suportada", "plataforma");
    const json* p = achar_produto(id);
    if (!p) return erro(404, "produto não encontrado", "produto");
    return em_json(200, {{"produto", *p}});
  }

  Resposta imagem(const std::string& id) {
    const ImagemDemo* i = nullptr;
    // Images set at runtime are checked first and win over catalogue entries with the same id.
    if (const auto x = imagens.find(id); x != imagens.end()) i = &x->second;
    if (const auto x = catalogo().imagens.find(id); !i && x != catalogo().imagens.end())
      i = &x->second;
    if (!i) return erro(404, "imagem não encontrada", "imagem");
    Resposta r;
    r.tipo = i->tipo;
    r.corpo = i->bytes;
    return r;
  }

  Resposta biblioteca(const httplib::Request& req) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    if (!plataforma_certa(req)) return erro(422, "plataforma não suportada", "plataforma");
    json licencas = json::array();
    // Walks the catalogue rather than the licence map, so licences come out in showcase order and
    // licences for ids not in the catalogue are left out.
    for (const json& p : catalogo().produtos) {
      const std::string id = p["id"].get<std::string>();
      const auto& l = contas[*email].licencas;
      if (const auto x = l.find(id); x != l.end())
        licencas.push_back(licenca_json(*email, id, x->second));
    }
    json abertos = json::array();
    for (const Pedido& p : pedidos) {
      // Lists only open orders, those in "novo" or "aguardando".
      if (p.email == *email && (p.situacao == "novo" || p.situacao == "aguardando"))
        abertos.push_back(pedido_json(p));
    }
    return em_json(200, {{"licencas", licencas}, {"pedidos", abertos}});
  }

  Resposta pedir(const httplib::Request& req) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    const auto j = corpo_json(req);
    if (!j) return erro(400, "pedido inválido", "corpo");
    const auto id = texto(*j, "produto");
    const json* p = id ? achar_produto(*id) : nullptr;
    if (!p) return erro(404, "produto não encontrado", "produto");
    // Missing modalidade means a one-off purchase. periodicidade is read raw and checked only for
    // subscriptions.
    const std::string modalidade = texto(*j, "modalidade").value_or("avulso");
    const std::optional<std::string> per = texto(*j, "periodicidade");
    const json venda = p->value("venda", json::object());
    if (modalidade == "assinatura") {
      if (!venda.value("assinatura_disponivel", false))
        return erro(422, "este produto não tem assinatura", "modalidade");
      if (per != "mensal" && per != "anual")
        return erro(422, "escolha a assinatura mensal ou anual", "periodicidade");
    } else if (modalidade != "avulso" || venda.value("modalidade", "") == "recorrente") {
      return erro(422, "este produto não é vendido assim", "modalidade");
    }
    // The remaining checks run in order: already owned, pre-sale not accepted, missing base
    // product, each with its own 409 code.
    if (contas[*email].licencas.count(*id))
      return erro(409, "este produto já está na sua biblioteca", "ja_possui");
    const bool pre_venda =
        p->contains("lancamento") && (*p)["lancamento"].value("pre_venda", false);
    if (pre_venda && !j->value("aceita_pre_venda", false))
      return erro(409, "confirme a pré-venda para continuar", "pre_venda");
    if (!possui_base(*email, *p)) return erro(409, "compre antes o produto base", "base");
    // Asking again for a product that already has an open order returns that order with 200
    // instead of creating a second one.
    for (Pedido& o : pedidos) {
      if (o.email == *email && o.produto == *id &&
          (o.situacao == "novo" || o.situacao == "aguardando"))
        return em_json(200, {{"pedido", pedido_json(o)}});
    }
    Pedido o;
    o.id = uuid_novo();
    o.email = *email;
    o.produto = *id;
    o.modalidade = modalidade;
    o.periodicidade = modalidade == "assinatura" ? per : std::nullopt;
    o.pre_venda = pre_venda;
    o.valor = preco(*p, modalidade, o.periodicidade);
    o.criado = instante_rfc3339(std::time(nullptr));
    // A body with "checkout": true starts the order as "aguardando" rather than "novo".
    o.situacao = j->value("checkout", false) ? "aguardando" : "novo";
    pedidos.push_back(o);
    return em_json(201, {{"pedido", pedido_json(o)}});
  }

  Resposta ver_pedido(const httplib::Request& req, const std::string& id) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    const Pedido* p = achar_pedido(id, *email);
    if (!p) return erro(404, "pedido não encontrado", "pedido");
    return em_json(200, {{"pedido", pedido_json(*p)}});
  }

  Resposta checkout(const httplib::Request& req, const std::string& id) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    Pedido* p = achar_pedido(id, *email);
    if (!p) return erro(404, "pedido não encontrado", "pedido");
    if (p->situacao == "liberado") return erro(409, "este pedido já foi pago", "pago");
    if (p->situacao == "cancelado") return erro(409, "este pedido foi cancelado", "cancelado");
    // The token is made once and reused, so repeated checkout calls return the same URL. The call
    // also moves a "novo" order to "aguardando".
    if (p->token_checkout.empty()) p->token_checkout = token_de_checkout_novo();
    p->situacao = "aguardando";
    return em_json(200, {{"url", url() + "/checkout#" + p->token_checkout}});
  }

  Resposta listar_assinaturas(const httplib::Request& req) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    json lista = json::array();
    for (Assinatura& a : assinaturas) {
      if (a.email != *email) continue;
      // The provider confirms a cancellation by the time the list is asked again.
      if (a.cancelamento_pendente) {
        a.cancelamento_pendente = false;
        a.situacao = "cancelada";
      }
      lista.push_back(assinatura_json(a));
    }
    return em_json(200, {{"assinaturas", lista}});
  }

  Resposta cancelar(const httplib::Request& req, const std::string& id) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    for (Assinatura& a : assinaturas) {
      if (a.id != id || a.email != *email) continue;
      // Cancelling twice gives 409 whether the first cancellation is still pending or already
      // confirmed.
      if (a.situacao == "cancelada" || a.cancelamento_pendente)
        return erro(409, "a renovação desta assinatura já foi cancelada", "cancelada");
      a.cancelamento_pendente = true;
      return em_json(200, {{"assinatura", assinatura_json(a)}});
    }
    return erro(404, "assinatura não encontrada", "assinatura");
  }

  Resposta instalar(const httplib::Request& req) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    const auto j = corpo_json(req);
    if (!j) return erro(400, "pedido inválido", "corpo");
    // A missing platform compares unequal to the string, so it is rejected like a wrong one.
    if (texto(*j, "plataforma") != "macos-arm64")
      return erro(422, "plataforma não suportada", "plataforma");
    const auto id = texto(*j, "produto");
    const json* p = id ? achar_produto(*id) : nullptr;
    if (!p) return erro(404, "produto não encontrado", "produto");
    if (!contas[*email].licencas.count(*id))
      return erro(403, "este produto não está na sua biblioteca", "sem_licenca");
    const auto pac = catalogo().pacotes.find(*id);
    if (pac == catalogo().pacotes.end())
      return erro(404, "este produto ainda não tem versão para instalar", "sem_pacote");
    // Each call registers a new 32-hex download id tied to the account and product. Ids never
    // expire.
    const std::string download = aleatorio_hex(16);
    downloads[download] = Download{*email, *id};
    return em_json(200, {{"download", download},
                         {"versao", pac->second.versao},
                         {"manifesto", pac->second.manifesto},
                         {"assinatura", pac->second.assinatura}});
  }

  Resposta parte(const httplib::Request& req, const std::string& download,
                 const std::string& arquivo) {
    const auto email = quem(req);
    if (!email) return sem_sessao();
    const auto d = downloads.find(download);
    // A download id belonging to another account gets the same 404 as an unknown one.
    if (d == downloads.end() || d->second.email != *email)
      return erro(404, "download não encontrado", "download");
    // at() holds because instalar registers a download only for products that have a package.
    const PacoteDemo& pac = catalogo().pacotes.at(d->second.produto);
    const auto x = pac.partes.find(arquivo);
    if (x == pac.partes.end()) return erro(404, "parte não encontrada", "parte");
    Resposta r;
    r.tipo = "application/octet-stream";
    r.corpo = x->second;
    return r;
  }

  // ---- The checkout page --------------------------------------------------------
  //
  // The token travels in the fragment, which a browser never sends: the page's
  // script copies it into the form. A client without script pays with
  // "GET /checkout/pagar?token=<token>" or a form POST of "token=<token>".

  static Resposta pagina_de_checkout() {
    Resposta r;
    r.tipo = "text/html; charset=utf-8";
    r.corpo = R"HTML(<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><title>Checkout · loja de demonstração</title>
<style>body{font-family:sans-serif;background:#08090b;color:#eee;max-width:36em;margin:4em auto;padding:0 1em}
button{font-size:1.1em;padding:.6em 1.4em}input{width:100%;font-family:monospace}</style></head>
<body><h1>Checkout da loja de demonstração</h1>
<p>Nenhum pagamento de verdade acontece aqui: confirmar marca o pedido como pago, e o produto
aparece na biblioteca do Hub na próxima atualização.</p>
<form method="post" action="/checkout/pagar">
<p><label>Código do checkout<br><input name="token" id="token" autocomplete="off"></label></p>
<p><button type="submit">Pagar</button></p></form>
<script>document.getElementById("token").value = decodeURIComponent(location.hash.slice(1));</script>
</body></html>
)HTML";
    return r;
  }

  Resposta pagar_pela_pagina(const httplib::Request& req) {
    // has_param covers the query string and, for a URL-encoded form POST, its fields, which is how
    // both payment paths reach here.
    const std::string token = req.has_param("token") ? req.get_param_value("token") : "";
    Resposta r;
    r.tipo = "text/html; charset=utf-8";
    if (!pagar_token(token)) {
      r.status = 404;
      r.corpo =
          "<!doctype html><meta charset=\"utf-8\"><title>Checkout</title>"
          "<p>Este checkout não existe, ou o pedido já não espera pagamento.</p>\n";
      return r;
    }
    r.corpo =
        "<!doctype html><meta charset=\"utf-8\"><title>Pagamento confirmado</title>"
        "<h1>Pagamento confirmado</h1><p>Pode voltar ao Hub: o produto aparece na sua "
        "biblioteca.</p>\n";
    return r;
  }

  bool pagar_token(const std::string& token) {
    // Orders without a checkout token store an empty one, so without this guard an empty token
    // would match and pay them.
    if (token.empty()) return false;
    for (Pedido& p : pedidos) {
      // Pays the first open order carrying this token. Paid or cancelled orders are not found, so
      // paying twice fails.
      if (p.token_checkout == token && (p.situacao == "novo" || p.situacao == "aguardando")) {
        liberar(p);
        return true;
      }
    }
    return false;
  }

  // ---- Deviations and the wire ---------------------------------------------------

  std::optional<Desvio> proximo_desvio(const std::string& caminho) {
    // Picks the longest prefix with a non-empty queue. With "/api" and "/api/pedidos" both queued,
    // "/api/pedidos/7" gets the latter, while "/api/eu" gets the former.
    auto escolhido = desvios.end();
    for (auto i = desvios.begin(); i != desvios.end(); ++i) {
      if (!i->second.empty() && caminho.rfind(i->first, 0) == 0 &&
          (escolhido == desvios.end() || i->first.size() > escolhido->first.size()))
        escolhido = i;
    }
    if (escolhido == desvios.end()) return std::nullopt;
    DesvioNaFila& d = escolhido->second.front();
    Desvio desvio = d.desvio;
    // Copies the deviation before any pop, because popping destroys the queue entry that d refers
    // to.
    if (d.vezes > 0 && --d.vezes == 0) escolhido->second.pop_front();
    return desvio;
  }

  // Waits `duracao`, or less when the server stops. False when stopping.
  bool esperar(std::chrono::milliseconds duracao) {
    std::unique_lock t(m);
    // The predicate form returns parando's value when it wakes or times out, so the negation is
    // false exactly when stopping.
    return !acordar.wait_for(t, duracao, [&] { return parando; });
  }

  // Recording, routing and the deviation run under the lock. The wait and the write happen after
  // it is released, so one stalled answer does not hold up other requests.
  void atender(const httplib::Request& req, httplib::Response& res) {
    Resposta r;
    {
      std::lock_guard t(m);
      PedidoVisto v;
      v.metodo = req.method;
      v.alvo = req.target;
      v.caminho = req.path;
      for (const auto& [n, valor] : req.headers) {
        // cpp-httplib adds these of its own; they never came on the wire.
        if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT")
          continue;
        v.cabecalhos.emplace_back(n, valor);
      }
      v.corpo = req.body;
      vistos.push_back(std::move(v));
      r = rotear(req);
      // Runs after routing, so the deviation sees and can rewrite the real answer.
      if (auto d = proximo_desvio(req.path)) (*d)(r);
    }
    // A pause at offset 0 delays even the status line. If the server stops meanwhile, the answer
    // is a bare 503.
    if (r.pausa.count() > 0 && r.pausa_apos == 0 && !esperar(r.pausa)) {
      res.status = 503;
      return;
    }
    res.status = r.status;
    for (const auto& [n, valor] : r.cabecalhos) res.set_header(n, valor);
    // Streams only when the body is cut or paused mid-body. Other answers go out whole with a
    // normal Content-Length.
    const bool no_fio = r.anunciado || (r.pausa.count() > 0 && r.pausa_apos > 0);
    if (!no_fio) {
      // Without a type the body is set directly, so no Content-Type header is added.
      if (r.tipo.empty()) {
        res.body = r.corpo;
      } else {
        res.set_content(r.corpo, r.tipo);
      }
      return;
    }
    const std::size_t anunciado = r.anunciado.value_or(r.corpo.size());
    auto corpo = std::make_shared<std::string>(std::move(r.corpo));
    const auto pausa = r.pausa;
    // Without a pause the threshold lies past the body's end. The pause test never matches and the
    // first write carries the whole body.
    const std::size_t pausa_apos = r.pausa.count() > 0 ? r.pausa_apos : corpo->size() + 1;
    res.set_content_provider(
        anunciado, r.tipo.empty() ? "application/octet-stream" : r.tipo,
        [this, corpo, pausa, pausa_apos](std::size_t inicio, std::size_t, httplib::DataSink& sink) {
          // Returning false makes cpp-httplib abandon the connection. With com_queda this happens
          // at the cut, short of the announced length.
          if (inicio >= corpo->size()) return false;  // announced more than there is: drop
          if (inicio == pausa_apos && !esperar(pausa)) return false;
          // With a 100-byte body and pausa_apos 40, the call at offset 0 writes bytes 0..40. The
          // call at offset 40 waits, then writes 40..100.
          const std::size_t fim =
              inicio < pausa_apos ? std::min(pausa_apos, corpo->size()) : corpo->size();
          return sink.write(corpo->data() + inicio, fim - inicio);
        });
  }
};

LojaDemo::LojaDemo(Opcoes opcoes) : e_(std::make_unique<Estado>()) {
  // Default certificate and key come from the tls directory under TORNAVEX_APOIO_DIR. Paths given
  // in the options win.
  const std::filesystem::path tls = std::filesystem::path(TORNAVEX_APOIO_DIR) / "tls";
  if (opcoes.certificado.empty()) opcoes.certificado = tls / "loja.pem";
  if (opcoes.chave.empty()) opcoes.chave = tls / "loja.key";
  e_->opcoes = opcoes;
  // Forces the catalogue's one-time construction here, so no request pays for it.
  catalogo();  // built before the first request, not during it
  if (opcoes.conta_demo) e_->semear_conta_demo();
  e_->servidor =
      std::make_unique<httplib::SSLServer>(opcoes.certificado.c_str(), opcoes.chave.c_str());
  if (!e_->servidor->is_valid())
    throw std::runtime_error("loja de demonstração: certificado ou chave ilegível: " +
                             opcoes.certificado.string());
  // Stalled answers hold a thread each; leave room for the others.
  e_->servidor->new_task_queue = [] { return new httplib::ThreadPool(32); };
  Estado* e = e_.get();
  const auto h = [e](const httplib::Request& req, httplib::Response& res) { e->atender(req, res); };
  // Every method goes to atender, so requests that route to 404 are still recorded in vistos.
  e_->servidor->Get(".*", h).Post(".*", h).Put(".*", h).Delete(".*", h).Patch(".*", h);
  if (opcoes.porta == 0) {
    // Port 0 asks the system for a free port. A failed bind leaves porta at 0 and the check below
    // throws.
    e_->porta = e_->servidor->bind_to_any_port(opcoes.endereco);
  } else if (e_->servidor->bind_to_port(opcoes.endereco, opcoes.porta)) {
    e_->porta = opcoes.porta;
  }
  if (e_->porta <= 0)
    throw std::runtime_error("loja de demonstração: não deu para escutar em " + opcoes.endereco +
                             ":" + std::to_string(opcoes.porta));
  // The accept loop runs on its own thread. Handlers run on the pool's threads and reach the state
  // through e.
  e_->escuta = std::thread([e] { e->servidor->listen_after_bind(); });
  // stop() does nothing to a server whose accept loop has not started yet, and
  // that loop would then never end: wait for it.
  while (!e_->servidor->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LojaDemo::~LojaDemo() {
  {
    std::lock_guard t(e_->m);
    // Set under the lock before notifying, so a waiter cannot check parando and miss the wake-up.
    e_->parando = true;
  }
  // Wakes stalled answers before stop() and join, so pool threads blocked in esperar can finish.
  e_->acordar.notify_all();
  e_->servidor->stop();
  if (e_->escuta.joinable()) e_->escuta.join();
}

std::string LojaDemo::url() const { return e_->url(); }

int LojaDemo::porta() const { return e_->porta; }

void LojaDemo::desviar(std::string prefixo, Desvio desvio, int vezes) {
  std::lock_guard t(e_->m);
  // Appends to the queue for this prefix. Several deviations on one prefix are applied one per
  // request, in order.
  e_->desvios[std::move(prefixo)].push_back(DesvioNaFila{std::move(desvio), vezes});
}

void LojaDemo::limpar_desvios() {
  std::lock_guard t(e_->m);
  e_->desvios.clear();
}

std::vector<PedidoVisto> LojaDemo::pedidos_vistos() const {
  std::lock_guard t(e_->m);
  // Returns a copy, so the caller can read it while the server keeps recording.
  return e_->vistos;
}

void LojaDemo::esquecer_pedidos_vistos() {
  std::lock_guard t(e_->m);
  e_->vistos.clear();
}

std::string LojaDemo::token_de(std::string_view email) {
  std::lock_guard t(e_->m);
  const std::string e(email);
  // Returns an empty string for an unknown account instead of minting a token.
  if (!e_->contas.count(e)) return "";
  const std::string token = aleatorio_hex(32);
  e_->tokens[token] = e;
  return token;
}

bool LojaDemo::criar_conta(const ContaDemo& conta) {
  std::lock_guard t(e_->m);
  // Skips the API's field checks and only refuses a duplicate email.
  if (e_->contas.count(conta.email)) return false;
  e_->contas[conta.email].dados = conta;
  return true;
}

bool LojaDemo::definir_situacao(std::string_view pedido, std::string_view situacao) {
  std::lock_guard t(e_->m);
  Pedido* p = e_->achar_pedido(std::string(pedido), "");
  if (!p) return false;
  // "liberado" goes through liberar once, so an already paid order does not create a second
  // subscription. Other values are stored as given, without checks and without revoking licences.
  if (situacao == "liberado") {
    if (p->situacao != "liberado") e_->liberar(*p);
  } else {
    p->situacao = situacao;
  }
  return true;
}

bool LojaDemo::pagar(std::string_view token_de_checkout) {
  std::lock_guard t(e_->m);
  return e_->pagar_token(std::string(token_de_checkout));
}

std::optional<std::string> LojaDemo::token_de_checkout(std::string_view pedido) const {
  std::lock_guard t(e_->m);
  for (const Pedido& p : e_->pedidos) {
    // nullopt until the order has a checkout token, from a checkout call or the demo seed.
    if (p.id == pedido && !p.token_checkout.empty()) return p.token_checkout;
  }
  return std::nullopt;
}

bool LojaDemo::renovar_assinatura(std::string_view assinatura) {
  std::lock_guard t(e_->m);
  for (Assinatura& a : e_->assinaturas) {
    if (a.id != assinatura) continue;
    const std::time_t agora = std::time(nullptr);
    // Extends from whichever is later, the current end or now. A monthly one that expired 10 days
    // ago runs to now+30d, while one with 5 days left gains 30 days on top of those 5.
    a.valida_ate = std::max(a.valida_ate, agora) + periodo(a.periodicidade);
    a.situacao = "ativa";
    a.cancelamento_pendente = false;
    return true;
  }
  return false;
}

void LojaDemo::definir_imagem(std::string id, std::string bytes) {
  std::lock_guard t(e_->m);
  // Stored as octet-stream whatever the bytes are. It shadows any catalogue image with the same
  // id.
  e_->imagens[std::move(id)] = ImagemDemo{"application/octet-stream", std::move(bytes)};
}

}  // namespace loja_demo
