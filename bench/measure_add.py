#!/usr/bin/env python3
"""Times whole runs of `tavik add -host <name> -server 127.0.0.1:<port>` against a loopback
DNS server, and the bare round trip to the same server, and reports the program's own time
(total minus round trip) as median and 90th percentile.

    sudo bench/measure_add.py --tavik build/tavik [--runs 200] [--dir /dev/shm]

Runs in fresh network and mount namespaces (only loopback; a scratch directory over /etc), so
the machine's hosts file is never touched and nothing leaves the machine. The server answers
every A query with one address that alternates between runs, so that every run really
rewrites the hosts file.
"""

import argparse
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

from loopback_dns import serve

INNER = "TAVIK_MEASURE_INNER"




def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def summary(name, seconds):
    ms = [s * 1000 for s in seconds]
    return "%-34s median %7.3f ms   p90 %7.3f ms   (n=%d)" % (
        name, statistics.median(ms), percentile(ms, 90), len(ms))


def inner(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="tavik-measure-", dir=args.dir)
    etc = os.path.join(root, "etc")
    bindir = os.path.join(root, "bin")
    os.mkdir(etc)
    os.mkdir(bindir)
    with open(os.path.join(etc, "hosts"), "w") as f:
        f.write("127.0.0.1\tlocalhost\n")
    exe = os.path.join(bindir, "tavik")
    shutil.copy2(args.tavik, exe)
    subprocess.run(["mount", "--bind", etc, "/etc"], check=True)
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]
        threading.Thread(target=serve, args=(sock,), daemon=True).start()

        # The round trip as a client sees it, the same query each time.
        client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        client.connect(("127.0.0.1", port))
        name = b"".join(bytes([len(l)]) + l for l in b"bench.example.test".split(b".")) + b"\0"
        query = struct.pack(">HHHHHH", 0x1234, 0x0100, 1, 0, 0, 0) + name + b"\0\1\0\1"
        rtt = []
        for _ in range(args.runs):
            t = time.perf_counter()
            client.send(query)
            client.recv(2048)
            rtt.append(time.perf_counter() - t)

        def timed(argv):
            out = []
            for _ in range(args.runs):
                t = time.perf_counter()
                p = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                out.append(time.perf_counter() - t)
                if argv[0] == exe and len(argv) > 1 and p.returncode != 0:
                    sys.exit("tavik failed: " + p.stderr.decode(errors="replace"))
            return out

        # What the file system alone charges for a safe rewrite of a small file.
        sync_runs = []
        scratch = os.path.join(etc, ".sync-probe")
        for _ in range(args.runs):
            t = time.perf_counter()
            with open(scratch, "wb") as f:
                f.write(b"x" * 100)
                f.flush()
                os.fsync(f.fileno())
            os.rename(scratch, scratch + ".done")
            sync_runs.append(time.perf_counter() - t)
        os.remove(scratch + ".done")

        true_runs = timed(["/bin/true"])
        usage_runs = timed([exe])
        add_runs = timed([exe, "add", "-host", "bench.example.test", "-server",
                          "127.0.0.1:%d" % port])
        rtt_median = statistics.median(rtt)
        own = [t - rtt_median for t in add_runs]
        print(summary("round trip (python client)", rtt))
        print(summary("write+fsync+rename (python)", sync_runs))
        print(summary("process start of /bin/true", true_runs))
        print(summary("tavik, usage only", usage_runs))
        print(summary("tavik add, whole process", add_runs))
        print(summary("tavik add, own time (total - rtt)", own))
        with open(os.path.join(etc, "hosts")) as f:
            print("hosts file afterwards:\n" + f.read(), end="")
    finally:
        subprocess.run(["umount", "/etc"])
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--dir", default=None,
                        help="where the scratch /etc and program go (default: the temp dir)")
    args = parser.parse_args()
    args.tavik = os.path.abspath(args.tavik)
    if os.environ.get(INNER) == "1":
        return inner(args)
    if os.geteuid() != 0:
        sys.exit("needs root for the namespaces")
    env = dict(os.environ, **{INNER: "1"})
    return subprocess.run(["unshare", "--net", "--mount", "--fork", "--", sys.executable,
                           os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
