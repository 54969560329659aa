#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a set time.
#   tests/fuzz/run_fuzzers.sh [seconds per target] [target...]
# Environment: BUILD_DIR (default build-fuzz in the source tree), JOBS,
# FUZZ_CORES (a CPU list for taskset, e.g. 2-5, so that a loaded machine
# gives each run the same share).
# Seeds come from tests/fuzz/corpus/<target>/ and are copied, so the working
# corpus grows under $BUILD_DIR/fuzz-work/<target>/ and the source tree stays
# as it is. Crashes, hangs and leaks are written to
# $BUILD_DIR/fuzz-work/<target>/artifacts/ as crash-*, timeout-*, leak-* and
# oom-* files. The script ends with status 1 when a target found one in this
# run, or when a target did not run to its time; a finding, once mended,
# goes into tests/fuzz/corpus/<target>/, which the ordinary build replays
# (FaultsReplay.<target>).
set -eu

src=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-180}
[ $# -gt 0 ] && shift
targets=${*:-"scan_fuzz piece_fuzz chopped_fuzz ini_fuzz fat_image_fuzz salvage_fuzz worn_image_fuzz"}
build=${BUILD_DIR:-$src/build-fuzz}

"$src/scripts/setup_fuzz.sh"
cmake -S "$src" -B "$build" -DBUILD_FUZZERS=ON -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"${JOBS:-8}" --target $targets >/dev/null

# The targets' scratch drive (C:) in memory when the machine has a tmpfs:
# each run creates and removes a few files, and on a disk that other jobs
# keep busy those calls, not the code under test, would set the pace.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=/dev/shm
  export TMPDIR
fi
pin=""
[ -n "${FUZZ_CORES:-}" ] && pin="taskset -c $FUZZ_CORES"

status=0
for t in $targets; do
  work=$build/fuzz-work/$t
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "$src/tests/fuzz/corpus/$t" ]; then
    cp "$src/tests/fuzz/corpus/$t"/* "$work/corpus/"
  fi
  if [ "$t" = fat_image_fuzz ] && [ ! -f "$work/corpus/blank.img" ]; then
    # A blank 160 KB diskette of its own: kept out of the source tree.
    mkfs.fat -C "$work/corpus/blank.img" 160 >/dev/null
  fi
  bin=$build/bin/$t
  [ -x "$bin" ] || { echo "== $t: no binary $bin"; status=1; continue; }
  # Findings are the artifacts of this run; those of earlier runs stay.
  stamp=$work/run.stamp
  : >"$stamp"
  echo "== $t: $seconds s"
  rc=0
  $pin "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  found=$(find "$work/artifacts" -type f -newer "$stamp" | wc -l)
  echo "   runs ${runs:-0} (${rate:-0} a second), corpus $(find "$work/corpus" -type f | wc -l) files, findings: $found"
  if [ "$found" -ne 0 ]; then
    status=1
    grep -E '^(SUMMARY|==[0-9]+==ERROR)|in LLVMFuzzerTestOneInput' "$work/log" | head -n 5 | sed 's/^/   /'
    find "$work/artifacts" -type f -newer "$stamp" | while read -r f; do
      echo "   $f"
      echo "     replay: $bin $f"
      echo "     keep, once mended: cp $f $src/tests/fuzz/corpus/$t/"
    done
  elif [ "$rc" -ne 0 ] || [ -z "$runs" ]; then
    status=1
    echo "   $t ended with status $rc before its time; see $work/log"
    tail -n 5 "$work/log" | sed 's/^/   /'
  fi
done
exit $status
