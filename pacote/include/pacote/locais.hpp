// The install folders under the user's home, the per-product lock and the path
// guards that every write under the install folders goes through.
//
// Nothing here keeps state between calls. `Locais` is computed from HOME on every
// call and never stored. Failures are `ErroDoPacote`: tipo 1 for a refusal (a
// link on the way, a busy product, a bad HOME), tipo 3 with the system's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pacote/erro.hpp"
#include "pacote/manifesto.hpp"

namespace pacote {

// Six absolute paths; the first five are indexed by `Destino`.
struct Locais {
  std::string programas;   // HOME/Applications/Tornavex
  std::string clap;        // HOME/Library/Audio/Plug-Ins/CLAP
  std::string vst3;        // HOME/Library/Audio/Plug-Ins/VST3
  std::string au;          // HOME/Library/Audio/Plug-Ins/Components
  std::string dados;       // HOME/Library/Application Support/Tornavex/Produtos
  std::string instalados;  // HOME/Library/Application Support/Tornavex/Instalados
};

// Reads HOME and builds the six paths; nothing is created or tested on disk.
// Fails (tipo 1) with "pasta do usuário ausente" or "pasta do usuário deve ser absoluta".
[[nodiscard]] Resultado<Locais> locais_de_instalacao();

// The folder of `Locais` that receives a component of that destination.
[[nodiscard]] const std::string& pasta_do_destino(const Locais& locais, Destino destino);

// `pasta` and `nome` joined by one '/', none added when `pasta` already ends in '/';
// `nome` alone (relative to the working folder) when `pasta` is empty.
[[nodiscard]] std::string juntar(std::string_view pasta, std::string_view nome);

// Takes the product's lock: creates "<produto>.lock" in `instalados` exclusively
// (making `instalados` first) and gives its path. The caller releases the lock by
// removing that file. Fails with "produto inválido", the failures of
// `garantir_pasta`, or "há outra operação ou operação interrompida neste produto".
[[nodiscard]] Resultado<std::string> travar_produto(const std::string& instalados,
                                                    std::string_view produto);

// The path and each of its existing ancestors, up to the root, are not symbolic
// links: else tipo 1 "link no destino de instalação"; a failed lstat other than a
// missing entry is tipo 3.
[[nodiscard]] Resultado<void> sem_links_no_caminho(const std::string& caminho);

// The folder exists (made with its missing ancestors, mode 0777 less the umask)
// with no link on its path, checked before and after.
[[nodiscard]] Resultado<void> garantir_pasta(const std::string& pasta);

// Path comparison by components: repeated '/' and "." make no difference, ".."
// is compared as a name.
[[nodiscard]] bool caminhos_iguais(std::string_view a, std::string_view b);

// The path by components: two paths are `caminhos_iguais` exactly when their
// canonical forms are equal.
[[nodiscard]] std::string forma_canonica(std::string_view caminho);

// The parent folder by components, or none for the root or a single relative name.
[[nodiscard]] std::optional<std::string> pasta_pai(std::string_view caminho);

// The text of `caminho` after `pasta`, without the separators and "." that follow
// the folder, when `caminho` is `pasta` (empty text) or lies inside it by
// components; none otherwise.
[[nodiscard]] std::optional<std::string> resto_dentro_da_pasta(std::string_view caminho,
                                                               std::string_view pasta);

}  // namespace pacote
