#!/usr/bin/env python3
"""The Windows program's hosts-file edits under sealed wine, as far as wine allows measuring
them: `tavik.exe delete -host <name>` on large generated hosts files (the prefix's own
C:\\windows\\system32\\drivers\\etc\\hosts), against the same floors as on Linux.

    tests/wine/run-sealed.sh --exec python3 bench/wine_edits.py --exe build-bench-win/tavik.exe
        [--baseline old/tavik.exe] [--sizes 1000000,5000000] [--runs 7]

Per round, each on a fresh copy of the file flushed with sync and in an order that rotates
from round to round: the streaming floor (bench/stream_floor.sh on the prefix's hosts file,
as on Linux), the start of the program under wine with nothing to do (`tavik.exe` printing
its usage), the delete, a delete of an absent name (nothing to write) and, with --baseline,
the delete of another build. The delete is set against the floor plus wine's start, pair by
pair within a round; medians and minimums are printed.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import whole_process as wp  # noqa: E402


def timed(argv):
    """Seconds from start to exit, and the output. Into files, not pipes: the processes that
    wine starts beside the program keep what it inherits open, so a pipe would never end."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        return seconds, p.returncode, out.read(), err.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--baseline")
    parser.add_argument("--sizes", default="1000000,5000000")
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if "WINE" not in os.environ or "WINEPREFIX" not in os.environ:
        sys.exit("run this inside tests/wine/run-sealed.sh --exec")
    wine = os.environ["WINE"]
    etc = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "drivers",
                       "etc")
    hosts = os.path.join(etc, "hosts")
    root = tempfile.mkdtemp(prefix="tavik-wine-bench-", dir="/var/tmp")
    # A wineserver that stays for all the runs: each wine process would otherwise start its
    # own, which takes seconds and would drown what is measured.
    wineserver = os.path.join(os.path.dirname(wine), "wineserver")
    subprocess.run([wineserver, "-p"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        programs = {"new": args.exe, "baseline": args.baseline}
        for name, exe in list(programs.items()):
            if exe is None:
                del programs[name]
                continue
            os.mkdir(os.path.join(root, name))
            programs[name] = os.path.join(root, name, "tavik.exe")
            shutil.copy2(exe, programs[name])
        bindir = os.path.join(root, "new")
        print("%-9s %7s %9s %9s %9s %9s %9s %13s %11s" % (
            "lines", "MiB", "floor ms", "start ms", "del ms", "none ms", "base ms",
            "del/(fl+st)", "del/base"))
        for lines in [int(n) for n in args.sizes.split(",")]:
            original = os.path.join(root, "hosts-%d" % lines)
            with open(original, "wb") as f:
                wp.generate_hosts(lines, "middle", f)
            commands = [
                ("floor", ["sh", wp.STREAM_FLOOR, hosts, bindir], None),
                ("start", [wine, programs["new"]], "Usage:"),
                ("delete", [wine, programs["new"], "delete", "-host", wp.TARGET],
                 "Removed 1 entries"),
                ("none", [wine, programs["new"], "delete", "-host", "absent.test"],
                 "No managed entries found"),
            ]
            if "baseline" in programs:
                commands.append(("base", [wine, programs["baseline"], "delete", "-host",
                                          wp.TARGET], "Removed 1 entries"))
            t = {name: [] for name, _, _ in commands}
            for r in range(args.runs):
                for name, argv, want in commands[r % len(commands):] + commands[:r % len(commands)]:
                    wp.restore(original, hosts)
                    seconds, status, out, err = timed(argv)
                    if want is not None and want.encode() not in out:
                        sys.exit("%s failed (%d):\n%s%s" % (name, status, out.decode(),
                                                           err.decode()))
                    t[name].append(seconds)
            base = [a + b for a, b in zip(t["floor"], t["start"])]
            vs = wp.paired(t["delete"], base)
            vb = wp.paired(t["delete"], t["base"]) if "base" in t else None
            med = {name: statistics.median(v) * 1000 for name, v in t.items()}
            print("%-9d %7.2f %9.1f %9.1f %9.1f %9.1f %9s %6.3f %6.3f %11s" % (
                lines, os.path.getsize(original) / 2**20, med["floor"], med["start"],
                med["delete"], med["none"], "%.1f" % med["base"] if "base" in med else "-",
                vs["median"], vs["min"],
                "-" if vb is None else "%.3f %.3f" % (vb["median"], vb["min"])))
            os.remove(original)
        return 0
    finally:
        subprocess.run([wineserver, "-k"])
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
