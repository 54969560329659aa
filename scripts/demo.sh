#!/bin/sh
# The main job: builds the programs, makes a demo archive of about 3 MB with
# one 2 MB member, splits it onto 1.44 MB diskette images through the
# diskette changer, checks every image and piece, and joins the set back.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$jobs"

work=out/demo
rm -rf "$work"
mkdir -p "$work/disks" "$work/joined"
python3 scripts/make_demo_zip.py "$work/DEMO.ZIP"

export DOS_DRIVE_A="$PWD/$work/disks/disk##.img"
cd "$work"
echo "== dorvanek /TA: /R DEMO.ZIP"
# Enter at the fill prompt, then Enter at each diskette prompt.
printf '\r\r\r\r\r\r\r\r' | ../../build/bin/dorvanek /TA: /R DEMO.ZIP
for img in disks/disk*.img; do
  echo "== $img"
  mdir -i "$img" ::
  fsck.fat -n "$img" >/dev/null
done
echo "== melstor /A joined\\DEMO.ZIP"
# Enter for the two pieces, Esc after the last piece, Enter for the
# diskette labelled PKBACK# 002.
printf '\r\r\033\r' | ../../build/bin/melstor /A 'joined\DEMO.ZIP'
unzip -t joined/DEMO.ZIP
python3 - <<'PY'
import zipfile
a = zipfile.ZipFile("DEMO.ZIP"); b = zipfile.ZipFile("joined/DEMO.ZIP")
assert sorted((i.filename, i.CRC) for i in a.infolist()) == sorted((i.filename, i.CRC) for i in b.infolist())
assert b.testzip() is None
print("joined archive holds every member of DEMO.ZIP")
PY
