#!/bin/sh
# Every manual page renders through man and groff without a single warning.
# Usage: man_test.sh MAN_DIR
set -eu
dir=$1
status=0
for page in "$dir"/*.1; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "groff warns about $page:"; echo "$warnings"; status=1
  fi
  if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "man warns about $page:"; echo "$warnings"; status=1
    fi
  fi
done
exit $status
