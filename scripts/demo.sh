#!/usr/bin/env bash
# Builds the application and the local demo store, starts the store on the
# address the application is built for, and runs the application against it.
# The store prints the demo account's e-mail and password; it stops when the
# application's window closes.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"
bash scripts/instalar-dependencias.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target tornavex-hub tornavex-loja-demo

saida="$(mktemp)"
build/dev/tests/apoio/loja_demo/tornavex-loja-demo >"$saida" 2>&1 &
loja=$!
trap 'kill "$loja" 2>/dev/null || true; wait "$loja" 2>/dev/null || true; rm -f "$saida"' EXIT
# It builds its sample packages before it listens, then prints the account.
for _ in $(seq 300); do
  if grep -q '^Senha:' "$saida"; then break; fi
  if ! kill -0 "$loja" 2>/dev/null; then
    cat "$saida" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$saida"
build/dev/app/tornavex-hub
