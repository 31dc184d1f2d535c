#!/usr/bin/env python3
"""Runs the built program end to end where the process itself is at stake: standard streams
that cannot be written, interrupts during the hosts-file write and before it, a run killed
while it holds its locks, a hosts file held by another installation, memory that runs out,
and odd files where the lock belongs. Every case checks the status, the output, the hosts
file's bytes and that nothing is left behind.

Linux: the driver runs itself again inside a private mount and network namespace in which a
scratch directory is bind-mounted over /etc and only loopback is up (harness.sandbox).
The program runs as a child of the driver, or of strace where a signal is to arrive at one
chosen system call, so that a signal reaches it through the handle the driver holds.

Windows: the driver runs inside tests/wine/run-sealed.sh --exec, and tavik.exe under that
sealed wine; the hosts file is the prefix's own.

In both, a DNS server of the driver's own on 127.0.0.1 answers the add command, and answers
only when the driver lets it: so a run can be held in its DNS work while the driver prepares
what the run meets next.
"""

import argparse
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tavik_e2e as e2e
from harness import driver, sandbox
from harness.dns import LoopbackDNS
from harness.hostsfile import END, START, text
from harness.install import GUARD_NAME, LOCK_NAME, Install

ARGS = None

BEFORE = text(["127.0.0.1\tlocalhost", START, "10.0.0.1\tgone.example.test",
               "10.0.0.2\tstays.example.test", END, "192.168.1.1\trouter.home"])
DELETED = text(["127.0.0.1\tlocalhost", START, "10.0.0.2\tstays.example.test", END,
                "192.168.1.1\trouter.home"])
ADDED = text(["127.0.0.1\tlocalhost", START, "10.0.0.1\tgone.example.test",
              "10.0.0.2\tstays.example.test", "192.0.2.1\tok.example.test", END,
              "192.168.1.1\trouter.home"])
DELETE = ["delete", "-host", "gone.example.test"]
REMOVED = b"Removed 1 entries for gone.example.test\n"
# The interrupts of each platform, and the status of a run that one of them ended: killed
# by the signal on Linux; on Windows, where wine turns SIGINT into Ctrl-C, the status of an
# unhandled Ctrl-C, STATUS_CONTROL_C_EXIT, of which wine passes the low byte on.
# Tries of a run whose Ctrl-C event wine handed over too late to show anything (see below).
LATE_EVENT_TRIES = 5
INTERRUPTS = {
    "linux": [(signal.SIGINT, -signal.SIGINT), (signal.SIGTERM, -signal.SIGTERM),
              (signal.SIGHUP, -signal.SIGHUP)],
    "windows": [(signal.SIGINT, 0xC000013A & 0xFF)],
}


class GatedDNS(LoopbackDNS):
    """The loopback server of the stress tests, answering only once `gate` is set; `asked`
    is set by the first query."""

    def __init__(self, table):
        self.gate = threading.Event()
        self.asked = threading.Event()
        super().__init__(table)

    def _received(self):
        self.asked.set()
        self.gate.wait()

    def close(self):
        self.gate.set()
        super().close()


def new_install(hosts):
    """A copy of the program in a directory of its own, with the hosts file reset to `hosts`:
    on Linux the sandbox's, under wine the prefix's."""
    linux = ARGS.platform == "linux"
    return Install(ARGS.tavik, hosts, platform=ARGS.platform,
                   sandbox=ARGS.scratch if linux else None, dir=ARGS.scratch)


def read_file(f):
    f.seek(0)
    return f.read()


