#!/usr/bin/env python3
"""Load test: 32 runs of the program at once on one hosts file, mixing add (answered by a
loopback DNS server) and delete, over several rounds, in a sealed namespace.

Each run touches only a name of its own, so its effect can be judged alone. A start gate
makes each batch of runs begin at one instant. After every round:
  * a run that reports success printed exactly its report, and its change is in the file;
  * every other run printed exactly the lock message, with status 1, and changed nothing;
  * the file parses, its lines outside the block kept their bytes, the untouched block lines
    kept their order, and each successful add's lines stand together after them;
  * no temporary file, backup, lock or break guard is left.

Three kinds of round:
  free   all 32 race for the lock;
  held   a fresh lock file made by the driver stays until 16 runs started with it in place
         have all given up, each after waiting at least its 2 s; then 16 more start, and
         once each of them has been seen pausing in its wait for the lock (or has ended),
         the driver removes the lock, and at least one of them must take it. Every verdict
         rests on the order of events, none on how long the machine takes for them;
  stale  the round starts with a lock file aged 10 minutes, which the racers must break
         between them without two of them ever holding the lock at once (a lost update
         would show as a success whose change is missing).
"""

import argparse
import fcntl
import os
import platform
import random
import subprocess
import sys
import tempfile
import time

from harness import sandbox
from harness.dns import LoopbackDNS
from harness.hostsfile import after_banner, hosts_bytes, split_hosts
from harness.install import Install

