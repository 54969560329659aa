# The start shared by the benchmarks that time two builds against each
# other, sourced by them: `two_builds NAME "$@"` takes the arguments
# BUILD_A BUILD_B, sets a and b to the builds' bin directories (each must
# hold dorvanek, melstor and doscmd) and exports them as A and B, checks
# /usr/bin/time, and makes a scratch directory $work (NAME.XXXXXX under
# TMPDIR, removed on exit) the current one.
two_builds() {
  name=$1
  shift
  [ $# -eq 2 ] || { echo "usage: $0 BUILD_A BUILD_B" >&2; exit 2; }
  a=$(cd "$1" && pwd)/bin
  b=$(cd "$2" && pwd)/bin
  for d in "$a" "$b"; do
    for p in dorvanek melstor doscmd; do
      [ -x "$d/$p" ] || { echo "no $p under $d" >&2; exit 2; }
    done
  done
  [ -x /usr/bin/time ] || { echo "/usr/bin/time missing (apt-get install time)" >&2; exit 2; }
  work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  export A="$a" B="$b"
}
