// Typed JSON writer: the text of a described record, from the same `Descricao`
// that "pacote/leitor.hpp" reads it by, so that what is written reads back.
//
// A record becomes an object with every member, in declared order. An empty
// std::optional member is written as null, unless its description is
// `opcional_omitido`: then it is left out. Lists become arrays (`[]` when
// empty); texts, booleans and numbers are written as themselves.
//
//   auto texto = pacote::leitor::escrever(parte);     // compact, one line
//   auto bonito = pacote::leitor::escrever(parte, 2);  // two spaces a level
//
// Thread safety: `escrever` keeps no state between calls.
#pragma once

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "pacote/leitor.hpp"
#include "tornavex/resultado.hpp"

namespace pacote::leitor {

namespace detalhe {

template <class T>
nlohmann::ordered_json para_json(const T& valor) {
  using Json = nlohmann::ordered_json;
  if constexpr (EOpcional<T>::value) {
    return valor ? para_json(*valor) : Json(nullptr);
  } else if constexpr (ELista<T>::value) {
    Json lista = Json::array();
    for (const auto& elemento : valor) lista.push_back(para_json(elemento));
    return lista;
  } else if constexpr (Registro<T>) {
    Json objeto = Json::object();
    const auto membro = [&](const auto& m) {
      const auto& v = valor.*(m.ponteiro);
      if constexpr (EOpcional<std::remove_cvref_t<decltype(v)>>::value) {
        if (!v && m.omitido_se_vazio) return;
      }
      objeto[std::string(m.nome)] = para_json(v);
    };
    std::apply([&](const auto&... m) { (membro(m), ...); }, Descricao<T>::membros);
    return objeto;
  } else {
    static_assert(std::is_same_v<T, std::string> || std::is_arithmetic_v<T>,
                  "type not writable: add it here");
    return Json(valor);
  }
}

}  // namespace detalhe

// The JSON text of `valor`, indented by `recuo` spaces a level (-1: compact, on
// one line), with no line end after it. Fails when a text is not valid UTF-8,
// with the JSON library's message.
template <class T>
[[nodiscard]] tornavex::Resultado<std::string, std::string> escrever(const T& valor,
                                                                     int recuo = -1) {
  using Json = nlohmann::ordered_json;
  try {
    return detalhe::para_json(valor).dump(recuo, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return tornavex::falha(std::string(e.what()));
  }
}

}  // namespace pacote::leitor
