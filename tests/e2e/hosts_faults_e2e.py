#!/usr/bin/env python3
"""The Linux program against odd hosts files and failing system calls, end to end.

Each run happens as in tavik_e2e.py: a private mount and network namespace with a scratch
directory bind-mounted over /etc, the program copied into a scratch directory of its own.
Faults come from the kernel's side: strace's syscall tampering (-e inject=...) makes one
chosen call fail with a chosen error, the way a signal (EINTR), a full disk (ENOSPC) or a
file system without in-kernel copies (EXDEV) would.

    PYTHONPATH=tests hosts_faults_e2e.py --tavik build/tavik --version v2.3.0 --year 2026
"""

import argparse
import os
import re
import shutil
import socket
import stat
import sys
import threading
import time
import unittest

import tavik_e2e as e2e
from harness import driver
from harness.hostsfile import after_banner
from harness.install import TEMP_RE, Install

ARGS = None

REMOVED = b"Removed 1 entries for api.example.test\n"
DELETE = ["delete", "-host", "api.example.test"]
AFTER = e2e.hosts_with(e2e.BLOCK[:2] + e2e.BLOCK[3:])
# The file as a lock of a killed run would be: stale after 120 seconds.
STALE_AGE = 121


def injecting(log, *rules):
    """The strace command line that follows the program and its threads, logging every call
    to `log`, and tampers with the calls the rules name."""
    cmd = ["strace", "-f", "-qq", "-o", log]
    for rule in rules:
        cmd += ["-e", "inject=" + rule]
    return cmd


