#!/usr/bin/env bash
# Installs what is needed, builds tavik for Linux and for Windows, and runs every test of
# both builds: unit tests, and end-to-end tests of the real program in sandboxes (Linux
# namespaces; sealed wine for the Windows build). Run as root on Debian.
#
#   TAVIK_BUILD_DIR      Linux build directory (default build)
#   TAVIK_BUILD_DIR_WIN  Windows build directory (default build-win)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

linux=${TAVIK_BUILD_DIR:-build}
win=${TAVIK_BUILD_DIR_WIN:-build-win}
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

# Both test runs go ahead even when the first fails, so one report shows everything.
status=0
phase "test Linux" ctest --test-dir "$linux" --output-on-failure -j"$jobs" || status=1
phase "test Windows (wine)" ctest --test-dir "$win" --output-on-failure -j"$jobs" || status=1
exit "$status"
