#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libicu-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev openssl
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
  ccache
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
