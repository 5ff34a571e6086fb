#include "aplicacao.hpp"

#include <cstdio>

namespace app {

int executar_aplicacao() {
  std::fprintf(stderr, "Tornavex Hub: the application mode is not built yet\n");
  return 101;
}

}  // namespace app
