#!/usr/bin/env python3
"""Crash test: runs that rewrite a large hosts file (200,000 lines) are killed with SIGKILL
at random moments, in a sealed namespace, for a bounded time.

The file alternates between two states: A holds the lines of one name, B does not; add
(answered by a loopback DNS server) turns B into A, delete turns A into B. A first pair of
uninterrupted runs proves that they do exactly that. Then every run is killed after a random
delay drawn from somewhat more than its full duration, and the driver checks:
  * the hosts file is, whole and byte for byte, the state before or the state after, and
    keeps its mode;
  * a reader that reads the file over and over during all of this sees nothing else;
  * what is left over is only what the design allows: temporary files beside the hosts file,
    backups in the program's directory (each the old file's bytes, or a prefix of them when
    the kill came while it was being written), the lock file, and the lock's break guard;
  * leftovers of earlier runs do not disturb later runs, which never remove them.
A lock left by a killed run stays live for 120 s. The first one is left as it is, and the
next run must give up with the lock message after its 2 s wait, changing nothing; later ones
are aged past 120 s, and the next run that is not killed must break the lock at once: the
driver sees the aged file replaced less than 2 s after the run started, sooner than any run
that waited for it could. Killing goes on past the time budget, within a hard limit, until
enough kills landed mid-run for the verdict to mean something.
"""

import argparse
import os
import random
import signal
import stat
import subprocess
import sys
import threading
import time

from harness import sandbox
from harness.dns import LoopbackDNS
from harness.hostsfile import after_banner, hosts_bytes
from harness.install import TEMP_RE, Install

NAME = "crash.stress.test"
IPS = ["10.77.0.1", "10.77.0.2"]
LINES = 200_000
WAIT_LIMIT = 2.0  # how long a run waits for a live lock
# Only a bound on a hang: a loaded machine may be slow to run the program.
HANG_LIMIT = 120
ENOUGH_KILLS = 20


