#!/bin/sh
# Split benchmark: dorvanek dividing a generated archive of about 1 GiB
# (a few thousand stored members) into pieces on the hard disk, beside a
# plain cp of the same archive and Info-ZIP zipsplit with the same capacity.
# Paired runs (cp, dorvanek, cp, dorvanek, ...), each after a sync and with
# the previous output removed; medians of the times and of the ratios, peak
# memory from /usr/bin/time -v (bench/pairs.py).
#
#   bench/split_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds dorvanek and doscmd (a Release build gives the real
# figures). SIZE_MB, MEMBERS, CAPACITY and PAIRS (at least 5) may be set in
# the environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
dorvanek=$build/bin/dorvanek
doscmd=$build/bin/doscmd
size_mb=${SIZE_MB:-1024}
members=${MEMBERS:-3000}
capacity=${CAPACITY:-99999999}
pairs=${PAIRS:-5}

[ -x "$dorvanek" ] && [ -x "$doscmd" ] || { echo "no dorvanek/doscmd under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }
command -v zipsplit >/dev/null || { echo "zipsplit missing (apt-get install zip)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/splitbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating BENCH.ZIP: $members stored members, about $size_mb MiB"
python3 "$here/bench/make_bench_zip.py" "$size_mb" "$members"
ls -l BENCH.ZIP
printf '\r' >keys.txt
printf '[SIZES]\r\nT=%s\r\n' "$capacity" >DORVANEK.INI
export COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800 DORVANEK=$dorvanek

fresh='rm -rf out && mkdir out && cp DORVANEK.INI out/'
# dorvanek works in out/ and reads the archive from its parent.
split='cd out && exec "$DORVANEK" /T "..\BENCH.ZIP" <../keys.txt'

echo "cp against dorvanek /T (T=$capacity), $pairs pairs:"
python3 "$here/bench/pairs.py" "$pairs" cp "$fresh" 'cp BENCH.ZIP out/COPY.ZIP' \
  dorvanek "$fresh" "$split"
echo "  $(ls out/BENCH??.ZIP | wc -l) pieces"
for p in out/BENCH??.ZIP; do unzip -tqq "$p" >/dev/null || { echo "  unzip -t $p failed"; exit 1; }; done
echo "  unzip -t: every piece ok"

echo "zipsplit -n $capacity against dorvanek, $pairs pairs:"
python3 "$here/bench/pairs.py" "$pairs" zipsplit "$fresh" "zipsplit -n $capacity -b out BENCH.ZIP >/dev/null" \
  dorvanek "$fresh" "$split"
