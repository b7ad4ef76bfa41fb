#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build and the tests need.
# Only what is absent is installed, so a second run takes a moment.
set -euo pipefail

APT_PACKAGES=(
  build-essential cmake ninja-build mold pkg-config git
  libsqlite3-dev sqlite3
  libboost1.81-dev
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libsimdjson-dev
  libre2-dev libutf8proc-dev
  libfmt-dev libspdlog-dev
  libqrcodegencpp-dev libpng-dev zbar-tools
  libcups2-dev cups
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev
  chromium wrk curl
  nodejs
  # The Windows build: the MinGW-w64 cross compilers, wine to run its tests, the cross-built zlib
  # and libgcrypt, dpkg-dev to unpack the libraries' Debian sources, tcl to generate SQLite's
  # amalgamation and unicode-data for RE2's tables (scripts/windows-libs.sh); iproute2 brings up the
  # loopback of the install test's own network namespace.
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine
  libz-mingw-w64-dev libgcrypt-mingw-w64-dev tcl dpkg-dev unicode-data python3 iproute2
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Instalando pacotes: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq || true
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests drive Debian's chromium through playwright-core (no browser download).
if [ "${QUILLORA_SKIP_NPM:-}" != "1" ] && [ -f "$(dirname "$0")/../tests/web/package.json" ]; then
  webdir="$(cd "$(dirname "$0")/../tests/web" && pwd)"
  # npm writes node_modules/.package-lock.json last, so an install cut short is done again.
  if [ ! -f "$webdir/node_modules/.package-lock.json" ] || [ ! -d "$webdir/node_modules/playwright-core" ]; then
    if ! command -v npm >/dev/null 2>&1; then
      echo "npm ausente: instale o pacote npm do Debian ou o Node.js com npm" >&2
    else
      (cd "$webdir" && npm install --no-audit --no-fund --loglevel=error)
    fi
  fi
fi
