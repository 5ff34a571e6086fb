/*
 * Splits paths into components by string work alone, so equality and nesting are decided without
 * touching the disk; pai rebuilds a parent by joining all but the last component.
 */
#include "instalacao/caminhos.hpp"

#include <algorithm>

namespace app {

std::vector<std::string> componentes(std::string_view caminho) {
  std::vector<std::string> partes;
  std::size_t i = 0;
  if (!caminho.empty() && caminho.front() == '/') {
    partes.emplace_back("/");
    i = 1;
  }
  // Using <= reads the final segment after the last '/'; a trailing '/' gives an empty part, which
  // is skipped.
  while (i <= caminho.size()) {
    const std::size_t fim = std::min(caminho.find('/', i), caminho.size());
    const std::string_view parte = caminho.substr(i, fim - i);
    // "/./a" gives ["/","a"], while "./a" keeps its leading ".".
    if (!parte.empty() && (parte != "." || (partes.empty() && i == 0))) partes.emplace_back(parte);
    i = fim + 1;
  }
  return partes;
}

bool mesmo_caminho(std::string_view a, std::string_view b) {
  return componentes(a) == componentes(b);
}

bool dentro_ou_igual(std::string_view caminho, std::string_view pasta) {
  const auto c = componentes(caminho);
  const auto p = componentes(pasta);
  return c.size() >= p.size() && std::equal(p.begin(), p.end(), c.begin());
}

std::filesystem::path pai(const std::filesystem::path& caminho) {
  auto partes = componentes(caminho.native());
  if (partes.empty() || (partes.size() == 1)) return {};
  partes.pop_back();
  std::string texto;
  for (const auto& parte : partes) {
    // No '/' follows a leading "/", so ["/","a"] becomes "/a".
    if (!texto.empty() && texto != "/") texto += '/';
    texto += parte;
  }
  return texto;
}

}  // namespace app
