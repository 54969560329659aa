#!/bin/sh
# Join benchmark: melstor rebuilding the 1 GiB archive of split_bench.sh
# from its pieces on the hard disk, beside a plain cat of the same pieces and
# libzip's zipmerge on them, in the same run. Reports wall time and peak
# memory of each, and melstor's time as a multiple of cat's.
#
#   bench/join_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds melstor, dorvanek and doscmd (a Release build gives the
# real figures). SIZE_MB, MEMBERS and CAPACITY may be set in the environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
melstor=$build/bin/melstor
dorvanek=$build/bin/dorvanek
doscmd=$build/bin/doscmd
size_mb=${SIZE_MB:-1024}
members=${MEMBERS:-3000}
capacity=${CAPACITY:-60000000}

[ -x "$melstor" ] && [ -x "$dorvanek" ] && [ -x "$doscmd" ] ||
  { echo "no melstor/dorvanek/doscmd under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }
command -v zipmerge >/dev/null || { echo "zipmerge missing (apt-get install zipmerge)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/joinbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating BENCH.ZIP: $members stored members, about $size_mb MiB"
python3 "$here/bench/make_bench_zip.py" "$size_mb" "$members"

echo "splitting it with dorvanek (T=$capacity)"
printf '[SIZES]\r\nT=%s\r\n' "$capacity" >DORVANEK.INI
printf '\r' >keys.txt
COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800 "$dorvanek" /T BENCH.ZIP <keys.txt >split.txt 2>&1 ||
  { tail -n 20 split.txt; exit 1; }
rm BENCH.ZIP DORVANEK.INI keys.txt
pieces=$(ls BENCH??.ZIP | tr '\n' ' ')
echo "  $(echo $pieces | wc -w) pieces, $(cat $pieces | wc -c) bytes"
sync

# $1 label, $2 runs, rest: command. Runs it $2 times (the output files of a
# run are removed before the next), each after a sync, and prints the best
# wall time and the highest peak RSS in KiB; keeps the wall seconds in
# $seconds.
measure() {
  label=$1
  runs=$2
  shift 2
  best= peak=0 i=0
  while [ "$i" -lt "$runs" ]; do
    rm -f CAT.ZIP BENCH.ZIP MERGED.ZIP
    sync
    /usr/bin/time -f '%e %M' -o time.txt "$@" >out.txt 2>&1 </dev/null || {
      echo "$label failed:"; tail -n 20 out.txt; exit 1; }
    wall=$(cut -d' ' -f1 time.txt)
    rss=$(cut -d' ' -f2 time.txt)
    if [ -z "$best" ] || [ "$(python3 -c "print(int($wall < $best))")" = 1 ]; then best=$wall; fi
    [ "$rss" -gt "$peak" ] && peak=$rss
    i=$((i + 1))
  done
  seconds=$best
  printf '%-20s wall %8s s (best of %d)   peak RSS %8s KiB\n' "$label" "$seconds" "$runs" "$peak"
}

measure "cat" 5 sh -c "cat $pieces >CAT.ZIP"
cat_seconds=$seconds
rm CAT.ZIP

measure "melstor" 5 env COMSPEC="$doscmd" "$melstor" BENCH
melstor_seconds=$seconds
tail -n 3 out.txt | sed 's/^/    /'
unzip -tqq BENCH.ZIP && echo "  unzip -t BENCH.ZIP: ok"
rm BENCH.ZIP

measure "zipmerge" 1 zipmerge MERGED.ZIP $pieces
unzip -tqq MERGED.ZIP && echo "  unzip -t MERGED.ZIP: ok"
rm MERGED.ZIP

python3 -c "import sys; c, m = map(float, sys.argv[1:]); print('melstor / cat: %.2f' % (m / c if c else float('inf')))" \
  "$cat_seconds" "$melstor_seconds"
