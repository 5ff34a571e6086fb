// The application's configuration, compiled into the executable: identity, the
// single window, the content policy, the shell facilities the page may call and
// the embedded page.
#pragma once

#include <string>
#include <string_view>

#include "casca/casca.hpp"
#include "tornavex/resultado.hpp"

namespace app {

inline constexpr std::string_view kPoliticaDeConteudo =
    "default-src 'self'; img-src 'self' data: imagem: http://imagem.localhost; style-src 'self'; "
    "font-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost";

// Builds the configuration around the asset table; fails when the version is not
// a semantic version.
[[nodiscard]] tornavex::Resultado<casca::Configuracao, std::string> construir_configuracao(
    casca::TabelaDeAtivos ativos, std::string_view versao = "0.4.2");

// The embedded page (every file of app/ui), generated at build time.
casca::TabelaDeAtivos ativos_da_pagina();

}  // namespace app
