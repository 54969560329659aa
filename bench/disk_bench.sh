#!/bin/sh
# Diskette benchmark: dorvanek putting a generated archive of about 10 MB
# onto 1.44 MB diskette images (a changer that makes each blank as it is
# needed), beside mformat + mcopy of the same pieces onto fresh images.
# Paired runs (mtools, dorvanek, ...), each after a sync and with the images
# of the run before removed (bench/pairs.py); medians of the times per
# diskette and of the ratios, peak memory.
#
#   bench/disk_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds dorvanek and doscmd (a Release build gives the real
# figures). SIZE_MB, MEMBERS and PAIRS (at least 5) may be set in the
# environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
dorvanek=$build/bin/dorvanek
doscmd=$build/bin/doscmd
size_mb=${SIZE_MB:-10}
members=${MEMBERS:-60}
pairs=${PAIRS:-5}

[ -x "$dorvanek" ] && [ -x "$doscmd" ] || { echo "no dorvanek/doscmd under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }
command -v mformat >/dev/null && command -v mcopy >/dev/null ||
  { echo "mformat/mcopy missing (apt-get install mtools)" >&2; exit 2; }
command -v fsck.fat >/dev/null || { echo "fsck.fat missing (apt-get install dosfstools)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/diskbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating BENCH.ZIP: $members stored members, about $size_mb MiB"
python3 "$here/bench/make_bench_zip.py" "$size_mb" "$members"
export COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800 DORVANEK=$dorvanek MTOOLS_SKIP_CHECK=1

# The pieces once on the hard disk, for mcopy.
mkdir pieces
(cd pieces && printf '\r' | "$dorvanek" /T ../BENCH.ZIP >../split.txt 2>&1) ||
  { tail -n 20 split.txt; exit 1; }
disks=$(ls pieces/BENCH??.ZIP | wc -l)
echo "  $disks pieces of 1.44 MB"
# One Enter for each diskette prompt, and the answer to the fill prompt.
python3 -c "import sys; sys.stdout.write('\r' * ($disks + 2))" >keys.txt

fresh='rm -rf img && mkdir img'
mtools='for p in pieces/BENCH??.ZIP; do i=img/$(basename $p .ZIP).img; mformat -C -f 1440 -i $i :: && mcopy -i $i $p ::; done'
split='DOS_DRIVE_A=$PWD/img/disk##.img exec "$DORVANEK" /TA: BENCH.ZIP <keys.txt'
echo "mformat + mcopy against dorvanek /TA:, $pairs pairs, $disks diskettes each:"
python3 "$here/bench/pairs.py" "$pairs" mtools "$fresh" "$mtools" dorvanek "$fresh" "$split" | tee log.txt
python3 - "$disks" log.txt <<'PY'
import sys
disks = int(sys.argv[1])
for line in open(sys.argv[2]):
    parts = line.split()
    if len(parts) > 3 and parts[1] == "median":
        print("%-12s %.1f ms per diskette" % (parts[0], float(parts[2]) * 1000 / disks))
PY
n=0
for i in img/disk*.img; do fsck.fat -n "$i" >/dev/null || { echo "fsck.fat -n $i failed"; exit 1; }; n=$((n + 1)); done
echo "  fsck.fat -n: $n images clean"
