// What the page shows about one product: whether this system installed it, which
// version, whether another is offered, whether the installed files are intact,
// and whether its application can be opened and is running now.
//
// Only reads, takes no lock and never fails: anything that cannot be read or
// does not match becomes a value in the answer. Safe to call from several threads
// and while an installer child works on the same product (the report then shows
// what it finds at that moment).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pacote/locais.hpp"
#include "pacote/manifesto.hpp"
#include "pacote/registro.hpp"

namespace app {

// The report as the page receives it: members in byte order of their names.
using EstadoInstalado = nlohmann::json;

// Whether `listar_componentes` looks at the disk.
enum class Presenca : bool { nao_testada = false, testada = true };

// `oferta` is the manifest of the verified offer, or null without one. The
// product id has passed the product-id check.
[[nodiscard]] EstadoInstalado estado_instalado(const pacote::Locais& locais,
                                               std::string_view produto,
                                               const pacote::Manifesto* oferta);

// One entry {id, nome, presente} per component of `oferta`, in manifest order;
// empty without an offer.
[[nodiscard]] nlohmann::json listar_componentes(const pacote::Manifesto* oferta,
                                                const pacote::Locais& locais, Presenca presenca);

// Whether every recorded file, link and folder is on disk exactly as recorded,
// with nothing unrecorded in the folders.
[[nodiscard]] bool registro_inteiro(const pacote::Registro& registro);

// The canonical path of the bundle `abrir` when it is an existing ".app" folder
// strictly inside the applications folder `programas`; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> caminho_do_app(
    const std::filesystem::path& programas, const std::filesystem::path& abrir);

// The canonical path of the product's installed application bundle, or none.
[[nodiscard]] std::optional<std::filesystem::path> app_instalado(const pacote::Locais& locais,
                                                                 std::string_view produto);

// The product-id rule of the application and the installer child: 1 to 64 bytes,
// each a digit, a lower-case ASCII letter or '-'.
[[nodiscard]] bool produto_valido(std::string_view produto);

}  // namespace app
