#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the normal build with
# warnings as errors (all tests), the sanitizer build (unit tests), the
# end-to-end road in a build that WebDriver may drive, and the page's tests in a
# real browser.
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

cmake --preset e2e
cmake --build --preset e2e -j "$nucleos"
ctest --preset e2e

if [ -x tests/ui/testar.sh ]; then
  bash tests/ui/testar.sh
fi
