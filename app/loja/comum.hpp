// What the store's commands share: a body that reaches `Estado`, a member of an
// answer, and the page's message of a failed request.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "comandos.hpp"
#include "estado.hpp"
#include "loja/requisicao.hpp"

namespace app {

// The platform string of every store and install request.
inline constexpr std::string_view kPlataforma = "macos-arm64";

// A command body that works on the run's `Estado`.
[[nodiscard]] inline Corpo corpo_da_loja(std::function<Falivel(Estado&)> corpo) {
  return Corpo{[corpo = std::move(corpo)](casca::Aplicacao& aplicacao) {
                 return corpo(*obter_estado(aplicacao));
               },
               {}};
}

// A copy of the answer's member `nome`; null when it is absent or the answer is
// not an object.
[[nodiscard]] inline nlohmann::json membro(const nlohmann::json& resposta, std::string_view nome) {
  if (!resposta.is_object()) return nullptr;
  auto it = resposta.find(nome);
  return it == resposta.end() ? nlohmann::json(nullptr) : *it;
}

// The answer as the page gets it, or the request's message alone.
[[nodiscard]] inline Falivel para_a_pagina(tornavex::Resultado<nlohmann::json, ErroDaApi> r) {
  if (!r) return tornavex::falha(std::move(r).erro().mensagem);
  return std::move(r).valor();
}

}  // namespace app
