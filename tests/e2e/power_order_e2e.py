#!/usr/bin/env python3
"""The order of a write's system calls on the real file system, beside the order of the
calls that the power-cut model of the file system sees for the same edit
(src/testing/power_filesystem.h), so that what the model shows is what the program does.

The Linux program runs under strace in a private mount and network namespace whose /etc is
a scratch directory and whose loopback answers the add command (harness.sandbox);
power_model_calls runs the same edit on the model and prints its calls. Both sides become
one list of events, by the two tables below; runs of writes to one file count as one (their
number depends on the sizes, their place does not), and calls that neither change the disk
nor open what does are left out on both sides. A call of the model that its table does not
know fails the test: a new operation of the file system needs its place in both tables.

    PYTHONPATH=tests power_order_e2e.py --tavik build/tavik \
        --model build/tests/e2e/power_model_calls
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

from harness import driver, sandbox
from harness.dns import LoopbackDNS
from harness.hostsfile import END, START, after_banner, text
from harness.install import Install

ARGS = None

# The model's calls (paths already named HOSTS, TMP, BK, DIR) and the events they stand for.
MODEL = [
    (r"Open HOSTS", ["open HOSTS"]),
    (r"Close HOSTS", ["close HOSTS"]),
    (r"WriteFile BK \d+", ["create BK", "write BK", "close BK"]),
    (r"CreateTemp DIR \S+", ["create TMP"]),
    (r"(?:Copy TMP HOSTS \d+ \d+|Write TMP)", ["write TMP"]),
    (r"CopyOwner HOSTS TMP", ["chown TMP"]),
    (r"Chmod TMP \d+", ["chmod TMP"]),
    # The attributes are read and set through descriptors of their own, the new file's closed
    # first; the attribute calls themselves are not traced, as the scratch files may have none.
    (r"CopyAttributes HOSTS TMP", ["open HOSTS", "close TMP", "close HOSTS"]),
    (r"Sync TMP", ["fsync TMP"]),
    (r"Close TMP", ["close TMP"]),
    (r"Rename TMP HOSTS", ["rename TMP HOSTS"]),
    (r"SyncDir DIR", ["fsync DIR"]),
    (r"Remove (TMP|BK)", [r"unlink \1"]),
    (r"Report", ["report"]),
    # Reads and questions: nothing on the disk changes.
    (r"(?:FinalPath|Identify|IsMountPoint|ListDir|Stat|Scan|Read|AllowReplace) .*", []),
]

# The system calls traced, and the event of each (X: the file its path or descriptor names).
#   openat of HOSTS without O_CREAT    open HOSTS      openat with O_CREAT   create X
#   write, pwrite64, copy_file_range,  write X         fsync, fdatasync      fsync X
#     sendfile into X                                  close                 close X
#   chown, fchown, fchownat            chown X         rename, renameat(2)   rename X Y
#   chmod, fchmod, fchmodat            chmod X         unlink, unlinkat      unlink X
#   ftruncate                          truncate X      (X: HOSTS too, so that a write in place
#                                                      shows, which the model must then know)
#   write to standard output of the command's report   report
TRACED = ("openat,close,write,pwrite64,copy_file_range,sendfile,fsync,fdatasync,ftruncate,"
          "chown,fchown,fchownat,chmod,fchmod,fchmodat,rename,renameat,renameat2,unlink,unlinkat")

CALL_RE = re.compile(r"(\w+)\((.*)\)\s+= (-?\d+)")


def name_of(path, bin_dir):
    if path == "/etc/hosts":
        return "HOSTS"
    if path == "/etc":
        return "DIR"
    if re.fullmatch(r"/etc/\.tavik-tmp-[0-9]+", path):
        return "TMP"
    if path.startswith(os.path.join(bin_dir, "hosts.bak.")):
        return "BK"
    return None


def joined(lines):
    """strace's lines with each call that another thread interrupted put back together."""
    pending = {}
    for line in lines:
        m = re.match(r"(\d+)\s+(.*)", line)
        pid, rest = (m.group(1), m.group(2)) if m else ("", line)
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[:-len("<unfinished ...>")]
            continue
        r = re.match(r"<\.\.\. \w+ resumed>(.*)", rest)
        if r:
            rest = pending.pop(pid, "") + r.group(1)
        yield rest


def collapse(events):
    """Runs of one event made one."""
    out = []
    for e in events:
        if not out or out[-1] != e or not e.startswith("write "):
            out.append(e)
    return out


