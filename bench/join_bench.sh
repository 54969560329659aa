#!/bin/sh
# Join benchmark: melstor rebuilding archives from their pieces on the hard
# disk, beside a plain cat of the same pieces. The sets:
#   - stored: the 1 GiB archive of split_bench.sh (stored members);
#   - deflated: about 200 MiB of generated deflated members;
#   - real: a deflated archive of real files, made at bench time by
#     `zip -r -y` of this machine's compiler, LLVM and Python library
#     directories (/usr/lib/gcc, /usr/lib/llvm-*, the standard library of
#     the system's python3), also tested whole by `unzip -tqq` and `7z t`;
#   - small: 32,767 stored members of 1 KB in 10 pieces.
# Paired runs (A, B, A, B, ...), each after a sync and with the previous
# output removed; medians of the times and of the ratios, peak memory from
# /usr/bin/time -v (bench/pairs.py). For every set: cat against melstor with
# its CRC check off (MELSTOR_CRC=0: the member data goes file to file in
# the kernel), cat against melstor with the check on (the data passes
# through memory, and deflated members are inflated for the check), and the
# check off against on (what the check costs). The real set adds unzip -tqq
# and 7z t of the source archive against melstor with the check on, and
# unzip -tqq against the check on one thread (MELSTOR_THREADS=1). A table
# of every row closes the output.
#
#   bench/join_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds melstor, dorvanek and doscmd (a Release build gives the
# real figures). SIZE_MB, MEMBERS, DEFLATED_MB, DEFLATED_MEMBERS, CAPACITY
# and PAIRS (at least 5) may be set in the environment; SETS picks the sets
# (default "stored deflated real small"); REAL_DIRS replaces the directories
# of the real set, REAL_ZIP names an archive to take instead of making one.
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
sets=${SETS:-stored deflated real small}

[ -x "$melstor" ] && [ -x "$dorvanek" ] && [ -x "$doscmd" ] ||
  { echo "no melstor/dorvanek/doscmd under $build" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }

# The real set's directories: those of the compiler, LLVM and the system
# Python that exist here.
real_dirs() {
  if [ -n "${REAL_DIRS:-}" ]; then echo "$REAL_DIRS"; return; fi
  py=""
  for p in /usr/bin/python3 python3; do
    py=$("$p" -c 'import sysconfig; print(sysconfig.get_path("stdlib"))' 2>/dev/null) && break
  done
  for d in /usr/lib/gcc /usr/lib/llvm-* $py; do
    [ -d "$d" ] && printf '%s ' "$d"
  done
  echo
}

