#!/usr/bin/env python3
"""Windows faults of the hosts-file rewrite, under sealed wine: a hosts file held open by
another program while it is being replaced, a read-only hosts file, and directories that
cannot be written (the program's own, which holds the lock and the backup, and the hosts
file's, which holds the temporary file), and a run started through a symbolic link in
another folder, which must keep its lock and backup beside the program all the same.

Run it inside tests/wine/run-sealed.sh --exec, which sets WINE and WINEPREFIX and gives all
wine processes of the run one wineserver; the hosts file is the prefix's own. Every case
checks the exact output, the status, the hosts file's bytes, and that no temporary file,
backup or lock is left.

Directories are made unwritable with a read-only bind mount inside the sandbox's private
mount namespace: the runs are root, and wine, like Linux, lets root write into a directory
whose permission bits forbid it, so a plain chmod would prove nothing.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

from harness import driver
from harness import install
from harness.hostsfile import END, START, text
from harness.install import windows_path

ARGS = None

HOSTS_SEEN = install.HOSTS_SEEN["windows"]
ETC_SEEN = "C:\\windows\\System32\\drivers\\etc"
# Wine's text for ERROR_ACCESS_DENIED, which is also what it reports for a rename onto a file
# that another process holds open without delete sharing, and for a read-only mount.
ACCESS_DENIED = "Access denied."
# Only a bound on a hang: a loaded machine may start wine slowly.
HANG_LIMIT = 120
# A release between the two rename attempts has a 200 ms window; each try that a loaded
# machine makes miss it is told apart and repeated.
LATE_RELEASE_TRIES = 5

BEFORE = text(["127.0.0.1\tlocalhost", START, "10.0.0.1\tgone.example.test",
               "10.0.0.2\tstays.example.test", END, "192.168.1.1\trouter.home"])
AFTER = text(["127.0.0.1\tlocalhost", START, "10.0.0.2\tstays.example.test", END,
              "192.168.1.1\trouter.home"])
DELETE = ["delete", "-host", "gone.example.test"]
REMOVED = b"Removed 1 entries for gone.example.test\n"


class Install(install.Install):
    """A scratch directory holding the program, and the prefix's hosts file reset to BEFORE."""

    def __init__(self):
        super().__init__(ARGS.tavik, BEFORE, platform="windows")

    def link_folder(self):
        """A folder of its own holding only a symbolic link to the program, as package
        managers install portable programs; returns the link's path."""
        links = os.path.join(self.root, "links")
        os.mkdir(links)
        link = os.path.join(links, "tavik.exe")
        os.symlink(self.exe, link)
        return link

    def helper(self, *args):
        p = subprocess.run([os.environ["WINE"], ARGS.helper] + list(args),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=HANG_LIMIT)
        if p.returncode != 0:
            raise RuntimeError("hold_file %s: %r" % (args, p.stderr))
        return p.stdout.decode().strip()

    def leftovers(self):
        return super().leftovers(others=True)


