// The installer child's entry: one install or one removal, reported by exit code.
#pragma once

#include <string>
#include <vector>

namespace app {

// `argumentos` are the command-line arguments after the system switch.
// Returns the process exit code.
int modo_sistema(const std::vector<std::string>& argumentos);

}  // namespace app
