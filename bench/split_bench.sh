#!/bin/sh
# Split benchmark: dorvanek dividing a generated archive of about 1 GiB
# (a few thousand stored members) into pieces on the hard disk, beside a
# plain cp of the same archive and Info-ZIP zipsplit with the same capacity.
# Reports the best wall time of five runs and the peak memory of each.
#
#   bench/split_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds dorvanek and doscmd (a Release build gives the real
# figures). SIZE_MB, MEMBERS and CAPACITY may be set in the environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
dorvanek=$build/bin/dorvanek
doscmd=$build/bin/doscmd
size_mb=${SIZE_MB:-1024}
members=${MEMBERS:-3000}
capacity=${CAPACITY:-60000000}

[ -x "$dorvanek" ] && [ -x "$doscmd" ] || { echo "no dorvanek/doscmd under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }
command -v zipsplit >/dev/null || { echo "zipsplit missing (apt-get install zip)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/splitbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating BENCH.ZIP: $members stored members, about $size_mb MiB"
python3 "$here/bench/make_bench_zip.py" "$size_mb" "$members"
ls -l BENCH.ZIP
sync

# $1 label, $2 runs, rest: command. Runs it $2 times, each after removing
# what the last run wrote and a sync, so no write-back of an earlier run is
# pending; prints the best wall time and the highest peak RSS in KiB.
measure() {
  label=$1
  runs=$2
  shift 2
  best= peak=0 i=0
  while [ "$i" -lt "$runs" ]; do
    rm -rf out && mkdir out && sync
    /usr/bin/time -f '%e %M' -o time.txt "$@" >log.txt 2>&1 <keys.txt || {
      echo "$label failed:"; tail -n 20 log.txt; exit 1; }
    wall=$(cut -d' ' -f1 time.txt)
    rss=$(cut -d' ' -f2 time.txt)
    if [ -z "$best" ] || [ "$(python3 -c "print(int($wall < $best))")" = 1 ]; then best=$wall; fi
    [ "$rss" -gt "$peak" ] && peak=$rss
    i=$((i + 1))
  done
  printf '%-28s wall %6s s (best of %d)   peak RSS %8s KiB\n' "$label" "$best" "$runs" "$peak"
}

printf '\r' >keys.txt
printf '[SIZES]\r\nT=%s\r\n' "$capacity" >DORVANEK.INI
export COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800

measure "cp" 5 cp BENCH.ZIP out/COPY.ZIP

# dorvanek works in out/ and reads the archive from its parent.
measure "dorvanek /T (T=$capacity)" 5 sh -c 'cd out && cp ../DORVANEK.INI . && exec "$0" /T "..\BENCH.ZIP"' "$dorvanek"
echo "  $(ls out/BENCH??.ZIP | wc -l) pieces; last lines:"
tail -n 3 log.txt | cut -c1-76 | sed 's/^/    /'
unzip -tqq out/BENCH01.ZIP && echo "  unzip -t BENCH01.ZIP: ok"

measure "zipsplit -n $capacity" 5 zipsplit -n "$capacity" -b out BENCH.ZIP
echo "  $(ls out | wc -l) pieces"
