#!/usr/bin/env bash
# The demo: installs what it needs, builds the application and the local demo
# store, starts the store with its sample catalogue and packages, and opens the
# application signed out, printing the demo account's e-mail and password.
# Closing the window stops the store.
#
# The application keeps its session in the Secret Service. When the desktop
# session has none running, the demo starts its own for this run: a private
# D-Bus session with a keyring unlocked by a random password, kept in a
# temporary folder (so that session is forgotten when the demo ends).
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$raiz"

tem_secret_service() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || return 1
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}

# The store, the keyring and the temporary folder are stopped and removed when
# the demo ends, however it ends.
temporario=""
loja=""
chaveiro=""
parar() {
  if [ -n "$loja" ]; then kill "$loja" 2>/dev/null || true; wait "$loja" 2>/dev/null || true; fi
  if [ -n "$chaveiro" ]; then kill "$chaveiro" 2>/dev/null || true; fi
  if [ -n "$temporario" ]; then rm -rf "$temporario"; fi
}

rodar() {
  temporario="$(mktemp -d)"
  trap parar EXIT

  if [ "${TORNAVEX_DEMO_CHAVEIRO_PROPRIO:-}" = 1 ]; then
    mkdir -p "$temporario/chaveiro"
    head -c 24 /dev/urandom | base64 |
      XDG_DATA_HOME="$temporario/chaveiro" gnome-keyring-daemon --foreground --unlock \
        --components=secrets >/dev/null 2>&1 &
    chaveiro=$!
    for _ in $(seq 100); do tem_secret_service && break; sleep 0.1; done
    echo "Secret Service: a keyring of this demo run (the session is not kept after it)"
  fi

  build/dev/tests/apoio/loja_demo/tornavex-loja-demo >"$temporario/loja.txt" 2>&1 &
  loja=$!
  for _ in $(seq 300); do
    grep -q '^Senha:' "$temporario/loja.txt" && break
    if ! kill -0 "$loja" 2>/dev/null; then
      cat "$temporario/loja.txt" >&2
      echo "the demo store did not start (is its port in use?)" >&2
      exit 1
    fi
    sleep 0.1
  done
  grep -E '^(Loja|E-mail|Senha)' "$temporario/loja.txt"
  echo "Close the window to stop the store."
  build/dev/app/tornavex-hub
}

if [ "${TORNAVEX_DEMO_CHAVEIRO_PROPRIO:-}" = 1 ]; then
  rodar
  exit
fi

bash scripts/instalar-dependencias.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target tornavex-hub tornavex-loja-demo

if tem_secret_service; then
  rodar
else
  TORNAVEX_DEMO_CHAVEIRO_PROPRIO=1 exec dbus-run-session -- bash "${BASH_SOURCE[0]}"
fi
