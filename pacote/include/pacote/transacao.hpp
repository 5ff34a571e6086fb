// The install transaction: every component of a verified package is put in place
// together with a new installed record, or the installed product stays as it was.
//
// `instalar_pacote` takes the product's lock, proves every part and every ZIP
// archive against the signed manifest before anything is created under the
// install folders, unpacks each component into a staging folder beside its
// destination, writes the new record to a temporary file, and commits by atomic
// exchange (or rename) of each folder and then a rename of the record, undoing
// the components already in place when the commit fails. On every road after the
// lock it closes the archives, removes the staging paths it no longer needs and
// releases the lock. The steps follow one another on the caller's thread; helper
// threads read entries side by side and flush written files, and every outcome
// is taken in the order the steps would give it one at a time. The lock keeps
// other processes out.
//
// Failures (`ErroDoPacote`): `inaceitavel` for an unsafe ZIP entry name, `recusa`
// for a refusal (and the ZIP reader's and the JSON writer's texts), `sistema`
// with the system's error text; never `externo`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pacote/erro.hpp"
#include "pacote/locais.hpp"
#include "pacote/manifesto.hpp"
#include "pacote/registro.hpp"

namespace pacote {

// Installs the package whose parts (each component's `parte.arquivo`) are in
// `pasta_das_partes`, which is never changed. Gives the record it wrote.
[[nodiscard]] Resultado<Registro> instalar_pacote(const Manifesto& manifesto,
                                                  const std::string& pasta_das_partes,
                                                  const Locais& locais);

// A new suffix for temporary names on every call: the process id, the
// nanoseconds since 1970 (0 before) and a process-wide counter, in lower-case
// hexadecimal joined by '-'. Used for ".tnvnovo-", ".registro-" and ".tnvremover-".
[[nodiscard]] std::string sufixo_unico();

// The suffix for given values (what `sufixo_unico` formats).
[[nodiscard]] std::string sufixo_de(std::uint32_t pid, std::int64_t segundos,
                                    std::uint32_t nanossegundos, std::uint64_t contador);

// The record time for a clock reading in seconds since 1970: YYYY-MM-DDTHH:MM:SSZ,
// the first second of 1970 for an earlier clock.
[[nodiscard]] std::string hora_do_registro(std::int64_t segundos);

// The Unix mode of a ZIP entry from the host system of its version-made-by field
// and its external attributes: none when the attributes are 0; for an MS-DOS host
// 0o40775 (directory) or 0o100664, AND 0o140555 when read-only; for other hosts
// the upper 16 bits less 0o7000, present when the host is Unix or they are not 0.
[[nodiscard]] std::optional<std::uint32_t> modo_unix_da_entrada(std::uint8_t sistema,
                                                                std::uint32_t atributos);

// Sets the 12 permission bits, retried while interrupted; `sistema` on failure.
[[nodiscard]] Resultado<void> mudar_permissoes(const std::string& caminho, std::uint32_t modo);

// Whether `caminho` equals one of `lista` component by component.
[[nodiscard]] bool caminho_na_lista(std::string_view caminho,
                                    const std::vector<std::string>& lista);

// One component unpacked into its staging folder, beside its destination.
struct Troca {
  std::string destino;     // the component's final folder
  std::string provisorio;  // its staging folder, in the same parent
  bool existia = false;    // `destino` existed: the commit exchanges instead of renaming
  bool efetivada = false;  // put in place by the commit and not undone
};

// Puts every staged component in place and flushes the folders that hold them,
// then renames the temporary record over the record and flushes its folder. On a
// failure before the record's rename undoes, last first, what was put in place;
// an undo that fails stops the rollback with `recusa` "não foi possível desfazer
// a troca; preserve <provisorio> para recuperação: <system text>". A failure of
// the last flush leaves the new version in place and is reported as it is.
[[nodiscard]] Resultado<void> efetivar_trocas(std::vector<Troca>& trocas,
                                              const std::string& registro_provisorio,
                                              const std::string& registro);

// Removes the staging path of every `Troca` that is not in place; never fails.
void limpar_provisorios(const std::vector<Troca>& trocas);

}  // namespace pacote
