#!/bin/sh
# Installs what the fuzz targets need and a fresh machine may lack: what the
# build needs (scripts/setup.sh), clang, and the libFuzzer runtime of the
# clang installed (Debian packs it as libclang-rt-<major>-dev; older
# releases keep it in libclang-common-<major>-dev).
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
updated=""
install() {
  echo "Installing: $*"
  [ -n "$updated" ] || $SUDO apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@" >/dev/null
}

command -v clang++ >/dev/null 2>&1 || install clang

# The test that counts: a target links with the sanitizers and libFuzzer.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
links() {
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe/probe.cc"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cc" -o "$probe/probe" >/dev/null 2>&1
}
if ! links; then
  major=$(clang++ -dumpversion | cut -d. -f1)
  [ -n "$updated" ] || { $SUDO apt-get update -qq; updated=1; }
  for pkg in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
    if apt-cache show "$pkg" >/dev/null 2>&1; then
      install "$pkg"
      break
    fi
  done
  if ! links; then
    echo "clang++ $(clang++ -dumpversion) cannot link a libFuzzer target (no fuzzer runtime found)" >&2
    exit 1
  fi
fi
