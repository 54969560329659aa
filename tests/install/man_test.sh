#!/bin/sh
# Every manual page renders through man and groff without a single warning.
# Without man or groff the pages are checked by the other one alone, and the
# test is reported as skipped (status 77), naming what is missing.
# Usage: man_test.sh MAN_DIR
set -eu
dir=$1
status=0
missing=""
command -v groff >/dev/null 2>&1 || missing="groff"
command -v man >/dev/null 2>&1 || missing="$missing man"
for page in "$dir"/*.1; do
  if command -v groff >/dev/null 2>&1; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "groff warns about $page:"; echo "$warnings"; status=1
    fi
  fi
  if command -v man >/dev/null 2>&1; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
      echo "man warns about $page:"; echo "$warnings"; status=1
    fi
  fi
done
if [ "$status" -ne 0 ]; then exit "$status"; fi
if [ -n "$missing" ]; then
  echo "skipped: not installed:$missing (the manual pages are not rendered by it)"
  exit 77
fi
exit 0