RUNS = 32
WAIT_LIMIT = 2.0  # how long a run waits for a live lock
# Only a bound on a hang: a loaded machine may take long to start 32 processes.
HANG_LIMIT = 120
# The number of clock_nanosleep, which a run pausing between tries for the lock sits in.
NANOSLEEP = {"x86_64": 230, "aarch64": 115}[platform.machine()]
PREFIX = ["127.0.0.1\tlocalhost", "::1\tlocalhost ip6-localhost", "# kept by the user", ""]
# Enough lines that a run spends a few milliseconds under the lock.
FILLER = ["10.9.%d.%d\tfiller-%d.bulk.test" % (i // 250, i % 250, i) for i in range(5000)]
POSTFIX = ["", "192.168.1.1\trouter.home"]
KINDS = ["free", "held", "stale"]


def add_ips(r, i):
    # Every other name has two addresses, so that a name's lines must stay together.
    ips = ["10.66.%d.%d" % (r, i)]
    if i % 2 == 0:
        ips.append("10.67.%d.%d" % (r, i))
    return ips


def dns_table(rounds):
    return {"add-%d-%d.stress.test" % (r, i): add_ips(r, i)
            for r in range(rounds) for i in range(RUNS // 2)}


class Run:
    def __init__(self, kind, name, args):
        self.kind = kind  # "add" or "delete"
        self.name = name
        self.args = args
        self.late = False  # started once the others gave up, in a held round
        self.status = None
        self.out = self.err = b""
        self.seconds = 0.0

    def start(self, exe, gate=None):
        """Starts the run; with a gate, it waits for the gate to open first."""
        self._out, self._err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        cmd = [exe] + self.args
        if gate is not None:
            cmd = ["flock", "--shared", gate.path] + cmd
        # A gated run cannot begin before its gate opens, which then resets this.
        self.started = time.monotonic()
        self._p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._out,
                                   stderr=self._err)

    def pausing(self):
        """Whether the run, started without a gate, sleeps in a pause of its wait for the
        lock: the only sleep of its main thread while the driver holds the lock. The pid is
        our own child's, not yet waited for."""
        try:
            with open("/proc/%d/syscall" % self._p.pid) as f:
                return f.read().split(" ", 1)[0] == str(NANOSLEEP)
        except OSError:
            return False

    def ended(self):
        return self._p.poll() is not None

    def finish(self):
        if self.status is not None:
            return
        self.status = self._p.wait(timeout=HANG_LIMIT)
        self.seconds = time.monotonic() - self.started
        for f in (self._out, self._err):
            f.seek(0)
        self.out, self.err = self._out.read(), self._err.read()
        self._out.close()
        self._err.close()


class Gate:
    """A start gate, so that a batch of runs begins at one instant rather than spread over
    the time it takes to start 32 processes: each run waits for a shared flock on a file
    that the driver holds exclusively, and the release wakes all of them at once."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "gate")
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        # The file as /proc/locks names it: device and inode, which stay this file's while
        # it is open here, so that no lock of another program on another disk is counted.
        st = os.fstat(self.fd)
        self.identity = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)

    def waiting(self):
        # Blocked requests show in /proc/locks as "N: -> FLOCK ... MAJ:MIN:INODE ...".
        with open("/proc/locks") as f:
            return sum(1 for line in f if "->" in line and line.split()[-3] == self.identity)

    def open(self, expected):
        deadline = time.monotonic() + HANG_LIMIT
        while self.waiting() < expected:
            if time.monotonic() > deadline:
                raise RuntimeError("the runs never reached the start gate")
            time.sleep(0.01)
        fcntl.flock(self.fd, fcntl.LOCK_UN)
        os.close(self.fd)
        os.remove(self.path)


class Round:
    """One round: a fresh hosts file, 32 runs, and the verdict on what they left."""

    def __init__(self, number, kind, install, dns, scratch):
        self.scratch = scratch
        self.r = number
        self.kind = kind
        self.install = install
        self.dns = dns
        half = RUNS // 2
        self.add_lines = {}
        for i in range(half):
            name = "add-%d-%d.stress.test" % (number, i)
            self.add_lines[name] = ["%s\t%s" % (ip, name) for ip in add_ips(number, i)]
        # The block: a line of a name nobody touches before each line of a name to delete.
        self.block = []
        self.del_lines = {}
        for i in range(half):
            name = "del-%d-%d.stress.test" % (number, i)
            self.del_lines[name] = "10.44.%d.%d\t%s" % (number, i, name)
            self.block += ["10.55.%d.%d\tkeep-%d-%d.stress.test" % (number, i, number, i),
                           self.del_lines[name]]
        self.prefix = PREFIX + FILLER
        self.before = hosts_bytes(self.prefix, self.block, POSTFIX)

    def runs(self):
        runs = [Run("add", n, ["add", "-host", n, "-server", self.dns.server(), "-timeout", "5"])
                for n in self.add_lines]
        runs += [Run("delete", n, ["delete", "-host", n]) for n in self.del_lines]
        random.shuffle(runs)
        if self.kind == "held":
            for run in runs[RUNS // 2:]:
                run.late = True
        return runs

    def execute(self):
        self.install.write_hosts(self.before)
        if self.kind in ("held", "stale"):
            with open(self.install.lock, "wb") as f:
                f.write(b"1\n")
        if self.kind == "stale":
            old = time.time() - 600
            os.utime(self.install.lock, (old, old))
        runs = self.runs()
        gate = Gate(self.scratch)
        for run in runs:
            if not run.late:
                run.start(self.install.exe, gate)
        gate.open(sum(1 for run in runs if not run.late))
        started = time.monotonic()
        for run in runs:
            if not run.late:
                run.started = started
        if self.kind == "held":
            for run in runs:
                if not run.late:
                    run.finish()
            late = [run for run in runs if run.late]
            for run in late:
                run.start(self.install.exe)
            self.await_pauses(late)
            os.remove(self.install.lock)
        for run in runs:
            run.finish()
        self.seconds = time.monotonic() - started
        self.results = runs

    @staticmethod
    def await_pauses(runs):
        """Returns once every run has been seen pausing in its wait for the lock or has
        ended, so that the lock goes while the last of them is still waiting for it."""
        left = list(runs)
        deadline = time.monotonic() + HANG_LIMIT
        while left:
            left = [run for run in left if not (run.pausing() or run.ended())]
            if time.monotonic() > deadline:
                raise RuntimeError("the late runs never waited for the lock")
            time.sleep(0.002)

    def verdict(self):
        """Returns the list of faults found, empty when the round is sound."""
        faults = []
        lock_message = self.install.lock_message()
        for run in self.results:
            body = after_banner(run.out)
            if run.kind == "add":
                report = ("Added %d entries for %s\n" % (len(self.add_lines[run.name]),
                                                        run.name)).encode()
            else:
                report = ("Removed 1 entries for %s\n" % run.name).encode()
            ok = run.status == 0 and body == report and run.err == b""
            locked = run.status == 1 and body == b"" and run.err == lock_message
            if not ok and not locked:
                faults.append("%s %s: status %s, stdout %r, stderr %r" %
                              (run.kind, run.name, run.status, run.out, run.err))
            run.succeeded = ok
        if self.kind == "held":
            for run in self.results:
                if not run.late and run.succeeded:
                    faults.append("%s %s took the lock while the driver held it" %
                                  (run.kind, run.name))
                elif not run.late and run.seconds < WAIT_LIMIT:
                    faults.append("%s %s gave up after %.2f s, before its 2 s wait was over" %
                                  (run.kind, run.name, run.seconds))
            if not any(run.late and run.succeeded for run in self.results):
                faults.append("no run that waited for the lock took it once it was gone")

        data = self.install.read_hosts()
        try:
            prefix, block, postfix = split_hosts(data)
        except ValueError as e:
            return faults + ["final file does not parse: %s" % e]
        if prefix != self.prefix or postfix != POSTFIX:
            faults.append("lines outside the managed block changed")
        if data != hosts_bytes(prefix, block, postfix):
            faults.append("final file is not in the written form")
        deleted = {r.name for r in self.results if r.kind == "delete" and r.succeeded}
        added = {r.name for r in self.results if r.kind == "add" and r.succeeded}
        # Lost updates first: they are what a broken lock looks like.
        for name in sorted(deleted):
            if self.del_lines[name] in block:
                faults.append("delete %s succeeded but its line is still there" % name)
        for name in sorted(added):
            if not all(line in block for line in self.add_lines[name]):
                faults.append("add %s succeeded but its lines are missing" % name)
        for name, line in self.del_lines.items():
            if name not in deleted and line not in block:
                faults.append("delete %s failed but its line is gone" % name)
        kept = [line for line in self.block if line not in
                {self.del_lines[n] for n in deleted}]
        if block[:len(kept)] != kept:
            faults.append("block lines lost, kept wrongly or reordered: %r" % block[:len(kept)])
        # After the kept lines, the adds in the order their runs wrote them, each whole.
        rest = block[len(kept):]
        seen = []
        while rest:
            name = rest[0].split("\t")[-1]
            want = self.add_lines.get(name)
            if want is None or rest[:len(want)] != want or name in seen:
                faults.append("unexpected lines after the kept block lines: %r" % rest[:3])
                break
            seen.append(name)
            rest = rest[len(want):]
        if not rest and set(seen) != added:
            faults.append("adds present %s but successful adds %s" %
                          (sorted(set(seen) - added), sorted(added - set(seen))))
        left = self.install.leftovers_by_kind()
        for kind, paths in left.items():
            if paths:
                faults.append("left behind (%s): %s" % (kind, paths))
        return faults

    def counts(self):
        ok = sum(1 for r in self.results if r.succeeded)
        return ok, len(self.results) - ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--rounds", type=int, default=9, help="rounds, cycling free/held/stale")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    root = sandbox.enter_sandbox()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    random.seed(seed)
    install = Install(args.tavik, sandbox=root)
    dns = LoopbackDNS(dns_table(args.rounds))
    print("load: seed %d, %d runs per round, %d rounds" % (seed, RUNS, args.rounds))
    failed = False
    totals = {k: [0, 0, 0] for k in KINDS}  # rounds, successes, lock failures
    for number in range(args.rounds):
        kind = KINDS[number % len(KINDS)]
        rnd = Round(number, kind, install, dns, root)
        rnd.execute()
        faults = rnd.verdict()
        ok, locked = rnd.counts()
        totals[kind][0] += 1
        totals[kind][1] += ok
        totals[kind][2] += locked
        print("round %d (%s): %d succeeded, %d failed on the lock, %.1f s" %
              (number, kind, ok, locked, rnd.seconds))
        if kind == "held" and (ok == 0 or locked == 0):
            faults.append("a held round must have both successes and lock failures")
        for fault in faults:
            print("  FAULT: " + fault)
        if faults:
            failed = True
            break
    for kind in KINDS:
        rounds, ok, locked = totals[kind]
        print("total %s: %d rounds, %d runs succeeded, %d failed on the lock" %
              (kind, rounds, ok, locked))
    print("load: " + ("FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
