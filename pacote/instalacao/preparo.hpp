// Staging: each verified component unpacked into a staging folder beside its
// destination, where nothing installed is touched.
#pragma once

#include <optional>
#include <vector>

#include "instalacao/arquivo_zip.hpp"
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
};

// Unpacks `componente` from its verified archive into a new staging folder
// beside its destination, and appends its `Troca` to `trocas` as soon as that
// folder exists (so the caller removes it on any road). Every file is on the
// disk with its final mode when it returns; several are copied and flushed at
// once, and the failure reported is that of the first file in manifest order.
[[nodiscard]] Resultado<void> preparar_componente(const Preparo& preparo,
                                                  const Componente& componente,
                                                  const ParteAberta& parte,
                                                  std::vector<Troca>& trocas);

}  // namespace pacote::instalacao
