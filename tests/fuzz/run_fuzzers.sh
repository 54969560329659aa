#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a set time.
#   tests/fuzz/run_fuzzers.sh [seconds per target] [target...]
# Environment: BUILD_DIR (default build-fuzz in the source tree), JOBS.
# Seeds come from tests/fuzz/corpus/<target>/ and are copied, so the working
# corpus grows under $BUILD_DIR/fuzz-work/<target>/ and the source tree stays
# as it is. Crashes, hangs and leaks are written there as crash-*, timeout-*
# and leak-* files; the script ends with status 1 when any target found one.
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-180}
[ $# -gt 0 ] && shift
targets=${*:-"scan_fuzz piece_fuzz chopped_fuzz ini_fuzz fat_image_fuzz"}
build=${BUILD_DIR:-$src/build-fuzz}

cmake -S "$src" -B "$build" -DBUILD_FUZZERS=ON -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"${JOBS:-8}" --target $targets >/dev/null

status=0
for t in $targets; do
  work=$build/fuzz-work/$t
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$src/tests/fuzz/corpus/$t" ]; then
    cp "$src/tests/fuzz/corpus/$t"/* "$work/corpus/"
  elif [ "$t" = fat_image_fuzz ] && [ ! -f "$work/corpus/blank.img" ]; then
    # A small blank diskette of its own: kept out of the source tree.
    mkfs.fat -C "$work/corpus/blank.img" 160 >/dev/null
  fi
  bin=$(find "$build" -type f -name "$t" -perm -u+x | head -n 1)
  echo "== $t: $seconds s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1 || true
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$work/log" || true
  grep -E '#[0-9]+ +DONE' "$work/log" | tail -n 1 || true
  found=$(find "$work/artifacts" -type f | wc -l)
  echo "   corpus $(find "$work/corpus" -type f | wc -l) files, findings: $found"
  [ "$found" -eq 0 ] || { status=1; find "$work/artifacts" -type f; }
done
exit $status