class FaultsTest(unittest.TestCase):
    maxDiff = None

    def sandbox(self, hosts=e2e.STANDARD):
        box = Install(ARGS.tavik, hosts)
        self.addCleanup(box.close)
        return box

    def log(self, box):
        return os.path.join(box.root, "strace.log")

    def expect(self, got, status, stdout=b"", stderr=b""):
        self.assertEqual(after_banner(got.stdout), stdout)
        if isinstance(stderr, bytes):
            self.assertEqual(got.stderr, stderr)
        else:
            self.assertRegex(got.stderr.decode(), stderr)
        self.assertEqual(got.status, status)

    def test_not_a_regular_file(self):
        """A FIFO, a device, a socket or a directory where the hosts file should be is refused
        at once, without waiting for a writer or reading without end; the lock goes."""
        def fifo(box):
            os.mkfifo(box.hosts)

        def directory(box):
            os.mkdir(box.hosts)

        def unix_socket(box):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(box.hosts)
            self.addCleanup(s.close)

        cases = [("FIFO", fifo, ""), ("directory", directory, ""), ("socket", unix_socket, ""),
                 ("character device", None, "mount --bind /dev/zero /etc/hosts")]
        for what, make, setup in cases:
            with self.subTest(what=what):
                box = self.sandbox(b"" if make is None else None)
                if make:
                    make(box)
                got = box.run(DELETE, setup=setup, timeout=30)
                self.expect(got, 1, stderr=("Error: reading hosts file /etc/hosts: not a "
                                            "regular file (%s)\n" % what).encode())
                self.assertEqual(box.leftovers(), [])

    def test_symlinked_hosts_file(self):
        """The link's final target is edited, beside it the temporary file; the links stay."""
        box = self.sandbox(None)
        real = os.path.join(box.root, "state")
        os.mkdir(real)
        with open(os.path.join(real, "hosts"), "wb") as f:
            f.write(e2e.STANDARD)
        # /etc/hosts -> generated -> <root>/state/hosts: a relative link to an absolute one.
        os.symlink(os.path.join(real, "hosts"), os.path.join(box.etc, "generated"))
        os.symlink("generated", box.hosts)
        got = box.run(DELETE)
        self.expect(got, 0, REMOVED)
        self.assertEqual(os.readlink(box.hosts), "generated")
        self.assertEqual(os.readlink(os.path.join(box.etc, "generated")),
                         os.path.join(real, "hosts"))
        with open(os.path.join(real, "hosts"), "rb") as f:
            self.assertEqual(f.read(), AFTER)
        self.assertEqual(sorted(os.listdir(real)), ["hosts"])
        self.assertEqual(box.leftovers(), [])

    def test_owner_group_and_mode_are_kept(self):
        box = self.sandbox()
        os.chown(box.hosts, 1234, 5678)
        os.chmod(box.hosts, 0o664)
        self.expect(box.run(DELETE), 0, REMOVED)
        st = os.stat(box.hosts)
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (1234, 5678, 0o664))
        self.assertEqual(box.leftovers(), [])

        # When the owner cannot be given, nothing is replaced.
        box = self.sandbox()
        os.chown(box.hosts, 1234, 5678)
        got = box.run(DELETE, wrap=injecting(self.log(box), "chown:error=EPERM"))
        self.expect(got, 1, stderr=r"\AError: setting temp file owner: chown "
                    r"/etc/\.tavik-tmp-[0-9]+ 1234:5678: Operation not permitted\n\Z")
        self.assertEqual(box.read_hosts(), e2e.STANDARD)
        self.assertEqual(box.leftovers(), [])

    def calls_of_the_edit(self, box):
        """Every system call of a clean run that works on the hosts file, its directory, the
        temporary file or the backup, as (name, its number among the calls of that name):
        the calls that a signal could interrupt."""
        got = box.run(DELETE, wrap=["strace", "-f", "-qq", "-o", self.log(box)])
        self.expect(got, 0, REMOVED)
        ours = ("/etc", box.bin + "/hosts.bak.")
        fds = {}
        seen = {}
        picked = []
        with open(self.log(box)) as f:
            for line in f:
                m = re.match(r"(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)", line)
                if not m:
                    continue
                name, args, result = m.group(1), m.group(2), int(m.group(3))
                seen[name] = seen.get(name, 0) + 1
                paths = re.findall(r'"([^"]*)"', args)
                fd = re.match(r"(\d+)(?:,|$)", args)
                mine = any(p.startswith(ours) for p in paths) or (
                    fd is not None and fds.get(int(fd.group(1)), False))
                if name == "openat" and result >= 0:
                    fds[result] = mine
                if name == "close" and fd is not None:
                    fds.pop(int(fd.group(1)), None)
                # close is never run again: the descriptor is gone whatever it says.
                if mine and name != "close":
                    picked.append((name, seen[name]))
        return picked

    def test_interrupted_calls_are_run_again(self):
        """Each call of the edit, interrupted once by a signal (EINTR), is run again: the edit
        succeeds as if nothing had happened."""
        calls = self.calls_of_the_edit(self.sandbox())
        names = {name for name, _ in calls}
        for want in ("openat", "newfstatat", "copy_file_range", "write", "fsync", "chmod",
                     "chown", "rename", "unlink", "pread64"):
            self.assertIn(want, names)
        for name, nth in calls:
            with self.subTest(call=name, nth=nth):
                box = self.sandbox()
                got = box.run(DELETE, wrap=injecting(
                    self.log(box), "%s:error=EINTR:when=%d" % (name, nth)))
                self.expect(got, 0, REMOVED)
                self.assertEqual(box.read_hosts(), AFTER)
                self.assertEqual(box.leftovers(), [])

    def test_copies_refused_or_failing(self):
        """A file system that refuses in-kernel copies gets the bytes through memory; a copy
        that fails for want of space fails the write, and no backup is left to look like
        one."""
        for error in ("EXDEV", "EINVAL", "ENOSYS", "EOPNOTSUPP"):
            with self.subTest(error=error):
                box = self.sandbox()
                got = box.run(DELETE, wrap=injecting(self.log(box),
                                                      "copy_file_range:error=" + error))
                self.expect(got, 0, REMOVED)
                self.assertEqual(box.read_hosts(), AFTER)
                self.assertEqual(box.leftovers(), [])
        cases = [
            # The backup is the first copy, the prefix of the new file the second.
            (1, r"\AError: creating backup: writing backup file (BIN/hosts\.bak\.[0-9]{8}-"
                r"[0-9a-f]{4}): copy /etc/hosts \1: No space left on device\n\Z"),
            (2, r"\AError: writing temp file: copy /etc/hosts /etc/\.tavik-tmp-[0-9]+: "
                r"No space left on device\n\Z"),
        ]
        for nth, stderr in cases:
            with self.subTest(nth=nth):
                box = self.sandbox()
                got = box.run(DELETE, wrap=injecting(
                    self.log(box), "copy_file_range:error=ENOSPC:when=%d" % nth))
                self.expect(got, 1, stderr=stderr.replace("BIN", re.escape(box.bin)))
                self.assertEqual(box.read_hosts(), e2e.STANDARD)
                self.assertEqual(box.leftovers(), [])

    def test_directory_is_flushed_after_the_rename(self):
        """The success is reported only after the directory that holds the new name is on
        disk; when that flush fails, the user is told, though the new file is in place."""
        box = self.sandbox()
        got = box.run(DELETE, wrap=["strace", "-f", "-qq", "-o", self.log(box), "-e",
                                     "trace=openat,fsync,rename,write"])
        self.expect(got, 0, REMOVED)
        with open(self.log(box)) as f:
            log = f.read()
        m = re.search(r'rename\("/etc/\.tavik-tmp-[0-9]+", "/etc/hosts"\) = 0\n'
                      r'(?:\d+ +)?openat\(AT_FDCWD, "/etc", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\)'
                      r' = (\d+)\n(?:\d+ +)?fsync\((\d+)\) += 0\n', log)
        self.assertIsNotNone(m, log)
        self.assertEqual(m.group(1), m.group(2))
        self.assertLess(m.end(), log.index('write(1, "Removed'))

        box = self.sandbox()
        got = box.run(DELETE, wrap=injecting(self.log(box), "fsync:error=EIO:when=2"))
        self.expect(got, 1, stderr=b"Error: syncing hosts file directory: sync /etc: "
                    b"Input/output error\n")
        self.assertEqual(box.read_hosts(), AFTER)
        self.assertEqual(box.leftovers(), [])

    def test_file_written_by_another_program_meanwhile(self):
        """Another program that writes the hosts file in place while it is being copied (as
        `cat new > /etc/hosts` does) makes the whole edit run again from a fresh read: the
        file ends up that program's text with the edit on top, never a mix of the two, and
        an appended line survives. The copy of the prefix into the temporary file (the
        run's second in-kernel copy, after the backup's) is held back two seconds, and the
        other program writes as soon as the temporary file shows up."""
        inserted = b"10.9.9.9\tinserted.example.test\n"
        appended = b"10.9.9.8\tappended.example.test\n"
        cases = [
            ("a line inserted at the top", "wb", inserted + e2e.STANDARD, inserted + AFTER),
            ("a line appended", "ab", appended, AFTER + appended),
        ]
        for name, mode, data, want in cases:
            with self.subTest(name):
                box = self.sandbox()
                rule = "copy_file_range:delay_enter=2000000:when=2"
                outcome = []
                runner = threading.Thread(target=lambda: outcome.append(
                    box.run(DELETE, wrap=injecting(self.log(box), rule))))
                runner.start()
                deadline = time.monotonic() + 60
                while not any(TEMP_RE.match(n) for n in os.listdir(box.etc)):
                    self.assertLess(time.monotonic(), deadline, "no temporary file appeared")
                    time.sleep(0.002)
                with open(box.hosts, mode) as f:
                    f.write(data)
                runner.join()
                self.expect(outcome[0], 0, REMOVED)
                self.assertEqual(box.read_hosts(), want)
                self.assertEqual(box.leftovers(), [])
                with open(self.log(box)) as f:
                    temps = re.findall(r'"/etc/\.tavik-tmp-[0-9]+", O_RDWR\|O_CREAT\|O_EXCL',
                                       f.read())
                self.assertEqual(len(temps), 2)  # the edit ran twice

    def test_large_file_under_a_memory_limit(self):
        """A blocklist-sized hosts file needs no memory of its size: under a 60,000 KiB
        address-space limit a 1,000,000-line file is edited like a small one."""
        if ARGS.sanitized:
            self.skipTest("a sanitizer's shadow memory alone exceeds the limit")
        body = b"".join(b"0.0.0.0 ads%d.tracker%d.example.com\n" % (i, i % 977)
                        for i in range(1_000_000 - len(e2e.BLOCK) - 2))
        box = self.sandbox(body + e2e.STANDARD)
        got = box.run(DELETE, setup="ulimit -v 60000")
        self.expect(got, 0, REMOVED)
        self.assertTrue(box.read_hosts() == body + AFTER)
        self.assertEqual(box.leftovers(), [])

    def test_stale_temporary_files_are_removed(self):
        """A temporary file of a killed run goes once it is older than a stale lock; younger
        ones, other names and backups stay."""
        box = self.sandbox()
        old = time.time() - STALE_AGE
        names = {".tavik-tmp-123": old, ".tavik-tmp-124": time.time(), ".tavik-tmp-12x": old}
        for name, mtime in names.items():
            path = os.path.join(box.etc, name)
            with open(path, "wb") as f:
                f.write(b"partial")
            os.utime(path, (mtime, mtime))
        backup = os.path.join(box.bin, "hosts.bak.20200101-abcd")
        shutil.copyfile(box.hosts, backup)
        os.utime(backup, (old, old))
        got = box.run(["delete", "-host", "absent.example.test"])
        self.expect(got, 0, b"No managed entries found for absent.example.test\n")
        self.assertEqual(sorted(n for n in os.listdir(box.etc) if n.startswith(".tavik")),
                         [".tavik-tmp-124", ".tavik-tmp-12x"])
        self.assertTrue(os.path.exists(backup))
        self.assertEqual(box.read_hosts(), e2e.STANDARD)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--version", required=True)
    parser.add_argument("--year", required=True)
    parser.add_argument("--sanitized", action="store_true", help="the program is sanitized")
    ARGS, rest = parser.parse_known_args()
    ARGS.tavik = os.path.abspath(ARGS.tavik)
    if os.geteuid() != 0:
        print("skipped: the namespaces need root")
        return 77
    if shutil.which("strace") is None:
        print("skipped: strace is not installed (tools/install-deps.sh installs it)")
        return 77
    return driver.run_cases(rest)


if __name__ == "__main__":
    sys.exit(main())
