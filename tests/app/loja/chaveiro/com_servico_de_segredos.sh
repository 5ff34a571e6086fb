#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: a private D-Bus session
# bus, a keyring daemon started on it with an unlocked login keyring, and a
# fresh home, so the command never sees the user's own keyring.
#   com_servico_de_segredos.sh <command> [args...]
set -euo pipefail

casa=$(mktemp -d)
trap 'rm -rf "$casa"' EXIT
mkdir -p "$casa/run" && chmod 700 "$casa/run"
export HOME="$casa" XDG_RUNTIME_DIR="$casa/run" XDG_DATA_HOME="$casa/.local/share" \
  XDG_CONFIG_HOME="$casa/.config" XDG_CACHE_HOME="$casa/.cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

dbus-run-session -- bash -c '
  set -euo pipefail
  # The login keyring is created with this password and left unlocked.
  printf "senha-do-chaveiro-de-teste" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  export TORNAVEX_CHAVEIRO_DE_TESTE=1
  exec "$@"' com_servico_de_segredos "$@"
