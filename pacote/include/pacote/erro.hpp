// The failure of every operation of the package library.
//
// `tipo` says what kind of failure it is (the installer child turns it into its
// exit code); `mensagem` is exactly the text the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "plataforma/arquivos.hpp"
#include "tornavex/resultado.hpp"

namespace pacote {

// The kinds of failure; the numbers are those the installer child's exit codes
// are chosen by.
enum class TipoDeErro : std::uint8_t {
  inaceitavel = 0,  // the package is not acceptable as signed content
  recusa = 1,       // refused by a rule or by the state of the install folders
  externo = 2,      // never produced by this library
  sistema = 3,      // an operating-system call failed; `mensagem` is the system's text
};

struct ErroDoPacote {
  TipoDeErro tipo = TipoDeErro::inaceitavel;
  std::string mensagem;

  friend bool operator==(const ErroDoPacote&, const ErroDoPacote&) = default;
};

template <class T>
using Resultado = tornavex::Resultado<T, ErroDoPacote>;

[[nodiscard]] inline tornavex::Falha<ErroDoPacote> erro(TipoDeErro tipo, std::string mensagem) {
  return tornavex::Falha<ErroDoPacote>{ErroDoPacote{tipo, std::move(mensagem)}};
}

// A failed system call as the package library reports it: its text, nothing added.
[[nodiscard]] inline tornavex::Falha<ErroDoPacote> do_sistema(
    const plataforma::ErroDoSistema& falha) {
  return erro(TipoDeErro::sistema, falha.texto);
}

// The same, for a call that gave only its error number.
[[nodiscard]] inline tornavex::Falha<ErroDoPacote> do_sistema(int numero) {
  return erro(TipoDeErro::sistema, plataforma::texto_do_erro(numero));
}

}  // namespace pacote
