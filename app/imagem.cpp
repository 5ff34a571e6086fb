/*
 * Answers every image request with status 404 and two empty strings.
 */
#include "imagem.hpp"

namespace app {

casca::RespostaDeEsquema responder_imagem(casca::Aplicacao&, const casca::PedidoDeEsquema&) {
  return casca::RespostaDeEsquema{404, "", ""};
}

}  // namespace app