work=$(mktemp -d "${TMPDIR:-/tmp}/joinbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export COMSPEC=$doscmd MELSTOR=$melstor
table=$work/table.csv
fresh='rm -f CAT.ZIP BENCH.ZIP MELS*'
off='MELSTOR_CRC=0 exec "$MELSTOR" BENCH'
on='exec "$MELSTOR" BENCH'
one='MELSTOR_THREADS=1 exec "$MELSTOR" BENCH'

# $1 label, $2 capacity: splits BENCH.ZIP (kept as SOURCE.ZIP) into pieces
# of that capacity and times the join of the pieces.
join_set() {
  echo "splitting it with dorvanek (T=$2)"
  printf '[SIZES]\r\nT=%s\r\n' "$2" >DORVANEK.INI
  printf '\r' >keys.txt
  COMSPEC=$doscmd SOURCE_DATE_EPOCH=946684800 "$dorvanek" /T BENCH.ZIP <keys.txt >split.txt 2>&1 ||
    { tail -n 20 split.txt; exit 1; }
  mv BENCH.ZIP SOURCE.ZIP
  rm DORVANEK.INI keys.txt
  pieces=$(ls BENCH??.ZIP | tr '\n' ' ')
  echo "  $(echo $pieces | wc -w) pieces, $(cat $pieces | wc -c) bytes"

  echo "$1: cat against melstor (CRC check off), $pairs pairs:"
  PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" "$1 cat" "$fresh" "cat $pieces >CAT.ZIP" \
    "$1 melstor" "$fresh" "$off"
  unzip -tqq BENCH.ZIP && echo "  unzip -t BENCH.ZIP: ok"

  echo "$1: cat against melstor (CRC check on), $pairs pairs:"
  PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" "$1 cat" "$fresh" "cat $pieces >CAT.ZIP" \
    "$1 melstor+crc" "$fresh" "$on"
  unzip -tqq BENCH.ZIP && echo "  unzip -t BENCH.ZIP: ok"

  echo "$1: melstor with the CRC check off against on, $pairs pairs:"
  PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" "$1 melstor" "$fresh" "$off" \
    "$1 melstor+crc" "$fresh" "$on"
  unzip -tqq BENCH.ZIP && echo "  unzip -t BENCH.ZIP: ok"
}

for set in $sets; do
  case $set in
    stored)
      echo "generating BENCH.ZIP: $members stored members, about $size_mb MiB"
      python3 "$here/bench/make_bench_zip.py" "$size_mb" "$members"
      join_set "stored" "$capacity"
      ;;
    deflated)
      echo "generating BENCH.ZIP: $deflated_members deflated members, about $deflated_mb MiB"
      python3 "$here/bench/make_bench_zip.py" "$deflated_mb" "$deflated_members" deflated
      join_set "deflated" "$capacity"
      ;;
    real)
      if [ -n "${REAL_ZIP:-}" ]; then
        echo "taking BENCH.ZIP from $REAL_ZIP"
        cp "$REAL_ZIP" BENCH.ZIP
      else
        dirs=$(real_dirs)
        [ -n "$dirs" ] || { echo "real: no compiler, LLVM or Python library directory here; set skipped"; continue; }
        command -v zip >/dev/null || { echo "zip missing (apt-get install zip)" >&2; exit 2; }
        echo "generating BENCH.ZIP: zip -r -y of $dirs"
        # shellcheck disable=SC2086
        zip -r -y -q BENCH.ZIP $dirs
      fi
      echo "  $(unzip -Zt BENCH.ZIP)"
      join_set "real" "$capacity"
      echo "real: unzip -tqq SOURCE.ZIP against melstor (CRC check on), $pairs pairs:"
      PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" "real unzip -t" "$fresh" "unzip -tqq SOURCE.ZIP" \
        "real melstor+crc" "$fresh" "$on"
      echo "real: unzip -tqq SOURCE.ZIP against melstor (CRC check on, MELSTOR_THREADS=1), $pairs pairs:"
      PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" "real unzip -t" "$fresh" "unzip -tqq SOURCE.ZIP" \
        "real melstor+crc 1 thread" "$fresh" "$one"
      unzip -tqq BENCH.ZIP && echo "  unzip -t BENCH.ZIP: ok"
      if command -v 7z >/dev/null; then
        echo "real: 7z t SOURCE.ZIP against melstor (CRC check on), $pairs pairs:"
        PAIRS_CSV=$table python3 "$here/bench/pairs.py" "$pairs" "real 7z t" "$fresh" "7z t -bd SOURCE.ZIP >/dev/null" \
          "real melstor+crc" "$fresh" "$on"
      else
        echo "real: 7z missing (apt-get install p7zip-full); its row skipped"
      fi
      ;;
    small)
      echo "generating BENCH.ZIP: 32767 stored members of 1 KB"
      python3 "$here/bench/make_bench_zip.py" small
      # Room for 9.5 pieces' worth: ten pieces, the last one partly filled.
      small_capacity=$(python3 -c "import math, os; print(math.ceil(os.path.getsize('BENCH.ZIP') / 9.5) + 4096)")
      join_set "small" "$small_capacity"
      ;;
    *)
      echo "unknown set $set (stored, deflated, real, small)" >&2; exit 2
      ;;
  esac
  rm -f BENCH*.ZIP SOURCE.ZIP CAT.ZIP split.txt
done

python3 "$here/bench/pairs.py" --table "$table"
