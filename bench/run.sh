#!/usr/bin/env bash
# Runs every benchmark of tavik and prints its figures, each as a ratio against a floor
# measured in the same run (absolute times on shared machines drift). Run as root on Debian:
#
#   sudo bench/run.sh            # everything, some minutes
#   sudo bench/run.sh --quick    # fewer sizes and repetitions, for a first look
#   sudo bench/run.sh --once     # each benchmark once at its smallest, seconds: that they
#                                # still build and run (tools/test-all.sh), not figures
#
# In order: the in-process benchmarks (Google Benchmark: hosts-file edits at scale with their
# complexity fit, then the resolution benchmarks against delayed loopback servers), the
# whole-process runs on generated blocklist-sized hosts files (delete, add and a run that
# changes nothing against their floors, also right after another process freed 1 GiB;
# start-up; peak memory, anonymous and resident; the size of the static tavik.exe) and the
# same files side by side with the npm package hostile. The Windows program's edits under
# sealed wine are bench/wine_edits.py's (see BENCHMARKS.md). Whole-process runs happen in private network and mount namespaces with a
# scratch /etc; nothing touches the machine's own hosts file or leaves the machine.
#
#   TAVIK_BENCH_DIR      Linux build directory (default build-bench)
#   TAVIK_BENCH_DIR_WIN  Windows build directory for tavik.exe (default build-bench-win)
#   TAVIK_BENCH_OUT      where the JSON results go (default $TAVIK_BENCH_DIR/results)
#   TAVIK_BENCH_PEER     0 leaves the side-by-side run out, and with it npm's look for the
#                        package on a machine that has no way to the registry
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${TAVIK_BENCH_DIR:-build-bench}
win=${TAVIK_BENCH_DIR_WIN:-build-bench-win}
out=${TAVIK_BENCH_OUT:-$build/results}
mode=${1:-full}
case $mode in
  full | --quick | --once) ;;
  *)
    echo "run.sh: unknown option $mode (--quick or --once)" >&2
    exit 2
    ;;
esac

if [[ $(id -u) -ne 0 ]]; then
  echo "run.sh: needs root for the namespaces of the whole-process runs" >&2
  exit 1
fi

section() { printf '\n==> %s\n' "$*"; }

section "packages"
tools/install-deps.sh bench

section "build ($build, and tavik.exe in $win)"
cmake -S . -B "$build" -G Ninja -DTAVIK_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target tavik bench/all
exe=()
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  cmake --build "$win" --target tavik lab_netsh
  exe=(--exe "$win/tavik.exe")
fi
mkdir -p "$out"

reps=5
sizes=10000,100000,1000000,5000000
runs=11
churn=(--churn-mib 1024)
startup=()
if [[ $mode == --quick ]]; then
  reps=1
  sizes=10000,100000
  runs=3
  churn=()
fi
google=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true)
if [[ $mode == --once ]]; then
  sizes=10000
  runs=1
  churn=()
  startup=(--layouts middle --startup-runs 1)
  google=(--benchmark_min_time=0.000001)
fi

section "hosts-file edits in process (hostfile_bench)"
"$build/bench/hostfile_bench" "${google[@]}" --benchmark_format=json \
  --benchmark_out="$out/hostfile_bench.json" --benchmark_out_format=json >/dev/null
python3 bench/ratios.py "$out/hostfile_bench.json"

# The resolution benchmarks set each stage beside its own round trips; they print their own
# figures, and ratios.py adds the ratios of those that name a floor.
for b in "$build"/bench/*; do
  name=$(basename "$b")
  [[ -x $b && -f $b && $name != hostfile_bench && $name != anon_peak ]] || continue
  section "$name"
  "$b" "${google[@]}" --benchmark_out="$out/$name.json" --benchmark_out_format=json
  python3 bench/ratios.py "$out/$name.json" | tail -n +2
done

section "names side by side (many_names.py, in the DNS laboratory)"
wine_names=()
[[ ${#exe[@]} -gt 0 ]] && wine_names=("${exe[@]}" --netsh-dir "$win/lab_netsh")
bash tests/lab/lab.sh run --gateway -- python3 bench/many_names.py --tavik "$build/tavik" \
  --runs "$runs" "${wine_names[@]}"

section "whole process: hosts-file edits, start-up, memory, and the peer side by side"
peer=()
if [[ $mode == --once || ${TAVIK_BENCH_PEER:-1} == 0 ]]; then
  echo "(no side-by-side run: the peer comes from the npm registry)"
elif cli=$(bench/peer_hostile.sh --install-only); then
  peer=(--peer-hostile "$cli")
else
  echo "(the npm package could not be installed: no side-by-side figures)"
fi
python3 bench/whole_process.py --tavik "$build/tavik" --sizes "$sizes" --runs "$runs" \
  --anon-peak "$build/bench/anon_peak" "${churn[@]}" "${startup[@]}" "${exe[@]}" "${peer[@]}" \
  --json "$out/whole_process.json"

# The benchmarks that the full run leaves to their own commands (BENCHMARKS.md), here only
# to show that they still run.
if [[ $mode == --once ]]; then
  section "whole-process add against a loopback server (measure_add.py)"
  python3 bench/measure_add.py --tavik "$build/tavik" --runs 1
  if [[ ${#exe[@]} -gt 0 ]]; then
    section "the Windows program's edits under sealed wine (wine_edits.py)"
    tests/wine/run-sealed.sh --exec python3 bench/wine_edits.py --exe "$win/tavik.exe" \
      --sizes 10000 --runs 1
  fi
fi

section "done: JSON results in $out"
