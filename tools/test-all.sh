#!/usr/bin/env bash
# Installs what is needed, builds tavik for Linux and for Windows, and runs every test of
# both builds: unit tests, and end-to-end tests of the real program in sandboxes (Linux
# namespaces; sealed wine for the Windows build). Run as root on Debian.
#
#   TAVIK_BUILD_DIR      Linux build directory (default build)
#   TAVIK_BUILD_DIR_WIN  Windows build directory (default build-win)
#   TAVIK_BUILD_DIR_ASAN the whole suite with AddressSanitizer and UBSan (default build-asan)
#   TAVIK_BUILD_DIR_TSAN the resolver's and the commands' tests with ThreadSanitizer
#                        (default build-tsan)
#   TAVIK_FUZZ_SECONDS   time each fuzz target runs (default 30; 0 builds them only)
#
# The builds are the presets of CMakePresets.json, with warnings as errors; the checks of
# .clang-tidy run over the Linux build when clang-tidy-16 is installed. The presets whose
# whole suite does not run here are built whole all the same, so that none of them rots:
# Release with GCC for Linux (its unit tests run) and for Windows (tavik.exe runs once under
# sealed wine), clang 16 (its unit tests run), the benchmarks (each runs once at its
# smallest, bench/run.sh --once), coverage, and the fuzz targets. Their directories are
# build-<preset> (build-linux-release, build-windows-release, build-clang, build-bench,
# build-coverage, build-fuzz).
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
# Each build is a preset of CMakePresets.json, configured into the directory chosen above.
phase "configure Linux" cmake --preset default -B "$linux"
phase "build Linux" cmake --build "$linux"
phase "configure Windows" cmake --preset windows -B "$win"
phase "build Windows" cmake --build "$win"
phase "configure ASan+UBSan" cmake --preset asan-ubsan -B "$asan"
phase "build ASan+UBSan" cmake --build "$asan"
phase "configure TSan" cmake --preset tsan -B "$tsan"
phase "build TSan tests" cmake --build "$tsan" --target resolver_tests main_tests
for preset in linux-release windows-release clang bench coverage; do
  phase "configure $preset" cmake --preset "$preset"
  phase "build $preset" cmake --build --preset "$preset"
done
if [[ $fuzz_seconds -eq 0 ]]; then
  phase "configure fuzz" cmake --preset fuzz -B build-fuzz
  phase "build fuzz targets" cmake --build build-fuzz --target fuzz_targets
fi

# Sanitizer reports end the test that raised them. ThreadSanitizer runs without address
# randomisation, which some kernels set too wide for its memory layout.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
tsan_tests() {
  setarch "$(uname -m)" -R "$tsan/resolver_tests" --gtest_brief=1 &&
    setarch "$(uname -m)" -R "$tsan/main_tests" --gtest_brief=1
}
# The Release tavik.exe: its banner and usage (status 1) under sealed wine, and its hardening.
windows_release_run() {
  local out status=0
  out=$(tests/wine/run-sealed.sh build-windows-release/tavik.exe </dev/null 2>&1) || status=$?
  out=${out//$'\r'/}
  if [[ $status -ne 1 ]] || ! grep -qx 'Usage:' <<<"$out"; then
    printf 'tavik.exe: status %s, output:\n%s\n' "$status" "$out" >&2
    return 1
  fi
  python3 tools/hardening_check.py build-windows-release/tavik.exe --code
}
unit_and_hardening() {
  ctest --test-dir "$1" --output-on-failure -j"$jobs" -L '^(unit|hardening)$'
}

# Every check goes ahead even when one before it fails, so one report shows everything.
status=0
if command -v clang-tidy-16 >/dev/null; then
  phase "clang-tidy" tools/tidy.sh "$linux" || status=1
else
  echo "==> clang-tidy: skipped, clang-tidy-16 is not installed"
fi
phase "test Linux" ctest --test-dir "$linux" --output-on-failure -j"$jobs" || status=1
phase "test Windows (wine)" ctest --test-dir "$win" --output-on-failure -j"$jobs" || status=1
phase "test resolver and commands (TSan)" tsan_tests || status=1
phase "test Linux Release (unit tests, hardening)" unit_and_hardening build-linux-release ||
  status=1
phase "run Windows Release (wine)" windows_release_run || status=1
phase "test clang (unit tests, hardening)" unit_and_hardening build-clang || status=1
phase "benchmarks, each once" env TAVIK_BENCH_DIR=build-bench TAVIK_BENCH_DIR_WIN="$win" \
  bench/run.sh --once || status=1
if [[ $fuzz_seconds -gt 0 ]]; then
  phase "fuzz (${fuzz_seconds} s per target)" env TAVIK_FUZZ_SECONDS="$fuzz_seconds" fuzz/run.sh ||
    status=1
fi
phase "test Linux (ASan+UBSan)" ctest --test-dir "$asan" --output-on-failure -j"$jobs" || status=1
exit "$status"
