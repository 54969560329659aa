#!/bin/sh
# Split benchmark: dorvanek dividing a generated archive of about 1 GiB
# (a few thousand stored members) into pieces on the hard disk, beside a
# plain cp of the same archive and Info-ZIP zipsplit with the same capacity.
# Paired runs (cp, dorvanek, cp, dorvanek, ...), each after a sync and with
# the previous output removed; medians of the times and of the ratios, peak
# memory from /usr/bin/time -v (bench/pairs.py). The rows:
#   - warm: the archive in the page cache, against cp and against zipsplit;
#   - cold: the archive dropped from the page cache before every run of
#     either side (bench/drop_cache.py: posix_fadvise DONTNEED), so that
#     both read it from the disk;
#   - small: an archive of about 5 MiB in 500 members, in pieces of a
#     1.44 MB diskette's capacity, where the fixed cost of a run shows
#     (SMALL_PAIRS pairs, default 21).
# A table of every row closes the output.
#
#   bench/split_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds dorvanek and doscmd (a Release build gives the real
# figures). SIZE_MB, MEMBERS, CAPACITY, PAIRS (at least 5), SMALL_MB,
# SMALL_MEMBERS, SMALL_CAPACITY and SMALL_PAIRS may be set in the
# environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
dorvanek=$build/bin/dorvanek
doscmd=$build/bin/doscmd
size_mb=${SIZE_MB:-1024}
members=${MEMBERS:-3000}
capacity=${CAPACITY:-99999999}
pairs=${PAIRS:-5}
small_mb=${SMALL_MB:-5}
small_members=${SMALL_MEMBERS:-500}
small_capacity=${SMALL_CAPACITY:-1457664}
small_pairs=${SMALL_PAIRS:-21}

[ -x "$dorvanek" ] && [ -x "$doscmd" ] || { echo "no dorvanek/doscmd under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }
command -v zipsplit >/dev/null || { echo "zipsplit missing (apt-get install zip)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/splitbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
table=$work/table.csv

echo "generating BENCH.ZIP: $members stored members, about $size_mb MiB"
python3 "$here/bench/make_bench_zip.py" "$size_mb" "$members"
ls -l BENCH.ZIP
printf '\r' >keys.txt
printf '[SIZES]\r\nT=%s\r\n' "$capacity" >DORVANEK.INI
export COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800 DORVANEK=$dorvanek

fresh='rm -rf out && mkdir out && cp DORVANEK.INI out/'
# dorvanek works in out/ and reads the archive from its parent.
split='cd out && exec "$DORVANEK" /T "..\BENCH.ZIP" <../keys.txt'

# Every piece in out/ passes unzip -t.
check_pieces() {
  echo "  $(ls out/BENCH??.ZIP | wc -l) pieces"
  for p in out/BENCH??.ZIP; do unzip -tqq "$p" >/dev/null || { echo "  unzip -t $p failed"; exit 1; }; done
  echo "  unzip -t: every piece ok"
}

echo "warm: cp against dorvanek /T (T=$capacity), $pairs pairs:"
PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" cp "$fresh" 'cp BENCH.ZIP out/COPY.ZIP' \
  dorvanek "$fresh" "$split"
check_pieces

echo "warm: zipsplit -n $capacity against dorvanek, $pairs pairs:"
PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" zipsplit "$fresh" "zipsplit -n $capacity -b out BENCH.ZIP >/dev/null" \
  dorvanek "$fresh" "$split"

cold="$fresh && python3 '$here/bench/drop_cache.py' BENCH.ZIP"
echo "cold: cp against dorvanek /T, BENCH.ZIP dropped from the page cache before each run:"
python3 "$here/bench/drop_cache.py" --check BENCH.ZIP | sed 's/^/  /'
PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" "cold cp" "$cold" 'cp BENCH.ZIP out/COPY.ZIP' \
  "cold dorvanek" "$cold" "$split"
check_pieces
rm -rf out BENCH.ZIP

echo "generating BENCH.ZIP: $small_members stored members, about $small_mb MiB"
python3 "$here/bench/make_bench_zip.py" "$small_mb" "$small_members"
ls -l BENCH.ZIP
printf '[SIZES]\r\nT=%s\r\n' "$small_capacity" >DORVANEK.INI
echo "small: cp against dorvanek /T (T=$small_capacity), $small_pairs pairs:"
PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$small_pairs" "small cp" "$fresh" 'cp BENCH.ZIP out/COPY.ZIP' \
  "small dorvanek" "$fresh" "$split"
check_pieces

python3 "$here/bench/pairs.py" --table "$table"