class ProcessTest(unittest.TestCase):
    maxDiff = None

    def install(self, hosts=BEFORE):
        box = new_install(hosts)
        self.addCleanup(box.close)
        return box

    def outputs(self):
        """Files for the two streams of a run."""
        files = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        for f in files:
            self.addCleanup(f.close)
        return files

    def dns(self):
        server = GatedDNS({"ok.example.test": ["192.0.2.1"]})
        self.addCleanup(server.close)
        return server

    def assert_banner_then(self, out, rest):
        self.assertTrue(out.startswith(e2e.banner()), out)
        self.assertEqual(out.split(b"\n", 3)[3], rest)

    def strace(self, *options):
        """strace in front of the run: on the program itself, or on the wine process that
        becomes it (the wineserver, already running, is not traced)."""
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        return ["strace", "-f", "-qq"] + list(options)

    def test_a_stream_that_cannot_be_written_loses_only_its_text(self):
        """Point of failure: a pipe whose reader has gone (for standard output, after
        reading the banner), a closed descriptor, a full disk. The command goes on to its
        end: the file written, the other stream whole, the lock released, the status its
        own (1, as one name fails)."""
        for stream in ("stdout", "stderr"):
            for how in ("reader gone", "closed", "full"):
                with self.subTest(stream=stream, how=how):
                    self.check_unwritable_stream(stream, how)

    def check_unwritable_stream(self, stream, how):
        box = self.install()
        dns = self.dns()
        warning = ("Warning: failed to resolve nope.example.test: failed to resolve "
                   "nope.example.test via %s: NXDOMAIN for nope.example.test\n" % dns.server())
        args = ["add", "-host", "ok.example.test,nope.example.test", "-server", dns.server(),
                "-timeout", "60"]
        good = tempfile.TemporaryFile()
        self.addCleanup(good.close)
        through, pipe_read, bad = (), None, None
        if how == "reader gone":
            pipe_read, bad = os.pipe()
        elif how == "closed":
            through = ["sh", "-c", 'exec "$@" %s>&-' % ("" if stream == "stdout" else "2"), "sh"]
            bad = subprocess.DEVNULL
        else:
            bad = os.open("/dev/full", os.O_WRONLY)
        streams = (bad, good) if stream == "stdout" else (good, bad)
        p = box.start(args, *streams, wrap=through)
        if isinstance(bad, int) and bad >= 0:
            os.close(bad)
        if pipe_read is not None:
            if stream == "stdout":
                # The reader takes the banner and goes, while the run waits for its answer.
                seen = b""
                while seen.count(b"\n") < 3:
                    chunk = os.read(pipe_read, 4096)
                    self.assertTrue(chunk, "the banner did not arrive")
                    seen += chunk
                self.assertEqual(seen.split(b"\n")[0] + b"\n", e2e.banner())
            os.close(pipe_read)
        dns.gate.set()
        status = p.wait(timeout=120)
        self.assertEqual(status, 1)
        if stream == "stdout":
            self.assertEqual(read_file(good), warning.encode())
        else:
            self.assert_banner_then(read_file(good), b"Added 1 entries for ok.example.test\n")
        self.assertEqual(box.read_hosts(), ADDED)
        self.assertEqual(box.leftovers(), [])

    def test_closed_standard_descriptors_are_not_handed_to_files(self):
        """With standard output and standard error closed, the next files opened would take
        their numbers (the lock file, the backup, the temporary file), and lines meant for
        the streams could land in them: no file or socket the run opens may get 0, 1 or 2."""
        if ARGS.platform != "linux":
            self.skipTest("wine keeps its own descriptors from being reused")
        box = self.install()
        trace = os.path.join(ARGS.scratch, "trace")
        through = self.strace("-o", trace, "-e", "trace=openat,open,socket") + [
            "sh", "-c", 'exec "$@" >&- 2>&-', "sh"]
        p = box.start(DELETE, subprocess.DEVNULL, subprocess.DEVNULL, wrap=through)
        self.assertEqual(p.wait(timeout=120), 0)
        self.assertEqual(box.read_hosts(), DELETED)
        with open(trace) as f:
            calls = [line for line in f if '.tavik' in line or 'hosts' in line]
        self.assertTrue(calls)
        for line in calls:
            self.assertNotRegex(line, r"= [012]$", line)

    def test_interrupt_during_the_write_waits_for_its_end(self):
        """A signal delivered at a system call of the write (strace injects it as the call
        is entered): the write and its clean-up finish, the report is printed, the lock is
        removed, and then the signal ends the process; the file is the new one, or the old
        one when the write fails. Under wine the flush is the client's own call, the rename
        the wineserver's."""
        cases = [("fsync", sig, status, None) for sig, status in INTERRUPTS[ARGS.platform]]
        cases.append(("fsync", *INTERRUPTS[ARGS.platform][-1], "EIO"))
        if ARGS.platform == "linux":
            cases.append(("rename,renameat,renameat2", signal.SIGTERM, -signal.SIGTERM, None))
        for calls, sig, status, error in cases:
            for attempt in range(1, LATE_EVENT_TRIES + 1):
                with self.subTest(calls=calls, signal=sig.name, error=error, attempt=attempt):
                    got = self.interrupted_write(calls, sig, error)
                    # Wine hands the event over on a thread that it starts when the signal
                    # comes; on a loaded machine that thread may run only once the section
                    # is over (wine's own handler ends the run: 0) or after the run ended
                    # (its own status: 1). The write is whole either way; only a try whose
                    # event came in time shows the wait, so the others are repeated.
                    if (ARGS.platform == "windows" and got in (0, 1) and
                            attempt < LATE_EVENT_TRIES):
                        continue
                    self.assertEqual(got, status)
                    break

    def interrupted_write(self, calls, sig, error):
        """One run of the write interrupted at `calls`; checks all but the status, which it
        returns."""
        box = self.install()
        inject = "inject=%s:signal=%s:when=1" % (calls, sig.name)
        if error:
            inject += ":error=" + error
        through = self.strace("-o", "/dev/null", "-e", "trace=" + calls, "-e", inject)
        out, err = self.outputs()
        p = box.start(DELETE, out, err, wrap=through)
        # strace ends the way its tracee ended.
        status = p.wait(timeout=120)
        if error:
            self.assert_banner_then(read_file(out), b"")
            # The system's text for EIO: "Input/output error", wine's "Not ready."
            self.assertRegex(read_file(err).decode(), r"\AError: syncing [^\n]+\n\Z")
            self.assertEqual(box.read_hosts(), BEFORE)
        else:
            self.assert_banner_then(read_file(out), REMOVED)
            self.assertEqual(read_file(err), b"")
            self.assertEqual(box.read_hosts(), DELETED)
        self.assertEqual(box.leftovers(), [])
        return status

    def test_a_killed_run_leaves_the_hosts_file_to_another_installation(self):
        """A run killed with SIGKILL while it holds its locks (at the flush of its temporary
        file) leaves its lock file behind, but the system gives back the machine-wide lock
        of the hosts file with the process: a run of another copy of the program goes
        through at once, where a lock left held would make it wait and fail."""
        first = self.install()
        etc_before = set(os.listdir(first.etc))
        through = self.strace("-o", "/dev/null", "-e", "trace=fsync",
                              "-e", "inject=fsync:signal=SIGKILL:when=1")
        out, err = self.outputs()
        # strace ends the way its tracee ended.
        self.assertEqual(first.start(DELETE, out, err, wrap=through).wait(timeout=120),
                         -signal.SIGKILL)
        self.addCleanup(self.remove_new_files, first.etc, etc_before)
        self.assertTrue(os.path.exists(first.lock))
        self.assertEqual(first.read_hosts(), BEFORE)
        second = new_install(BEFORE)
        self.addCleanup(second.close)
        out, err = self.outputs()
        self.assertEqual(second.start(DELETE, out, err).wait(timeout=120), 0)
        self.assert_banner_then(read_file(out), REMOVED)
        self.assertEqual(read_file(err), b"")
        self.assertEqual(second.read_hosts(), DELETED)

    @staticmethod
    def remove_new_files(directory, before):
        """The killed run's temporary file, which the next tests must not meet."""
        for name in set(os.listdir(directory)) - before:
            os.remove(os.path.join(directory, name))

    def test_interrupt_while_waiting_for_another_runs_lock_takes_effect_at_once(self):
        """At the first pause of the wait: no lock of ours exists, so the signal ends the run
        there, without the error line the end of the wait would bring; the other run's lock
        and the hosts file stay as they were."""
        if ARGS.platform != "linux":
            self.skipTest("wine waits through the wineserver, not a sleep of its own")
        sleeps = "nanosleep,clock_nanosleep"
        for sig, status in INTERRUPTS[ARGS.platform]:
            with self.subTest(signal=sig.name):
                box = self.install()
                lock = box.lock
                with open(lock, "wb") as f:
                    f.write(b"1\n")
                out, err = self.outputs()
                through = self.strace("-o", "/dev/null", "-e", "trace=" + sleeps,
                                      "-e", "inject=%s:signal=%s:when=1" % (sleeps, sig.name))
                p = box.start(DELETE, out, err, wrap=through)
                self.assertEqual(p.wait(timeout=120), status)
                self.assert_banner_then(read_file(out), b"")
                self.assertEqual(read_file(err), b"")
                with open(lock, "rb") as f:
                    self.assertEqual(f.read(), b"1\n")
                self.assertEqual(box.read_hosts(), BEFORE)

    def test_the_hosts_file_held_by_another_installation(self):
        """The driver holds the lock of the hosts file (an flock on its directory), as a run
        of another copy of the program would: the run takes its own lock file, waits, and
        gives up with the lock message; an interrupt at its first pause ends it at the next
        try instead, without that message. Either way its lock file is gone and the hosts
        file untouched."""
        if ARGS.platform != "linux":
            self.skipTest("the lock of the hosts file is a Global mutex under wine")
        sleeps = "nanosleep,clock_nanosleep"
        cases = [(None, 1, b"Error: could not acquire lock file %s: another instance may be "
                  b"running\n"), (signal.SIGTERM, -signal.SIGTERM, b"")]
        for sig, status, stderr in cases:
            with self.subTest(signal=sig and sig.name):
                box = self.install()
                held = os.open(box.etc, os.O_RDONLY | os.O_DIRECTORY)
                self.addCleanup(os.close, held)
                fcntl.flock(held, fcntl.LOCK_EX)
                through = () if sig is None else self.strace(
                    "-o", "/dev/null", "-e", "trace=" + sleeps,
                    "-e", "inject=%s:signal=%s:when=1" % (sleeps, sig.name))
                out, err = self.outputs()
                p = box.start(DELETE, out, err, wrap=through)
                self.assertEqual(p.wait(timeout=120), status)
                fcntl.flock(held, fcntl.LOCK_UN)
                self.assert_banner_then(read_file(out), b"")
                lock = box.lock
                want = stderr.replace(b"%s", box.seen(lock).encode())
                self.assertEqual(read_file(err), want)
                self.assertEqual(box.leftovers(), [])
                self.assertEqual(box.read_hosts(), BEFORE)

    def test_interrupt_during_dns_work_takes_effect_at_once(self):
        """The run waits for a server that stays silent (a query timeout of 60 s); the
        signal ends it there and then, before any lock exists. Under wine the system's own
        Ctrl-C handler ends it, with wine's status 0."""
        for sig, status in INTERRUPTS[ARGS.platform]:
            with self.subTest(signal=sig.name):
                box = self.install()
                dns = self.dns()
                out, err = self.outputs()
                p = box.start(["add", "-host", "ok.example.test", "-server", dns.server(),
                               "-timeout", "60"], out, err)
                self.assertTrue(dns.asked.wait(60), "the query never came")
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=30), status if ARGS.platform == "linux" else 0)
                self.assert_banner_then(read_file(out), b"")
                self.assertEqual(read_file(err), b"")
                self.assertEqual(box.read_hosts(), BEFORE)
                self.assertEqual(box.leftovers(), [])

    def test_odd_file_in_place_of_the_lock_is_reported_at_once(self):
        """A directory or a link to nothing where the lock file or its break guard belongs
        (the guard matters only when a stale lock is to be broken): one error naming it,
        instead of "another instance may be running" after two seconds on every run."""
        cases = [(LOCK_NAME, "directory"), (GUARD_NAME, "directory")]
        if ARGS.platform == "linux":
            # Wine shows a link to nothing as nothing at all.
            cases += [(LOCK_NAME, "dangling link"), (GUARD_NAME, "dangling link")]
        for name, kind in cases:
            with self.subTest(name=name, kind=kind):
                box = self.install()
                lock = box.lock
                odd = os.path.join(box.bin, name)
                if name == GUARD_NAME:
                    with open(lock, "wb") as f:
                        f.write(b"1\n")
                    old = time.time() - 3600
                    os.utime(lock, (old, old))
                if kind == "directory":
                    os.mkdir(odd)
                    what = "is a directory"
                else:
                    os.symlink(os.path.join(box.bin, "nothing"), odd)
                    what = "is a symbolic link to a missing file"
                out, err = self.outputs()
                p = box.start(DELETE, out, err)
                self.assertEqual(p.wait(timeout=120), 1)
                self.assert_banner_then(read_file(out), b"")
                self.assertEqual(read_file(err).decode(), "Error: could not acquire lock file %s: "
                                 "%s %s\n" % (box.seen(lock), box.seen(odd), what))
                self.assertEqual(box.read_hosts(), BEFORE)
                self.assertTrue(os.path.lexists(odd))

    def test_memory_that_runs_out_is_an_error_like_any_other(self):
        """A managed block of 1,000,000 lines under a 60 MB address-space limit: the command
        fails with one error line and status 1, the lock released and nothing left, where it
        used to abort on std::bad_alloc with the lock held."""
        if ARGS.platform != "linux":
            self.skipTest("the address-space limit is set through the Linux shell")
        if ARGS.sanitized:
            self.skipTest("a sanitizer's shadow memory alone exceeds any such limit")
        block = ["10.%d.%d.%d\tbulk-%d.example.test" % (i >> 16, (i >> 8) & 255, i & 255, i)
                 for i in range(1_000_000)]
        hosts = text(["127.0.0.1\tlocalhost", START] + block + [END])
        box = self.install(hosts)
        out, err = self.outputs()
        p = box.start(["delete", "-host", "bulk-7.example.test"], out, err,
                      wrap=["sh", "-c", 'ulimit -v 60000 && exec "$@"', "sh"])
        self.assertEqual(p.wait(timeout=120), 1)
        self.assert_banner_then(read_file(out), b"")
        self.assertRegex(read_file(err).decode(), r"\AError: [^\n]+\n\Z")
        self.assertEqual(box.read_hosts(), hosts)
        self.assertEqual(box.leftovers(), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--sanitized", action="store_true", help="the program is sanitized")
    ARGS, rest = parser.parse_known_args()
    ARGS.tavik = os.path.abspath(ARGS.tavik)
    e2e.ARGS = ARGS
    if ARGS.platform == "linux":
        ARGS.scratch = sandbox.enter_sandbox()
    else:
        if not driver.in_sealed_wine():
            return 2
        ARGS.scratch = tempfile.mkdtemp(prefix="tavik-process-")
        # A wineserver that outlives every run, and the services that the first wine process
        # starts, up before any run: strace in front of a run must trace the program alone,
        # never the server, nor services that live on and keep strace waiting.
        subprocess.run([os.environ["WINESERVER"], "-p"], check=True)
        subprocess.run([os.environ["WINE"], ARGS.tavik], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    try:
        status = driver.run_cases(rest)
    finally:
        if ARGS.platform == "windows":
            shutil.rmtree(ARGS.scratch, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
