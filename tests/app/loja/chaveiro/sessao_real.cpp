// The session in a real Secret Service, started for this test by
// com_servico_de_segredos.sh (a private bus, an unlocked keyring, a fresh
// home): the three operations on the item, the session across runs of the
// application (separate processes, and commands against the demo store), and a
// locked keyring read as no item without asking anyone to unlock it.
//
// Outside that script every test is skipped, so the user's own keyring is never
// touched.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "../cliente.hpp"
#include "loja/sessao.hpp"
#include "plataforma/chaveiro.hpp"

namespace {

using nlohmann::json;

const plataforma::ItemDoChaveiro kItem{"Tornavex Hub", "sessao"};
const std::string kTokenEntreExecucoes = "token-da-primeira-execucao_0123456789";

class ComServico : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TORNAVEX_CHAVEIRO_DE_TESTE") == nullptr) {
      GTEST_SKIP() << "run through com_servico_de_segredos.sh";
    }
  }
  plataforma::Chaveiro sistema = plataforma::chaveiro_do_sistema();

  // A run of the application on the system's store.
  std::unique_ptr<app::Estado> execucao() {
    auto agente = app::criar_agente("");
    EXPECT_TRUE(agente.ok());
    auto e = std::make_unique<app::Estado>("https://127.0.0.1:9", std::move(agente).valor());
    e->chaveiro = sistema;
    return e;
  }
};

using Chaveiro = ComServico;
using Execucoes = ComServico;
using Trancado = ComServico;

TEST_F(Chaveiro, LerGravarSubstituirApagar) {
  auto lido = sistema.ler(kItem);
  ASSERT_TRUE(lido.ok()) << lido.erro();
  EXPECT_FALSE(lido->has_value());
  ASSERT_TRUE(sistema.gravar(kItem, "primeiro").ok());
  auto g = sistema.gravar(kItem, "segundo");
  ASSERT_TRUE(g.ok()) << g.erro();
  lido = sistema.ler(kItem);
  ASSERT_TRUE(lido.ok());
  EXPECT_EQ(*lido, std::optional<std::string>("segundo"));
  // Other items are not this one.
  EXPECT_FALSE(sistema.ler({"Tornavex Hub", "outra"})->has_value());
  EXPECT_TRUE(sistema.apagar(kItem).ok());
  lido = sistema.ler(kItem);
  ASSERT_TRUE(lido.ok());
  EXPECT_FALSE(lido->has_value()) << "one delete removes the one item";
  EXPECT_FALSE(sistema.apagar(kItem).ok()) << "a missing item cannot be deleted";
}

TEST_F(Chaveiro, ComandosEmDuasExecucoes) {
  teste::Cliente primeira;
  primeira.estado().chaveiro = sistema;
  EXPECT_EQ(primeira.chamar("sessao").texto, "null");
  const auto& demo = loja_demo::conta_demo();
  auto d = primeira.chamar("entrar", {{"email", demo.email}, {"senha", demo.senha}});
  ASSERT_TRUE(d.sucesso) << d.texto;

  teste::Cliente segunda(primeira.loja.url());
  segunda.estado().chaveiro = sistema;
  d = segunda.chamar("sessao");
  ASSERT_TRUE(d.sucesso) << d.texto;
  ASSERT_TRUE(d.valor().is_object()) << d.texto;
  EXPECT_EQ(d.valor()["email"], demo.email) << "the session survived the restart";
  EXPECT_EQ(segunda.chamar("sair").texto, "null");

  teste::Cliente terceira(primeira.loja.url());
  terceira.estado().chaveiro = sistema;
  EXPECT_EQ(terceira.chamar("sessao").texto, "null");
  EXPECT_FALSE(sistema.ler(kItem)->has_value());
}

// These two run in two processes, one after the other.
TEST_F(Execucoes, Primeira) {
  auto e = execucao();
  app::guardar_sessao(*e, kTokenEntreExecucoes);
}

TEST_F(Execucoes, Segunda) {
  auto e = execucao();
  auto t = app::token_da_sessao(*e);
  ASSERT_TRUE(t.ok()) << t.erro();
  EXPECT_EQ(*t, kTokenEntreExecucoes);
  app::guardar_sessao(*e, std::nullopt);
  EXPECT_FALSE(app::token_da_sessao(*execucao()).ok());
}

// Last of its process: nothing can unlock the keyring again without a prompt.
TEST_F(Trancado, ComoSemItemENadaGravado) {
  ASSERT_TRUE(sistema.gravar(kItem, "antes-de-trancar").ok());
  GError* erro = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &erro);
  ASSERT_NE(s, nullptr);
  SecretCollection* c = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, nullptr, &erro);
  ASSERT_NE(c, nullptr);
  GList* lista = g_list_append(nullptr, c);
  ASSERT_GE(secret_service_lock_sync(s, lista, nullptr, nullptr, &erro), 1);
  g_list_free(lista);
  g_object_unref(c);
  g_object_unref(s);

  auto e = execucao();
  auto t = app::token_da_sessao(*e);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.erro(), "entre na sua conta");
  EXPECT_FALSE(sistema.gravar(kItem, "depois").ok());
  EXPECT_FALSE(sistema.apagar(kItem).ok());
  app::guardar_sessao(*e, "so-nesta-execucao");
  EXPECT_EQ(*app::token_da_sessao(*e), "so-nesta-execucao") << "the cache works all the same";
}

}  // namespace
