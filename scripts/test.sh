#!/bin/sh
# Builds everything with AddressSanitizer and UBSan and the test hooks, and
# runs every test.
set -e
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-test -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DWITH_TEST_HOOKS=ON >/dev/null
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"
