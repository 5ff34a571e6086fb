#!/usr/bin/env bash
# Testes da página num Chromium de verdade (o do Debian, /usr/bin/chromium),
# guiado pelo playwright-core, que não baixa navegador nenhum.
# Rodam no Node.js fixado no package-lock.json (o pacote node-linux-<arq> do
# npm), não no do sistema: o do Debian 12 é o 18, e o playwright-core e o
# --test-timeout pedem o 20 ou mais novo. TORNAVEX_NODE escolhe outro node.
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

# Pelo pacote, não por node_modules/.bin: o npm 9 do Debian 12 não põe ali o
# link do executável chamado node.
case "$(uname -m)" in
  x86_64) arquitetura=x64 ;;
  aarch64) arquitetura=arm64 ;;
  *) arquitetura="$(uname -m)" ;;
esac
node="${TORNAVEX_NODE:-$aqui/node_modules/node-linux-$arquitetura/bin/node}"
if [ ! -x "$node" ]; then
  echo "falta o Node.js dos testes em $node: o package-lock.json só traz o de x64 e o de arm64;" \
    "noutra arquitetura, aponte TORNAVEX_NODE para um node 20 ou mais novo" >&2
  exit 1
fi
versao="$("$node" -p 'process.versions.node')"
if [ "${versao%%.*}" -lt 20 ]; then
  echo "os testes da página pedem o Node.js 20 ou mais novo; $node é o $versao" >&2
  exit 1
fi
# Quem os testes chamarem como `node` é o mesmo.
PATH="$(dirname "$(realpath "$node")"):$PATH"
export PATH

if [ "${#pedidos[@]}" -gt 0 ]; then
  arquivos=("${pedidos[@]}")
else
  mapfile -t arquivos < <(find . -path ./node_modules -prune -o -name '*.test.js' -print | sort)
fi
if [ "${#arquivos[@]}" -eq 0 ]; then
  echo "nenhum teste da página encontrado" >&2
  exit 1
fi

exec "$node" --test --test-timeout=300000 "${arquivos[@]}"
