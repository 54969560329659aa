#!/bin/sh
# The Debian package as a fresh machine gets it: builds a release tree,
# makes the package with cpack -G DEB, installs it with apt install
# ./file.deb, checks the files it put in place and runs the installed
# programs (roundtrip.sh), then removes the package again.
# Not run by CTest: it installs into the system (needs root or sudo).
# Usage: tests/install/deb_test.sh [BUILD_DIR]   (default build-deb)
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-deb}
SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo
fail() { echo "FAIL: $*"; exit 1; }

"$src/scripts/setup.sh"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -f "$build"/dorvanek_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/dorvanek_*.deb)
echo "== $deb"
dpkg-deb --info "$deb"

cd "$build"
$SUDO env DEBIAN_FRONTEND=noninteractive apt install -y "./$(basename "$deb")"
trap '$SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y dorvanek >/dev/null' EXIT

for program in dorvanek melstor doscmd; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program missing"
  [ -f "/usr/share/man/man1/$program.1" ] || fail "/usr/share/man/man1/$program.1 missing"
done
man -w dorvanek >/dev/null || fail "man does not find dorvanek(1)"
dpkg -s dorvanek | grep '^Depends:'
sh "$src/tests/install/roundtrip.sh" /usr/bin
echo "the package installs and its programs work"
