#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each one: first on every known input once (its seeds in fuzz/corpus/<target>/ and the real data
# listed below, which stays in ../shared/data), then for a few seconds of fuzzing from its seeds.
# Any crash, sanitizer report, leak, time-out or build failure fails the run; an input found by
# fuzzing that fails is kept in <build>/fuzz-artifacts/.
#
#   bash tools/fuzz-check.sh                    # all targets
#   bash tools/fuzz-check.sh odpt_fuzz json_fuzz
#
# Environment: KIVANTO_FUZZ_BUILD_DIR (default build/fuzz), KIVANTO_FUZZ_SECONDS (fuzzing time per
# target, default 3), KIVANTO_FUZZ_JOBS (targets run at once, default the number of CPUs),
# KIVANTO_SHARED_DATA (default ../shared/data).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KIVANTO_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${KIVANTO_FUZZ_SECONDS:-3}
jobs=${KIVANTO_FUZZ_JOBS:-$(nproc)}
shared=${KIVANTO_SHARED_DATA:-$PWD/../shared/data}

# Unoptimised with line tables only: the build is most of this script's time (-O0 compiles the
# instrumented code more than twice as fast as -O1), a few seconds of fuzzing need no speed, and
# crash reports still name source lines. Longer campaigns want the README's optimised build.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DKIVANTO_FUZZ=ON -DKIVANTO_TESTS=OFF -DKIVANTO_BENCH=OFF \
  -DKIVANTO_GUI=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -gline-tables-only" >/dev/null
# The same tree, without the window, also builds the four programs: it is the build that shows
# nothing outside the Qt layer has come to need Qt.
cmake --build "$build" --target fuzz_targets kivanto-builder kivanto-routes kivanto-show kivanto-updater
"$build/src/updater/kivanto-updater" --version >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
unset LSAN_OPTIONS  # the test suite's suppressions are for its own programs

# Real inputs each target must survive, read where they lie (none when the data is not there).
known_inputs() {
  case "$1" in
    holidays_fuzz | text_fuzz) ls "$shared"/holidays/*.csv "$shared"/holidays/publications/*.csv ;;
    tokyometro_pdf_fuzz) ls "$shared"/hostile/*.pdf ;;
    csv_fuzz) ls "$shared"/holidays/*.csv examples/timetables/*.csv ;;
    csv_timetable_fuzz) ls examples/timetables/*.csv ;;
    config_fuzz | updater_state_fuzz) echo examples/kivanto.json ;;
    gtfs_zip) echo "$shared"/gtfs/google-sample-feed-1/sample-feed-1.zip ;;
    json_fuzz | json_pruned_fuzz) ls "$shared"/odpt/*.json ;;
    odpt_fuzz) ls "$shared"/odpt/*Timetable*.json "$shared"/odpt/v4-2017_Railway_*.json \
                  "$shared"/odpt/v4-2017_BusRoutePattern_Toei_*.json ;;
  esac
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# The Tokyo Metro PDF seeds are drawn from their descriptions, as the tests draw theirs.
mkdir -p "$work/drawn/tokyometro_pdf_fuzz"
for spec in fuzz/pdf-specs/*.json; do
  /usr/bin/python3 tests/sources/tokyometro/make_timetable_pdf.py "$spec" \
    "$work/drawn/tokyometro_pdf_fuzz/$(basename "$spec" .json).pdf"
done

run_target() {
  local name=$1 program="$build/fuzz/fuzz_$1" log="$work/$1.log" corpus="$work/corpus/$1"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp "fuzz/corpus/$name"/* "$corpus"/
  [ -d "$work/drawn/$name" ] && cp "$work/drawn/$name"/* "$corpus"/
  # Seeds are replayed where they lie, so that a failing one is named by its own path.
  local known=()
  mapfile -t known < <(ls -d "fuzz/corpus/$name"/* "$work/drawn/$name"/* 2>/dev/null; known_inputs "$name" 2>/dev/null)
  local options=(-rss_limit_mb=2560 -timeout=30 "-artifact_prefix=$artifacts/$name-")
  [ "$name" = tokyometro_pdf_fuzz ] && options+=(-max_len=524288)
  case "$name" in
    payload_fuzz | pdb_fuzz) options+=(-dict=fuzz/payload.dict) ;;
    odpt_fuzz) options+=(-dict=fuzz/odpt.dict) ;;
  esac
  {
    # Every known input once, whole (fuzzing would cut the large ones to its length limit).
    { [ ${#known[@]} -eq 0 ] || "$program" "${options[@]}" "${known[@]}"; } &&
      "$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
  } >"$log" 2>&1
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do targets+=("${program##*/fuzz_}"); done
fi

started=$SECONDS
declare -A pids
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
  pids[$name]=$!
done
failed=()
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -1)
    echo "fuzz $name: ok (${runs:-?} runs)"
  else
    failed+=("$name")
    echo "fuzz $name: FAILED" >&2
    tail -n 60 "$work/$name.log" >&2
  fi
done
echo "fuzz: ${#targets[@]} targets in $((SECONDS - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failing targets: ${failed[*]} (a known input is named by its \"Running:\" line above," \
    "an input found by fuzzing is kept in $artifacts)" >&2
  exit 1
fi
