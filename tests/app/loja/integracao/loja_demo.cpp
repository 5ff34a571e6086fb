// The demo store itself, as the tests and the demo rely on it: its checkout page
// pays an order for a client without script (GET and form POST) so that the next
// library shows the product; every package offer it makes passes the
// application's own verification and its parts match their manifest; and its
// stall knob delays without breaking the answer and ends when the store stops.
// The executable prints its address and the demo account and takes its
// deviations from flags.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "agente.hpp"
#include "instalar/ofertas.hpp"
#include "loja_demo/loja_demo.hpp"
#include "pacote/assinatura.hpp"

extern char** environ;

namespace {

using nlohmann::json;

app::AgenteHttp agente_de_teste() {
  std::ifstream f(std::string(TORNAVEX_APOIO_DIR) + "/tls/ca.pem", std::ios::binary);
  auto agente = app::criar_agente(
      std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
  if (!agente) throw std::runtime_error(agente.erro());
  return std::move(agente).valor();
}

struct Recebido {
  long status = 0;  // 0: no answer
  std::string corpo;
};

// One request through the run's agent, as a script or a browser would send it.
Recebido buscar(const app::AgenteHttp& agente, const std::string& url,
                const char* corpo_de_formulario = nullptr, const std::string& token = "") {
  auto h = app::novo_pedido(agente);
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  if (corpo_de_formulario) curl_easy_setopt(h.get(), CURLOPT_COPYPOSTFIELDS, corpo_de_formulario);
  curl_slist* cabecalhos = nullptr;
  if (!token.empty())
    cabecalhos = curl_slist_append(cabecalhos, ("authorization: Bearer " + token).c_str());
  Recebido r;
  auto s = app::executar(h, cabecalhos, [&](std::string_view p) {
    r.corpo.append(p);
    return true;
  });
  curl_slist_free_all(cabecalhos);
  if (s) r.status = s.valor();
  return r;
}

json licenca(const json& biblioteca, const std::string& produto) {
  for (const json& l : biblioteca["licencas"]) {
    if (l["produto"] == produto) return l;
  }
  return nullptr;
}

// The demo store, the agent that trusts its certificate, and the demo account
// signed in.
struct Demo {
  loja_demo::LojaDemo loja;
  app::AgenteHttp agente = agente_de_teste();
  std::string token = loja.token_de(loja_demo::conta_demo().email);

  json api(const std::string& caminho, const char* corpo = nullptr) {
    const Recebido r = buscar(agente, loja.url() + caminho, corpo, token);
    EXPECT_TRUE(r.status >= 200 && r.status < 300) << caminho << ": " << r.status << " " << r.corpo;
    return json::parse(r.corpo, nullptr, false);
  }
  json biblioteca() { return api("/api/biblioteca?plataforma=macos-arm64"); }
  // The checkout address of an order, split into the page and the token.
  std::pair<std::string, std::string> checkout(const std::string& pedido) {
    const std::string url = api("/api/pedidos/" + pedido + "/checkout", "{}")["url"];
    return {url.substr(0, url.find('#')), url.substr(url.find('#') + 1)};
  }
};

TEST(LojaDemo, CheckoutPagoSemJavaScriptLiberaOProduto) {
  Demo d;
  // The demo account's order waiting for payment: paid by a form POST.
  const json aberto = d.biblioteca()["pedidos"].at(0);
  ASSERT_EQ(aberto["situacao"], "aguardando");
  const auto [pagina, token] = d.checkout(aberto["id"]);
  EXPECT_EQ(pagina, d.loja.url() + "/checkout") << "the checkout rule's own origin and path";
  EXPECT_GE(token.size(), 20u);
  const Recebido html = buscar(d.agente, pagina);
  EXPECT_EQ(html.status, 200);
  EXPECT_NE(html.corpo.find("action=\"/checkout/pagar\""), std::string::npos);
  EXPECT_EQ(buscar(d.agente, d.loja.url() + "/checkout/pagar", ("token=" + token).c_str()).status,
            200);
  const json bib = d.biblioteca();
  EXPECT_FALSE(licenca(bib, aberto["produto"]).is_null()) << "the product is in the library";
  EXPECT_TRUE(bib["pedidos"].empty()) << "no order left open";
  EXPECT_EQ(d.api("/api/pedidos/" + aberto["id"].get<std::string>())["pedido"]["situacao"],
            "liberado");
  EXPECT_EQ(buscar(d.agente, d.loja.url() + "/checkout/pagar?token=" + token).status, 404)
      << "a paid order is not paid twice";

  // A new order paid by a plain GET.
  const json novo =
      d.api("/api/pedidos", R"({"aceita_pre_venda":false,"checkout":true,"modalidade":"avulso",)"
                            R"("periodicidade":null,"produto":"afinador-estudio"})");
  const auto segundo = d.checkout(novo["pedido"]["id"]);
  EXPECT_EQ(buscar(d.agente, d.loja.url() + "/checkout/pagar?token=" + segundo.second).status, 200);
  EXPECT_FALSE(licenca(d.biblioteca(), "afinador-estudio").is_null());
}

TEST(LojaDemo, OfertasVerificamEPartesConferem) {
  Demo d;
  int com_pacote = 0;
  const json bib = d.biblioteca();
  for (const json& l : bib["licencas"]) {
    if (!l.contains("pacote")) continue;
    ++com_pacote;
    const std::string produto = l["produto"];
    const auto verificado = app::verificar_pacote(
        produto, {l["pacote"]["versao"], l["pacote"]["manifesto"], l["pacote"]["assinatura"]});
    ASSERT_TRUE(verificado) << produto << ": the application accepts the offer";
    const json pedido{{"plataforma", "macos-arm64"}, {"produto", produto}};
    const json oferta = d.api("/api/instalar", pedido.dump().c_str());
    EXPECT_EQ(oferta["manifesto"], l["pacote"]["manifesto"]);
    std::uint64_t total = 0;
    for (const auto& comp : verificado->manifesto_lido.componentes) {
      const Recebido parte =
          buscar(d.agente,
                 d.loja.url() + "/api/pacotes/" + oferta["download"].get<std::string>() + "/" +
                     comp.parte.arquivo,
                 nullptr, d.token);
      EXPECT_EQ(parte.status, 200);
      EXPECT_EQ(parte.corpo.size(), comp.parte.tamanho) << comp.parte.arquivo;
      EXPECT_EQ(pacote::sha256_hex(parte.corpo), comp.parte.sha256) << comp.parte.arquivo;
      total += parte.corpo.size();
    }
    EXPECT_EQ(l["pacote"]["tamanho"], total) << produto << ": the size the page shows";
    if (produto == "tornavex-vitrine") {
      EXPECT_GT(total, 4u << 20) << "enough to show progress";
    }
  }
  EXPECT_GE(com_pacote, 3);
}

TEST(LojaDemo, PausaAtrasaSemEstragarEParaComALoja) {
  Demo d;
  d.loja.desviar("/api/configuracoes", loja_demo::com_pausa(std::chrono::milliseconds(400), 5));
  const auto antes = std::chrono::steady_clock::now();
  EXPECT_TRUE(d.api("/api/configuracoes").contains("configuracoes"));
  EXPECT_GE(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(400));

  // A stall far past the agent's read time-out ends as soon as the store stops.
  auto loja = std::make_unique<loja_demo::LojaDemo>();
  loja->desviar("/api/produtos", loja_demo::com_pausa(std::chrono::minutes(5)));
  const std::string url = loja->url() + "/api/produtos?plataforma=macos-arm64";
  auto pedido = std::async(std::launch::async, [&] { return buscar(d.agente, url); });
  EXPECT_EQ(pedido.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const auto parada = std::chrono::steady_clock::now();
  loja.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - parada, std::chrono::seconds(10));
  EXPECT_NE(pedido.get().status, 200);
}

TEST(LojaDemo, ExecutavelImprimeAContaEObedeceAosDesvios) {
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawn_file_actions_adddup2(&acoes, tubo[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&acoes, tubo[0]);
  std::vector<std::string> args = {LOJA_DEMO_EXECUTAVEL, "--porta", "0", "--desvio",
                                   "/api/configuracoes=erro:503:em manutenção:manutencao"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&acoes);
  close(tubo[1]);
  std::string saida;
  char buffer[256];
  ssize_t n = 0;
  while (saida.find("Senha:") == std::string::npos || saida.back() != '\n') {
    if ((n = read(tubo[0], buffer, sizeof buffer)) <= 0) break;
    saida.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_NE(saida.find("E-mail: " + loja_demo::conta_demo().email + "\n"), std::string::npos)
      << saida;
  EXPECT_NE(saida.find("Senha: " + loja_demo::conta_demo().senha + "\n"), std::string::npos);
  const std::string prefixo = "Loja de demonstração em ";
  const std::size_t p = saida.find(prefixo);
  ASSERT_NE(p, std::string::npos) << saida;
  const std::string url =
      saida.substr(p + prefixo.size(), saida.find('\n', p) - p - prefixo.size());

  const app::AgenteHttp agente = agente_de_teste();
  const Recebido recusado = buscar(agente, url + "/api/configuracoes");
  EXPECT_EQ(recusado.status, 503);
  EXPECT_EQ(json::parse(recusado.corpo),
            json({{"codigo", "manutencao"}, {"erro", "em manutenção"}}));
  EXPECT_EQ(buscar(agente, url + "/api/produtos?plataforma=macos-arm64").status, 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "stops cleanly on SIGTERM";
  close(tubo[0]);
}

}  // namespace