def states():
    prefix = ["127.0.0.1\tlocalhost", "# a large hosts file", ""]
    prefix += ["10.%d.%d.%d\tbulk-%d.example.test # line %d" %
               (8 + i // 65536, (i // 256) % 256, i % 256, i, i) for i in range(LINES)]
    block = ["10.55.0.%d\tkeep-%d.stress.test" % (i, i) for i in range(20)]
    postfix = ["", "192.168.1.1\trouter.home"]
    a = hosts_bytes(prefix, block + ["%s\t%s" % (ip, NAME) for ip in IPS], postfix)
    b = hosts_bytes(prefix, block, postfix)
    return a, b


class Reader(threading.Thread):
    """Reads the hosts file in a loop and records every content that is neither state."""

    def __init__(self, path, allowed):
        super().__init__(daemon=True)
        self.path = path
        self.allowed = allowed
        self.reads = 0
        self.bad = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                with open(self.path, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                self.bad.append("the hosts file was missing")
                continue
            self.reads += 1
            if data not in self.allowed:
                self.bad.append("read %d bytes that are neither state" % len(data))

    def stop(self):
        self.stopping.set()
        self.join()


class Crasher:
    def __init__(self, install, dns, a, b, budget, max_runs):
        self.install = install
        self.a, self.b = a, b
        self.commands = {
            "add": ["add", "-host", NAME, "-server", dns.server(), "-timeout", "5"],
            "delete": ["delete", "-host", NAME],
        }
        self.reports = {"add": "Added %d entries for %s\n" % (len(IPS), NAME),
                        "delete": "Removed %d entries for %s\n" % (len(IPS), NAME)}
        self.budget = budget
        self.max_runs = max_runs
        self.faults = []
        self.tally = {}
        self.backups = {"whole": 0, "partial": 0}
        self.duration = {}
        self.earlier = set()  # leftovers of the run before: must survive the next run
        self.live_lock_checked = False
        self.lock_aged = False
        self.aged_mtime = None
        self.breaks = 0

    def fault(self, text):
        self.faults.append(text)

    def run_whole(self, command):
        start = time.monotonic()
        p = subprocess.run([self.install.exe] + self.commands[command], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=HANG_LIMIT)
        return p, time.monotonic() - start

    def calibrate(self):
        """Uninterrupted runs: B -> A -> B, exact bytes, and how long each takes."""
        self.install.write_hosts(self.b)
        for command, want in (("add", self.a), ("delete", self.b)) * 2:
            p, seconds = self.run_whole(command)
            if (p.returncode != 0 or after_banner(p.stdout) != self.reports[command].encode()
                    or p.stderr != b""):
                self.fault("uninterrupted %s: status %d, stdout %r, stderr %r" %
                           (command, p.returncode, p.stdout, p.stderr))
                return False
            if self.install.read_hosts() != want:
                self.fault("uninterrupted %s did not give the expected file" % command)
                return False
            self.duration[command] = max(self.duration.get(command, 0.0), seconds)
        left = self.install.leftovers_by_kind()
        if any(left.values()):
            self.fault("uninterrupted runs left %s" % left)
            return False
        return True

    def check_leftovers(self, old):
        """Checks what a killed run left; returns the set of paths found."""
        left = self.install.leftovers_by_kind()
        if left["other"]:
            self.fault("unexpected files left: %s" % left["other"])
        for path in left["backup"]:
            if path in self.earlier:
                continue
            with open(path, "rb") as f:
                data = f.read()
            if data == old:
                self.backups["whole"] += 1
            elif old.startswith(data):
                self.backups["partial"] += 1
            else:
                self.fault("backup %s is not the old file's bytes" % path)
        for path in self.earlier:
            if TEMP_RE.search(path) and not os.path.exists(path):
                self.fault("a later run removed the earlier temporary file %s" % path)
        found = set()
        for kind in ("temp", "backup", "lock", "guard"):
            found.update(left[kind])
        return left, found

    def tidy(self, found, lock):
        """Removes the leftovers of the runs before the last one; the last run's stay in
        place for the next run to meet."""
        for path in self.earlier:
            if os.path.exists(path):
                os.remove(path)
        self.earlier = found - self.earlier - set(lock)

    def iterate(self, state):
        command = "add" if state == self.b else "delete"
        target = self.a if command == "add" else self.b
        delay = random.uniform(0.0, 1.25 * self.duration[command])
        start = time.monotonic()
        p = subprocess.Popen([self.install.exe] + self.commands[command],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        broken_after = self.watch_aged_lock(start, delay, p)
        killed = p.poll() is None
        if killed:
            p.send_signal(signal.SIGKILL)
        out, err = p.communicate(timeout=HANG_LIMIT)

        data = self.install.read_hosts()
        if data not in (state, target):
            self.fault("after %s killed at %.3f s the hosts file is neither state (%d bytes)" %
                       (command, delay, len(data)))
            return state
        mode = stat.S_IMODE(os.stat(self.install.hosts).st_mode)
        if mode != 0o644:
            self.fault("hosts file mode is %o after %s" % (mode, command))
        left, found = self.check_leftovers(state)
        had_stale = self.lock_aged
        if not killed:
            if p.returncode != 0 or after_banner(out) != self.reports[command].encode() or \
                    err != b"" or data != target:
                self.fault("%s that ran to its end: status %d, stdout %r, stderr %r" %
                           (command, p.returncode, out, err))
            if had_stale and (broken_after is None or broken_after >= WAIT_LIMIT):
                self.fault("%s did not break the aged lock at once (%s s)" %
                           (command, broken_after))
            if found - self.earlier:
                self.fault("%s that ran to its end left %s" % (command, sorted(found -
                                                                               self.earlier)))
            if had_stale:
                self.breaks += 1
            self.lock_aged = False
        outcome = ("ran to its end" if not killed else
                   ("killed, file new" if data == target else "killed, file old") +
                   "".join(", " + kind + " left" for kind in ("temp", "backup", "lock", "guard")
                           if set(left[kind]) - self.earlier))
        self.tally[outcome] = self.tally.get(outcome, 0) + 1

        if left["lock"]:
            self.handle_lock(data)
        self.tidy(found, left["lock"])
        return data

    def watch_aged_lock(self, start, delay, p):
        """Sleeps until `delay` after `start` or until the run ends; while the aged lock
        file is there, returns how soon after `start` it was seen gone or replaced (an
        upper bound on when that happened), else None."""
        seen = None
        aged = self.aged_mtime if self.lock_aged else None
        while True:
            now = time.monotonic()
            if aged is not None and seen is None:
                try:
                    replaced = os.stat(self.install.lock).st_mtime_ns != aged
                except FileNotFoundError:
                    replaced = True
                if replaced:
                    seen = now - start
            if now >= start + delay or p.poll() is not None:
                return seen
            time.sleep(0.001 if aged is not None and seen is None else
                       min(0.01, max(0.0, start + delay - now)))

    def handle_lock(self, state):
        """A killed run's lock: the first stays live to show that it blocks the next run;
        every one is then aged past 120 s so that the next run breaks it."""
        if not self.live_lock_checked:
            self.live_lock_checked = True
            p, seconds = self.run_whole("delete" if state == self.a else "add")
            # At least the whole wait; at most a bound that only rules out a hang.
            if (p.returncode != 1 or p.stderr != self.install.lock_message() or
                    after_banner(p.stdout) != b"" or not WAIT_LIMIT <= seconds < 60):
                self.fault("a run against a live leftover lock: status %d, stderr %r, %.1f s" %
                           (p.returncode, p.stderr, seconds))
            if self.install.read_hosts() != state:
                self.fault("a run that failed on the lock changed the hosts file")
        if os.path.exists(self.install.lock):
            old = time.time() - 200
            os.utime(self.install.lock, (old, old))
            self.aged_mtime = os.stat(self.install.lock).st_mtime_ns
            self.lock_aged = True

    def evidence(self):
        """Whether the kills so far are enough for a verdict."""
        killed = sum(n for k, n in self.tally.items() if k.startswith("killed"))
        return killed >= ENOUGH_KILLS and any("temp left" in k for k in self.tally)

    def run(self):
        start = time.monotonic()
        state = self.b
        runs = 0
        while (runs < self.max_runs and not self.faults and
               (time.monotonic() < start + self.budget or
                (not self.evidence() and time.monotonic() < start + 4 * self.budget))):
            state = self.iterate(state)
            runs += 1
        self.runs = runs
        # The installation must still work: an uninterrupted run after all the kills.
        if not self.faults:
            if os.path.exists(self.install.lock):
                old = time.time() - 200
                os.utime(self.install.lock, (old, old))
            command = "delete" if state == self.a else "add"
            p, _ = self.run_whole(command)
            if p.returncode != 0 or self.install.read_hosts() != (self.b if state == self.a
                                                                  else self.a):
                self.fault("the final uninterrupted %s failed: %r" % (command, p.stderr))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--seconds", type=float, default=45.0, help="time spent killing runs")
    parser.add_argument("--max-runs", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    root = sandbox.enter_sandbox()
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "little")
    random.seed(seed)
    install = Install(args.tavik, sandbox=root)
    dns = LoopbackDNS({NAME: IPS})
    a, b = states()
    print("crash: seed %d, hosts file of %d lines (%d bytes)" % (seed, LINES + 25, len(a)))
    crasher = Crasher(install, dns, a, b, args.seconds, args.max_runs)
    reader = Reader(install.hosts, (a, b))
    if crasher.calibrate():
        print("uninterrupted: add %.3f s, delete %.3f s" %
              (crasher.duration["add"], crasher.duration["delete"]))
        reader.start()
        crasher.run()
        reader.stop()
        killed = sum(n for k, n in crasher.tally.items() if k.startswith("killed"))
        print("%d runs, %d killed mid-run; outcomes:" % (crasher.runs, killed))
        for outcome, n in sorted(crasher.tally.items()):
            print("  %5d  %s" % (n, outcome))
        print("backups left: %d whole, %d partial; aged locks broken by a finished run: %d" %
              (crasher.backups["whole"], crasher.backups["partial"], crasher.breaks))
        print("concurrent reader: %d reads" % reader.reads)
        if reader.bad:
            crasher.fault("%d of the reader's reads were wrong, such as: %s" %
                          (len(reader.bad), "; ".join(sorted(set(reader.bad))[:3])))
        # Without kills in the middle of the rewrite a clean run proves nothing.
        if not crasher.faults and killed < ENOUGH_KILLS:
            crasher.fault("only %d runs were killed mid-run" % killed)
        if not crasher.faults and not any("temp left" in k for k in crasher.tally):
            crasher.fault("no kill landed while the temporary file was being written")
    for fault in crasher.faults:
        print("  FAULT: " + fault)
    print("crash: " + ("FAILED" if crasher.faults else "passed"))
    return 1 if crasher.faults else 0


if __name__ == "__main__":
    sys.exit(main())
