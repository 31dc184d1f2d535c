#!/usr/bin/env python3
"""Runs the built tavik program end to end on a scratch hosts file and compares its output
byte for byte.

Linux: every run happens in a private mount and network namespace in which a scratch
directory is bind-mounted over /etc, so the program edits a real /etc/hosts (its temporary
file and rename included) that is not the machine's own.

Windows: the driver itself runs inside tests/wine/run-sealed.sh --exec, so WINE and
WINEPREFIX name a sealed wine; the hosts file is the prefix's own
drive_c/windows/system32/drivers/etc/hosts.

In both cases the program is copied into a scratch directory of its own per run, so that its
lock file and backups land there and can be checked for.
"""

import argparse
import os
import re
import stat
import sys
import unittest

from harness import driver
from harness.hostsfile import END, START, text
from harness.install import Install

ARGS = None

PREFIX = ["127.0.0.1\tlocalhost", "# a comment of the user", ""]
BLOCK = [
    "10.0.0.1\tweb.example.test",
    "10.0.0.2\tWEB.Example.Test",
    "10.0.0.3\tapi.example.test",
    "10.0.0.4\tone.example.test two.example.test",
]
POSTFIX = ["192.168.1.1\trouter.home"]


def hosts_with(block, eol="\n"):
    return text(PREFIX + [START] + block + [END] + POSTFIX, eol)


STANDARD = hosts_with(BLOCK)
NO_BLOCK = text(PREFIX + POSTFIX)

# The usage text, the one copy the tests hold of it.
USAGE = [
    "Updates the local hosts file with DNS entries resolved by this tool.",
    "",
    "Usage:",
    "  tavik add -host <hostnames> [-server <mode>] [-timeout <seconds>] [-verbose]",
    "  tavik delete -host <hostnames>",
    "  tavik delete all",
    "",
    "Flags (add):",
    "  -host      Comma-separated list of hostnames to resolve and add (required)",
    "  -server    Resolution mode (optional):",
    "               (omitted)   Smart default: NS fan-out \u2192 authoritative query \u2192 "
    "parallel A fallback",
    "               local       Query locally configured DNS resolvers only (no public fallback)",
    "               gateway     Query default gateway as DNS server (no fallback)",
    "               <ip>        Query this IP on port 53",
    "               <ip>:<port> Query this IP on the given port",
    "  -timeout   Per-query DNS timeout in seconds (default: 3)",
    "  -verbose   Emit per-stage resolution trace to stderr",
    "",
    "Examples:",
    "  tavik add -host www.example.com",
    "    Resolve using smart default (NS fan-out + authoritative query).",
    "  tavik add -host printer.office.local -server local",
    "    Resolve using only locally configured DNS resolvers.",
    "  tavik add -host www.example.com -server gateway",
    "    Resolve via the default gateway IP.",
    "  tavik add -host www.example.com -server 8.8.8.8",
    "    Resolve via a specific DNS server.",
    "  tavik add -host www.example.com -server 8.8.8.8:5353 -timeout 5 -verbose",
    "    Resolve via 8.8.8.8:5353 with 5s timeout and verbose trace.",
    "  tavik delete -host www.example.com",
    "    Remove all managed entries for www.example.com from the hosts file.",
    "  tavik delete all",
    "    Remove all managed entries from the hosts file.",
    "",
    "Notes:",
    "  Adding a hostname first removes all existing managed entries for that hostname.",
    "  Only entries added by this tool are ever removed.",
]

MISSING_HOST = b"Error: -host flag is required for the delete command\n"
DELETE_USAGE = b"Usage of delete:\n  -host string\n    \tComma separated list of hostnames to delete\n"


def banner():
    return ("zoHostwarden " + ARGS.version + "\n").encode()


