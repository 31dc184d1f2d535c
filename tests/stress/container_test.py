#!/usr/bin/env python3
"""The hosts file as a container has it: a single file bind-mounted over /etc/hosts, which
no rename can replace (the kernel answers EBUSY). The program then writes the file in
place. Runs in the sealed namespace of harness.sandbox, with a loopback DNS server for add;
each case bind-mounts a file of its own over /etc/hosts and unmounts it afterwards.

    PYTHONPATH=tests container_test.py --tavik build/tavik
"""

import argparse
import os
import subprocess
import sys
import unittest

from harness import sandbox
from harness.dns import LoopbackDNS
from harness.hostsfile import after_banner, hosts_bytes
from harness.install import Install

ARGS = None
ROOT = None
DNS = None

PREFIX = ["127.0.0.1\tlocalhost", "# a comment of the user", ""]
POSTFIX = ["192.168.1.1\trouter.home"]
BLOCK = ["10.0.0.1\tweb.example.test", "10.0.0.3\tapi.example.test"]
NAMES = {"new.example.test": ["10.0.1.1"],
         "many.example.test": ["10.0.2.%d" % i for i in range(1, 41)]}


def hosts(block, prefix=PREFIX):
    return hosts_bytes(prefix, block, POSTFIX)


class ContainerTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.install = Install(ARGS.tavik, sandbox=ROOT)
        self.outside = os.path.join(ROOT, "outside")
        os.makedirs(self.outside, exist_ok=True)

    def mount_over_hosts(self, path, data):
        """Writes `data` to `path` and bind-mounts that one file over /etc/hosts."""
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)
        if not os.path.exists(self.install.hosts):
            open(self.install.hosts, "wb").close()
        subprocess.run(["mount", "--bind", path, "/etc/hosts"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/hosts"], check=True)

    def run_tavik(self, args):
        p = subprocess.run([self.install.exe] + args, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        return p.returncode, after_banner(p.stdout), p.stderr

    def assert_nothing_left(self, keep_backup=False):
        found = self.install.leftovers_by_kind()
        if keep_backup:
            self.assertEqual(len(found.pop("backup")), 1)
        self.assertEqual(found, {k: [] for k in found})

    def test_every_command_writes_the_mounted_file_in_place(self):
        add = ["add", "-server", DNS.server(), "-host"]
        cases = [
            ("add, the file grows", add + ["new.example.test"], hosts(BLOCK),
             hosts(BLOCK + ["10.0.1.1\tnew.example.test"]),
             b"Added 1 entries for new.example.test\n"),
            ("add of many lines to a large file", add + ["many.example.test"],
             hosts(BLOCK, PREFIX * 3000),
             hosts(BLOCK + ["%s\tmany.example.test" % ip for ip in NAMES["many.example.test"]],
                   PREFIX * 3000),
             b"Added 40 entries for many.example.test\n"),
            ("delete -host, the file shrinks", ["delete", "-host", "api.example.test"],
             hosts(BLOCK), hosts(BLOCK[:1]), b"Removed 1 entries for api.example.test\n"),
            ("delete all", ["delete", "all"], hosts(BLOCK), hosts([]),
             b"Removed all managed entries (2 entries removed)\n"),
        ]
        for name, args, before, after, report in cases:
            with self.subTest(name):
                source = os.path.join(self.outside, "hosts")
                self.mount_over_hosts(source, before)
                inode = os.stat(source).st_ino
                status, out, err = self.run_tavik(args)
                self.assertEqual((status, out, err), (0, report, b""))
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), after)
                self.assertEqual(os.stat(source).st_ino, inode)
                self.assertEqual(os.stat(source).st_mode & 0o7777, 0o644)
                self.assert_nothing_left()
                self.doCleanups()

    def test_no_room_partway_puts_the_old_text_back(self):
        """The mounted file lives on a small file system that another file has filled: the
        new text does not fit, and the old one goes back in its place."""
        small = os.path.join(ROOT, "small")
        os.makedirs(small, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], check=True)
        self.addCleanup(subprocess.run, ["umount", small], check=True)
        # Just short of three pages: the added lines need a fourth.
        filler = "#" * (3 * 4096 - len(hosts(BLOCK)) - 2) + "\n"
        before = hosts(BLOCK, PREFIX + [filler[:-1]])
        self.assertEqual(len(before), 3 * 4096 - 1)
        source = os.path.join(small, "hosts")
        self.mount_over_hosts(source, before)
        fd = os.open(os.path.join(small, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"\0" * 4096) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        status, out, err = self.run_tavik(["add", "-server", DNS.server(), "-host",
                                           "many.example.test"])
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err, b"Error: writing hosts file in place: write /etc/hosts: "
                              b"No space left on device\n")
        with open(source, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assert_nothing_left()


def main():
    global ARGS, ROOT, DNS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    ARGS, rest = parser.parse_known_args()
    ARGS.tavik = os.path.abspath(ARGS.tavik)
    ROOT = sandbox.enter_sandbox()
    DNS = LoopbackDNS(NAMES)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
