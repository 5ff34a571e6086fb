#include "loja/sessao.hpp"

namespace app {

std::optional<EntradaDoChaveiro> entrada_do_chaveiro(const Estado& estado) {
  const plataforma::Chaveiro& c = estado.chaveiro;
  if (!c.ler || !c.gravar || !c.apagar) return std::nullopt;
  return EntradaDoChaveiro{&c, {"Tornavex Hub", "sessao"}};
}

tornavex::Resultado<std::string, std::string> token_da_sessao(Estado& estado) {
  auto token = estado.sessao.com([&](std::optional<std::string>& cache) {
    if (cache) return cache;
    auto entrada = entrada_do_chaveiro(estado);
    if (!entrada) return std::optional<std::string>();
    // An absent, locked or refusing store is the same as no item.
    auto lido = entrada->chaveiro->ler(entrada->item);
    if (lido && *lido) cache = std::move(**lido);
    return cache;
  });
  if (!token) return tornavex::falha(std::string(kEntreNaSuaConta));
  return std::move(*token);
}

void guardar_sessao(Estado& estado, std::optional<std::string> token) {
  if (auto entrada = entrada_do_chaveiro(estado)) {
    // A failed write leaves the token working from the cache for this run; a
    // failed delete leaves the old item for the next run's first read.
    if (token) {
      (void)entrada->chaveiro->gravar(entrada->item, *token);
    } else {
      (void)entrada->chaveiro->apagar(entrada->item);
    }
  }
  estado.sessao.com([&](std::optional<std::string>& cache) { cache = std::move(token); });
}

}  // namespace app
