#!/usr/bin/env bash
# Runs the checks of .clang-tidy over every source file of a configured Linux build (its
# compile_commands.json), in parallel, and fails on any finding.
#
#   tools/tidy.sh [build-dir]     default build
#
#   TAVIK_TIDY  the clang-tidy to use (default clang-tidy-16)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${1:-build}
tidy=${TAVIK_TIDY:-clang-tidy-16}
runner=run-clang-tidy-${tidy#clang-tidy-}
if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy.sh: no $build/compile_commands.json; configure the build first" >&2
  exit 2
fi

# clang 16 knows C++23 as c++2b, and needs src/compat to see libstdc++'s <expected> (see
# cmake/compiler.cmake).
# Only the findings are shown, not the commands and the counts of suppressed warnings.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
files=$(grep -c '"file"' "$build/compile_commands.json")
if "$runner" -clang-tidy-binary "$tidy" -p "$build" -j "$(nproc)" -quiet \
  -extra-arg=-std=c++2b "-extra-arg=-isystem$PWD/src/compat" "$PWD/src/.*" >"$log" 2>&1; then
  echo "tidy: no findings in $files files"
else
  grep -vE '^(clang-tidy-[0-9]+ |[0-9]+ warnings? generated|Suppressed [0-9]+ warnings|Use -header-filter)' \
    "$log" >&2 || true
  echo "tidy: findings above" >&2
  exit 1
fi
