// What the installation command bodies take from the shell: the run's state, the
// system opener, the application's cache folder and the "download" event. The
// commands build it from the application handle; tests fill it themselves.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "casca/casca.hpp"
#include "estado.hpp"
#include "plataforma/abridor.hpp"
#include "tornavex/resultado.hpp"

namespace app {

struct Ambiente {
  std::shared_ptr<Estado> estado;
  plataforma::Abridor abridor;
  // The application's cache folder; empty when the shell could not name one.
  std::filesystem::path pasta_de_cache;
  // Sends the application event "download" with a payload to the page, from the
  // calling thread; what becomes of it is not reported.
  std::function<void(const nlohmann::json& carga)> emitir_download;
};

// The environment of a command body run by the shell.
[[nodiscard]] Ambiente ambiente_da_aplicacao(casca::Aplicacao& aplicacao);

// The cache folder, or the message for a shell that could not name it.
[[nodiscard]] tornavex::Resultado<std::filesystem::path, std::string> pasta_de_cache(
    const Ambiente& ambiente);

}  // namespace app
