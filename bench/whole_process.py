#!/usr/bin/env python3
"""Whole-process figures of tavik on blocklist-sized hosts files, each against a floor
measured in the same run.

    sudo bench/whole_process.py --tavik build-bench/tavik [--sizes 10000,100000,1000000,5000000]
        [--layouts middle,end] [--runs 11] [--churn-mib 1024] [--startup-runs 200]
        [--anon-peak build-bench/bench/anon_peak] [--exe build-bench-win/tavik.exe]
        [--json out.json] [--peer-hostile path/to/hostile/bin/cmd.js]
    bench/whole_process.py --generate DIR [--sizes ...] [--layouts ...]

Editing: `tavik delete -host <name>` and `tavik add -host <name> -server 127.0.0.1:<port>`
(answered by the loopback responder of loopback_dns.py) on generated files of each size,
against the streaming floor, bench/stream_floor.sh run as a whole process: cat of the file to
a backup in the program's directory, cat to a temporary file beside it, sync of that file, mv
over the hosts file, rm of the backup (Debian's cat copies in the kernel). Beside it the file
work alone of bench/floor_rewrite.py, timed inside the script. A run that changes nothing
(`tavik delete -host` of an absent name) is set against one scan of the file for the marker
text, `grep -c -F "Hostwarden <"`.

Every timed run gets a fresh copy of its file, flushed to disk with sync before it starts;
the commands of a round take turns in an order that rotates from round to round, and every
ratio is taken pair by pair within a round: its median and minimum over the rounds are
printed. With --churn-mib the files of 1,000,000 lines and more are measured again with
another process touching and freeing that much memory right before every timed run.

Memory: the peak resident memory (GNU time, which counts the pages of a mapped file) and,
with --anon-peak, the peak anonymous memory, the program's own (bench/anon_peak.cc).

Start-up: `tavik` with no arguments against `/bin/true`, as a ratio; with --exe also the size
of the static tavik.exe. With --peer-hostile (see bench/peer_hostile.sh) the npm package
hostile's CLI also sets and removes the same name in the same files, in the same runs.

Everything runs in fresh network and mount namespaces: only loopback, and a scratch
directory bind-mounted over /etc, so that the machine's own /etc/hosts is never touched and
no packet leaves the machine. The scratch files live on disk (under --workdir, /var/tmp by
default), so the flush to disk is real.
"""

import argparse
import json
import math
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from loopback_dns import serve

INNER = "TAVIK_WHOLE_PROCESS_INNER"
PEER_LABEL = "hostile"
HERE = os.path.dirname(os.path.abspath(__file__))
STREAM_FLOOR = os.path.join(HERE, "stream_floor.sh")
FILE_FLOOR = os.path.join(HERE, "floor_rewrite.py")
MARKER_STEM = "Hostwarden <"

START = "# zoHostwarden <<-> START CONFIG"
END = "# zoHostwarden <->> END CONFIG"
TARGET = "bench-target.test"
MANAGED_LINES = 100
# The address the peer's CLI sets for TARGET.
PEER_IP = "10.99.0.2"
# Whole-process targets: the median paired ratio to the streaming floor by size, for delete
# and add, with and without memory churn; a run that changes nothing against one scan at
# 1,000,000 lines; the peak anonymous memory at every size.
MAX_FLOOR_RATIO = {1000000: 1.05, 5000000: 1.2}
MAX_NOCHANGE_RATIO = 2.0
MAX_ANON_MIB = 4.0


