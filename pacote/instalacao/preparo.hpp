// Staging: each verified component unpacked into a staging folder beside its
// destination, where nothing installed is touched.
#pragma once

#include <optional>
#include <vector>

#include "instalacao/arquivo_zip.hpp"
#include "instalacao/descargas.hpp"
#include "instalacao/passagem.hpp"
#include "pacote/locais.hpp"
#include "pacote/manifesto.hpp"
#include "pacote/registro.hpp"
#include "pacote/transacao.hpp"

namespace pacote::instalacao {

// What the staging of one component needs.
struct Preparo {
  const Locais& locais;
  const std::optional<Registro>& antigo;  // the installed record, if any
  Buffers& buffers;                       // every copy reads through them
  Descargas& descargas;                   // every copied file is flushed through them
};

// Unpacks `componente` from its verified archive into a new staging folder
// beside its destination, and appends its `Troca` to `trocas` as soon as that
// folder exists (so the caller removes it on any road). Files are handed to the
// flushes as they are written; the caller waits for them on every road, and a
// failure of a flush handed over before one found here comes first.
[[nodiscard]] Resultado<void> preparar_componente(const Preparo& preparo,
                                                  const Componente& componente, zip_t* zip,
                                                  std::vector<Troca>& trocas);

}  // namespace pacote::instalacao
