#!/usr/bin/env bash
# Installs what is missing, builds the builder, and builds dist/KivantoData.pdb from the bundled
# example configuration (no network needed: the stored holiday copy serves), then validates it.
# kivanto-show is built too, to look inside the result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
build=${KIVANTO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVANTO_TESTS=OFF -DKIVANTO_BENCH=OFF
cmake --build "$build" --target kivanto-builder kivanto-show
"$build/src/builder/kivanto-builder" --config examples/kivanto.json --output dist/KivantoData.pdb
"$build/src/builder/kivanto-builder" --validate-pdb dist/KivantoData.pdb
