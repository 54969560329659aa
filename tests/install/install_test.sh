#!/bin/sh
# cmake --install into a temporary prefix puts the three programs and their
# manual pages there, and the installed programs work with COMSPEC unset
# (roundtrip.sh). Usage: install_test.sh BUILD_DIR
set -eu
build=$1
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in dorvanek melstor doscmd; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program missing"
  [ -f "$prefix/share/man/man1/$program.1" ] || fail "manual page $program.1 missing"
done
MANWIDTH=80 man -l "$prefix/share/man/man1/melstor.1" | grep -q 'EXIT STATUS' ||
  fail "the installed melstor.1 does not render"
sh "$here/roundtrip.sh" "$prefix/bin"
