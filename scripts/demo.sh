#!/usr/bin/env bash
# Builds the application and runs it against the local demo store.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"
bash scripts/instalar-dependencias.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target tornavex-hub
exec build/dev/app/tornavex-hub
