#!/bin/sh
# Front-member benchmark: two builds of melstor joining the same pieces,
# paired (A B A B ...), each run after a sync and with the previous output
# removed (bench/pairs.py), with the CRC check on and off:
#   - stored: the 1 GiB archive of join_bench.sh (3,000 stored members in
#     pieces of 99,999,999 bytes), which has no member to put in front;
#   - small: 32,767 stored members of 1 KB in 10 pieces, as in join_bench.sh;
#   - jar: a JAR of JAR_MB MiB (default 30) in 360 KB pieces on the hard
#     disk, its manifest on the last piece: B gives it a slot at the front
#     (a look at the pieces' directories first, the manifest written into
#     its slot), A leaves it where the pieces have it;
#   - jar on diskettes: the same kind of JAR of DISK_JAR_MB MiB (default 10)
#     on 360 KB diskette images: B writes the joined archive once more on
#     the hard disk to put the manifest in front.
# A ratio B / A above 1 means that B is slower. A table of every row closes
# the output.
#
#   bench/front_bench.sh BUILD_A BUILD_B
#
# Each BUILD_x/bin holds melstor, dorvanek and doscmd (Release builds give
# the real figures). PAIRS (at least 5), SIZE_MB, JAR_MB, DISK_JAR_MB and
# SETS (default "stored small jar diskettes") may be set.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
pairs=${PAIRS:-5}
size_mb=${SIZE_MB:-1024}
jar_mb=${JAR_MB:-30}
disk_jar_mb=${DISK_JAR_MB:-10}
sets=${SETS:-stored small jar diskettes}
. "$here/bench/two_builds.sh"
two_builds frontbench "$@"
export SOURCE_DATE_EPOCH=946684800
table=$work/table.csv

# BENCH.ZIP split by build A's dorvanek with $1 (the switches), the source
# removed; DORVANEK.INI, when there is one, sets the capacity.
split() {
  rm -rf set && mkdir set
  python3 -c "import sys; sys.stdout.write('\r' * 1000)" >keys.txt
  DOS_DRIVE_A="$work/set/disk##.img" COMSPEC=$a/doscmd "$a/dorvanek" $1 BENCH.ZIP <keys.txt >split.txt 2>&1 ||
    { tail -n 20 split.txt; exit 1; }
  rm -f BENCH.ZIP keys.txt
}

# $1 label, $2 melstor's arguments, $3 its keys (a file) or "": the join by
# both builds, with the check on and off.
compare() {
  fresh='rm -f BENCH.ZIP MELS*'
  join="COMSPEC=\$X/doscmd DOS_DRIVE_A='$work/set/disk##.img' exec \"\$X/melstor\" $2"
  for check in on off; do
    crc=""
    [ $check = off ] && crc="MELSTOR_CRC=0 "
    echo "$1, CRC check $check: join, A against B, $pairs pairs:"
    STDIN=${3:-/dev/null} PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" \
      "$1 check $check A" "$fresh" "X=\$A; $crc$join" "$1 check $check B" "$fresh" "X=\$B; $crc$join" | tail -n 3
    unzip -tqq BENCH.ZIP >/dev/null || { echo "  unzip -t of the joined archive failed"; exit 1; }
  done
}

# BENCH.ZIP: a JAR of about $1 MiB, its manifest small and its other members
# filling a 360 KB piece each, so that the manifest lands on the last one.
make_jar() {
  python3 - "$1" <<'PY'
import os, sys, zipfile
count = max(1, int(sys.argv[1]) * 1048576 // 361800)
with zipfile.ZipFile("BENCH.ZIP", "w") as z:
    z.writestr(zipfile.ZipInfo("META-INF/"), b"")
    z.writestr("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\nMain-Class: demo.Main\r\n\r\n",
               zipfile.ZIP_DEFLATED)
    block = os.urandom(361800)
    for i in range(count):
        z.writestr("data/m%04d.bin" % i, i.to_bytes(4, "little") + block[4:])
PY
}

for set in $sets; do
  case $set in
    stored)
      python3 "$here/bench/make_bench_zip.py" "$size_mb" 3000
      printf '[SIZES]\r\nT=99999999\r\n' >DORVANEK.INI
      split /T
      compare "1 GiB in 3000 stored members" BENCH
      ;;
    small)
      python3 "$here/bench/make_bench_zip.py" small
      small_capacity=$(python3 -c "import math, os; print(math.ceil(os.path.getsize('BENCH.ZIP') / 9.5) + 4096)")
      printf '[SIZES]\r\nT=%s\r\n' "$small_capacity" >DORVANEK.INI
      split /T
      compare "32767 stored members of 1 KB" BENCH
      ;;
    jar)
      rm -f DORVANEK.INI
      make_jar "$jar_mb"
      split /X
      echo "  $(ls BENCH??.ZIP | wc -l) pieces"
      compare "JAR of $jar_mb MiB in 360 KB pieces on the hard disk" BENCH
      ;;
    diskettes)
      rm -f DORVANEK.INI
      make_jar "$disk_jar_mb"
      split /XA:
      images=$(ls set/*.img | wc -l)
      echo "  $images diskette images"
      # Enter for each diskette, Esc, Esc for the chopped file.
      python3 -c "import sys; sys.stdout.write('\r' * $images + '\x1b\x1b')" >"$work/join-keys.txt"
      compare "JAR of $disk_jar_mb MiB on 360 KB diskette images" "/A BENCH" "$work/join-keys.txt"
      ;;
    *)
      echo "unknown set $set (stored, small, jar, diskettes)" >&2; exit 2
      ;;
  esac
  rm -rf BENCH*.ZIP set DORVANEK.INI split.txt
done

python3 "$here/bench/pairs.py" --table "$table"
