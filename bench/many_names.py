#!/usr/bin/env python3
"""Times `tavik add` with 1, 3 and 10 names, to show that a list costs about as much as its
slowest name. Runs inside the sealed DNS laboratory, which it changes for its own run only:

    sudo tests/lab/lab.sh run --gateway -- python3 bench/many_names.py \
        --tavik build/tavik [--baseline OLD/tavik] [--runs 11] [--setups drop,delay,wine] \
        [--exe build-win/tavik.exe --netsh-dir build-win/lab_netsh]

A DNS server of its own on 127.77.0.1 is the machine's resolver and the authority of
bench.test: it refers bench.test to itself (a name server named by its address), answers
every hN.bench.test with one address, and delays every answer by --delay-ms in the setups
that ask for it. Two setups:

  drop    the six public resolvers silently drop every query (their routes lead into the
          loopback device, where the packets are discarded unanswered), the server answers
          at once; the smart default with -timeout 1, so Stage 1 waits its timeout out.
  delay   the public resolvers are the lab's unreachable routes (they fail at once), and
          every answer comes 20 ms late; -server 127.77.0.1 and the smart default.

With --exe, the Windows program runs too, through the lab's sealed wine with the stand-in
netsh.exe of the lab tests (--netsh-dir) naming the server as the DNS server: -server local,
whose discovery starts netsh three times per name, with the names one at a time
(TAVIK_TEST_NAMES_IN_FLIGHT=1, "win-1"), four at a time ("win-4") and all side by side
("win"), and -server 127.77.0.1 without discovery. The setup wine-smart (only when named)
runs the smart default against the delayed server under wine, beside --baseline-exe.

In every round each build runs each count once, in an order that rotates, with `sync`
before each run; the figures are the medians (and minimums) of the times and of the ratio
of N names to one name within a round.
"""

import argparse
import heapq
import os
import resource
import select
import shlex
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

SERVER = "127.77.0.1"
PUBLIC = ["1.1.1.1", "8.8.8.8", "1.0.0.1", "8.8.4.4", "9.9.9.9", "208.67.222.222"]
COUNTS = [1, 3, 10]
WRAP = None


def labels_of(query):
    labels, at = [], 12
    while query[at]:
        labels.append(query[at + 1:at + 1 + query[at]].lower())
        at += 1 + query[at]
    return labels, at + 1


def encode(name):
    return b"".join(bytes([len(l)]) + l for l in name.split(b".")) + b"\0"


def answer(query):
    """bench.test NS 127.77.0.1. at the zone, an A record for every name below it, NOERROR
    without records for other questions inside the zone, REFUSED outside it."""
    qid, flags = struct.unpack(">HH", query[:4])
    labels, at = labels_of(query)
    qtype = struct.unpack(">H", query[at:at + 2])[0]
    question = query[12:at + 4]
    inside = labels[-2:] == [b"bench", b"test"]
    records = []
    if inside and qtype == 2 and len(labels) == 2:
        rdata = encode(SERVER.encode())
        records.append(b"\xc0\x0c" + struct.pack(">HHIH", 2, 1, 60, len(rdata)) + rdata)
    elif inside and qtype == 1 and len(labels) > 2:
        last = sum(labels[0]) % 200 + 1
        records.append(b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + bytes([192, 0, 2, last]))
    rcode = 0 if inside else 5
    header = struct.pack(">HHHHHH", qid, 0x8480 | (flags & 0x0100) | rcode, 1, len(records), 0, 0)
    return header + question + b"".join(records)


class DelayedServer:
    """Answers on SERVER:53, each reply sent `delay` seconds after its query came. One thread
    does both the reading and the sending: two would hand the interpreter's lock to each
    other in slices of milliseconds, which would delay replies under load."""

    def __init__(self):
        self.delay = 0.0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((SERVER, 53))
        self.sock.setblocking(False)
        self.due = []
        self.count = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            wait = max(0.0, self.due[0][0] - time.monotonic()) if self.due else None
            readable, _, _ = select.select([self.sock], [], [], wait)
            while readable:
                try:
                    query, peer = self.sock.recvfrom(2048)
                except BlockingIOError:
                    break
                try:
                    reply = answer(query)
                except (IndexError, struct.error):
                    continue
                self.count += 1
                heapq.heappush(self.due, (time.monotonic() + self.delay, self.count, reply, peer))
            while self.due and self.due[0][0] <= time.monotonic():
                _, _, reply, peer = heapq.heappop(self.due)
                self.sock.sendto(reply, peer)


def routes(kind):
    """The public resolvers' routes: "drop" into the loopback device, "unreachable" back."""
    for r in PUBLIC:
        if kind == "drop":
            subprocess.run(["ip", "route", "replace", r + "/32", "dev", "lo"], check=True)
        else:
            subprocess.run(["ip", "route", "replace", "unreachable", r + "/32"], check=True)


