// Work handed out to several threads must end as a pass in increasing order that
// stops at its first failure would: the failure of the smallest failing index,
// every index below it done once, none at or past the limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "instalacao/paralelo.hpp"

namespace {

using pacote::instalacao::em_paralelo;
using pacote::instalacao::em_paralelo_ate;

struct Caso {
  const char* nome;
  std::size_t n;
  bool invertida;  // indices handed out from the last to the first
  std::set<std::size_t> falham;
  std::size_t limite;  // n when there is none
  std::size_t threads;
};

TEST(EmParalelo, ComoUmaPassagemEmOrdem) {
  const Caso casos[] = {
      {"sem falha", 500, false, {}, 500, 8},
      {"sem falha, uma thread", 50, false, {}, 50, 1},
      {"uma falha", 500, false, {137}, 500, 8},
      {"a menor falha vence", 500, false, {400, 3, 250}, 500, 8},
      {"ordem invertida: a menor chega por último", 500, true, {499, 10}, 500, 8},
      {"falha no primeiro", 64, true, {0}, 64, 4},
      {"limite antes das falhas", 300, true, {200}, 120, 8},
      {"mais threads que índices", 3, false, {2}, 3, 16},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::vector<std::size_t> ordem(c.n);
    std::iota(ordem.begin(), ordem.end(), std::size_t{0});
    if (c.invertida) std::reverse(ordem.begin(), ordem.end());
    std::vector<std::atomic<int>> feitos(c.n);
    std::vector<int> estados(c.threads);
    const auto falha = em_paralelo_ate(
        std::span(estados), std::span<const std::size_t>(ordem), c.limite,
        [&](int&, std::size_t i) -> pacote::Resultado<void> {
          ++feitos[i];
          if (c.falham.contains(i)) {
            return pacote::erro(pacote::TipoDeErro::recusa, "falhou " + std::to_string(i));
          }
          return {};
        });

    std::size_t esperada = c.limite;
    for (const auto i : c.falham) esperada = std::min(esperada, i);
    if (esperada == c.limite) {
      EXPECT_FALSE(falha);
    } else {
      ASSERT_TRUE(falha);
      EXPECT_EQ(falha->indice, esperada);
      EXPECT_EQ(falha->erro.mensagem, "falhou " + std::to_string(esperada));
    }
    for (std::size_t i = 0; i < c.n; ++i) {
      if (i < esperada) {
        EXPECT_EQ(feitos[i].load(), 1) << i;
      }
      EXPECT_LE(feitos[i].load(), 1) << i;
      if (i >= c.limite) {
        EXPECT_EQ(feitos[i].load(), 0) << i;
      }
    }
  }
}

TEST(EmParalelo, ResultadoDaPrimeiraFalha) {
  std::vector<int> estados(4);
  const auto r = em_paralelo(std::span(estados), 100, [](int&, std::size_t i) {
    if (i == 70 || i == 40) {
      return pacote::Resultado<void>(pacote::erro(pacote::TipoDeErro::sistema, std::to_string(i)));
    }
    return pacote::Resultado<void>{};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.erro().mensagem, "40");
  EXPECT_EQ(r.erro().tipo, pacote::TipoDeErro::sistema);
}

}  // namespace
