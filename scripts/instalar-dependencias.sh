#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent and non-interactive: it only calls apt-get when something is missing.
set -euo pipefail

pacotes=(
  # build
  build-essential cmake ninja-build pkg-config clang-format git ca-certificates
  # libraries
  libsodium-dev libssl-dev openssl nlohmann-json3-dev libzip-dev zlib1g-dev libisal-dev
  libcurl4-openssl-dev libbrotli-dev libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libplist-dev libsecret-1-dev
  libcpp-httplib-dev libgdk-pixbuf-2.0-dev libwebp-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb x11-utils xdotool openbox dbus dbus-x11 gnome-keyring imagemagick fonts-dejavu-core
  unzip zip libarchive-tools python3 curl
  chromium nodejs
  # xvfb-run calls xauth, which xvfb only recommends
  xauth
  # the end-to-end road: WebDriver and its client
  webkit2gtk-driver python3-selenium
)

faltando=()
for p in "${pacotes[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    faltando+=("$p")
  fi
done

# Debian's npm conflicts with a Node.js build that carries its own npm.
if ! command -v npm >/dev/null 2>&1; then faltando+=(npm); fi

if [ ${#faltando[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${faltando[*]}"
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
# A new machine has no package lists yet; an old list may lack current versions.
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${faltando[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${faltando[@]}"
fi
