#!/usr/bin/env python3
"""Removing and purging the Debian package when killed runs left a lock, its break guard
or backups of the hosts file in /usr/lib/tavik: the package made from this build is
installed with `dpkg --root` into a scratch root, and its maintainer scripts run there
(without chroot, on the paths under DPKG_ROOT).

  deb_removal_test.py --build BUILD_DIR

dpkg runs in a private mount namespace in which the machine's /usr and /var are
read-only, so that a script that strayed from DPKG_ROOT would fail rather than change the
machine. Needs root; skips (77) without it.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
LIMIT = 120
SEALED = ("mount --bind /usr /usr && mount -o remount,bind,ro /usr /usr && "
          "mount --bind /var /var && mount -o remount,bind,ro /var /var && exec \"$@\"")
BACKUPS = {"hosts.bak.20261221-0a1b": b"127.0.0.1\tlocalhost\n",
           "hosts.bak.20261222-ffff": b"# as it was\r\n10.0.0.1\tkept.example\r\n"}


class Root:
    """A scratch root with its own dpkg database and the package installed in it."""

    def __init__(self, deb):
        self.path = tempfile.mkdtemp(prefix="tavik-dpkg-root-")
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                  "var/backups", "var/log"):
            os.makedirs(os.path.join(self.path, d))
        for f in ("status", "available"):
            open(os.path.join(self.path, "var/lib/dpkg", f), "w").close()
        self.program_dir = os.path.join(self.path, "usr/lib/tavik")
        self.lock = os.path.join(self.program_dir, ".tavik.lock")
        self.backups = os.path.join(self.path, "var/backups/tavik")
        got = self.dpkg("--install", deb)
        if got.returncode != 0:
            raise RuntimeError("dpkg --install: " + got.stderr)

    def dpkg(self, *args):
        argv = ["unshare", "--mount", "sh", "-c", SEALED, "sealed", "dpkg", "--root=" + self.path,
                "--force-script-chrootless", "--log=/dev/null"] + list(args)
        return subprocess.run(argv, capture_output=True, text=True, timeout=LIMIT)

    def installed(self):
        got = self.dpkg("--status", "tavik")
        # The selection may be "deinstall" after a removal that failed; the state counts.
        return got.returncode == 0 and re.search(r"^Status: \w+ ok installed$", got.stdout,
                                                 re.MULTILINE) is not None

    def plant(self, name, data=b"", age=0):
        path = os.path.join(self.program_dir, name)
        with open(path, "wb") as f:
            f.write(data)
        if age:
            then = time.time() - age
            os.utime(path, (then, then))
        return path

    def close(self):
        shutil.rmtree(self.path)


class BlockedRun:
    """The installed program, started and kept waiting for a DNS answer that never comes:
    in a network namespace of its own, from a loopback server that reads and never
    replies, with a scratch file over /etc/hosts."""

    def __init__(self, program, scratch):
        hosts = os.path.join(scratch, "hosts")
        open(hosts, "w").close()
        ready = os.path.join(scratch, "ready")
        # The listener serves while its parent (the shell, which becomes the program) lives.
        script = (
            'ip link set lo up && mount --bind "$1" /etc/hosts || exit 1\n'
            'python3 -c "import os, socket, sys\n'
            'parent = os.getppid()\n'
            's = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n'
            's.bind((\'127.0.0.1\', 53))\n'
            's.settimeout(0.2)\n'
            'open(sys.argv[1], \'w\').close()\n'
            'while os.getppid() == parent:\n'
            '    try: s.recv(512)\n'
            '    except socket.timeout: pass" "$2" &\n'
            'while [ ! -e "$2" ]; do sleep 0.01; done\n'
            'exec "$3" add -host blocked.example -server 127.0.0.1 -timeout 100\n')
        self.process = subprocess.Popen(
            ["unshare", "--net", "--mount", "sh", "-c", script, "blocked", hosts, ready, program],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + LIMIT
        exe = "/proc/%d/exe" % self.process.pid
        while not (os.path.exists(exe) and os.readlink(exe) == program):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the program did not start")
            time.sleep(0.01)

    def close(self):
        # The listener sees its parent go and ends within 0.2 seconds.
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()


class RemovalTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tavik-deb-")
        subprocess.run(["cpack", "-G", "DEB", "--config",
                        os.path.join(ARGS.build, "CPackConfig.cmake"), "-B",
                        os.path.join(cls.work, "cpack"), "-D",
                        "CPACK_OUTPUT_FILE_PREFIX=" + cls.work],
                       check=True, stdout=subprocess.DEVNULL, timeout=LIMIT)
        (cls.deb,) = [os.path.join(cls.work, f) for f in os.listdir(cls.work)
                      if f.endswith(".deb")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def root(self):
        root = Root(self.deb)
        self.addCleanup(root.close)
        return root

    def assertGone(self, root):
        self.assertFalse(os.path.lexists(root.program_dir), os.listdir(root.program_dir)
                         if os.path.isdir(root.program_dir) else "")

    def test_stale_lock_goes_and_backups_are_kept_and_named(self):
        root = self.root()
        root.plant(".tavik.lock", b"4242\n", age=600)
        root.plant(".tavik.lock.break")
        for name, data in BACKUPS.items():
            root.plant(name, data)
        got = root.dpkg("--remove", "tavik")
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertGone(root)
        names = " ".join(sorted(BACKUPS))
        self.assertIn("tavik: copies of the hosts file as it was, left by runs of tavik that "
                      f"were killed, are kept in {root.backups}: {names}\n", got.stderr)
        self.assertNotIn("not empty", got.stdout + got.stderr)
        for name, data in BACKUPS.items():
            with open(os.path.join(root.backups, name), "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertEqual(os.stat(root.backups).st_mode & 0o777, 0o700)
        # Purging keeps them too, and says so again.
        got = root.dpkg("--purge", "tavik")
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertIn(f"tavik: the copies of the hosts file in {root.backups} are kept; "
                      "delete them when you no longer need them\n", got.stderr)
        self.assertEqual(sorted(os.listdir(root.backups)), sorted(BACKUPS))

    def test_lock_that_no_run_of_tavik_holds_goes_on_purge(self):
        # Young, but its process is not tavik (this test's own), or it names none.
        for content in (b"%d\n" % os.getpid(), b"", b"not a number\n"):
            with self.subTest(content=content):
                root = self.root()
                root.plant(".tavik.lock", content)
                got = root.dpkg("--purge", "tavik")
                self.assertEqual(got.returncode, 0, got.stderr)
                self.assertGone(root)
                self.assertFalse(os.path.exists(root.backups))
                self.assertNotIn("tavik:", got.stderr)

    def test_live_lock_holds_removal_back(self):
        root = self.root()
        program = os.path.join(root.program_dir, "tavik")
        run = BlockedRun(program, root.path)
        try:
            lock = root.plant(".tavik.lock", b"%d\n" % run.process.pid)
            got = root.dpkg("--remove", "tavik")
            self.assertNotEqual(got.returncode, 0)
            self.assertIn(f"tavik: a run of tavik (process {run.process.pid}) holds {lock}; "
                          "remove tavik again when it has ended\n", got.stderr)
            self.assertTrue(root.installed())
            self.assertTrue(os.path.exists(program))
            self.assertTrue(os.path.exists(lock))
        finally:
            run.close()
        # Once that run has ended, the same lock is stale.
        got = root.dpkg("--remove", "tavik")
        self.assertEqual(got.returncode, 0, got.stderr)
        self.assertGone(root)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="a Linux build directory")
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    if os.geteuid() != 0:
        print("deb_removal_test.py: needs root for dpkg --root and namespaces; skipped",
              file=sys.stderr)
        return 77
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