class WineFaultsTest(unittest.TestCase):
    maxDiff = None

    def check(self, got, status, stdout=b"", stderr=b""):
        lines = got.stdout.split(b"\n", 3)
        self.assertEqual(len(lines), 4, got.stdout)
        self.assertTrue(lines[0].startswith(b"zoHostwarden "), got.stdout)
        self.assertEqual(lines[3], stdout)
        if isinstance(stderr, re.Pattern):
            self.assertRegex(got.stderr.decode(), stderr)
        else:
            self.assertEqual(got.stderr, stderr)
        self.assertEqual(got.status, status)

    def delete_beside_helper(self, box, mode, last, waits=("holding", "held")):
        """Runs DELETE once the helper, started in `mode` on the hosts file, is ready;
        returns the outcome and the helper's report. `waits`: what the helper does once
        ready, for the messages of a helper that never gets there."""
        ready = os.path.join(box.root, "ready")
        with tempfile.TemporaryFile() as helper_out:
            helper = subprocess.Popen(
                [os.environ["WINE"], ARGS.helper, mode, HOSTS_SEEN, ETC_SEEN,
                 windows_path(ready), last],
                stdin=subprocess.DEVNULL, stdout=helper_out, stderr=subprocess.STDOUT)
            deadline = time.monotonic() + HANG_LIMIT
            while not os.path.exists(ready):
                self.assertIsNone(helper.poll(), "the helper ended before " + waits[0])
                self.assertLess(time.monotonic(), deadline, "the helper never " + waits[1])
                time.sleep(0.01)
            got = box.run(DELETE)
            self.assertEqual(helper.wait(timeout=2 * HANG_LIMIT), 0)
            helper_out.seek(0)
            return got, helper_out.read().decode().strip()

    def held_delete(self, box, hold):
        """Runs DELETE while the helper holds the hosts file; returns the outcome and the
        helper's report."""
        return self.delete_beside_helper(box, "hold", hold)

    def test_hosts_file_held_open_during_the_rename(self):
        # The rename is retried once, 200 ms after the first try.
        rename_denied = re.compile(
            r"\AError: renaming temp file to hosts file: rename " + re.escape(ETC_SEEN) +
            r"\\\.tavik-tmp-[0-9]+ " + re.escape(HOSTS_SEEN) + ": " + re.escape(ACCESS_DENIED) +
            r"\n\Z")
        # Held until the write has given up: both attempts fail, and the write cleans up
        # while the file is still held.
        with self.subTest(held="until the write gives up"), Install() as box:
            got, report = self.held_delete(box, "gone")
            self.check(got, 1, b"", rename_denied)
            self.assertEqual(report, "temporary file at release: gone")
            self.assertEqual(box.read_hosts(), BEFORE)
            self.assertEqual(box.leftovers(), [])
        # Released 100 ms after the temporary file appeared, between the two attempts: the
        # retry gets through. The temporary file was still there at the release, so no
        # rename had got through before. A release that a loaded machine delays past the
        # retry fails the write exactly as above; only that outcome is tried again.
        for attempt in range(1, LATE_RELEASE_TRIES + 1):
            with self.subTest(held="100 ms", attempt=attempt), Install() as box:
                got, report = self.held_delete(box, "100")
                if attempt < LATE_RELEASE_TRIES and got.status == 1 and \
                        rename_denied.match(got.stderr.decode()) and box.read_hosts() == BEFORE \
                        and box.leftovers() == []:
                    continue
                self.check(got, 0, REMOVED)
                self.assertEqual(report, "temporary file at release: present")
                self.assertEqual(box.read_hosts(), AFTER)
                self.assertEqual(box.leftovers(), [])
                break

    def test_hosts_file_rewritten_by_another_program_during_the_copy(self):
        """Another Windows program that rewrites the hosts file in place (opened as it
        exists, written, its end set) as soon as the temporary file shows up: while the
        program copies the file, that program's opens are refused with a sharing violation,
        which it tries again; so the file ends up that program's text, or (should it get in
        between the release and the rename) the program's edit, whole either way, never a
        mix; a file cut short under the mapped copy cannot crash the program."""
        body = b"".join(b"0.0.0.0 ads%d.tracker%d.example.com\n" % (i, i % 977)
                        for i in range(200_000))
        before = body + BEFORE
        inserted = b"10.9.9.9\tinserted.example.test\n" + before
        cases = [("a line inserted at the top", inserted), ("cut short", BEFORE[:30])]
        refusals = 0
        for name, data in cases:
            for attempt in range(1, 4):
                with self.subTest(name, attempt=attempt), Install() as box:
                    box.write_hosts(before)
                    text_path = os.path.join(box.root, "text")
                    with open(text_path, "wb") as f:
                        f.write(data)
                    got, report = self.delete_beside_helper(
                        box, "rewrite", windows_path(text_path), waits=("waiting", "began"))
                    self.check(got, 0, REMOVED)
                    # Not assertIn: a diff of two 7 MB texts helps nobody.
                    self.assertTrue(box.read_hosts() in (data, body + AFTER),
                                    "the hosts file is neither text")
                    self.assertEqual(box.leftovers(), [])
                    self.assertRegex(report, r"\Arefused [0-9]+\Z")
                    refusals += int(report.split()[1])
                    print("\n  %s, try %d: the helper's opens %s times" % (name, attempt, report),
                          end="", file=sys.stderr)
        print(file=sys.stderr)
        # The copy of a file of some 7 MB lasts far longer than a millisecond.
        self.assertGreater(refusals, 0)

    def test_read_only_hosts_file_is_rewritten_and_stays_read_only(self):
        box = Install()
        self.addCleanup(box.close)
        box.helper("readonly", HOSTS_SEEN, "on")
        self.check(box.run(DELETE), 0, REMOVED)
        self.assertEqual(box.read_hosts(), AFTER)
        self.assertEqual(box.helper("readonly", HOSTS_SEEN, "query"), "read-only: yes")
        self.assertEqual(box.leftovers(), [])
        # Nothing to change: the file is neither rewritten nor made writable.
        self.check(box.run(DELETE), 0, b"No managed entries found for gone.example.test\n")
        self.assertEqual(box.helper("readonly", HOSTS_SEEN, "query"), "read-only: yes")

    def test_unwritable_directories(self):
        cases = [
            # The program's directory: the lock cannot be made, nothing else is tried.
            ("bin", lambda box: re.compile(
                r"\AError: creating lock file " + re.escape(windows_path(box.bin)) +
                r"\\\.tavik\.lock: open " + re.escape(windows_path(box.bin)) +
                r"\\\.tavik\.lock: " + re.escape(ACCESS_DENIED) + r"\n\Z")),
            # The hosts file's directory: the backup is made, then the temporary file cannot
            # be; the backup goes again and the lock is released.
            ("etc", lambda box: re.compile(
                r"\AError: creating temp file: open " + re.escape(ETC_SEEN) +
                r"\\\.tavik-tmp-[0-9]+: " + re.escape(ACCESS_DENIED) + r"\n\Z")),
        ]
        for which, stderr in cases:
            for args in (DELETE, ["delete", "all"]):
                with self.subTest(directory=which, args=args), Install() as box:
                    box.make_read_only(box.bin if which == "bin" else box.etc)
                    self.check(box.run(args), 1, b"", stderr(box))
                    self.assertEqual(box.read_hosts(), BEFORE)
                    self.assertEqual(box.leftovers(), [])

    def test_started_through_a_link(self):
        # The link's folder is read-only: a run that made its lock, break guard or backup
        # there, rather than beside the program, would fail.
        for case in ("no lock", "stale lock", "live lock"):
            with self.subTest(case), Install() as box:
                link = box.link_folder()
                box.make_read_only(os.path.dirname(link))
                lock = box.lock
                if case != "no lock":
                    with open(lock, "w") as f:
                        f.write("4242\n")
                if case == "stale lock":
                    old = time.time() - 600
                    os.utime(lock, (old, old))
                got = box.run(DELETE, exe=link)
                self.assertEqual(os.listdir(os.path.dirname(link)), ["tavik.exe"])
                if case == "live lock":
                    self.check(got, 1, b"", b"Error: could not acquire lock file " +
                               windows_path(lock).encode() +
                               b": another instance may be running\n")
                    self.assertEqual(box.read_hosts(), BEFORE)
                    self.assertEqual(box.leftovers(), [".tavik.lock"])
                else:
                    self.check(got, 0, REMOVED)
                    self.assertEqual(box.read_hosts(), AFTER)
                    self.assertEqual(box.leftovers(), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built tavik.exe")
    parser.add_argument("--helper", required=True, help="the built stress_hold_file.exe")
    ARGS, rest = parser.parse_known_args()
    ARGS.tavik = os.path.abspath(ARGS.tavik)
    ARGS.helper = os.path.abspath(ARGS.helper)
    if not driver.in_sealed_wine():
        return 2
    return driver.run_cases(rest)


if __name__ == "__main__":
    sys.exit(main())