class E2ETest(unittest.TestCase):
    maxDiff = None

    def sandbox(self, hosts=STANDARD, packaged=False):
        box = Install(ARGS.tavik, hosts, platform=ARGS.platform, packaged=packaged)
        self.addCleanup(box.close)
        return box

    def split_banner(self, out):
        """Checks the three banner lines and returns what follows them."""
        lines = out.split(b"\n", 3)
        self.assertGreaterEqual(len(lines), 4, out)
        self.assertEqual(lines[0] + b"\n", banner())
        self.assertIn(ARGS.year.encode(), lines[1])
        self.assertEqual(lines[2], b"")
        return lines[3]

    def check(self, box, args, status, stdout=b"", stderr=b"", hosts=None):
        """Runs once; hosts=None means the file must keep its bytes."""
        before = box.read_hosts() if os.path.exists(box.hosts) else None
        got = box.run(args)
        # A run that printed no banner at all failed before it began: show all it left.
        self.assertTrue(got.stdout.startswith(banner()),
                        "status %d, stdout %r, stderr %r" % (got.status, got.stdout, got.stderr))
        self.assertEqual(self.split_banner(got.stdout), stdout)
        self.assertEqual(got.stderr, stderr)
        self.assertEqual(got.status, status)
        if os.path.exists(box.hosts) or before is not None:
            self.assertEqual(box.read_hosts(), before if hosts is None else hosts)
        self.assertEqual(box.leftovers(), [])
        return got

    def test_no_arguments_prints_banner_and_usage(self):
        box = self.sandbox()
        got = box.run([])
        self.assertEqual(got.stderr, b"")
        self.assertEqual(got.status, 1)
        usage = self.split_banner(got.stdout).decode("utf-8")
        self.assertTrue(usage.endswith("\n"))
        lines = usage[:-1].split("\n")
        self.assertEqual(lines, USAGE)
        self.assertEqual(box.leftovers(), [])

    def test_delete_all_forms_empty_the_block(self):
        emptied = text(PREFIX + POSTFIX)
        for args in (["delete", "all"], ["delete", "ALL"], ["d", "a"], ["DELETE", "A"],
                     ["del", "all", "-host", "api.example.test", "more"]):
            with self.subTest(args=args):
                self.check(self.sandbox(), args, 0,
                           b"Removed all managed entries (4 entries removed)\n", hosts=emptied)

    def test_delete_all_without_entries(self):
        # No block at all: nothing to write. An empty block: the marker lines go.
        self.check(self.sandbox(NO_BLOCK), ["delete", "all"], 0, b"No managed entries found\n")
        self.check(self.sandbox(hosts_with([])), ["delete", "all"], 0,
                   b"No managed entries found\n", hosts=NO_BLOCK)

    def test_delete_by_name(self):
        def without(*removed):
            return hosts_with([line for i, line in enumerate(BLOCK) if i not in removed])

        cases = [
            # A name in other letter case removes every spelling of it.
            ("web.example.test", b"Removed 2 entries for web.example.test\n", without(0, 1)),
            ("Web.Example.TEST,api.example.test",
             b"Removed 2 entries for Web.Example.TEST\nRemoved 1 entries for api.example.test\n",
             without(0, 1, 2)),
            # Names are trimmed; a line mapping two of them is removed once, counted for both.
            (" one.example.test ,\ttwo.example.test",
             b"Removed 1 entries for one.example.test\nRemoved 1 entries for two.example.test\n",
             without(3)),
            ("two.example.test", b"Removed 1 entries for two.example.test\n", without(3)),
            # A trailing comma and a name given twice.
            ("api.example.test,api.example.test,",
             b"Removed 1 entries for api.example.test\nRemoved 1 entries for api.example.test\n"
             b"No managed entries found for \n", without(2)),
            # Parts of names and addresses match nothing; an unchanged file is not rewritten.
            ("example.test,10.0.0.1,unknown.example.test",
             b"No managed entries found for example.test\nNo managed entries found for 10.0.0.1\n"
             b"No managed entries found for unknown.example.test\n", None),
            # Blanks pass the required check and trim to an empty name.
            ("  ", b"No managed entries found for \n", None),
            ("localhost", b"No managed entries found for localhost\n", None),
        ]
        for value, stdout, hosts in cases:
            with self.subTest(host=value):
                self.check(self.sandbox(), ["delete", "-host", value], 0, stdout, hosts=hosts)
        with self.subTest(form="-host=value"):
            self.check(self.sandbox(), ["DEL", "--host=api.example.test"], 0,
                       b"Removed 1 entries for api.example.test\n", hosts=without(2))

    def test_delete_host_named_all(self):
        box = self.sandbox(hosts_with(["10.0.0.9\tall", "10.0.0.3\tapi.example.test"]))
        self.check(box, ["delete", "-host", "all"], 0, b"Removed 1 entries for all\n",
                   hosts=hosts_with(["10.0.0.3\tapi.example.test"]))

    def test_argument_failures_touch_nothing(self):
        cases = [
            (["delete"], MISSING_HOST),
            (["delete", "al"], MISSING_HOST),
            (["delete", "api.example.test"], MISSING_HOST),
            # The first non-flag argument ends the flags.
            (["delete", "x", "-host", "api.example.test"], MISSING_HOST),
            (["delete", "-host="], MISSING_HOST),
            (["delete", "-h"], DELETE_USAGE + b"Error: flag: help requested\n"),
            (["delete", "--help", "-host", "x"], DELETE_USAGE + b"Error: flag: help requested\n"),
            (["delete", "-host"], b"flag needs an argument: -host\n" + DELETE_USAGE +
             b"Error: flag needs an argument: -host\n"),
            (["delete", "-HOST", "x"], b"flag provided but not defined: -HOST\n" + DELETE_USAGE +
             b"Error: flag provided but not defined: -HOST\n"),
        ]
        for args, stderr in cases:
            with self.subTest(args=args):
                self.check(self.sandbox(), args, 1, stderr=stderr)

    def test_corrupt_block_leaves_file_untouched(self):
        cases = [
            (text(PREFIX + [START] + BLOCK), "start marker found at line 4 but no end marker"),
            (text([END, "10.0.0.1\tx", START]),
             "end marker (line 1) appears before start marker (line 3)"),
            (text([START, START, END]), "duplicate start/end markers found"),
        ]
        for hosts, message in cases:
            for args in (["delete", "-host", "api.example.test"], ["delete", "all"]):
                with self.subTest(message=message, args=args):
                    self.check(self.sandbox(hosts), args, 1,
                               stderr=b"Error: managed block is corrupt: " + message.encode() +
                               b"\n")

    def test_missing_hosts_file(self):
        for args in (["delete", "-host", "x"], ["delete", "all"]):
            with self.subTest(args=args):
                box = self.sandbox(None)
                self.check(box, args, 1,
                           stderr=("Error: file does not exist: " + box.hosts_seen +
                                   "\n").encode())
                self.assertFalse(os.path.exists(box.hosts))

    def test_live_lock_of_another_run(self):
        for args in (["delete", "-host", "api.example.test"], ["delete", "all"]):
            with self.subTest(args=args):
                box = self.sandbox()
                with open(box.lock, "wb") as f:
                    f.write(b"999999\n")
                before = box.read_hosts()
                got = box.run(args)
                lock = box.seen(box.bin) + ("/" if ARGS.platform == "linux" else "\\")
                self.assertEqual(got.stderr, ("Error: could not acquire lock file " + lock +
                                              ".tavik.lock: another instance may be running\n")
                                 .encode())
                self.assertEqual(self.split_banner(got.stdout), b"")
                self.assertEqual(got.status, 1)
                # Two seconds of waiting at least; then it gives up, long before the lock
                # would count as stale (120 s), however slowly a loaded machine starts wine.
                self.assertGreaterEqual(got.seconds, 2.0)
                self.assertLess(got.seconds, 60.0)
                self.assertEqual(box.read_hosts(), before)
                with open(box.lock, "rb") as f:
                    self.assertEqual(f.read(), b"999999\n")
                os.remove(box.lock)
                self.assertEqual(box.leftovers(), [])

    def test_run_through_the_package_link(self):
        # The program finds its own directory through the link, so its lock file and
        # backups go beside the program, never into the directory of the link.
        if ARGS.platform != "linux":
            self.skipTest("the Debian package's layout")
        box = self.sandbox(packaged=True)
        # A directory where the lock belongs is reported at once, by its path.
        os.mkdir(box.lock)
        got = box.run(["delete", "all"])
        self.assertEqual(got.stderr, ("Error: could not acquire lock file {0}: {0} is a "
                                      "directory\n".format(box.lock)).encode())
        os.rmdir(box.lock)
        self.check(box, ["delete", "all"], 0, b"Removed all managed entries (4 entries removed)\n",
                   hosts=NO_BLOCK)
        self.assertEqual(os.listdir(box.link_dir), ["tavik"])

    def test_crlf_file(self):
        crlf = hosts_with(BLOCK, "\r\n")
        # Nothing to remove: the file keeps its bytes, CR LF and all.
        self.check(self.sandbox(crlf), ["delete", "-host", "nothing.example.test"], 0,
                   b"No managed entries found for nothing.example.test\n")
        # A change rewrites every line with LF alone.
        self.check(self.sandbox(crlf), ["delete", "-host", "api.example.test"], 0,
                   b"Removed 1 entries for api.example.test\n",
                   hosts=hosts_with(BLOCK[:2] + BLOCK[3:]))

    def test_rewrite_keeps_mode(self):
        if ARGS.platform != "linux":
            self.skipTest("modes are a Linux matter")
        box = self.sandbox()
        os.chmod(box.hosts, 0o640)
        self.check(box, ["delete", "all"], 0, b"Removed all managed entries (4 entries removed)\n",
                   hosts=NO_BLOCK)
        self.assertEqual(stat.S_IMODE(os.stat(box.hosts).st_mode), 0o640)

    def test_write_failures_end_with_one_error_line(self):
        """The hosts file cannot be rewritten, for real: a user without the rights, /etc
        mounted read-only, a program directory without room for the backup. Each run ends
        with one error line and status 1; the file keeps its bytes, the lock is released and
        nothing is left behind."""
        if ARGS.platform != "linux":
            self.skipTest("the Windows faults are stress_wine_faults'")
        nobody = 65534
        # A tmpfs over the program's directory with the program in it and one page free: the
        # lock takes that page, and the backup finds none.
        size_kib = os.path.getsize(ARGS.tavik) // 1024 + 1024
        fill = ("import os,sys; d=sys.argv[1]; s=os.statvfs(d); "
                "open(os.path.join(d,'filler'),'wb').write(bytes((s.f_bavail-1)*s.f_frsize))")
        full = ('mount -t tmpfs -o size=%dk,mode=755 tavik-full "$TAVIK_BIN" && '
                'cp "$TAVIK_EXE" "$TAVIK_BIN/" && python3 -c "%s" "$TAVIK_BIN"' % (size_kib, fill))
        temp = r"open /etc/\.tavik-tmp-[0-9]+: "
        cases = [
            # (what, setup, user, the user owns the program's directory, error after "Error: ")
            ("a user who may not write the program's directory", "", nobody, False,
             "creating lock file {lock}: open {lock}: Permission denied"),
            ("a user who may not write /etc", "", nobody, True,
             "creating temp file: " + temp + "Permission denied"),
            ("/etc read-only", "mount -o remount,bind,ro /etc", None, False,
             "creating temp file: " + temp + "Read-only file system"),
            ("no room for the backup", full, None, False,
             "creating backup: writing backup file (?P<bak>{bak}): write (?P=bak): "
             "No space left on device"),
        ]
        for what, setup, user, own_dir, error in cases:
            with self.subTest(what):
                box = self.sandbox()
                for d in (box.root, box.bin, box.etc):
                    os.chmod(d, 0o755)
                if own_dir:
                    os.chown(box.bin, nobody, nobody)
                before = box.read_hosts()
                got, left = box.run_faulted(["delete", "all"], setup, user)
                self.assertEqual(self.split_banner(got.stdout), b"")
                pattern = error.replace("{lock}", re.escape(box.lock)).replace(
                    "{bak}", re.escape(os.path.join(box.bin, "hosts.bak.")) +
                    r"[0-9]{8}-[0-9a-f]{4}")
                self.assertRegex(got.stderr.decode(), r"\AError: " + pattern + r"\n\Z")
                self.assertEqual(got.status, 1)
                self.assertEqual(box.read_hosts(), before)
                self.assertEqual(left, [])

    def test_program_directory_with_a_long_path(self):
        # Longer than the first buffer the program reads its own path into, on both
        # platforms: the lock and the backup land beside the program all the same.
        box = self.sandbox()
        deep = os.path.join(box.bin, *(["d" * 60] * 6))
        os.makedirs(deep)
        exe = os.path.join(deep, os.path.basename(box.exe))
        os.rename(box.exe, exe)
        box.exe, box.bin = exe, deep
        self.assertGreater(len(box.seen(box.bin)), 300)
        self.check(box, ["delete", "all"], 0, b"Removed all managed entries (4 entries removed)\n",
                   hosts=NO_BLOCK)
        # A directory where the lock belongs is reported at once, by its full path: the path
        # the program found for itself was whole.
        os.mkdir(box.lock)
        got = box.run(["delete", "all"])
        lock = box.seen(box.bin) + ("/" if ARGS.platform == "linux" else "\\") + \
            ".tavik.lock"
        self.assertEqual(got.stderr.decode(), "Error: could not acquire lock file %s: %s is a "
                         "directory\n" % (lock, lock))
        self.assertEqual(got.status, 1)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--year", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.tavik = os.path.abspath(ARGS.tavik)
    if ARGS.platform == "linux" and os.geteuid() != 0:
        print("skipped: the namespaces need root")
        return 77
    if ARGS.platform == "windows" and not driver.in_sealed_wine():
        return 2
    return driver.run_cases(rest)


if __name__ == "__main__":
    sys.exit(main())
