// The content check of a component's entries, side by side.
#pragma once

#include <span>

#include "instalacao/arquivo_zip.hpp"
#include "pacote/manifesto.hpp"

namespace pacote::instalacao {

// An entry whose other checks passed, and the manifest file it must equal.
struct ConteudoAConferir {
  zip_uint64_t indice = 0;
  const ArquivoDoPacote* arquivo = nullptr;
};

// Checks that the content of every entry of `itens` (in entry order) has the
// file's size and SHA-256 digest: "conteúdo do ZIP difere do manifesto" (tipo 1),
// or the read error's text (tipo 3). The entries are read side by side, in
// batches, each by a thread with buffers and an archive of its own over the same
// part; the failure reported is that of the first failing entry in order, as when
// they are read in turn. Nothing runs any more when it returns.
[[nodiscard]] Resultado<void> conferir_conteudos(const ParteAberta& parte,
                                                 std::span<const ConteudoAConferir> itens);

}  // namespace pacote::instalacao
