#!/usr/bin/env bash
# Cross-compiles the updater's Windows platform layer with its test program and runs it under
# Wine in a fresh, private Wine prefix (console only: no display needed). Prints the program's
# "N passed, N failed" line; exits non-zero when a test fails or the run takes too long.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${KIVANTO_WINDOWS_BUILD_DIR:-build/windows}
mkdir -p "$out"
compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || compiler=x86_64-w64-mingw32-g++
# The test program carries the updater's own resources (icon, version record) and reads them back.
windres=${compiler%-g++*}-windres
"$windres" -I src/updater/resources src/updater/resources/KivantoUpdater.rc -O coff -o "$out/updater_resources.o"
"$compiler" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Werror -municode -static \
  -Isrc -o "$out/windows_platform_test.exe" \
  src/updater/platform/windows/windows_platform.cpp src/core/errors.cpp \
  tests/updater/windows/windows_platform_test.cpp "$out/updater_resources.o" -ladvapi32 -lversion

wine=$(command -v wine64 || command -v wine)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kivanto-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# The first start creates the prefix; the bound covers that and every test.
timeout --kill-after=10 300 "$wine" "$out/windows_platform_test.exe" 2>"$out/wine-stderr.log" </dev/null \
  | tr -d '\r'
