#!/usr/bin/env bash
# Builds the coverage preset, runs the whole suite of that build (unit tests and every run
# of the real program: end-to-end, lab and stress tests) and prints the line and branch
# coverage of src/, the tests and their fixtures left out. Branches that only an exception
# takes are not counted. Files for Windows alone are not built here and do not appear.
#
#   tools/coverage.sh [ctest arguments...]    e.g. -E stress, or -L lab
#
#   TAVIK_BUILD_DIR_COVERAGE  build directory (default build-coverage)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${TAVIK_BUILD_DIR_COVERAGE:-build-coverage}
tools/install-deps.sh
cmake --preset coverage -B "$build" >/dev/null
cmake --build "$build"

# Only the suite counts, not the listing of tests during the build. Some tests run the
# program as another user: the counters of every object must be writable by anyone.
find "$build" -name '*.gcda' -delete
find "$build" -type d -exec chmod a+rwx {} +
umask 000

status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@" || status=$?

gcovr --root . --object-directory "$build" --filter 'src/' --exclude '.*_test\.cc$' \
  --exclude 'src/testing/' --exclude-throw-branches --gcov-ignore-parse-errors \
  -j "$(nproc)" --sort-percentage --print-summary
if [[ $status -ne 0 ]]; then
  echo "coverage.sh: some tests failed (status $status); the figures above count the runs made" >&2
fi
exit "$status"
