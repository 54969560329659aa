#!/bin/sh
# Scaling benchmark: archives of 1,000, 10,000 and 32,767 stored members of
# 1 KB each, split by dorvanek into about 10, 30 and 99 pieces on the hard
# disk and joined again by melstor. For every row, paired runs against cp
# of the archive (split) and cat of the pieces (join), each after a sync
# and with the previous output removed (bench/pairs.py); the table gives
# the medians and the peak memory.
#
#   bench/scale_bench.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR/bin holds dorvanek, melstor and doscmd (a Release build gives
# the real figures). PAIRS (default 5) may be set in the environment.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
pairs=${PAIRS:-5}
for p in dorvanek melstor doscmd; do
  [ -x "$build/bin/$p" ] || { echo "no $p under $build" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/scalebench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export COMSPEC=$build/bin/doscmd SOURCE_DATE_EPOCH=946684800 DORVANEK=$build/bin/dorvanek \
  MELSTOR=$build/bin/melstor MELSTOR_CRC=0
printf '\r' >keys.txt
table=$work/table.csv

for members in 1000 10000 32767; do
  python3 - "$members" <<'PY'
import os, sys, zipfile
count = int(sys.argv[1])
block = os.urandom(1024)
with zipfile.ZipFile("SCALE.ZIP", "w", zipfile.ZIP_STORED) as z:
    for i in range(count):
        z.writestr("D%02d/F%05d.DAT" % (i % 37, i), i.to_bytes(4, "little") + block[4:])
PY
  size=$(wc -c <SCALE.ZIP)
  for pieces in 10 30 99; do
    # Room for pieces - 1/2 parts of the archive: the last piece is partly filled.
    capacity=$(python3 -c "import math; print(math.ceil($size / ($pieces - 0.5)) + 4096)")
    printf '[SIZES]\r\nT=%s\r\n' "$capacity" >DORVANEK.INI
    echo "$members members x 1 KB, T=$capacity:"
    fresh='rm -rf out && mkdir out && cp DORVANEK.INI out/'
    PAIRS_CSV=$table.split python3 "$here/bench/pairs.py" "$pairs" cp "$fresh" 'cp SCALE.ZIP out/COPY.ZIP' \
      dorvanek "$fresh" 'cd out && exec "$DORVANEK" /T "..\SCALE.ZIP" <../keys.txt' >log.txt ||
      { cat log.txt; exit 1; }
    tail -n 3 log.txt | sed 's/^/  /'
    made=$(ls out/SCALE??.ZIP | wc -l)
    for p in out/SCALE??.ZIP; do unzip -tqq "$p" >/dev/null || { echo "unzip -t $p failed"; exit 1; }; done
    rm -rf join && mkdir join && mv out/SCALE??.ZIP join/
    pieces_list=$(cd join && ls SCALE??.ZIP | tr '\n' ' ')
    jfresh='rm -f join/CAT.ZIP join/SCALE.ZIP join/MELS*'
    PAIRS_CSV=$table.join python3 "$here/bench/pairs.py" "$pairs" cat "$jfresh" "cd join && cat $pieces_list >CAT.ZIP" \
      melstor "$jfresh" 'cd join && exec "$MELSTOR" SCALE' >log.txt || { cat log.txt; exit 1; }
    tail -n 3 log.txt | sed 's/^/  /'
    unzip -tqq join/SCALE.ZIP >/dev/null || { echo "unzip -t of the joined archive failed"; exit 1; }
    echo "$members,$pieces,$made" >>$table.rows
  done
  rm SCALE.ZIP
done

echo
echo "| members | pieces | split s | split / cp | split RSS KiB | join s | join / cat | join RSS KiB |"
echo "|---|---|---|---|---|---|---|---|"
paste -d, $table.rows $table.split $table.join | while IFS=, read m p made la lb ma mb r ra rb ja jb jma jmb jr jra jrb; do
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$m" "$made" "$mb" "$r" "$rb" "$jmb" "$jr" "$jrb"
done
