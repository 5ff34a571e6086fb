// Typed JSON reader: reads one JSON text straight into plain records, in one pass
// over the JSON library's event (SAX) interface, without building a JSON tree.
//
// Each record or enum is described once, declaratively, by a specialisation of
// `Descricao` at namespace scope in the source file that reads it (before the first
// `ler` that needs it). Members are listed in declared order; that order is the order of the array
// form and of the missing-member check. "pacote/escritor.hpp" writes a record
// from the same description.
//
//   struct Parte {
//     std::string arquivo;
//     std::uint64_t tamanho = 0;
//     std::optional<std::string> nota;  // optional<T>: the only kind that takes null
//     std::string rotulo = "nenhum";     // default of an absent `opcional` member
//   };
//   template <>
//   struct pacote::leitor::Descricao<Parte> {
//     static constexpr std::string_view nome = "Parte";  // "struct Parte" in texts
//     static constexpr auto membros = std::tuple{
//         obrigatorio("arquivo", &Parte::arquivo),
//         obrigatorio("tamanho", &Parte::tamanho),
//         opcional("nota", &Parte::nota),
//         opcional("rotulo", &Parte::rotulo)};
//     // static constexpr bool aceita_lista = false;  // refuse the array form
//   };
//
//   enum class Cor { Azul, Verde };
//   template <>
//   struct pacote::leitor::Descricao<Cor> {
//     static constexpr std::string_view nome = "Cor";
//     static constexpr auto variantes =
//         std::array{variante("azul", Cor::Azul), variante("verde", Cor::Verde)};
//   };
//
//   auto lido = pacote::leitor::ler<Parte>(texto);  // tornavex::Resultado<Parte, std::string>
//   if (!lido) return falhar_com(lido.erro());
//   // texto {"arquivo":"a.zip"} gives "missing field `tamanho` at line 1 column 19"
//   auto lista = pacote::leitor::ler<std::vector<Parte>>(texto);  // any readable type at the top
//
// What the reader accepts:
// - A record as an object (members in any order; other members ignored whatever
//   their value; a member given twice fails "duplicate field `x`"; the first
//   absent `obrigatorio` member in declared order fails "missing field `x`"; an
//   absent `opcional` member keeps the value the record was built with), or as an
//   array of its members in declared order that may stop early only before
//   members that are all `opcional` ("invalid length N, expected struct R with M
//   elements", N the position of the first required member left out; more than M
//   elements: "too many elements, expected struct R with M elements").
// - An enum as its wire name, or as an object with that single member and the value
//   null; another name fails "unknown variant `x`, expected one of `a`, `b`, `c`".
// - null only for std::optional<T> (null gives the empty optional).
// - Integers only where they fit the member's width; negative values only for signed
//   members; no fractions for integers.
// - Member types: std::string, std::filesystem::path, bool, integer types, double,
//   std::optional<T>, std::vector<T>, std::map<std::string, T> (a repeated key keeps
//   the last value), nlohmann::json (any value kept untyped), described records and
//   enums, nested to any combination.
// - Nesting at most 128 arrays and objects deep (ignored members count too); after
//   the value only JSON white space; no byte-order mark.
// Every failure text ends with " at line L column C": L counts from 1, C is the
// number of bytes read on that line when the fault was seen (the column of the last
// byte of the offending token; 0 right after a line end). Syntax faults keep the JSON
// library's own words, without the raw bytes it quotes.
//
// Thread safety: `ler` keeps no state between calls.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tornavex/resultado.hpp"

namespace pacote::leitor {

// Specialise for each record (`nome`, `membros`) and each enum (`nome`, `variantes`).
template <class T>
struct Descricao;

template <class R, class M>
struct Membro {
  using Registro = R;
  using Tipo = M;
  std::string_view nome;
  M R::*ponteiro;
  bool exigido;
  bool omitido_se_vazio;  // for the writer ("pacote/escritor.hpp") only
};

// A member whose absence is a failure.
template <class R, class M>
constexpr Membro<R, M> obrigatorio(std::string_view nome, M R::*ponteiro) {
  return {nome, ponteiro, true, false};
}

// A member that may be absent; it then keeps the value it had in the new record.
template <class R, class M>
constexpr Membro<R, M> opcional(std::string_view nome, M R::*ponteiro) {
  return {nome, ponteiro, false, false};
}

// Read as `opcional`; a std::optional member that the writer leaves out when
// empty instead of writing null.
template <class R, class M>
constexpr Membro<R, M> opcional_omitido(std::string_view nome, M R::*ponteiro) {
  return {nome, ponteiro, false, true};
}

template <class E>
struct Variante {
  std::string_view nome;
  E valor;
};

template <class E>
constexpr Variante<E> variante(std::string_view nome, E valor) {
  return {nome, valor};
}

template <class T>
concept Registro = requires {
  Descricao<T>::membros;
};

template <class T>
concept Enumeracao = std::is_enum_v<T> && requires {
  Descricao<T>::variantes;
};

}  // namespace pacote::leitor

// The machinery that the templates below build on.
#include "pacote/detalhe/leitor.hpp"  // IWYU pragma: export

namespace pacote::leitor {

// Reads `texto` (one JSON value, bytes as given) into a new T. The failure is the
// reader's text, ending in " at line L column C".
template <class T>
[[nodiscard]] tornavex::Resultado<T, std::string> ler(std::string_view texto) {
  T valor{};
  detalhe::AlvoDe<T> raiz(valor);
  std::string erro;
  if (!detalhe::executar(texto, raiz, erro)) return tornavex::falha(std::move(erro));
  return valor;
}

// Reads an already parsed value, through its compact text (so line and column
// refer to that text).
template <class T, std::same_as<nlohmann::json> J>
[[nodiscard]] tornavex::Resultado<T, std::string> ler(const J& valor) {
  const std::string texto = valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return ler<T>(std::string_view(texto));
}

}  // namespace pacote::leitor
