#!/bin/sh
# A/B benchmark: two builds of the programs on the same archives, paired
# (A B A B ...), each run after a sync and with the previous output removed
# (bench/pairs.py): the split and the join of an archive of about 1 GiB
# (a few thousand stored members, pieces of 99,999,999 bytes), and of
# 32,767 stored members of 1 KB in about 30 pieces. A ratio B / A above 1
# means that B is slower.
#
#   bench/ab_bench.sh BUILD_A BUILD_B
#
# Each BUILD_x/bin holds dorvanek, melstor and doscmd (Release builds give
# the real figures). SIZE_MB, MEMBERS and PAIRS (at least 5) may be set in
# the environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
size_mb=${SIZE_MB:-1024}
members=${MEMBERS:-3000}
pairs=${PAIRS:-5}
. "$here/bench/two_builds.sh"
two_builds abbench "$@"
export SOURCE_DATE_EPOCH=946684800 MELSTOR_CRC=0
printf '\r' >keys.txt

# $1 label, $2 capacity: times the split of BENCH.ZIP by both builds,
# then the join of the pieces by both.
compare() {
  printf '[SIZES]\r\nT=%s\r\n' "$2" >DORVANEK.INI
  fresh='rm -rf out && mkdir out && cp DORVANEK.INI out/'
  split='cd out && COMSPEC=$X/doscmd exec "$X/dorvanek" /T "..\BENCH.ZIP" <../keys.txt'
  echo "$1: split, A against B, $pairs pairs:"
  python3 "$here/bench/pairs.py" "$pairs" A "$fresh" "X=\$A; $split" B "$fresh" "X=\$B; $split" | tail -n 3
  echo "  $(ls out/BENCH??.ZIP | wc -l) pieces"
  for p in out/BENCH??.ZIP; do unzip -tqq "$p" >/dev/null || { echo "  unzip -t $p failed"; exit 1; }; done
  rm -rf join && mkdir join && mv out/BENCH??.ZIP join/
  jfresh='rm -f join/BENCH.ZIP join/MELS*'
  join='cd join && COMSPEC=$X/doscmd exec "$X/melstor" BENCH'
  echo "$1: join, A against B, $pairs pairs:"
  python3 "$here/bench/pairs.py" "$pairs" A "$jfresh" "X=\$A; $join" B "$jfresh" "X=\$B; $join" | tail -n 3
  unzip -tqq join/BENCH.ZIP >/dev/null || { echo "  unzip -t of the joined archive failed"; exit 1; }
}

python3 "$here/bench/make_bench_zip.py" "$size_mb" "$members"

compare "$members stored members, about $size_mb MiB" 99999999

python3 "$here/bench/make_bench_zip.py" small
compare "32767 stored members of 1 KB" 1257018
