#include "modo_sistema.hpp"

namespace app {

int modo_sistema(const std::vector<std::string>&) { return 10; }

}  // namespace app
