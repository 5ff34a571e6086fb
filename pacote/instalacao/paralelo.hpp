// A list worked through side by side, with the outcome of working through it in
// turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pacote/erro.hpp"

namespace pacote::instalacao {

// The failure of the smallest index that failed.
struct PrimeiraFalha {
  std::size_t indice;
  ErroDoPacote erro;
};

// Runs `fazer(estado, i)` for every index i listed in `ordem` that is below
// `limite`, one thread per state of `estados` (the calling thread takes the
// first), handing the indices out in the order `ordem` lists them. Gives the
// failure of the smallest index that failed, and every listed index below it was
// done: the outcome of a pass in increasing order that stops at its first
// failure. No index past a failure already found is started; nothing runs any
// more when it returns. `estados` must not be empty.
template <typename Estado, typename Fazer>
[[nodiscard]] std::optional<PrimeiraFalha> em_paralelo_ate(std::span<Estado> estados,
                                                           std::span<const std::size_t> ordem,
                                                           std::size_t limite, Fazer&& fazer) {
  const std::size_t n = ordem.size();
  std::atomic<std::size_t> proximo{0};
  std::atomic<std::size_t> primeira{limite};
  std::mutex m;
  std::optional<PrimeiraFalha> falha;

  const auto trabalhar = [&](Estado& estado) {
    for (std::size_t j = proximo.fetch_add(1); j < n; j = proximo.fetch_add(1)) {
      const std::size_t i = ordem[j];
      if (i >= primeira.load()) continue;
      Resultado<void> r = fazer(estado, i);
      if (r) continue;
      const std::lock_guard<std::mutex> l(m);
      if (i < primeira.load()) {
        falha = PrimeiraFalha{i, std::move(r).erro()};
        primeira.store(i);
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 1; t < estados.size() && t < n; ++t) {
      try {
        threads.emplace_back(trabalhar, std::ref(estados[t]));
      } catch (const std::system_error&) {
        break;  // fewer threads: the others take more
      }
    }
    trabalhar(estados[0]);
  }  // every thread is done here
  return falha;
}

// Every index below `n`, in increasing order; the failure of the first that
// failed, as above.
template <typename Estado, typename Fazer>
[[nodiscard]] Resultado<void> em_paralelo(std::span<Estado> estados, std::size_t n, Fazer&& fazer) {
  std::vector<std::size_t> ordem(n);
  std::iota(ordem.begin(), ordem.end(), std::size_t{0});
  auto falha =
      em_paralelo_ate(estados, std::span<const std::size_t>(ordem), n, std::forward<Fazer>(fazer));
  if (falha) return tornavex::falha(std::move(falha->erro));
  return {};
}

}  // namespace pacote::instalacao
