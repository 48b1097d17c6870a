#!/usr/bin/env bash
# Cross-compiles the updater's Windows code with mingw-w64 and runs it under Wine in a fresh,
# private Wine prefix (console only: no display needed):
#  - windows_platform_test.exe: the platform layer, with the program's icon and version record;
#  - updater_windows_test.exe: every updater unit that needs neither Qt nor curl, ICU or poppler
#    (token store, state files and log, HotSync delivery, update run, automatic update) on that
#    layer, with powershell_standin.exe in the place of Windows PowerShell;
#  - and every other production unit compiled for Windows, without running.
# Then checks the two PowerShell scripts against the command lines the stand-in received
# (tools/check-powershell-scripts.js). Prints each program's "N passed, N failed" line; exits
# non-zero when a test fails or a run takes too long.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${KIVANTO_WINDOWS_BUILD_DIR:-build/windows}
mkdir -p "$out/include"
compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || compiler=x86_64-w64-mingw32-g++
# nlohmann-json is header-only and the same on every platform: the Debian package's headers serve
# the cross compiler too (only that folder, not the rest of /usr/include).
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"
flags=(-std=c++20 -O1 -DKIVANTO_WITHOUT_ICU -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror
       -municode -static -Isrc -isystem "$out/include")
# The test program carries the updater's own resources (icon, version record) and reads them back.
windres=${compiler%-g++*}-windres
"$windres" -I src/updater/resources src/updater/resources/KivantoUpdater.rc -O coff -o "$out/updater_resources.o"
"$compiler" "${flags[@]}" -o "$out/windows_platform_test.exe" \
  src/updater/platform/windows/windows_platform.cpp src/core/errors.cpp src/core/atomic_write.cpp \
  tests/updater/windows/windows_platform_test.cpp "$out/updater_resources.o" -ladvapi32 -lversion

# Core without ICU (KIVANTO_WITHOUT_ICU: case folding and digit values from unicode_tables.cpp in
# place of text_icu.cpp), the configuration reader with the sources' address rules it applies, the
# updater's core and the Windows platform layer.
core_sources=()
for source in src/core/*.cpp; do
  [ "$source" = src/core/text_icu.cpp ] || core_sources+=("$source")
done
objects="$out/objects"
mkdir -p "$objects"
# One object per unit, in parallel; the next run rebuilds only what changed.
objects_list=()
pids=()
for source in "${core_sources[@]}" src/providers/*.cpp src/sources/*/*_addresses.cpp src/updater/core/*.cpp \
    src/updater/platform/windows/windows_platform.cpp \
    tests/updater/windows/updater_windows_test.cpp; do
  object="$objects/$(echo "$source" | tr / _).o"
  objects_list+=("$object")
  if [ ! -e "$object" ] || [ "$source" -nt "$object" ] || [ "$0" -nt "$object" ] || [ -n "$(find src \( -name '*.hpp' -o -name '*.inc' \) -newer "$object" -print -quit)" ]; then
    "$compiler" "${flags[@]}" -c "$source" -o "$object" &
    pids+=($!)
    if [ ${#pids[@]} -ge 6 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
"$compiler" "${flags[@]}" -o "$out/updater_windows_test.exe" "${objects_list[@]}" -ladvapi32
"$compiler" "${flags[@]}" -o "$out/powershell_standin.exe" tests/updater/windows/powershell_standin.cpp
# The scripts travel beside the program, as in the package.
cp src/updater/resources/queue_hotsync.ps1 src/updater/resources/manage_auto_update.ps1 "$out/"

# Every other production unit (the builder, the sources, the network layer, the window) must compile
# for Windows too. No Windows build of their libraries exists here, so the Debian packages' headers
# stand in for MSYS2's (only those folders): a check of the code, not of those libraries.
headers="$out/stand-in-headers"
rm -rf "$headers"
mkdir -p "$headers/openssl" "$headers/curl" "$headers/poppler"
for folder in /usr/include/openssl /usr/include/x86_64-linux-gnu/openssl; do ln -s "$folder"/* "$headers/openssl/"; done
ln -s /usr/include/x86_64-linux-gnu/curl/* "$headers/curl/"
ln -s /usr/include/unicode /usr/include/CLI /usr/include/qpdf /usr/include/zlib.h /usr/include/zconf.h \
  /usr/include/libdeflate.h "$headers/"
ln -s /usr/include/poppler/cpp "$headers/poppler/cpp"
qt=/usr/include/x86_64-linux-gnu/qt6
syntax_flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough
              -Werror -DKIVANTO_SETUP_WINDOW -DPOINTERHOLDER_TRANSITION=4 -Isrc -Itools -isystem "$out/include" -isystem "$headers"
              -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets")
# A unit checked once is checked again when it, a header or this script changed.
stamps="$out/compiled-for-windows"
mkdir -p "$stamps"
pids=()
checked=0
for source in $(find src tools -name '*.cpp' -not -name 'posix_platform.cpp' -not -name 'gen_unicode_tables.cpp' | sort); do
  checked=$((checked + 1))
  stamp="$stamps/$(echo "$source" | tr / _)"
  if [ -e "$stamp" ] && [ "$stamp" -nt "$source" ] && [ "$stamp" -nt "$0" ] &&
     [ -z "$(find src tools \( -name '*.hpp' -o -name '*.inc' \) -newer "$stamp" -print -quit)" ]; then
    continue
  fi
  ("$compiler" "${syntax_flags[@]}" "$source" && touch "$stamp") &
  pids+=($!)
  if [ ${#pids[@]} -ge 6 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid"; done
echo "every production unit compiles for Windows ($checked units)"

wine=$(command -v wine64 || command -v wine)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kivanto-wine.XXXXXX")
cleanup() {
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
status=0
# The first start creates the prefix; each bound covers that and every test of the program.
for program in windows_platform_test updater_windows_test; do
  echo "$program:"
  timeout --kill-after=10 300 "$wine" "$out/$program.exe" 2>"$out/$program-stderr.log" </dev/null \
    | tr -d '\r' || status=1
done
[ "$status" -eq 0 ] || exit "$status"
# The scripts parsed, and their parameters against what the updater passed.
node tools/check-powershell-scripts.js --calls "$out/powershell-calls.jsonl" \
  src/updater/resources/queue_hotsync.ps1 src/updater/resources/manage_auto_update.ps1