def generate_hosts(lines, layout, out):
    """Writes a blocklist-like hosts file of exactly `lines` lines to the binary file `out`: a
    short header, "0.0.0.0 name" lines with a comment every 5,000 lines, and a managed block
    of MANAGED_LINES lines (the last one names TARGET) in the middle of the file or at its
    end. Written in pieces, so that even the largest file never sits in this process's
    memory, which would change what the measured runs pay for theirs."""
    if layout not in ("middle", "end"):
        raise ValueError("unknown layout " + layout)
    block = [START]
    for i in range(MANAGED_LINES - 1):
        block.append("10.1.%d.%d\tmanaged%03d.bench.test" % (i // 200, i % 200 + 1, i))
    block.append("10.99.0.1\t" + TARGET)
    block.append(END)
    header = ["# Blocklist-style hosts file made for tavik's benchmarks", "127.0.0.1 localhost",
              "::1 localhost", ""]
    body_count = lines - len(header) - len(block)
    at = body_count // 2 if layout == "middle" else body_count

    def write(text_lines):
        out.write(("\n".join(text_lines) + "\n").encode())

    write(header)
    for start in range(0, body_count, 100000):
        piece = []
        for i in range(start, min(start + 100000, body_count)):
            if i == at:
                piece += block
            if i % 5000 == 0:
                piece.append("# section %d" % (i // 5000))
            else:
                piece.append("0.0.0.0 ads%d.tracker%d.example.com" % (i, i % 977))
        write(piece)
    if at == body_count:
        write(block)


def file_name(lines, layout):
    return "hosts-%d-%s" % (lines, layout)


def generate_all(directory, sizes, layouts):
    os.makedirs(directory, exist_ok=True)
    paths = {}
    for n in sizes:
        for layout in layouts:
            path = os.path.join(directory, file_name(n, layout))
            with open(path, "wb") as f:
                generate_hosts(n, layout, f)
            paths[(n, layout)] = path
    return paths


# --- running and timing -----------------------------------------------------------------

class Run:
    def __init__(self, seconds, status, out, err):
        self.seconds = seconds
        self.status = status
        self.out = out
        self.err = err


def timed(argv):
    """Runs argv to its end and returns the wall time from start to reaping and its output."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        p = subprocess.run(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        return Run(seconds, p.returncode, out.read().decode(errors="replace"),
                   err.read().decode(errors="replace"))


def peak_memory(argv):
    """The peak resident memory of argv in bytes, and its run. GNU time reports it for the
    child it starts itself: a child started from this interpreter would inherit the
    interpreter's own high-water mark through fork and exec."""
    with tempfile.NamedTemporaryFile("r") as report:
        r = timed(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv)
        return int(report.read().split()[-1]) * 1024, r


def anon_peak(tool, argv):
    """The peak anonymous memory of argv in bytes (bench/anon_peak.cc), and its run."""
    with tempfile.NamedTemporaryFile("r") as report:
        r = timed([tool, report.name] + argv)
        return int(report.read().split()[-1]) * 1024, r


def churn(mib):
    """Another process takes `mib` MiB of fresh memory, touches every page and ends, freeing
    it all: what the next process then pays for memory of its own."""
    subprocess.run([sys.executable, "-c", "b = bytearray(%d << 20)\n"
                    "for i in range(0, len(b), 4096): b[i] = 1" % mib], check=True)


def paired(a, b):
    """The ratios a/b of the runs of one round, as median and minimum."""
    ratios = [x / y for x, y in zip(a, b)]
    return {"median": median(ratios), "min": min(ratios)}


def median(values):
    return statistics.median(values)


def restore(original, hosts):
    shutil.copyfile(original, hosts)
    os.chmod(hosts, 0o644)
    # The copy's dirty pages go to disk now, not during the next timed run.
    os.sync()


class Lab:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.etc = os.path.join(root, "etc")
        self.bindir = os.path.join(root, "bin")
        self.hosts = "/etc/hosts"
        self.exe = os.path.join(self.bindir, "tavik")

    def check_clean(self):
        left = sorted(set(os.listdir(self.bindir)) - {"tavik"})
        left += sorted(n for n in os.listdir(self.etc) if n.startswith(".tavik-tmp-"))
        if left:
            sys.exit("tavik left files behind: " + ", ".join(left))

    def expect(self, run, what, stdout_line):
        if run.status != 0 or stdout_line not in run.out.splitlines():
            sys.exit("%s failed (status %d):\n%s%s" % (what, run.status, run.out, run.err))
        self.check_clean()


def measure_startup(lab, runs):
    true_runs, usage_runs = [], []
    for _ in range(runs):
        true_runs.append(timed(["/bin/true"]).seconds)
        r = timed([lab.exe])
        if "Usage:" not in r.out:
            sys.exit("tavik without arguments printed no usage:\n" + r.out + r.err)
        usage_runs.append(r.seconds)
    return {"true_s": median(true_runs), "tavik_s": median(usage_runs),
            "ratio": median(usage_runs) / median(true_runs),
            "tavik_peak_rss": peak_memory([lab.exe])[0],
            "true_peak_rss": peak_memory(["/bin/true"])[0]}


def run_peer(lab, original, argv, must_contain, must_lack):
    """One run of the peer's CLI on a fresh copy, checked by what the file holds after it."""
    restore(original, lab.hosts)
    r = timed(argv)
    with open(lab.hosts, "rb") as f:
        text = f.read()
    if r.status != 0 or (must_contain and must_contain not in text) or (
            must_lack and must_lack in text):
        sys.exit("peer run %s failed (status %d):\n%s%s" % (argv, r.status, r.out, r.err))
    return r.seconds


def measure_peer(lab, original, runs, peer, result):
    """The peer's `set` and `remove` of TARGET on fresh copies of `original`, beside the
    medians of tavik's add and delete in `result`. `peer` is the argv that starts its CLI."""
    target_line = b"\t" + TARGET.encode() + b"\n"
    peer_set, peer_remove = [], []
    for _ in range(runs):
        peer_set.append(run_peer(lab, original, peer + ["set", PEER_IP, TARGET],
                                 (PEER_IP + " " + TARGET).encode(), None))
        peer_remove.append(run_peer(lab, original, peer + ["remove", TARGET], None,
                                    target_line))
    restore(original, lab.hosts)
    result["peer_set_peak_rss"] = peak_memory(peer + ["set", PEER_IP, TARGET])[0]
    result.update({"peer_set_s": median(peer_set), "peer_remove_s": median(peer_remove),
                   "add_vs_peer": result["add_s"] / median(peer_set),
                   "delete_vs_peer": result["delete_s"] / median(peer_remove)})


def rounds(lab, original, commands, runs, churn_mib):
    """Runs each (name, argv, check) once per round on a fresh, flushed copy of `original`,
    in an order that rotates from round to round; returns the times by name."""
    times = {name: [] for name, _, _ in commands}
    for r in range(runs):
        for name, argv, check in commands[r % len(commands):] + commands[:r % len(commands)]:
            restore(original, lab.hosts)
            if churn_mib:
                churn(churn_mib)
            run = timed(argv)
            seconds = check(run)
            times[name].append(run.seconds if seconds is None else seconds)
    return times


def measure_edits(lab, original, lines, runs, port, churn_mib, bare_start):
    """Paired ratios of `tavik delete` and `tavik add` to the floors, and of a run that changes
    nothing to one scan of the file, on fresh copies of `original`."""
    size = os.path.getsize(original)
    delete_argv = [lab.exe, "delete", "-host", TARGET]
    add_argv = [lab.exe, "add", "-host", TARGET, "-server", "127.0.0.1:%d" % port]
    target_line = b"\t" + TARGET.encode() + b"\n"

    def succeeded(what, line):
        def check(run):
            lab.expect(run, what, line)
            with open(lab.hosts, "rb") as f:
                text = f.read()
            if what == "delete" and (len(text) >= size or target_line in text):
                sys.exit("delete did not remove the name's line")
            if what == "add" and target_line + END.encode() not in text:
                sys.exit("add did not move the name's new line to the end of the block")
        return check

    def plain(what, want=None):
        def check(run):
            if (run.status != 0 if want is None else run.out.strip() != want):
                sys.exit("%s failed (status %d):\n%s%s" % (what, run.status, run.out, run.err))
        return check

    def file_work(run):
        plain("file floor")(run)
        # floor_rewrite.py prints the seconds of its file work: the interpreter's own start
        # is left out, the start of a bare process put in.
        return float(run.out) + bare_start

    commands = [
        ("stream", ["sh", STREAM_FLOOR, lab.hosts, lab.bindir], plain("stream floor")),
        ("delete", delete_argv, succeeded("delete", "Removed 1 entries for " + TARGET)),
        ("add", add_argv, succeeded("add", "Added 1 entries for " + TARGET)),
        ("filework", [sys.executable, FILE_FLOOR, lab.hosts, lab.bindir], file_work),
    ]
    t = rounds(lab, original, commands, runs, churn_mib)
    out = {"lines": lines, "bytes": size, "churn_mib": churn_mib, "samples": t}
    for name in t:
        out[name + "_s"] = median(t[name])
    for what in ("delete", "add"):
        out[what + "_ratio"] = paired(t[what], t["stream"])
        out[what + "_vs_filework"] = paired(t[what], t["filework"])
    if churn_mib:
        return out

    absent = [lab.exe, "delete", "-host", "absent." + TARGET]
    scan = ["grep", "-c", "-F", MARKER_STEM, lab.hosts]
    t = rounds(lab, original, [
        ("scan", scan, plain("grep", "2")),
        ("nochange", absent, lambda run: lab.expect(run, "delete of an absent name",
                                                    "No managed entries found for absent." +
                                                    TARGET)),
    ], runs, 0)
    out.update({"scan_s": median(t["scan"]), "nochange_s": median(t["nochange"]),
                "nochange_ratio": paired(t["nochange"], t["scan"])})

    restore(original, lab.hosts)
    out["delete_peak_rss"], r = peak_memory(delete_argv)
    lab.expect(r, "delete", "Removed 1 entries for " + TARGET)
    restore(original, lab.hosts)
    out["add_peak_rss"], r = peak_memory(add_argv)
    lab.expect(r, "add", "Added 1 entries for " + TARGET)
    if lab.args.anon_peak:
        for what, argv, line in (("delete", delete_argv, "Removed 1 entries for "),
                                 ("add", add_argv, "Added 1 entries for ")):
            restore(original, lab.hosts)
            out[what + "_anon_peak"], r = anon_peak(lab.args.anon_peak, argv)
            lab.expect(r, what, line + TARGET)
    return out


def exe_sizes(exe):
    """The size of the executable as built and, where mingw's strip is at hand, of a copy
    without its debug information (what a release would ship)."""
    strip = shutil.which("x86_64-w64-mingw32-strip")
    stripped = None
    if strip:
        with tempfile.TemporaryDirectory() as d:
            copy = os.path.join(d, "tavik.exe")
            if subprocess.run([strip, "-o", copy, exe]).returncode == 0:
                stripped = os.path.getsize(copy)
    return os.path.getsize(exe), stripped


def exponent(small, large, key):
    return math.log(large[key] / small[key]) / math.log(large["lines"] / small["lines"])


def ms(seconds):
    return "%8.2f" % (seconds * 1000)


def ratio(pair):
    return "%5.3f %5.3f" % (pair["median"], pair["min"])


def mib(n):
    return "%7.2f" % (n / 2**20)


def report(results, startup, exe_size, fs_type):
    print("Whole-process figures (medians; ratios paired by round: median, minimum; scratch "
          "files on %s)" % fs_type)
    print()
    print("Start-up: tavik without arguments %.2f ms, /bin/true %.2f ms: ratio %.2f "
          "(peak memory %.1f MiB against %.1f MiB)" % (
              startup["tavik_s"] * 1000, startup["true_s"] * 1000, startup["ratio"],
              startup["tavik_peak_rss"] / 2**20, startup["true_peak_rss"] / 2**20))
    print("Streaming floor: %s as a whole process (cat to a backup, cat to a temporary file, "
          "sync, mv, rm); file work: %s's, plus the start of /bin/true; scan: grep -c -F %r."
          % (os.path.basename(STREAM_FLOOR), os.path.basename(FILE_FLOOR), MARKER_STEM))
    if exe_size is not None:
        built, stripped = exe_size
        print("Size of the static tavik.exe: %d bytes (%.2f MiB) as built%s" % (
            built, built / 2**20, "" if stripped is None else
            ", %d bytes (%.2f MiB) without its debug information" % (stripped,
                                                                     stripped / 2**20)))
    print()
    print("%-8s %9s %7s %5s %9s %9s %9s %11s %11s %11s %11s" % (
        "layout", "lines", "MiB", "churn", "floor ms", "del ms", "add ms", "del/floor",
        "add/floor", "del/filewk", "add/filewk"))
    failures = []
    for r in results:
        print("%-8s %9d %7.2f %5s %s %s %s %11s %11s %11s %11s" % (
            r["layout"], r["lines"], r["bytes"] / 2**20, "yes" if r["churn_mib"] else "",
            ms(r["stream_s"]), ms(r["delete_s"]), ms(r["add_s"]), ratio(r["delete_ratio"]),
            ratio(r["add_ratio"]), ratio(r["delete_vs_filework"]), ratio(r["add_vs_filework"])))
        target = MAX_FLOOR_RATIO.get(r["lines"])
        for what in ("delete", "add"):
            if target and r[what + "_ratio"]["median"] > target:
                failures.append("%s %s at %d lines%s: %.3f x the streaming floor (target %.2f)"
                                % (r["layout"], what, r["lines"],
                                   " after memory churn" if r["churn_mib"] else "",
                                   r[what + "_ratio"]["median"], target))
    print()
    print("%-8s %9s %9s %9s %11s %12s %12s %12s %12s" % (
        "layout", "lines", "scan ms", "none ms", "none/scan", "del RSS MiB", "add RSS MiB",
        "del anon MiB", "add anon MiB"))
    plain = [r for r in results if not r["churn_mib"]]
    for r in plain:
        anon = [r.get(w + "_anon_peak") for w in ("delete", "add")]
        print("%-8s %9d %s %s %11s %12s %12s %12s %12s" % (
            r["layout"], r["lines"], ms(r["scan_s"]), ms(r["nochange_s"]),
            ratio(r["nochange_ratio"]), mib(r["delete_peak_rss"]), mib(r["add_peak_rss"]),
            *("-" if a is None else mib(a) for a in anon)))
        if r["lines"] == 1000000 and r["nochange_ratio"]["median"] > MAX_NOCHANGE_RATIO:
            failures.append("%s: a run that changes nothing at 1,000,000 lines takes %.2f x "
                            "one scan (target %.1f)" % (r["layout"], r["nochange_ratio"]["median"],
                                                        MAX_NOCHANGE_RATIO))
        for what, a in zip(("delete", "add"), anon):
            if a is not None and a > MAX_ANON_MIB * 2**20:
                failures.append("%s %s at %d lines: %.2f MiB of anonymous memory (target %.1f)"
                                % (r["layout"], what, r["lines"], a / 2**20, MAX_ANON_MIB))
    print()
    by_layout = {}
    for r in plain:
        by_layout.setdefault(r["layout"], []).append(r)
    for layout, rows in by_layout.items():
        rows.sort(key=lambda r: r["lines"])
        if len(rows) >= 2:
            a, b = rows[-2], rows[-1]
            print("%s: growth exponent %d -> %d lines: floor %.2f, delete %.2f, add %.2f "
                  "(1.00 is linear)" % (layout, a["lines"], b["lines"],
                                        exponent(a, b, "stream_s"), exponent(a, b, "delete_s"),
                                        exponent(a, b, "add_s")))
    peers = [r for r in results if "peer_set_s" in r]
    if peers:
        print()
        print("Side by side with the peer's CLI (node %s), same files, same run:" % PEER_LABEL)
        print("%-8s %9s %10s %9s %8s %10s %9s %8s %9s %9s" % (
            "layout", "lines", "set ms", "add ms", "add/set", "remove ms", "del ms",
            "del/rem", "set MiB", "add MiB"))
        for r in peers:
            print("%-8s %9d %s   %s %8.2f %s   %s %8.2f %9.1f %9.1f" % (
                r["layout"], r["lines"], ms(r["peer_set_s"]), ms(r["add_s"]), r["add_vs_peer"],
                ms(r["peer_remove_s"]), ms(r["delete_s"]), r["delete_vs_peer"],
                r["peer_set_peak_rss"] / 2**20, r["add_peak_rss"] / 2**20))
    print()
    for f in failures:
        print("MISSED: " + f)
    if not failures:
        print("All whole-process targets met.")
    return failures


def inner(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    os.makedirs(args.workdir, exist_ok=True)
    root = tempfile.mkdtemp(prefix="tavik-bench-", dir=args.workdir)
    lab = Lab(args, root)
    os.mkdir(lab.etc)
    os.mkdir(lab.bindir)
    shutil.copy2(args.tavik, lab.exe)
    # The loader's cache keeps dynamic start-up as it is outside the sandbox.
    if os.path.exists("/etc/ld.so.cache"):
        shutil.copyfile("/etc/ld.so.cache", os.path.join(lab.etc, "ld.so.cache"))
    with open(os.path.join(lab.etc, "resolv.conf"), "w") as f:
        f.write("nameserver 127.0.0.1\n")
    with open(os.path.join(lab.etc, "hosts"), "w") as f:
        f.write("127.0.0.1\tlocalhost\n")
    fs_type = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", root], capture_output=True,
                             text=True).stdout.strip() or "?"
    files = generate_all(os.path.join(root, "files"), args.sizes, args.layouts)
    subprocess.run(["mount", "--bind", lab.etc, "/etc"], check=True)
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        threading.Thread(target=serve, args=(sock,), daemon=True).start()

        startup = measure_startup(lab, args.startup_runs)
        peer = None
        if args.peer_hostile:
            node = shutil.which("node")
            if not node:
                sys.exit("--peer-hostile needs node on the search path")
            peer = [node, args.peer_hostile]
        results = []
        for n in args.sizes:
            for layout in args.layouts:
                for churn_mib in (0, args.churn_mib) if n >= 1000000 else (0,):
                    if churn_mib is None:
                        continue
                    r = measure_edits(lab, files[(n, layout)], n, args.runs, port, churn_mib,
                                      startup["true_s"])
                    r["layout"] = layout
                    results.append(r)
                    print("measured %s %d lines%s" % (layout, n, " after churn" if churn_mib
                                                      else ""), file=sys.stderr)
        # The peer's runs come after all of tavik's: its process takes five to ten times
        # the memory, and on a virtual machine the pages it leaves behind change what the
        # next process pays for fresh memory.
        for r in [r for r in results if not r["churn_mib"]] if peer else []:
            measure_peer(lab, files[(r["lines"], r["layout"])], args.runs, peer, r)
            print("measured the peer on %s %d lines" % (r["layout"], r["lines"]),
                  file=sys.stderr)
        exe_size = exe_sizes(args.exe) if args.exe else None
        failures = report(results, startup, exe_size, fs_type)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"startup": startup, "edits": results, "exe_size": exe_size,
                           "filesystem": fs_type, "failures": failures}, f, indent=1)
        return 1 if failures and args.strict else 0
    finally:
        subprocess.run(["umount", "/etc"])
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tavik")
    parser.add_argument("--generate", metavar="DIR", help="only write the generated files")
    parser.add_argument("--sizes", default="10000,100000,1000000,5000000")
    parser.add_argument("--layouts", default="middle,end")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--startup-runs", type=int, default=200)
    parser.add_argument("--workdir", default="/var/tmp")
    parser.add_argument("--churn-mib", type=int, default=None,
                        help="also measure 1,000,000 lines and more right after another "
                        "process freed this many MiB")
    parser.add_argument("--anon-peak", metavar="TOOL",
                        help="bench/anon_peak.cc built, for the peak anonymous memory")
    parser.add_argument("--exe", help="the Windows tavik.exe whose size to report")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--strict", action="store_true", help="exit 1 when a target is missed")
    parser.add_argument("--peer-hostile", metavar="CMD_JS",
                        help="also time the peer's CLI (its bin/cmd.js) on the same files")
    args = parser.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",")]
    args.layouts = args.layouts.split(",")
    if args.generate:
        for path in generate_all(args.generate, args.sizes, args.layouts).values():
            print(path)
        return 0
    if not args.tavik:
        parser.error("--tavik is required")
    for name in ("tavik", "exe", "json", "workdir", "peer_hostile", "anon_peak"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if os.environ.get(INNER) == "1":
        return inner(args)
    if os.geteuid() != 0:
        sys.exit("needs root for the namespaces")
    argv = [sys.executable, os.path.abspath(__file__), "--tavik", args.tavik,
            "--sizes", ",".join(map(str, args.sizes)), "--layouts", ",".join(args.layouts),
            "--runs", str(args.runs), "--startup-runs", str(args.startup_runs),
            "--workdir", args.workdir]
    for name in ("exe", "json", "peer_hostile", "anon_peak", "churn_mib"):
        if getattr(args, name):
            argv += ["--" + name.replace("_", "-"), str(getattr(args, name))]
    if args.strict:
        argv.append("--strict")
    env = dict(os.environ, **{INNER: "1"})
    return subprocess.run(["unshare", "--net", "--mount", "--fork", "--"] + argv,
                          env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
