// The failure of every operation of the package library.
//
// `tipo` says what kind of failure it is (the installer child turns it into its
// exit code); `mensagem` is exactly the text the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "tornavex/resultado.hpp"

namespace pacote {

struct ErroDoPacote {
  // 0: the package is not acceptable as signed content.
  // 1: refused by a rule or by the state of the install folders.
  // 2: never produced by this library.
  // 3: an operating-system call failed; `mensagem` is the system's error text.
  std::uint8_t tipo = 0;
  std::string mensagem;

  friend bool operator==(const ErroDoPacote&, const ErroDoPacote&) = default;
};

template <class T>
using Resultado = tornavex::Resultado<T, ErroDoPacote>;

[[nodiscard]] inline tornavex::Falha<ErroDoPacote> erro(std::uint8_t tipo, std::string mensagem) {
  return tornavex::Falha<ErroDoPacote>{ErroDoPacote{tipo, std::move(mensagem)}};
}

}  // namespace pacote
