#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one for a bounded time, all at once,
# starting from the seed corpus in fuzz/corpus/<target>/. Fails when any target finds a
# crash, a broken property, a leak or an input that runs too long; the input is kept in
# <build>/artifacts/<target>/ and its report in <build>/logs/<target>.log.
#
#   fuzz/run.sh [target...]     all targets when none is named
#
#   TAVIK_FUZZ_SECONDS    time per target (default 30)
#   TAVIK_FUZZ_BUILD_DIR  build directory (default build-fuzz)
#   TAVIK_FUZZ_CXX        compiler (default clang++-16)
#
# The corpus grown by a run stays in <build>/corpus/<target>/ and seeds the next run from
# the same build directory; the seeds in the repository are only read.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${TAVIK_FUZZ_SECONDS:-30}
build=${TAVIK_FUZZ_BUILD_DIR:-build-fuzz}
cxx=${TAVIK_FUZZ_CXX:-clang++-16}
all=(dns_codec_fuzz dns_readers_fuzz managed_block_fuzz flags_fuzz netsh_parse_fuzz
  linux_net_parse_fuzz block_scan_fuzz command_line_fuzz escape_fuzz path_fuzz)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all[@]}")

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx"
fi
cmake --build "$build" --target "${targets[@]}"

dict_of() {
  case $1 in
    dns_*) echo fuzz/dicts/dns.dict ;;
    *) echo "fuzz/dicts/$1.dict" ;;
  esac
}

# DNS messages a little past the transport's 1232-byte buffer, which the readers must bear too.
max_len_of() {
  case $1 in
    dns_*) echo 1400 ;;
    managed_block_fuzz) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

mkdir -p "$build/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  # -timeout: no single input may take this long (every target reads its input once, at once).
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len_of "$t")" -dict="$(dict_of "$t")" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log")
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  echo "fuzz $t: $result, ${execs:-?} executions in ${seconds} s, corpus $corpus inputs"
  if [[ $result == FAILED ]]; then
    grep -m 20 -E 'property broken|ERROR:|SUMMARY:|^Test unit written' "$build/logs/$t.log" |
      sed 's/^/    /' || true
  fi
done
exit "$status"
