#!/bin/sh
# Every manual page renders through man and groff without a single warning,
# on each output device groff has here (a UTF-8 terminal, ASCII and Latin-1
# ones, PostScript) and through man in a UTF-8 and in the C locale.
# Without man or groff the pages are checked by the other one alone, and the
# test is reported as skipped (status 77), naming what is missing.
# Usage: man_test.sh MAN_DIR
set -eu
dir=$1
status=0
missing=""
command -v groff >/dev/null 2>&1 || missing="groff"
command -v man >/dev/null 2>&1 || missing="$missing man"
devices=""
if command -v groff >/dev/null 2>&1; then
  for device in utf8 ascii latin1 ps; do
    if groff -T"$device" -z </dev/null >/dev/null 2>&1; then devices="$devices $device"; fi
  done
fi
for page in "$dir"/*.1; do
  for device in $devices; do
    warnings=$(groff -man -T"$device" -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "groff -T$device warns about $page:"; echo "$warnings"; status=1
    fi
  done
  if command -v man >/dev/null 2>&1; then
    for locale in C.UTF-8 C; do
      warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
      if [ -n "$warnings" ]; then
        echo "man ($locale) warns about $page:"; echo "$warnings"; status=1
      fi
    done
  fi
done
if [ "$status" -ne 0 ]; then exit "$status"; fi
if [ -n "$missing" ]; then
  echo "skipped: not installed:$missing (the manual pages are not rendered by it)"
  exit 77
fi
exit 0
