// The session token between the cache in `Estado` and a double of the
// credential store that can hold an item, refuse to be read, and fail writes
// and deletes; each run of the application is a fresh `Estado` on one store.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../duble_do_chaveiro.hpp"
#include "estado.hpp"
#include "loja/sessao.hpp"

namespace {

using teste::Armazem;
using teste::duble;

// One run of the application on the store `a` (none: no credential store).
std::unique_ptr<app::Estado> execucao(std::shared_ptr<Armazem> a) {
  // The agent must build from an empty argument, since every test here depends on a working
  // Estado.
  auto agente = app::criar_agente("");
  EXPECT_TRUE(agente.ok());
  auto e = std::make_unique<app::Estado>("https://127.0.0.1:9", std::move(agente).valor());
  // Without a store, the Estado keeps its own chaveiro, which the no-store test expects to give no
  // entry.
  if (a) e->chaveiro = duble(a);
  return e;
}

// A missing token must come with the sign-in message; the helper turns it into nullopt so tests
// compare a single optional.
std::optional<std::string> token(app::Estado& e) {
  auto t = app::token_da_sessao(e);
  if (!t) {
    EXPECT_EQ(t.erro(), "entre na sua conta");
    return std::nullopt;
  }
  return t.valor();
}

// leituras staying at 1 after two uses shows the second is served from the cache. The service and
// account names are checked as the store received them.
TEST(Sessao, ItemLidoUmaVezPorExecucaoENomeDoItem) {
  auto a = std::make_shared<Armazem>();
  a->segredo = "tok-1";
  auto e = execucao(a);
  EXPECT_EQ(token(*e), "tok-1");
  EXPECT_EQ(token(*e), "tok-1");
  EXPECT_EQ(a->leituras, 1) << "the second use comes from the cache";
  EXPECT_EQ(a->servico, "Tornavex Hub");
  EXPECT_EQ(a->conta, "sessao");
}

// Eight threads race on the first use. Eight correct tokens from a single read of the store show
// the first load is done once and shared by all.
TEST(Sessao, PrimeirosUsosSimultaneosLeemOArmazemUmaVez) {
  auto a = std::make_shared<Armazem>();
  a->segredo = "tok-1";
  auto e = execucao(a);
  std::vector<std::thread> ts;
  std::atomic<int> certos{0};
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      auto t = app::token_da_sessao(*e);
      if (t && *t == "tok-1") ++certos;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(certos, 8);
  EXPECT_EQ(a->leituras, 1);
}

// Two absence cases run: an empty store, and a store that refuses reads while holding a secret.
// Neither result is cached, so two uses make two reads, and once the store answers again the third
// use gets its token.
TEST(Sessao, SemItemOuLeituraRecusadaNaoSeLembraDaAusencia) {
  for (bool recusa : {false, true}) {
    auto a = std::make_shared<Armazem>();
    a->recusa_leitura = recusa;
    if (recusa) a->segredo = "tok-trancado";
    auto e = execucao(a);
    EXPECT_EQ(token(*e), std::nullopt) << recusa;
    EXPECT_EQ(token(*e), std::nullopt) << recusa;
    EXPECT_EQ(a->leituras, 2) << "every use without a token asks the store again";
    a->recusa_leitura = false;
    a->segredo = "tok-2";
    EXPECT_EQ(token(*e), "tok-2") << "a store that answers again is read";
  }
}

// A failed write still puts the new token in this run's cache, with no read needed (leituras stays
// 0). The store keeps the old item, so a fresh Estado on the same store finds "antigo".
TEST(Sessao, GravacaoQueFalhaValeSoNestaExecucao) {
  auto a = std::make_shared<Armazem>();
  a->segredo = "antigo";
  a->falha_gravacao = true;
  auto e = execucao(a);
  app::guardar_sessao(*e, "novo");
  EXPECT_EQ(token(*e), "novo");
  EXPECT_EQ(a->leituras, 0);
  auto depois = execucao(a);
  EXPECT_EQ(token(*depois), "antigo") << "after a restart the previous item is found";
}

// Clearing with a failing delete empties the cache but leaves the stored item, so the next use
// reads it back. Only a delete that succeeds leaves no token at all.
TEST(Sessao, RemocaoQueFalhaEsvaziaOCacheEDeixaOItem) {
  auto a = std::make_shared<Armazem>();
  auto e = execucao(a);
  app::guardar_sessao(*e, "tok-3");
  EXPECT_EQ(a->segredo, "tok-3");
  a->falha_remocao = true;
  app::guardar_sessao(*e, std::nullopt);
  EXPECT_EQ(token(*e), "tok-3") << "the cache is empty, so the old item is read and used again";
  a->falha_remocao = false;
  app::guardar_sessao(*e, std::nullopt);
  EXPECT_FALSE(a->segredo.has_value());
  EXPECT_EQ(token(*e), std::nullopt);
}

// With no store, guardar_sessao sets and clears the token in the cache alone.
TEST(Sessao, SemArmazemOTokenViveSoNoCache) {
  auto e = execucao(nullptr);
  EXPECT_FALSE(app::entrada_do_chaveiro(*e).has_value());
  EXPECT_EQ(token(*e), std::nullopt);
  app::guardar_sessao(*e, "tok-4");
  EXPECT_EQ(token(*e), "tok-4");
  app::guardar_sessao(*e, std::nullopt);
  EXPECT_EQ(token(*e), std::nullopt);
}

}  // namespace
