#!/bin/sh
# Join benchmark: melstor rebuilding the 1 GiB archive of split_bench.sh
# (stored members), and an archive of about 200 MiB of deflated members,
# from their pieces on the hard disk, beside a plain cat of the same pieces.
# Paired runs (cat, melstor, cat, melstor, ...), each after a sync and with
# the previous output removed; medians of the times and of the ratios, peak
# memory from /usr/bin/time -v (bench/pairs.py). melstor runs once with its
# CRC check off (MELSTOR_CRC=0: the member data goes file to file in the
# kernel) and once with it on (the data passes through memory, and deflated
# members are inflated for the check), paired against each other: the ratio
# is what the check costs.
#
#   bench/join_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds melstor, dorvanek and doscmd (a Release build gives the
# real figures). SIZE_MB, MEMBERS, DEFLATED_MB, DEFLATED_MEMBERS, CAPACITY
# and PAIRS (at least 5) may be set in the environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
melstor=$build/bin/melstor
dorvanek=$build/bin/dorvanek
doscmd=$build/bin/doscmd
size_mb=${SIZE_MB:-1024}
members=${MEMBERS:-3000}
capacity=${CAPACITY:-99999999}
pairs=${PAIRS:-5}
deflated_mb=${DEFLATED_MB:-200}
deflated_members=${DEFLATED_MEMBERS:-600}

[ -x "$melstor" ] && [ -x "$dorvanek" ] && [ -x "$doscmd" ] ||
  { echo "no melstor/dorvanek/doscmd under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/joinbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export COMSPEC=$doscmd MELSTOR=$melstor

# $1 label, $2 MiB, $3 members, $4 "stored" or "deflated": generates
# BENCH.ZIP, splits it, and times the join of its pieces.
join_set() {
  echo "generating BENCH.ZIP: $3 $4 members, about $2 MiB"
  python3 "$here/bench/make_bench_zip.py" "$2" "$3" "$4"

  echo "splitting it with dorvanek (T=$capacity)"
  printf '[SIZES]\r\nT=%s\r\n' "$capacity" >DORVANEK.INI
  printf '\r' >keys.txt
  COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800 "$dorvanek" /T BENCH.ZIP <keys.txt >split.txt 2>&1 ||
    { tail -n 20 split.txt; exit 1; }
  rm BENCH.ZIP DORVANEK.INI keys.txt
  pieces=$(ls BENCH??.ZIP | tr '\n' ' ')
  echo "  $(echo $pieces | wc -w) pieces, $(cat $pieces | wc -c) bytes"

  fresh='rm -f CAT.ZIP BENCH.ZIP MELS*'
  echo "$1: cat against melstor (CRC check off), $pairs pairs:"
  python3 "$here/bench/pairs.py" "$pairs" cat "$fresh" "cat $pieces >CAT.ZIP" \
    melstor "$fresh" 'MELSTOR_CRC=0 exec "$MELSTOR" BENCH'
  unzip -tqq BENCH.ZIP && echo "  unzip -t BENCH.ZIP: ok"

  echo "$1: melstor with the CRC check off against on, $pairs pairs:"
  python3 "$here/bench/pairs.py" "$pairs" melstor "$fresh" 'MELSTOR_CRC=0 exec "$MELSTOR" BENCH' \
    melstor+crc "$fresh" 'exec "$MELSTOR" BENCH'
  unzip -tqq BENCH.ZIP && echo "  unzip -t BENCH.ZIP: ok"
  rm -f BENCH*.ZIP CAT.ZIP split.txt
}

join_set "stored, $size_mb MiB" "$size_mb" "$members" stored
join_set "deflated, $deflated_mb MiB" "$deflated_mb" "$deflated_members" deflated
