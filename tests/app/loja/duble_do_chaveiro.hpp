// A double of the credential store: one item, and switches that make it refuse
// to be read and fail writes and deletes. Counts its reads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plataforma/chaveiro.hpp"

namespace teste {

struct Armazem {
  std::mutex trava;
  std::optional<std::string> segredo;
  std::string servico, conta;  // the name of the last item read
  bool recusa_leitura = false;
  bool falha_gravacao = false;
  bool falha_remocao = false;
  std::atomic<int> leituras{0};

  std::optional<std::string> item() {
    std::lock_guard t(trava);
    return segredo;
  }
  void por(std::optional<std::string> s) {
    std::lock_guard t(trava);
    segredo = std::move(s);
  }
};

inline plataforma::Chaveiro duble(std::shared_ptr<Armazem> a) {
  plataforma::Chaveiro c;
  c.ler = [a](const plataforma::ItemDoChaveiro& item)
      -> tornavex::Resultado<std::optional<std::string>, std::string> {
    ++a->leituras;
    std::lock_guard t(a->trava);
    a->servico = item.servico;
    a->conta = item.conta;
    if (a->recusa_leitura) return tornavex::falha(std::string("locked"));
    return a->segredo;
  };
  c.gravar = [a](const plataforma::ItemDoChaveiro&,
                 std::string_view s) -> tornavex::Resultado<void, std::string> {
    std::lock_guard t(a->trava);
    if (a->falha_gravacao) return tornavex::falha(std::string("refused"));
    a->segredo = std::string(s);
    return {};
  };
  c.apagar = [a](const plataforma::ItemDoChaveiro&) -> tornavex::Resultado<void, std::string> {
    std::lock_guard t(a->trava);
    if (a->falha_remocao || !a->segredo) return tornavex::falha(std::string("refused"));
    a->segredo.reset();
    return {};
  };
  return c;
}

}  // namespace teste
