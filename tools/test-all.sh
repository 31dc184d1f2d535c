#!/usr/bin/env bash
# Installs what is needed, builds tavik for Linux and for Windows, and runs every test of
# both builds: unit tests, and end-to-end tests of the real program in sandboxes (Linux
# namespaces; sealed wine for the Windows build). Run as root on Debian.
#
#   TAVIK_BUILD_DIR      Linux build directory (default build)
#   TAVIK_BUILD_DIR_WIN  Windows build directory (default build-win)
#   TAVIK_BUILD_DIR_ASAN the whole suite with AddressSanitizer and UBSan (default build-asan)
#   TAVIK_BUILD_DIR_TSAN the resolver's tests with ThreadSanitizer (default build-tsan)
#   TAVIK_FUZZ_SECONDS   time each fuzz target runs (default 30; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

linux=${TAVIK_BUILD_DIR:-build}
win=${TAVIK_BUILD_DIR_WIN:-build-win}
asan=${TAVIK_BUILD_DIR_ASAN:-build-asan}
tsan=${TAVIK_BUILD_DIR_TSAN:-build-tsan}
fuzz_seconds=${TAVIK_FUZZ_SECONDS:-30}
jobs=$(nproc)

phase() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==> $name"
  if "$@"; then
    echo "==> $name: ok ($((SECONDS - start)) s)"
  else
    local rc=$?
    echo "==> $name: FAILED with status $rc ($((SECONDS - start)) s)"
    return "$rc"
  fi
}

phase "install packages" tools/install-deps.sh
phase "configure Linux" cmake -S . -B "$linux" -G Ninja
phase "build Linux" cmake --build "$linux"
phase "configure Windows" cmake -S . -B "$win" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
phase "build Windows" cmake --build "$win"
# The sanitizer builds use -O1 -g1: they compile in little more than half the time of -O2 -g,
# and their reports still name file and line.
sanitized=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
phase "configure ASan+UBSan" cmake -S . -B "$asan" "${sanitized[@]}" \
  -DTAVIK_SANITIZE=address,undefined
phase "build ASan+UBSan" cmake --build "$asan"
phase "configure TSan" cmake -S . -B "$tsan" "${sanitized[@]}" -DTAVIK_SANITIZE=thread
phase "build TSan resolver tests" cmake --build "$tsan" --target resolver_tests

# Sanitizer reports end the test that raised them. ThreadSanitizer runs without address
# randomisation, which some kernels set too wide for its memory layout.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tsan_tests() {
  setarch "$(uname -m)" -R "$tsan/resolver_tests" --gtest_brief=1
}

# Both test runs go ahead even when the first fails, so one report shows everything.
status=0
phase "test Linux" ctest --test-dir "$linux" --output-on-failure -j"$jobs" || status=1
phase "test Windows (wine)" ctest --test-dir "$win" --output-on-failure -j"$jobs" || status=1
phase "test resolver (TSan)" tsan_tests || status=1
if [[ $fuzz_seconds -gt 0 ]]; then
  phase "fuzz (${fuzz_seconds} s per target)" env TAVIK_FUZZ_SECONDS="$fuzz_seconds" fuzz/run.sh ||
    status=1
fi
phase "test Linux (ASan+UBSan)" ctest --test-dir "$asan" --output-on-failure -j"$jobs" || status=1
exit "$status"
