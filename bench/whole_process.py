#!/usr/bin/env python3
"""Whole-process figures of tavik on blocklist-sized hosts files, each against a floor
measured in the same run.

    sudo bench/whole_process.py --tavik build-bench/tavik [--sizes 10000,100000,1000000]
        [--layouts middle,end] [--runs 11] [--startup-runs 200] [--exe build-bench-win/tavik.exe]
        [--json out.json] [--peer-hostile path/to/hostile/bin/cmd.js]
    bench/whole_process.py --generate DIR [--sizes ...] [--layouts ...]

Editing: `tavik delete -host <name>` and `tavik add -host <name> -server 127.0.0.1:<port>`
(answered by the loopback responder of loopback_dns.py) on generated files of each size, against
the floor: bench/floor_rewrite.py's file work (read once, write twice, flush, rename) plus
the start of a bare process. Reported: medians, the ratio to the floor, time per line, the
growth exponent between the two largest sizes (1.0 is linear) and the peak resident memory
of the tavik process as a multiple of the file's size.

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
FLOOR = os.path.join(HERE, "floor_rewrite.py")

START = "# zoHostwarden <<-> START CONFIG"
END = "# zoHostwarden <->> END CONFIG"
TARGET = "bench-target.test"
MANAGED_LINES = 100
# The address the peer's CLI sets for TARGET.
PEER_IP = "10.99.0.2"
# Whole-process targets at the largest size.
MAX_FLOOR_RATIO = 1.3
MAX_MEMORY_RATIO = 3.0


def generate_hosts(lines, layout):
    """A blocklist-like hosts file of exactly `lines` lines: a short header, "0.0.0.0 name"
    lines with a comment every 5,000 lines, and a managed block of MANAGED_LINES lines (the
    last one names TARGET) in the middle of the file or at its end."""
    block = [START]
    for i in range(MANAGED_LINES - 1):
        block.append("10.1.%d.%d\tmanaged%03d.bench.test" % (i // 200, i % 200 + 1, i))
    block.append("10.99.0.1\t" + TARGET)
    block.append(END)
    header = ["# Blocklist-style hosts file made for tavik's benchmarks", "127.0.0.1 localhost",
              "::1 localhost", ""]
    body_count = lines - len(header) - len(block)
    body = []
    for i in range(body_count):
        if i % 5000 == 0:
            body.append("# section %d" % (i // 5000))
        else:
            body.append("0.0.0.0 ads%d.tracker%d.example.com" % (i, i % 977))
    if layout == "middle":
        at = len(body) // 2
        out = header + body[:at] + block + body[at:]
    elif layout == "end":
        out = header + body + block
    else:
        raise ValueError("unknown layout " + layout)
    assert len(out) == lines
    return ("\n".join(out) + "\n").encode()


def file_name(lines, layout):
    return "hosts-%d-%s" % (lines, layout)


def generate_all(directory, sizes, layouts):
    os.makedirs(directory, exist_ok=True)
    paths = {}
    for n in sizes:
        for layout in layouts:
            path = os.path.join(directory, file_name(n, layout))
            with open(path, "wb") as f:
                f.write(generate_hosts(n, layout))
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


def measure_edits(lab, original, lines, runs, port, bare_start):
    """Median times of the floor, `tavik delete` and `tavik add` on fresh copies of
    `original`, interleaved so that drift hits all alike."""
    size = os.path.getsize(original)
    floor, delete, add = [], [], []
    delete_argv = [lab.exe, "delete", "-host", TARGET]
    add_argv = [lab.exe, "add", "-host", TARGET, "-server", "127.0.0.1:%d" % port]
    target_line = b"\t" + TARGET.encode() + b"\n"
    restore(original, lab.hosts)
    delete_rss, r = peak_memory(delete_argv)
    lab.expect(r, "delete", "Removed 1 entries for " + TARGET)
    add_rss, r = peak_memory(add_argv)
    lab.expect(r, "add", "Added 1 entries for " + TARGET)
    for _ in range(runs):
        restore(original, lab.hosts)
        r = timed([sys.executable, FLOOR, lab.hosts, lab.bindir])
        if r.status != 0:
            sys.exit("floor script failed:\n" + r.err)
        floor.append(float(r.out) + bare_start)

        restore(original, lab.hosts)
        r = timed(delete_argv)
        lab.expect(r, "delete", "Removed 1 entries for " + TARGET)
        delete.append(r.seconds)
        if os.path.getsize(lab.hosts) >= size:
            sys.exit("delete did not shrink the file")

        restore(original, lab.hosts)
        r = timed(add_argv)
        lab.expect(r, "add", "Added 1 entries for " + TARGET)
        add.append(r.seconds)
        with open(lab.hosts, "rb") as f:
            if target_line + END.encode() not in f.read():
                sys.exit("add did not move the name's new line to the end of the block")

    f = median(floor)
    out = {
        "samples": {"floor": floor, "delete": delete, "add": add},
        "min_ratio": {"delete": min(delete) / min(floor), "add": min(add) / min(floor)},
        "lines": lines, "bytes": size, "floor_s": f,
        "delete_s": median(delete), "add_s": median(add),
        "delete_ratio": median(delete) / f, "add_ratio": median(add) / f,
        "delete_peak_rss": delete_rss, "add_peak_rss": add_rss,
        "delete_memory_ratio": delete_rss / size, "add_memory_ratio": add_rss / size,
    }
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


def report(results, startup, exe_size, fs_type):
    print("Whole-process figures (medians; scratch files on %s)" % fs_type)
    print()
    print("Start-up: tavik without arguments %.2f ms, /bin/true %.2f ms: ratio %.2f "
          "(peak memory %.1f MiB against %.1f MiB)" % (
              startup["tavik_s"] * 1000, startup["true_s"] * 1000, startup["ratio"],
              startup["tavik_peak_rss"] / 2**20, startup["true_peak_rss"] / 2**20))
    print("Floor: %s's file work (read once, write twice, flush, rename) plus the start of "
          "/bin/true." % os.path.basename(FLOOR))
    if exe_size is not None:
        built, stripped = exe_size
        print("Size of the static tavik.exe: %d bytes (%.2f MiB) as built%s" % (
            built, built / 2**20, "" if stripped is None else
            ", %d bytes (%.2f MiB) without its debug information" % (stripped,
                                                                     stripped / 2**20)))
    print()
    print("%-8s %9s %7s %9s %9s %9s %7s %7s %8s %8s %7s" % (
        "layout", "lines", "MiB", "floor ms", "del ms", "add ms", "del/fl", "add/fl",
        "del ns/l", "add ns/l", "mem/sz"))
    failures = []
    by_layout = {}
    for r in results:
        by_layout.setdefault(r["layout"], []).append(r)
        print("%-8s %9d %7.2f %s %s %s %7.2f %7.2f %8.0f %8.0f %7.2f" % (
            r["layout"], r["lines"], r["bytes"] / 2**20, ms(r["floor_s"]), ms(r["delete_s"]),
            ms(r["add_s"]), r["delete_ratio"], r["add_ratio"], r["delete_s"] / r["lines"] * 1e9,
            r["add_s"] / r["lines"] * 1e9, max(r["delete_memory_ratio"], r["add_memory_ratio"])))
    print("Ratios of the fastest runs, which other load on the machine disturbs least:")
    for r in results:
        print("  %-8s %9d lines: delete %.2f, add %.2f" % (
            r["layout"], r["lines"], r["min_ratio"]["delete"], r["min_ratio"]["add"]))
    print()
    for layout, rows in by_layout.items():
        rows.sort(key=lambda r: r["lines"])
        if len(rows) >= 2:
            a, b = rows[-2], rows[-1]
            print("%s: growth exponent %d -> %d lines: floor %.2f, delete %.2f, add %.2f "
                  "(1.00 is linear)" % (layout, a["lines"], b["lines"],
                                        exponent(a, b, "floor_s"), exponent(a, b, "delete_s"),
                                        exponent(a, b, "add_s")))
        big = rows[-1]
        if big["lines"] >= 1000000:
            for what in ("delete", "add"):
                if big[what + "_ratio"] > MAX_FLOOR_RATIO:
                    failures.append("%s %s at %d lines: %.2f x floor (target %.1f)" % (
                        layout, what, big["lines"], big[what + "_ratio"], MAX_FLOOR_RATIO))
                if big[what + "_memory_ratio"] > MAX_MEMORY_RATIO:
                    failures.append("%s %s at %d lines: peak memory %.2f x file (target %.1f)"
                                    % (layout, what, big["lines"], big[what + "_memory_ratio"],
                                       MAX_MEMORY_RATIO))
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
                r = measure_edits(lab, files[(n, layout)], n, args.runs, port,
                                  startup["true_s"])
                r["layout"] = layout
                results.append(r)
                print("measured %s %d lines" % (layout, n), file=sys.stderr)
        # The peer's runs come after all of tavik's: its process takes five to ten times
        # the memory, and on a virtual machine the pages it leaves behind change what the
        # next process pays for fresh memory.
        for r in results if peer else []:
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
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--layouts", default="middle,end")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--startup-runs", type=int, default=200)
    parser.add_argument("--workdir", default="/var/tmp")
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
    for name in ("tavik", "exe", "json", "workdir", "peer_hostile"):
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
    for name in ("exe", "json", "peer_hostile"):
        if getattr(args, name):
            argv += ["--" + name.replace("_", "-"), getattr(args, name)]
    if args.strict:
        argv.append("--strict")
    env = dict(os.environ, **{INNER: "1"})
    return subprocess.run(["unshare", "--net", "--mount", "--fork", "--"] + argv,
                          env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
