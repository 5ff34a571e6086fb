// Entry of the single executable: the installer child when the first argument
// is the system switch, the application otherwise.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "aplicacao.hpp"
#include "instalacao/modo_sistema.hpp"
#include "tornavex/utf8.hpp"

int main(int argc, char** argv) {
  // Every argument, the program path included, must be valid UTF-8 before the
  // mode is decided, in both modes.
  std::vector<std::string> argumentos;
  argumentos.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 0; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (!tornavex::utf8_valido(arg)) {
      std::fprintf(stderr, "%s:%d: argument %d is not valid UTF-8\n", __FILE__, __LINE__, i);
      return 101;
    }
    if (i > 0) argumentos.emplace_back(arg);
  }

  // Exactly the switch, compared byte for byte, and only as the first argument.
  if (!argumentos.empty() && argumentos.front() == "--tornavex-sistema") {
    std::vector<std::string> resto(argumentos.begin() + 1, argumentos.end());
    return app::modo_sistema(resto);
  }
  return app::executar_aplicacao();
}
