#!/usr/bin/env python3
"""The Linux program keeps what decides who may use the hosts file: its access list, its
security label and its other extended attributes, on ext4 and on tmpfs, end to end.

Each run happens as in tavik_e2e.py (a private mount and network namespace, a scratch
directory bind-mounted over /etc), with the scratch directories on the file system under
test. The driver first moves into a mount namespace of its own, where it mounts a tmpfs
and, when /tmp is not ext4, a small ext4 image; both go when the driver ends. Who may write
is checked for real: a process with another user and group id opens the file for writing.

    PYTHONPATH=tests hosts_attrs_e2e.py --tavik build/tavik --version v2.3.0 --year 2026
"""

import argparse
import contextlib
import ctypes
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import tavik_e2e as e2e
from harness import driver
from harness.hostsfile import after_banner
from harness.install import Install

ARGS = None
# Scratch directories by file system type, made by main().
ROOTS = {}

REMOVED = b"Removed 1 entries for api.example.test\n"
DELETE = ["delete", "-host", "api.example.test"]
AFTER = e2e.hosts_with(e2e.BLOCK[:2] + e2e.BLOCK[3:])

# The hosts file belongs to root and the group FILE_GROUP. The callers: a user named in the
# access list, a member of the file's group, and someone else.
FILE_GROUP = 5678
CALLERS = {"named": (1234, 1234), "group": (4321, FILE_GROUP), "other": (4321, 4321)}
LABEL = "system_u:object_r:net_conf_t:s0"


def may_write(path):
    """The callers that the kernel lets open `path` for writing (nothing is written)."""
    allowed = []
    for name, (uid, gid) in CALLERS.items():
        got = subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
                              "--clear-groups", "--", "sh", "-c", ': >>"$1"', "sh", path],
                             stderr=subprocess.DEVNULL)
        if got.returncode == 0:
            allowed.append(name)
    return allowed


def attributes(path):
    return {name: os.getxattr(path, name) for name in sorted(os.listxattr(path))}


def described(path):
    st = os.stat(path)
    return (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode)), attributes(path))


