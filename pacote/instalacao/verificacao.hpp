// The proof of a component's part and archive against the signed manifest,
// before anything is created under the install folders.
#pragma once

#include <string>

#include "instalacao/arquivo_zip.hpp"
#include "instalacao/passagem.hpp"
#include "pacote/manifesto.hpp"

namespace pacote::instalacao {

// Opens the component's part in `pasta_das_partes`, checks its size and digest,
// opens its archive and checks every entry (name, kind, mode, size, content)
// and that every file of the component has one. Gives the part and its archive,
// kept open for staging. `buffers` serve the part's digest.
[[nodiscard]] Resultado<ParteAberta> verificar_componente(const Componente& componente,
                                                          const std::string& pasta_das_partes,
                                                          Buffers& buffers);

}  // namespace pacote::instalacao
