#!/bin/sh
# Splits an archive with the dorvanek in BIN_DIR and joins it back with the
# melstor there, with COMSPEC unset and nothing but /usr/bin:/bin on PATH, so
# that SORT, COPY and REN run through the doscmd installed beside them: once
# into a directory, once onto 360 KB diskette images through the changer.
# Every piece, image and joined archive is checked by unzip, Python's
# zipfile and fsck.fat. Usage: roundtrip.sh BIN_DIR
set -eu
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; [ ! -f "$tmp/log" ] || cat "$tmp/log"; exit 1; }

# Three incompressible members of 150 000 bytes: two pieces of 360 KB.
mkdir "$tmp/src" "$tmp/pieces" "$tmp/disks" "$tmp/joined"
python3 - "$tmp/src/SAMPLE.ZIP" <<'PY'
import random, sys, zipfile
rng = random.Random(7)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for name in ("one.bin", "two.bin", "three.bin"):
        z.writestr(name, bytes(rng.getrandbits(8) for _ in range(150000)))
PY
same_members() {
  python3 - "$tmp/src/SAMPLE.ZIP" "$1" <<'PY' || fail "$1 does not hold the members of SAMPLE.ZIP"
import sys, zipfile
a, b = (sorted((i.filename, i.CRC) for i in zipfile.ZipFile(p).infolist()) for p in sys.argv[1:])
sys.exit(a != b)
PY
}
# run DIR KEYS PROGRAM ARGS...: KEYS typed, output in $tmp/log.
run() {
  dir=$1 keys=$2; shift 2
  printf "$keys" | (cd "$dir" && env -u COMSPEC PATH=/usr/bin:/bin "$@") >"$tmp/log" 2>&1 ||
    fail "$* ended with status $?"
}

# Into a directory: Enter at the fill question.
run "$tmp/pieces" '\r' "$bin/dorvanek" /X '..\src\SAMPLE.ZIP'
for piece in SAMPLE01.ZIP SAMPLE02.ZIP; do
  [ -f "$tmp/pieces/$piece" ] || fail "$piece not written"
  unzip -tq "$tmp/pieces/$piece" >/dev/null || fail "unzip -t rejects $piece"
done
run "$tmp/pieces" '' "$bin/melstor" SAMPLE
unzip -tq "$tmp/pieces/SAMPLE.ZIP" >/dev/null || fail "unzip -t rejects the joined archive"
same_members "$tmp/pieces/SAMPLE.ZIP"

# Onto diskette images: Enter at the fill question and at both diskette
# prompts; joined with Enter for each diskette, Esc when a third is asked for
# and Esc at the question for the (absent) chopped file.
export DOS_DRIVE_A="$tmp/disks/disk##.img"
run "$tmp/src" '\r\r\r' "$bin/dorvanek" /XA: SAMPLE.ZIP
for n in 01 02; do
  image=$tmp/disks/disk$n.img
  fsck.fat -n "$image" >/dev/null || fail "fsck.fat -n rejects disk$n.img"
  mcopy -n -i "$image" "::SAMPLE$n.ZIP" "$tmp/joined/piece$n.zip" || fail "no SAMPLE$n.ZIP on disk$n.img"
  unzip -tq "$tmp/joined/piece$n.zip" >/dev/null || fail "unzip -t rejects SAMPLE$n.ZIP of disk$n.img"
done
run "$tmp/joined" '\r\r\033\033' "$bin/melstor" /A SAMPLE
unzip -tq "$tmp/joined/SAMPLE.ZIP" >/dev/null || fail "unzip -t rejects the archive joined from images"
same_members "$tmp/joined/SAMPLE.ZIP"
echo "$bin: split and joined through the doscmd beside it"
