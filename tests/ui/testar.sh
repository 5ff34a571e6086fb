#!/usr/bin/env bash
# Testes da página num Chromium de verdade (o do Debian, /usr/bin/chromium),
# guiado pelo playwright-core, que não baixa navegador nenhum.
# Uso: bash tests/ui/testar.sh [arquivo.test.js ...]
# Sem argumentos roda todos os *.test.js de tests/ui. As capturas de tela
# ficam em build/ui-capturas/.
set -euo pipefail
aqui="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
pedidos=()
for a in "$@"; do pedidos+=("$(realpath "$a")"); done
cd "$aqui"

chromium="${TORNAVEX_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "falta o Chromium em $chromium (scripts/instalar-dependencias.sh o instala)" >&2
  exit 1
fi

npm ci --no-audit --no-fund --prefer-offline --loglevel=error

if [ "${#pedidos[@]}" -gt 0 ]; then
  arquivos=("${pedidos[@]}")
else
  mapfile -t arquivos < <(find . -path ./node_modules -prune -o -name '*.test.js' -print | sort)
fi
if [ "${#arquivos[@]}" -eq 0 ]; then
  echo "nenhum teste da página encontrado" >&2
  exit 1
fi

exec node --test --test-timeout=300000 "${arquivos[@]}"
