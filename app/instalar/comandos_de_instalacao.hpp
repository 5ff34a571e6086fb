// The installation commands as the dispatcher runs them: each reads its argument
// on a worker thread and hands its body to the blocking pool.
#pragma once

#include <string>

#include "casca/casca.hpp"
#include "comandos.hpp"
#include "tornavex/resultado.hpp"

namespace app {

[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_instalados(
    const casca::Chamada& chamada);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_instalar(
    const casca::Chamada& chamada);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_desinstalar(
    const casca::Chamada& chamada);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_abrir_app(
    const casca::Chamada& chamada);
[[nodiscard]] tornavex::Resultado<Corpo, std::string> preparar_mostrar_arquivos(
    const casca::Chamada& chamada);

}  // namespace app
