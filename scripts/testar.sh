#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the normal build with
# warnings as errors (all tests), the sanitizer build (unit tests), and the
# page's tests in a real browser.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"

bash scripts/instalar-dependencias.sh

# The C++ sources keep the project's clang-format style.
git ls-files -z '*.cpp' '*.hpp' '*.cc' | xargs -0 clang-format --dry-run --Werror

nucleos=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$nucleos"
ctest --preset ci -j "$nucleos"

cmake --preset ci-sanitizer
cmake --build --preset ci-sanitizer -j "$nucleos"
ctest --preset ci-sanitizer -j "$nucleos"

if [ -x tests/ui/testar.sh ]; then
  bash tests/ui/testar.sh
fi
