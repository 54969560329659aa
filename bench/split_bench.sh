#!/bin/sh
# Split benchmark: dorvanek dividing a generated archive of about 1 GiB
# (a few thousand stored members) into pieces on the hard disk, beside a
# plain cp of the same archive and Info-ZIP zipsplit with the same capacity.
# Reports wall time and peak memory of each.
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

measure() {
  # $1 label, rest: command. Prints wall seconds and peak RSS in KiB.
  label=$1
  shift
  /usr/bin/time -v -o time.txt "$@" >out.txt 2>&1 </dev/null || {
    echo "$label failed:"; tail -n 20 out.txt; exit 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
  printf '%-28s wall %10s   peak RSS %8s KiB\n' "$label" "$wall" "$rss"
}

mkdir cpdir
measure "cp" cp BENCH.ZIP cpdir/COPY.ZIP
rm -rf cpdir

mkdir split
cp BENCH.ZIP split/
printf '[SIZES]\r\nT=%s\r\n' "$capacity" >split/DORVANEK.INI
(
  cd split
  printf '\r' >keys.txt
  COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800 /usr/bin/time -v -o ../time.txt \
    "$dorvanek" /T BENCH.ZIP <keys.txt >../out.txt 2>&1 || { tail -n 20 ../out.txt; exit 1; }
)
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
printf '%-28s wall %10s   peak RSS %8s KiB\n' "dorvanek /T (T=$capacity)" "$wall" "$rss"
pieces=$(ls split/BENCH??.ZIP | wc -l)
echo "  $pieces pieces; last lines:"
tail -n 3 out.txt | sed 's/^/    /'
unzip -tqq split/BENCH01.ZIP && echo "  unzip -t BENCH01.ZIP: ok"
rm -rf split

mkdir zs
measure "zipsplit -n $capacity" zipsplit -n "$capacity" -b zs BENCH.ZIP
echo "  $(ls zs | wc -l) pieces"
