#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test: the normal build with
# warnings as errors (all tests), the sanitizer build (unit tests), the install
# transaction's tests under the thread sanitizer, the end-to-end road in a build
# that WebDriver may drive, and the page's tests in a real browser.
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

# The install transaction reads and flushes on helper threads.
transacao=(pacote_partes_da_transacao pacote_inflar pacote_paralelo pacote_integracao_transacao
  pacote_integracao_entradas_longas pacote_integracao_pacotes_hostis
  pacote_destrutivo_falhas_injetadas plataforma_arquivos)
cmake --preset threads
cmake --build --preset threads -j "$nucleos" --target "${transacao[@]}"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/threads --output-on-failure -j "$nucleos" \
  -R "^($(IFS='|'; echo "${transacao[*]}"))\$"

cmake --preset e2e
cmake --build --preset e2e -j "$nucleos"
ctest --preset e2e

if [ -x tests/ui/testar.sh ]; then
  bash tests/ui/testar.sh
fi
