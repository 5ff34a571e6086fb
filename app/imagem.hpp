// The `imagem` URL scheme: product images by id, served to the page.
#pragma once

#include "casca/casca.hpp"

namespace app {

// Runs on the blocking pool. Until the image cache and fetch exist, every
// request is an empty 404.
[[nodiscard]] casca::RespostaDeEsquema responder_imagem(casca::Aplicacao& aplicacao,
                                                        const casca::PedidoDeEsquema& pedido);

}  // namespace app
