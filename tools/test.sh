#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# Includes must follow the libraries' layering before anything is built.
python3 tools/check-layering.py
# And every C++ file as clang-format lays it out.
bash tools/format-check.sh
build=${KIVANTO_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVANTO_WERROR=ON -DKIVANTO_SANITIZE=ON \
  -DKIVANTO_BENCH=OFF
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
# Every libFuzzer target, built with clang and run on its known inputs and briefly from its seeds.
bash tools/fuzz-check.sh
# The updater's Windows platform layer, cross-compiled and run under Wine in a fresh prefix.
bash tools/windows-tests.sh
