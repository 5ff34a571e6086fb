// The demo store itself, as the tests and the demo rely on it: its checkout page
// pays an order for a client without script (GET and form POST) so that the next
// library shows the product; every package offer it makes passes the
// application's own verification and its parts match their manifest; and its
// stall knob delays without breaking the answer and ends when the store stops.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../cliente.hpp"
#include "instalar/ofertas.hpp"
#include "pacote/assinatura.hpp"

namespace {

using nlohmann::json;
using teste::Cliente;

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

TEST(LojaDemo, CheckoutPagoSemJavaScriptLiberaOProduto) {
  Cliente c;
  c.sessao_anterior();
  // The demo account's order waiting for payment: paid by a form POST.
  const json aberto = c.chamar("biblioteca").valor()["pedidos"].at(0);
  ASSERT_EQ(aberto["situacao"], "aguardando");
  ASSERT_TRUE(c.chamar("pagar_pedido", {{"pedido", aberto["id"]}}).sucesso);
  const std::string url = c.abertos().at(0);
  const std::string base = url.substr(0, url.find('#'));
  const std::string token = url.substr(url.find('#') + 1);
  EXPECT_EQ(base, c.loja.url() + "/checkout");
  const Recebido pagina = buscar(c.estado().agente, base);
  EXPECT_EQ(pagina.status, 200);
  EXPECT_NE(pagina.corpo.find("action=\"/checkout/pagar\""), std::string::npos);
  EXPECT_EQ(buscar(c.estado().agente, c.loja.url() + "/checkout/pagar", ("token=" + token).c_str())
                .status,
            200);
  json bib = c.chamar("biblioteca").valor();
  EXPECT_FALSE(licenca(bib, aberto["produto"]).is_null()) << "the product is in the library";
  EXPECT_TRUE(bib["pedidos"].empty()) << "no order left open";
  EXPECT_EQ(c.chamar("ver_pedido", {{"pedido", aberto["id"]}}).valor()["situacao"], "liberado");
  EXPECT_EQ(buscar(c.estado().agente, c.loja.url() + "/checkout/pagar?token=" + token).status, 404)
      << "a paid order is not paid twice";

  // A new order paid by a plain GET.
  const json novo = c.chamar("pedir", {{"produto", "afinador-estudio"}}).valor();
  ASSERT_TRUE(c.chamar("pagar_pedido", {{"pedido", novo["id"]}}).sucesso);
  const std::string segundo = c.abertos().at(1);
  EXPECT_EQ(buscar(c.estado().agente,
                   c.loja.url() + "/checkout/pagar?token=" + segundo.substr(segundo.find('#') + 1))
                .status,
            200);
  EXPECT_FALSE(licenca(c.chamar("biblioteca").valor(), "afinador-estudio").is_null());
}

TEST(LojaDemo, OfertasVerificamEPartesConferem) {
  Cliente c;
  const std::string token = c.sessao_anterior();
  const json bib = c.chamar("biblioteca").valor();
  int com_pacote = 0;
  for (const json& l : bib["licencas"]) {
    if (!l.contains("pacote")) continue;
    ++com_pacote;
    const std::string produto = l["produto"];
    const auto verificado = app::verificar_pacote(
        produto, {l["pacote"]["versao"], l["pacote"]["manifesto"], l["pacote"]["assinatura"]});
    ASSERT_TRUE(verificado) << produto << ": the application accepts the offer";
    const json pedido{{"plataforma", "macos-arm64"}, {"produto", produto}};
    const Recebido r =
        buscar(c.estado().agente, c.loja.url() + "/api/instalar", pedido.dump().c_str(), token);
    ASSERT_EQ(r.status, 200) << produto;
    const json oferta = json::parse(r.corpo);
    EXPECT_EQ(oferta["manifesto"], l["pacote"]["manifesto"]);
    std::uint64_t total = 0;
    for (const auto& comp : verificado->manifesto_lido.componentes) {
      const Recebido parte =
          buscar(c.estado().agente,
                 c.loja.url() + "/api/pacotes/" + oferta["download"].get<std::string>() + "/" +
                     comp.parte.arquivo,
                 nullptr, token);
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
  Cliente c;
  c.loja.desviar("/api/configuracoes", loja_demo::com_pausa(std::chrono::milliseconds(400), 5));
  const auto antes = std::chrono::steady_clock::now();
  const auto d = c.chamar("configuracoes");
  EXPECT_TRUE(d.sucesso) << d.texto;
  EXPECT_GE(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(400));

  // A stall far past the agent's read time-out ends as soon as the store stops.
  auto loja = std::make_unique<loja_demo::LojaDemo>();
  loja->desviar("/api/produtos", loja_demo::com_pausa(std::chrono::minutes(5)));
  const std::string url = loja->url() + "/api/produtos?plataforma=macos-arm64";
  auto pedido = std::async(std::launch::async, [&] { return buscar(c.estado().agente, url); });
  EXPECT_EQ(pedido.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const auto parada = std::chrono::steady_clock::now();
  loja.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - parada, std::chrono::seconds(10));
  EXPECT_NE(pedido.get().status, 200);
}

}  // namespace
