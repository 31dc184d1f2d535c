#!/usr/bin/env python3
"""Two installations on one hosts file: two copies of the program in two directories, so
with two lock files, each start 16 add runs at the same instant, answered by a loopback DNS
server, over several rounds.

Linux: the sealed namespace of harness.sandbox, with a scratch /etc. Windows: inside
tests/wine/run-sealed.sh --exec, so that every run of both copies has the same wineserver
(which keeps the named objects that the runs share) and edits the prefix's hosts file.

After each round:
  * every run printed exactly its report with status 0, or exactly its own installation's
    lock message with status 1;
  * every reported success is in the file, whole: a lost update shows as a success whose
    lines are missing, which is what two runs editing the file at once leave;
  * the file parses, the lines outside the block kept their bytes, and the block holds the
    line that no run touches and the lines of the successful runs, nothing else;
  * neither installation left a lock file, backup or temporary file.
Every round runs to its end, so that a faulty build shows how many updates it lost.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness import driver, sandbox
from harness.dns import LoopbackDNS
from harness.hostsfile import after_banner, hosts_bytes, split_hosts
from harness.install import Install
from load_test import FILLER, Gate

PER_INSTALL = 16
HANG_LIMIT = 300  # only a bound on a hang: 32 wine processes start slowly
PREFIX = ["127.0.0.1\tlocalhost", "# kept by the user", ""] + FILLER
POSTFIX = ["", "192.168.1.1\trouter.home"]
# A block line that no run touches, so that the block stays in its place between the two.
KEEP = "10.55.0.1\tkeep.stress.test"


class Installation(Install):
    """A copy of the program in a directory of its own, where its lock and backups land;
    `name` tells the two apart in the report."""

    def __init__(self, root, name, program, windows):
        super().__init__(program, platform="windows" if windows else "linux",
                         sandbox=None if windows else root, dir=root)
        self.name = name


class Run:
    def __init__(self, install, name, ips, server):
        self.install = install
        self.name = name
        self.lines = ["%s\t%s" % (ip, name) for ip in ips]
        self.args = ["add", "-host", name, "-server", server, "-timeout", "10"]

    def start(self, gate):
        self._out, self._err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        # Files rather than pipes: wine takes longer to end a program whose output is piped.
        self._p = subprocess.Popen(["flock", "--shared", gate.path] +
                                   self.install.command(self.args), stdin=subprocess.DEVNULL,
                                   stdout=self._out, stderr=self._err)

    def finish(self):
        self.status = self._p.wait(timeout=HANG_LIMIT)
        for f in (self._out, self._err):
            f.seek(0)
        self.out, self.err = self._out.read(), self._err.read()
        self._out.close()
        self._err.close()

    def verdict(self):
        """'ok', 'locked', or a description of what else the run did."""
        body = after_banner(self.out)
        report = ("Added %d entries for %s\n" % (len(self.lines), self.name)).encode()
        if self.status == 0 and body == report and self.err == b"":
            return "ok"
        if self.status == 1 and body == b"" and self.err == self.install.lock_message():
            return "locked"
        return "status %s, stdout %r, stderr %r" % (self.status, body, self.err)


def names(r):
    """The names of round r, per installation, with their addresses (two for every other)."""
    table = {}
    for k in range(2):
        for i in range(PER_INSTALL):
            ips = ["10.%d.%d.%d" % (70 + k, r, i)]
            if i % 2 == 0:
                ips.append("10.%d.%d.%d" % (80 + k, r, i))
            table["two-%d-%d-%d.stress.test" % (r, k, i)] = (k, ips)
    return table


def play(r, installs, hosts, etc, dns, scratch):
    """Runs round r and returns (faults, successes per installation, lost)."""
    with open(hosts, "wb") as f:
        f.write(hosts_bytes(PREFIX, [KEEP], POSTFIX))
    etc_before = set(os.listdir(etc))
    runs = [Run(installs[k], name, ips, dns.server()) for name, (k, ips) in names(r).items()]
    gate = Gate(scratch)
    for run in runs:
        run.start(gate)
    gate.open(len(runs))
    for run in runs:
        run.finish()

    faults = []
    ok = [run for run in runs if run.verdict() == "ok"]
    for run in runs:
        if run.verdict() not in ("ok", "locked"):
            faults.append("%s %s: %s" % (run.install.name, run.name, run.verdict()))
    with open(hosts, "rb") as f:
        data = f.read()
    lost = 0
    try:
        prefix, block, postfix = split_hosts(data)
    except ValueError as e:
        return faults + ["final file does not parse: %s" % e], ok, len(ok)
    if prefix != PREFIX or postfix != POSTFIX:
        faults.append("lines outside the managed block changed")
    for run in ok:
        if not all(line in block for line in run.lines):
            lost += 1
            faults.append("%s %s succeeded but its lines are missing" %
                          (run.install.name, run.name))
    wanted = sorted([KEEP] + [line for run in ok for line in run.lines])
    if sorted(block) != wanted and lost == 0:
        faults.append("the block holds lines of runs that failed: %r" %
                      sorted(set(block) - set(wanted)))
    for install in installs:
        if install.leftovers(others=True):
            faults.append("left behind in %s: %s" % (install.name,
                                                     install.leftovers(others=True)))
    if set(os.listdir(etc)) != etc_before:
        faults.append("left beside the hosts file: %s" %
                      sorted(set(os.listdir(etc)) - etc_before))
    return faults, ok, lost


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    windows = args.platform == "windows"
    if windows:
        if not driver.in_sealed_wine():
            return 2
        root = os.path.realpath(tempfile.mkdtemp(prefix="tavik-two-"))
        # One wineserver for the whole test, up with its services before the first round.
        subprocess.run([os.environ["WINESERVER"], "-p"], check=True)
        subprocess.run([os.environ["WINE"], args.tavik], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=HANG_LIMIT)
    else:
        root = sandbox.enter_sandbox()
    installs = [Installation(root, "bin-%s" % k, os.path.abspath(args.tavik), windows)
                for k in "ab"]
    # Both edit one hosts file.
    etc, hosts = installs[0].etc, installs[0].hosts
    dns = LoopbackDNS({name: ips for r in range(args.rounds)
                       for name, (_, ips) in names(r).items()})
    print("two installations: %d add runs from each per round, %d rounds" %
          (PER_INSTALL, args.rounds))
    failed = False
    totals = {"a": 0, "b": 0, "lost": 0}
    try:
        for r in range(args.rounds):
            started = time.monotonic()
            faults, ok, lost = play(r, installs, hosts, etc, dns, root)
            per = [sum(1 for run in ok if run.install is i) for i in installs]
            totals["a"] += per[0]
            totals["b"] += per[1]
            totals["lost"] += lost
            print("round %d: %d + %d succeeded, %d of them lost, %.1f s" %
                  (r, per[0], per[1], lost, time.monotonic() - started))
            for fault in faults:
                print("  FAULT: " + fault)
            failed = failed or bool(faults)
    finally:
        dns.close()
        if windows:
            shutil.rmtree(root, ignore_errors=True)
    # Both installations must have had their turns, or the race proved nothing.
    if totals["a"] == 0 or totals["b"] == 0:
        print("  FAULT: one installation never got the hosts file")
        failed = True
    print("total: %d + %d succeeded, %d lost" % (totals["a"], totals["b"], totals["lost"]))
    print("two installations: " + ("FAILED" if failed else "passed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