def timed(exe, args, tries=2):
    """`exe` is the program, or (wine and the program, its environment). A failed run is
    shown and run again, once: under wine on a loaded machine a discovery was seen to find
    no DNS server now and then, one name at a time as well as side by side."""
    cmd, extra = exe if isinstance(exe, tuple) else ([exe], {})
    subprocess.run(["sync"], check=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    p = subprocess.run(cmd + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=dict(os.environ, **extra))
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    if p.returncode != 0:
        print("failed (%d), %s: %s %s\n%s" % (p.returncode, "again" if tries > 1 else "giving up",
                                             extra, " ".join(cmd + args)[:200],
                                             p.stderr.decode()), flush=True)
        if tries <= 1:
            sys.exit(1)
        return timed(exe, args, tries - 1)
    if WRAP:
        print(p.stderr.decode(), end="", flush=True)
    return seconds, cpu


def measure(builds, setup, server_args, runs):
    """times[build][count]: one time per round; ratios[build][count]: N names / 1 name. The
    processor time of a run (user and system, all its threads) is the work it did, which a
    loaded machine's wall-clock times hide."""
    times = {b: {n: [] for n in COUNTS} for b in builds}
    cpus = {b: {n: [] for n in COUNTS} for b in builds}
    order = [(b, n) for b in builds for n in COUNTS]
    for r in range(runs):
        for b, n in order[r % len(order):] + order[:r % len(order)]:
            names = ",".join("h%d.bench.test" % i for i in range(1, n + 1))
            exe = builds[b]
            if WRAP and not isinstance(exe, tuple):
                wrap = WRAP.replace("%B", b).replace("%N", str(n))
                exe = (shlex.split(wrap) + [exe], {})
                print("== %s, %s names" % (b, n), flush=True)
            seconds, cpu = timed(exe, ["add", "-host", names] + server_args)
            times[b][n].append(seconds)
            cpus[b][n].append(cpu)
    for b in builds:
        for n in COUNTS:
            t = times[b][n]
            ratio = [x / one for x, one in zip(t, times[b].get(1, t))]
            print("%-6s %-24s %-8s %2d names  median %8.1f ms  min %8.1f ms   / 1 name: "
                  "median %5.2f  min %5.2f   cpu: median %7.1f ms  min %7.1f ms"
                  % (setup, " ".join(server_args) or "smart default", b, n,
                     statistics.median(t) * 1000, min(t) * 1000, statistics.median(ratio),
                     min(ratio), statistics.median(cpus[b][n]) * 1000,
                     min(cpus[b][n]) * 1000), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True)
    parser.add_argument("--baseline", help="an earlier build to set beside it")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--delay-ms", type=float, default=20)
    parser.add_argument("--exe", help="the Windows program, run under the lab's wine")
    parser.add_argument("--baseline-exe", help="an earlier Windows program, for wine-smart")
    parser.add_argument("--netsh-dir", help="the folder of the lab tests' stand-in netsh.exe")
    parser.add_argument("--setups", default="drop,delay,wine", help="which to run")
    parser.add_argument("--counts", default="1,3,10", help="how many names a run resolves")
    parser.add_argument("--wrap", help="a command that runs the Linux program, to see where "
                        "its time goes: 'perf stat -e task-clock', 'strace -f -c -o "
                        "/tmp/s-%%B-%%N' (%%B: the build, %%N: the names); shows its errors")
    args = parser.parse_args()
    global WRAP
    WRAP = args.wrap
    COUNTS[:] = [int(n) for n in args.counts.split(",")]
    if not os.environ.get("LAB_ROOT"):
        sys.exit("run this inside tests/lab/lab.sh run --gateway -- ...")

    # The lab's /etc is its own scratch copy: the server is the machine's resolver there.
    with open("/etc/resolv.conf", "w") as f:
        f.write("nameserver %s\n" % SERVER)
    # Each build in a folder of its own, where its lock and backups go.
    scratch = tempfile.mkdtemp(prefix="many-names-", dir=os.environ["LAB_ROOT"])
    builds = {}
    for name, exe in [("new", args.tavik), ("old", args.baseline)]:
        if exe:
            os.mkdir(os.path.join(scratch, name))
            builds[name] = shutil.copy2(exe, os.path.join(scratch, name, "tavik"))
    server = DelayedServer()

    setups = args.setups.split(",")
    if "drop" in setups:
        routes("drop")
        server.delay = 0.0
        measure(builds, "drop", ["-timeout", "1"], args.runs)
        routes("unreachable")
    if "delay" in setups:
        server.delay = args.delay_ms / 1000
        measure(builds, "delay", ["-server", SERVER], args.runs)
        measure(builds, "delay", [], args.runs)
    if args.exe and "wine" in setups:
        server.delay = 0.0
        measure(wine_builds(args, scratch), "wine", ["-server", "local"], args.runs)
        measure(wine_builds(args, scratch), "wine", ["-server", SERVER], args.runs)
    if args.exe and "wine-smart" in setups:
        server.delay = args.delay_ms / 1000
        builds = {"win": wine_builds(args, scratch)["win"]}
        if args.baseline_exe:
            builds["win-old"] = wine_builds(args, scratch, args.baseline_exe, "old.exe")["win"]
        measure(builds, "wine", [], args.runs)
    return 0


def wine_builds(args, scratch, program=None, copy="tavik.exe"):
    """The Windows program one name at a time and side by side, as (command, environment)."""
    exe = os.path.join(scratch, copy)
    if not os.path.exists(exe):
        shutil.copy2(program or args.exe, exe)
    base = {"WINEPATH": "Z:" + os.path.abspath(args.netsh_dir).replace("/", "\\"),
            "LAB_NETSH_DNS": SERVER}
    lab_wine = os.environ["LAB_WINE"]
    # The lab's scratch prefix, booted, with a hosts file for the program to edit.
    p = subprocess.run([lab_wine, "--init"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, check=True)
    etc = os.path.join(p.stdout.decode().strip().splitlines()[-1], "drive_c", "windows",
                       "system32", "drivers", "etc")
    os.makedirs(etc, exist_ok=True)
    if not os.path.exists(os.path.join(etc, "hosts")):
        with open(os.path.join(etc, "hosts"), "w") as f:
            f.write("127.0.0.1\tlocalhost\n")
    return {"win": ([lab_wine, exe], base),
            "win-4": ([lab_wine, exe], dict(base, TAVIK_TEST_NAMES_IN_FLIGHT="4")),
            "win-1": ([lab_wine, exe], dict(base, TAVIK_TEST_NAMES_IN_FLIGHT="1"))}


if __name__ == "__main__":
    sys.exit(main())
