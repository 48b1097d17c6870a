#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  # The format check pins this release (tools/format-check.sh).
  clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libicu-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev openssl
  # GTFS archives are inflated by libdeflate (zlib stays for the transport's gzip).
  libdeflate-dev
  python3 libpalm-pdb-perl
  libfaketime faketime hyperfine strace
  # The manual pages are generated from each program's --help at build time.
  help2man
  # Run time: without the trust store no HTTPS source can be verified.
  ca-certificates
  # Tokyo Metro PDFs: strict structure (qpdf) and text (poppler); pdftotext for the benchmark;
  # python3-cairo and the CJK fonts make the test PDFs.
  libqpdf-dev libpoppler-cpp-dev poppler-utils python3-cairo fonts-noto-cjk
  # The updater's window (Qt 6 Widgets, QTest) and its Windows side (mingw-w64, Wine).
  qt6-base-dev qt6-base-dev-tools libgl-dev
  g++-mingw-w64-x86-64 wine64 wine
  # The ODPT token off Windows: the Secret Service through libsecret; the token test runs a
  # private session bus with gnome-keyring (dbus-run-session), secret-tool reads back what it stored.
  libsecret-1-dev gnome-keyring libsecret-tools dbus
  ccache
  # The PowerShell script checks (tools/check-powershell-scripts.js) run on Node.
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's nodejs comes without npm; some other nodejs packages bring their own.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tree-sitter PowerShell grammar and its Node binding, as tools/package.json pins them, into
# tools/node_modules (not in git). Their packages carry built bindings for the usual systems.
cd "$(dirname "$0")"
if [ ! -e node_modules/tree-sitter-powershell/package.json ] || [ ! -e node_modules/tree-sitter/package.json ] ||
   [ package.json -nt node_modules ]; then
  npm install --no-package-lock --no-audit --no-fund --loglevel=error
  touch node_modules
fi
