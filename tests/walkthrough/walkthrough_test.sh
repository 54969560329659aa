#!/bin/sh
# Runs the commands a user is told to type, exactly as they stand:
#   readme  the README's walk-through (the sh blocks between the
#           walkthrough markers), as a new user in a fresh home directory
#           with the clone's build/ and nothing else set up;
#   manual  the examples of the manual pages (between the example markers),
#           with the installed programs and the archive the examples describe.
# Every image they leave is checked with fsck.fat -n and mtools, every
# archive with unzip -t and Python's zipfile.
# Usage: walkthrough_test.sh readme|manual BUILD_DIR SOURCE_DIR
set -eu
mode=$1 build=$2 src=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# zip_members ZIP: "name crc" lines of an archive, sorted.
zip_members() {
  python3 -c 'import sys, zipfile
for n, c in sorted((i.filename, i.CRC) for i in zipfile.ZipFile(sys.argv[1]).infolist()):
    print(n, c)' "$1"
}
# check_images DIR COUNT PREFIX: COUNT images in DIR, each clean, each with
# the piece PREFIXnn.ZIP (nn = its number) that unzip -t accepts; the
# remaining arguments name images without a piece.
check_images() {
  dir=$1 count=$2 prefix=$3; shift 3
  [ "$(ls "$dir" | wc -l)" -eq "$count" ] || fail "$dir holds $(ls "$dir" | wc -l) images, not $count"
  for image in "$dir"/*.img; do
    fsck.fat -n "$image" >/dev/null || fail "fsck.fat -n rejects $image"
    mdir -i "$image" :: >/dev/null || fail "mdir cannot read $image"
    n=$(basename "$image" .img | tr -cd 0-9)
    case " $* " in *" $n "*) continue ;; esac
    mcopy -n -i "$image" "::$prefix$n.ZIP" "$tmp/piece.zip" || fail "no $prefix$n.ZIP on $image"
    unzip -tq "$tmp/piece.zip" >/dev/null || fail "unzip -t rejects $prefix$n.ZIP on $image"
  done
}

# The commands of the marked blocks of a README or of manual pages.
readme_commands() {
  awk '/<!-- walkthrough:begin -->/ { on = 1 } /<!-- walkthrough:end -->/ { on = 0 }
       on && /^```/ { code = !code && /^```sh/; next } on && code' "$1"
}
manual_commands() {
  for page in "$@"; do
    awk '/^\.\\" example-begin/ { on = 1; next } /^\.\\" example-end/ { on = 0 }
         on && !/^\./' "$page"
  done | sed -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\-/-/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

# A clean environment: no DOS_* variable, no COMSPEC.
clean_env="env -i HOME=$tmp/home TMPDIR=$tmp LANG=C.UTF-8 TERM=dumb"
mkdir "$tmp/home"

case $mode in
readme)
  readme_commands "$src/README.md" >"$tmp/commands.sh"
  [ -s "$tmp/commands.sh" ] || fail "no walk-through commands in README.md"
  mkdir "$tmp/clone"
  ln -s "$build" "$tmp/clone/build"
  (cd "$tmp/clone" && $clean_env PATH=/usr/local/bin:/usr/bin:/bin sh -ex "$tmp/commands.sh") ||
    fail "the walk-through stopped"
  floppy=$tmp/home/floppy
  check_images "$floppy/disks" 3 PHOTOS
  unzip -tq "$floppy/joined/PHOTOS.ZIP" >/dev/null || fail "unzip -t rejects the joined archive"
  [ "$(zip_members "$floppy/PHOTOS.ZIP")" = "$(zip_members "$floppy/joined/PHOTOS.ZIP")" ] ||
    fail "the joined archive does not hold the members of PHOTOS.ZIP"
  ;;
manual)
  manual_commands "$src/man/dorvanek.1" "$src/man/melstor.1" "$src/man/doscmd.1" >"$tmp/commands.sh"
  [ -s "$tmp/commands.sh" ] || fail "no examples in the manual pages"
  cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
  # BIG.ZIP as the examples describe it: about 3.5 MB, one member of 2 MB.
  mkdir "$tmp/work"
  python3 - "$tmp/work/BIG.ZIP" <<'PY'
import random, sys, zipfile
rng = random.Random(3)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for name, size in (("big.bin", 2000000), ("a.bin", 900000), ("b.bin", 700000)):
        z.writestr(name, rng.randbytes(size))
    z.writestr("readme.txt", "The archive of the manual's examples.\r\n")
PY
  (cd "$tmp/work" && $clean_env PATH="$tmp/prefix/bin:/usr/bin:/bin" sh -ex "$tmp/commands.sh") ||
    fail "the examples stopped"
  work=$tmp/work
  check_images "$work/set" 3 BIG 03
  # Where the manual says the chopped file lies.
  for labelled in "disk02 PKBACK# 001" "disk03 PKBACK# 002"; do
    mlabel -s -i "$work/set/${labelled%% *}.img" :: | grep -q "${labelled#* }" ||
      fail "${labelled%% *}.img is not labelled ${labelled#* }"
  done
  [ "$(cd "$work/pieces" && LC_ALL=C ls BIG0*)" = "$(printf 'BIG00.Z01\nBIG00.ZIP\nBIG01.ZIP\nBIG02.ZIP')" ] ||
    fail "the pieces directory does not hold what melstor(1) says"
  for zip in pieces/BIG01.ZIP pieces/BIG02.ZIP pieces/BIG.ZIP joined/BIG.ZIP ALL.ZIP; do
    unzip -tq "$work/$zip" >/dev/null || fail "unzip -t rejects $zip"
  done
  for zip in pieces/BIG.ZIP joined/BIG.ZIP; do
    [ "$(zip_members "$work/BIG.ZIP")" = "$(zip_members "$work/$zip")" ] ||
      fail "$zip does not hold the members of BIG.ZIP"
  done
  [ "$(zip_members "$work/ALL.ZIP")" = "$( (zip_members "$work/pieces/BIG01.ZIP"; zip_members "$work/pieces/BIG02.ZIP") | sort)" ] ||
    fail "ALL.ZIP does not hold the members of BIG01.ZIP and BIG02.ZIP"
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "$mode: every command works as written"
