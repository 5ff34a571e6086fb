// The application's side of the installer child: starting it, waiting for it and
// turning its exit code into one sentence for the user.
//
// Every function here is safe to call from several threads at once; none keeps
// state or prints. `executar_sistema` blocks the calling thread while the child
// runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tornavex/resultado.hpp"

namespace app {

// Runs this executable as the installer child with exactly "--tornavex-sistema",
// `operacao` ("instalar" or "desinstalar") and `arquivo` (the request file),
// inheriting environment, working folder and the three standard streams (every
// other descriptor is closed in the child), and waits for it without a time
// limit. Gives its exit status (0 to 255), 16 when a signal ended it, or a
// failure text (an unknown operation word, or the system's error text when the
// child cannot be started or waited for).
[[nodiscard]] tornavex::Resultado<int, std::string> executar_sistema(
    std::string_view operacao, const std::filesystem::path& arquivo);

// The user's message for a non-zero exit code of the child. `instalados` is the
// records folder, where the child leaves its last failure message.
[[nodiscard]] std::string mensagem_de_saida(const std::filesystem::path& instalados, int codigo);

// True when `caminho` and each of its existing ancestors are real directories (a
// link to a directory is not one); missing ones are allowed.
[[nodiscard]] bool pastas_reais(const std::filesystem::path& caminho);

}  // namespace app