class AttributesTest(unittest.TestCase):
    maxDiff = None

    @contextlib.contextmanager
    def sandbox(self, fs):
        """A sandbox on the file system `fs`, removed at the end of the block (the tmpfs is
        small)."""
        box = Install(ARGS.tavik, e2e.STANDARD, dir=ROOTS[fs])
        try:
            # The callers must reach the file: mkdtemp made the root for its owner alone.
            os.chmod(box.root, 0o755)
            os.chown(box.hosts, 0, FILE_GROUP)
            yield box
        finally:
            box.close()

    def shell(self, command, box):
        subprocess.run(command.format(hosts=box.hosts, etc=box.etc), shell=True, check=True)

    def test_what_decides_access_is_kept(self):
        """Each fixture is set up, the file edited, and then it is what it was: owner, mode,
        every attribute, and who may write it."""
        cases = [
            # The access list's mask shows in the group bits: without the list, the group
            # could write and the named user not.
            ("named user in the access list", 0o644, "setfacl -m u:1234:rw {hosts}", ["named"]),
            ("user attribute", 0o644, "setfattr -n user.origin -v provisioned {hosts}", []),
            ("trusted attribute", 0o664, "setfattr -n trusted.origin -v provisioned {hosts}",
             ["group"]),
            ("security label", 0o644, "setfattr -n security.selinux -v %s {hosts}" % LABEL, []),
            ("all of them", 0o640, "setfacl -m u:1234:rw,o::r {hosts} && setfattr -n "
             "security.selinux -v %s {hosts} && setfattr -n user.a -v b {hosts}" % LABEL,
             ["named"]),
            # The new file must not take the directory's default list, which the old lacked.
            ("directory's default list only", 0o664, "setfacl -d -m u:1234:rw {etc}",
             ["group"]),
        ]
        for fs in sorted(ROOTS):
            for name, mode, setup, writers in cases:
                with self.subTest(fs=fs, case=name), self.sandbox(fs) as box:
                    os.chmod(box.hosts, mode)
                    self.shell(setup, box)
                    before = described(box.hosts)
                    self.assertEqual(may_write(box.hosts), writers)
                    got = box.run(DELETE)
                    self.assertEqual((got.status, after_banner(got.stdout), got.stderr),
                                     (0, REMOVED, b""))
                    self.assertEqual(box.read_hosts(), AFTER)
                    self.assertEqual(described(box.hosts), before)
                    self.assertEqual(may_write(box.hosts), writers)
                    self.assertEqual(box.leftovers(), [])

    def test_attribute_calls_failing(self):
        """An attribute that cannot be read or set fails the write, naming the attribute and
        the file, and the old file stays; an interrupted call, or a list that grew between
        asking its size and reading it, is asked again."""
        failed = r"\AError: setting temp file attributes: %s\n\Z"
        cases = [
            ("fsetxattr:error=EOPNOTSUPP", failed % (r"setxattr /etc/\.tavik-tmp-[0-9]+ "
                                                     r"user\.origin: Operation not supported")),
            ("fgetxattr:error=EIO:when=2",
             failed % r"getxattr /etc/hosts user\.origin: Input/output error"),
            ("flistxattr:error=ERANGE:when=2", None),
            ("fgetxattr:error=EINTR:when=1", None),
            ("fsetxattr:error=EINTR:when=1", None),
        ]
        for fs in sorted(ROOTS):
            for rule, stderr in cases:
                with self.subTest(fs=fs, rule=rule), self.sandbox(fs) as box:
                    self.shell("setfattr -n user.origin -v provisioned {hosts}", box)
                    before = described(box.hosts)
                    log = os.path.join(box.root, "strace.log")
                    got = box.run(DELETE, wrap=["strace", "-f", "-qq", "-o", log, "-e",
                                                "inject=" + rule])
                    if stderr is None:
                        self.assertEqual((got.status, after_banner(got.stdout), got.stderr),
                                         (0, REMOVED, b""))
                        self.assertEqual(box.read_hosts(), AFTER)
                    else:
                        self.assertEqual(got.status, 1)
                        self.assertRegex(got.stderr.decode(), stderr)
                        self.assertEqual(box.read_hosts(), e2e.STANDARD)
                    self.assertEqual(described(box.hosts), before)
                    self.assertEqual(box.leftovers(), [])


def private_mounts():
    """Moves the driver into a mount namespace whose mounts reach no other namespace."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        raise OSError(ctypes.get_errno(), "unshare")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)


def scratch_roots(base):
    """A directory on tmpfs and one on ext4, in this mount namespace."""
    roots = {"tmpfs": os.path.join(base, "tmpfs"), "ext4": os.path.join(base, "ext4")}
    for path in roots.values():
        os.mkdir(path)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tavik-attrs", roots["tmpfs"]],
                   check=True)
    fs_type = subprocess.run(["stat", "-f", "-c", "%T", base], capture_output=True, text=True)
    if fs_type.stdout.strip() != "ext2/ext3":
        image = os.path.join(base, "ext4.img")
        with open(image, "wb") as f:
            f.truncate(32 << 20)
        subprocess.run(["mkfs.ext4", "-q", image], check=True)
        subprocess.run(["mount", "-o", "loop", image, roots["ext4"]], check=True)
    return roots


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--version", required=True)
    parser.add_argument("--year", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.tavik = os.path.abspath(ARGS.tavik)
    if os.geteuid() != 0:
        print("skipped: the namespaces need root")
        return 77
    for tool in ("strace", "setfacl", "setfattr", "setpriv"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed (tools/install-deps.sh installs it)" % tool)
            return 77
    private_mounts()
    base = tempfile.mkdtemp(prefix="tavik-attrs-")
    os.chmod(base, 0o755)
    try:
        ROOTS.update(scratch_roots(base))
        status = driver.run_cases(rest)
    finally:
        for path in ROOTS.values():
            subprocess.run(["umount", path], stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
