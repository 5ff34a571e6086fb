// A package offer whose signature has been verified, kept in the run's state by
// product id. Only `verificar_pacote` (instalar/ofertas.hpp) makes one.
#pragma once

#include <string>

#include "pacote/manifesto.hpp"

namespace app {

struct PacoteVerificado {
  std::string versao;
  std::string manifesto;  // the manifest text exactly as signed
  std::string assinatura;
  pacote::Manifesto manifesto_lido;  // held to the package rules for this product and version
};

}  // namespace app
