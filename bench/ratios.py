#!/usr/bin/env python3
"""Prints Google Benchmark results as multiples of their floors.

    build-bench/bench/hostfile_bench --benchmark_format=json | bench/ratios.py [--strict]

A benchmark names its floor in its label, "floor=<name>"; the floor with the same argument
("/10000") from the same run is the divisor. Families fitted with ->Complexity() also get
their fitted order and the growth of their time per element from the smallest to the
largest argument (1.0: linear); families with a floor get the growth of their ratio to it,
which the machine's caches and memory affect alike on both sides, so that it tells an
algorithm's order more reliably than the raw fit. A step that compared every line with
every name would make it grow with the size itself (32 times over five doublings). With
repetitions the medians are used.

--strict exits 1 when a family's ratio to its floor grows by more than --max-growth
(default 2.0) over its sizes.
"""

import argparse
import json
import re
import sys

def runs_by_name(benchmarks):
    """name -> run, medians preferred over single iterations."""
    out = {}
    for b in benchmarks:
        kind = b.get("run_type", "iteration")
        if kind == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        if kind == "aggregate" or name not in out:
            out[name] = b
    return out


def fits(benchmarks):
    """family -> {"order": ..., "rms": ...} from the BigO and RMS entries."""
    out = {}
    for b in benchmarks:
        name = b["name"]
        if name.endswith("_BigO"):
            out.setdefault(name[:-5], {})["order"] = b.get("big_o", "?")
        elif name.endswith("_RMS"):
            out.setdefault(name[:-4], {})["rms"] = b.get("rms", 0.0)
    return out


def split_name(name):
    family, _, arg = name.partition("/")
    return family, arg


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("json", nargs="?", help="benchmark output (default: standard input)")
    parser.add_argument("--strict", action="store_true")
    parser.add_argument("--max-growth", type=float, default=2.0)
    args = parser.parse_args()
    data = json.load(open(args.json) if args.json else sys.stdin)
    benchmarks = data["benchmarks"]
    runs = runs_by_name(benchmarks)
    context = data.get("context", {})
    print("%s, %s CPUs at %s MHz, load %s" % (
        context.get("host_name", "?"), context.get("num_cpus", "?"),
        context.get("mhz_per_cpu", "?"),
        " ".join("%.1f" % x for x in context.get("load_avg", [])) or "?"))
    header = ["%-42s %12s %12s %8s" % ("benchmark", "time", "floor", "ratio")]

    def row(text):
        # The header goes out with the first row only.
        while header:
            print(header.pop())
        print(text)

    failures = []
    for name, b in runs.items():
        label = b.get("label", "")
        m = re.search(r"floor=(\S+)", label)
        if not m:
            continue
        family, arg = split_name(name)
        floor = runs.get(m.group(1) + ("/" + arg if arg else ""))
        if floor is None:
            row("%-42s %12s %12s %8s" % (name, "", "(no floor)", ""))
            continue
        unit = b.get("time_unit", "ns")
        ratio = b["real_time"] / floor["real_time"] * (
            1 if floor.get("time_unit", "ns") == unit else float("nan"))
        row("%-42s %9.3f %-2s %9.3f %-2s %8.2f" % (name, b["real_time"], unit,
                                                    floor["real_time"], unit, ratio))

    fitted = fits(benchmarks)
    header = ["\n%-20s %6s %5s %16s %14s  %s" % ("family", "order", "RMS", "time/elem growth",
                                                  "ratio growth", "sizes")]
    for family, fit in fitted.items():
        sized = [(int(split_name(n)[1]), b) for n, b in runs.items()
                 if split_name(n)[0] == family and split_name(n)[1].isdigit()]
        sized.sort(key=lambda x: x[0])
        if len(sized) < 2:
            continue
        (n0, b0), (n1, b1) = sized[0], sized[-1]
        growth = (b1["real_time"] / n1) / (b0["real_time"] / n0)
        ratio_growth = float("nan")
        m = re.search(r"floor=(\S+)", b0.get("label", ""))
        if m:
            f0 = runs.get("%s/%d" % (m.group(1), n0))
            f1 = runs.get("%s/%d" % (m.group(1), n1))
            if f0 and f1:
                ratio_growth = (b1["real_time"] / f1["real_time"]) / (
                    b0["real_time"] / f0["real_time"])
        row("%-20s %6s %4.0f%% %16.2f %14.2f  %d..%d" % (
            family, fit.get("order", "?"), fit.get("rms", 0) * 100, growth, ratio_growth,
            n0, n1))
        if ratio_growth > args.max_growth:
            failures.append(family)
    if failures:
        print()
        print("Worse than linear: " + ", ".join(failures))
    return 1 if failures and args.strict else 0


if __name__ == "__main__":
    sys.exit(main())