def syscall_events(log, bin_dir):
    fds = {}
    events = []
    for line in joined(log.splitlines()):
        m = CALL_RE.match(line)
        if not m:
            continue
        call, args, result = m.group(1), m.group(2), int(m.group(3))
        paths = [name_of(p, bin_dir) for p in re.findall(r'"((?:[^"\\]|\\.)*)"', args)]
        fd_args = [int(a) for a in re.findall(r"(?:^|, )(\d+)(?=,|$)", args)]
        by_fd = lambda i: fds.get(fd_args[i]) if len(fd_args) > i else None  # noqa: E731
        event = None
        if call == "openat" and result >= 0:
            fds[result] = paths[0] if paths else None
            if "O_CREAT" in args and paths[0] in ("TMP", "BK"):
                event = "create " + paths[0]
            elif paths[0] == "HOSTS":
                event = "open HOSTS"
        elif call == "write" and fd_args[:1] == [1] and re.search(r'"(Added|Removed) ', args):
            event = "report"
        elif call in ("write", "pwrite64", "sendfile", "copy_file_range"):
            # copy_file_range(in, offset, out, ...): the third argument is written.
            target = fds.get(int(args.split(", ")[2])) if call == "copy_file_range" else by_fd(0)
            if target in ("TMP", "BK", "HOSTS"):
                event = "write " + target
        elif call in ("fsync", "fdatasync") and by_fd(0) in ("TMP", "DIR", "HOSTS"):
            event = "fsync " + by_fd(0)
        elif call == "ftruncate" and by_fd(0) in ("TMP", "BK", "HOSTS"):
            event = "truncate " + by_fd(0)
        elif call == "close" and fd_args:
            target = fds.pop(fd_args[0], None)
            if target in ("HOSTS", "TMP", "BK"):
                event = "close " + target
        elif call.startswith(("chown", "fchown", "chmod", "fchmod")) and result == 0:
            target = by_fd(0) if call in ("fchown", "fchmod") else next(
                (p for p in paths if p), None)
            if target:
                event = ("chown " if "chown" in call else "chmod ") + target
        elif call.startswith("rename") and result == 0:
            event = "rename " + " ".join(p or "?" for p in paths)
        elif call.startswith("unlink") and result == 0 and paths and paths[0]:
            event = "unlink " + paths[0]
        if event:
            events.append(event)
    return collapse(events)


def model_events(calls):
    events = []
    for call in calls.splitlines():
        call = call.replace("/etc/hosts", "HOSTS")
        call = re.sub(r"/etc/\.tavik-tmp-[0-9]+", "TMP", call)
        call = re.sub(r"/bin/hosts\.bak\.[0-9]{8}-[0-9a-f]{4}", "BK", call)
        call = re.sub(r"(?<= )/etc(?= |$)", "DIR", call)
        for pattern, mapped in MODEL:
            m = re.fullmatch(pattern, call)
            if m:
                events += [m.expand(e) for e in mapped]
                break
        else:
            raise AssertionError("the model's call %r has no place in the table" % call)
    return collapse(events)


def blocklist(count, domain):
    return "".join("0.0.0.0\tads%d.%s\n" % (i, domain) for i in range(count)).encode()


class PowerOrderTest(unittest.TestCase):
    maxDiff = None

    def test_the_model_sees_the_calls_of_the_program_in_their_order(self):
        dns = LoopbackDNS({"ok.example.test": ["192.0.2.1"]})
        self.addCleanup(dns.close)
        install = Install(ARGS.tavik, sandbox=ARGS.scratch)
        block = ["10.0.0.1\tgone.example.test", "10.0.0.2\tstays.example.test"]
        files = [("small", b"127.0.0.1\tlocalhost\n", b"192.168.1.1\trouter.home\n"),
                 # Several in-kernel copies each, and a postfix that begins inside a page.
                 ("long", blocklist(150000, "tracker.example"), blocklist(150000, "x.example"))]
        commands = [
            (["add", "-host", "ok.example.test", "-server", dns.server()],
             ["add", "ok.example.test", "192.0.2.1"], b"Added 1 entries for ok.example.test\n"),
            (["delete", "-host", "gone.example.test"], ["delete", "gone.example.test"],
             b"Removed 1 entries for gone.example.test\n"),
            (["delete", "all"], ["delete-all"],
             b"Removed all managed entries (2 entries removed)\n"),
        ]
        fixture = os.path.join(ARGS.scratch, "model-hosts")
        log = os.path.join(ARGS.scratch, "strace.log")
        for name, prefix, postfix in files:
            before = prefix + text([START] + block + [END]) + postfix
            with open(fixture, "wb") as f:
                f.write(before)
            for args, model_args, report in commands:
                with self.subTest(file=name, command=" ".join(args[:2])):
                    install.write_hosts(before)
                    p = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + TRACED,
                                        install.exe] + args, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=120)
                    self.assertEqual((p.returncode, after_banner(p.stdout), p.stderr),
                                     (0, report, b""))
                    with open(log) as f:
                        real = syscall_events(f.read(), install.bin)
                    m = subprocess.run([ARGS.model, fixture] + model_args, capture_output=True,
                                       text=True, timeout=60)
                    self.assertEqual(m.returncode, 0, m.stderr)
                    self.assertEqual(real, model_events(m.stdout))
                    # What the comparison rests on, in the program's own order.
                    for first, then in (("fsync TMP", "rename TMP HOSTS"),
                                        ("rename TMP HOSTS", "fsync DIR"),
                                        ("fsync DIR", "report")):
                        self.assertLess(real.index(first), real.index(then))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True, help="the built program")
    parser.add_argument("--model", required=True, help="power_model_calls")
    ARGS, rest = parser.parse_known_args()
    ARGS.tavik = os.path.abspath(ARGS.tavik)
    ARGS.model = os.path.abspath(ARGS.model)
    if shutil.which("strace") is None:
        print("skipped: strace is not installed (tools/install-deps.sh installs it)")
        return sandbox.SKIP
    ARGS.scratch = sandbox.enter_sandbox()
    return driver.run_cases(rest)


if __name__ == "__main__":
    sys.exit(main())
