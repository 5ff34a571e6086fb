/*
 * Trims trailing slashes from the server URL and returns the shell-registered Estado.
 */
#include "estado.hpp"

namespace app {

std::string sem_barras_finais(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::shared_ptr<Estado> obter_estado(const casca::Aplicacao& aplicacao) {
  return aplicacao.estado<Estado>();
}

}  // namespace app
