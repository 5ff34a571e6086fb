// The commands that act on an installed product: `desinstalar` (through the
// installer child), `abrir_app` (through the system opener's launcher) and
// `mostrar_arquivos` (the folder the opener shows in the file manager).
//
// The bodies run on pool threads, several at once; `desinstalar` blocks its thread
// while the child runs. None of them changes the remembered offers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "instalar/ambiente.hpp"
#include "tornavex/resultado.hpp"

namespace app {

inline constexpr std::string_view kFecheParaDesinstalar = "Feche o app antes de desinstalar.";
inline constexpr std::string_view kAppNaoInstalado = "o app não está instalado neste computador";
inline constexpr std::string_view kBundleInvalido =
    "O aplicativo instalado não é um bundle .app válido.";
inline constexpr std::string_view kNaoAbriu = "O macOS não conseguiu abrir o aplicativo instalado.";
inline constexpr std::string_view kNaoDeuParaAbrir = "não deu para abrir o aplicativo: ";
inline constexpr std::string_view kSemArquivos = "não há arquivos instalados";

// The product's installed state after its removal, or one message. The request
// file "desinstalar/<produto>.json" of the cache folder exists only while the
// child runs.
[[nodiscard]] tornavex::Resultado<nlohmann::json, std::string> desinstalar_bloqueante(
    const Ambiente& ambiente, const std::string& produto);

// Starts the product's installed application without waiting for it.
[[nodiscard]] tornavex::Resultado<void, std::string> abrir_app_bloqueante(
    const Ambiente& ambiente, const std::string& produto);

// The folder that holds the product's installed files: the one around its
// application bundle, else the first recorded folder that still is one.
[[nodiscard]] tornavex::Resultado<std::filesystem::path, std::string> mostrar_arquivos_bloqueante(
    const std::string& produto);

// Hands `pasta` (as UTF-8 text, invalid bytes replaced) to the opener's file manager.
[[nodiscard]] tornavex::Resultado<void, std::string> mostrar_pasta(
    const plataforma::Abridor& abridor, const std::filesystem::path& pasta);

}  // namespace app
