"""Shared pieces of the Linux stress drivers: the sealed namespace they run in, a scratch
installation of the program, a loopback DNS server, the hosts-file text model and the
leftover scan.

A driver calls enter_sandbox() first. Outside the sandbox that re-runs the driver inside a
new mount and network namespace in which a scratch directory is bind-mounted over /etc and
only loopback is up, and returns the child's exit status; inside it returns the scratch
root. Every process the driver starts later inherits both namespaces, so all of them edit
the same scratch /etc/hosts and can reach nothing but 127.0.0.0/8.
"""

import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading

START = "# zoHostwarden <<-> START CONFIG"
END = "# zoHostwarden <->> END CONFIG"
# Recognition texts: a line holding one of these is a marker line, whatever else it holds.
START_TEXT = "Hostwarden <<-> START CONFIG"
END_TEXT = "Hostwarden <->> END CONFIG"

LOCK_NAME = ".tavik.lock"
# The lock's break guard; it exists only while a run breaks a stale lock.
GUARD_NAME = ".tavik.lock.break"
TEMP_RE = re.compile(r"\.tavik-tmp-[0-9]+$")
BACKUP_RE = re.compile(r"hosts\.bak\.[0-9]{8}-[0-9a-f]{4}$")

SKIP = 77
_INSIDE = "TAVIK_STRESS_ROOT"


def enter_sandbox():
    """Returns the scratch root inside the sandbox; outside, runs the driver there and
    exits with its status."""
    root = os.environ.get(_INSIDE)
    if root:
        # Refuse to run anything unless /etc really is the scratch directory: the machine's
        # own hosts file must never be what the program edits.
        if os.stat("/etc").st_ino != os.stat(os.path.join(root, "etc")).st_ino:
            sys.exit("stress: /etc is not the scratch directory; refusing to run")
        return root
    if os.geteuid() != 0:
        print("skipped: the namespaces need root")
        sys.exit(SKIP)
    root = os.path.realpath(tempfile.mkdtemp(prefix="tavik-stress-"))
    try:
        os.mkdir(os.path.join(root, "etc"))
        os.mkdir(os.path.join(root, "bin"))
        cmd = ["unshare", "--mount", "--net", "--fork", "--", "sh", "-c",
               'mount --bind "$1/etc" /etc && ip link set lo up && shift && exec "$@"', "sh",
               root, sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
        status = subprocess.run(cmd, env=dict(os.environ, **{_INSIDE: root})).returncode
    finally:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(status)


class Install:
    """One copy of the program in <root>/bin (its lock and backups land there) and the hosts
    file it edits, <root>/etc/hosts, which the program sees as /etc/hosts."""

    def __init__(self, root, program):
        self.bin = os.path.join(root, "bin")
        self.etc = os.path.join(root, "etc")
        self.exe = os.path.join(self.bin, "tavik")
        shutil.copy2(program, self.exe)
        self.hosts = os.path.join(self.etc, "hosts")
        self.lock = os.path.join(self.bin, LOCK_NAME)

    def write_hosts(self, data):
        # Written beside and renamed, so that a reader never sees a half-written fixture.
        tmp = self.hosts + ".fixture"
        with open(tmp, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o644)
        os.rename(tmp, self.hosts)

    def read_hosts(self):
        with open(self.hosts, "rb") as f:
            return f.read()

    def lock_message(self):
        return ("Error: could not acquire lock file " + self.lock +
                ": another instance may be running\n").encode()

    def leftovers(self):
        """Everything in the two directories beyond the program and the hosts file, sorted
        into the kinds the design allows and the rest."""
        found = {"temp": [], "backup": [], "lock": [], "guard": [], "other": []}
        for name in os.listdir(self.etc):
            if name == "hosts":
                continue
            found["temp" if TEMP_RE.match(name) else "other"].append(os.path.join(self.etc, name))
        for name in os.listdir(self.bin):
            if name == "tavik":
                continue
            kind = ("backup" if BACKUP_RE.match(name) else "lock" if name == LOCK_NAME else
                    "guard" if name == GUARD_NAME else "other")
            found[kind].append(os.path.join(self.bin, name))
        return found


def after_banner(out):
    """The output after the three banner lines, or None when the banner is missing."""
    lines = out.split(b"\n", 3)
    if len(lines) < 4 or not lines[0].startswith(b"zoHostwarden ") or lines[2] != b"":
        return None
    return lines[3]


def text(lines):
    return "".join(line + "\n" for line in lines).encode()


def hosts_bytes(prefix, block, postfix):
    return text(prefix + ([START] + block + [END] if block else []) + postfix)


def split_hosts(data):
    """Splits hosts-file bytes into (prefix, block, postfix) as the program reads them, or
    raises ValueError when the block is corrupt."""
    lines = data.decode("utf-8").split("\n")
    if lines[-1] == "":
        lines.pop()
    lines = [line.rstrip("\r") for line in lines]
    starts = [i for i, line in enumerate(lines) if START_TEXT in line]
    ends = [i for i, line in enumerate(lines) if END_TEXT in line]
    if not starts and not ends:
        return lines, [], []
    if len(starts) != 1 or len(ends) != 1 or ends[0] <= starts[0]:
        raise ValueError("corrupt managed block: starts %s, ends %s" % (starts, ends))
    s, e = starts[0], ends[0]
    return lines[:s], lines[s + 1:e], lines[e + 1:]


class LoopbackDNS:
    """A UDP server on 127.0.0.1 answering A queries from a table (name -> addresses,
    names in lower case); other names get NXDOMAIN. Runs on its own thread."""

    def __init__(self, table):
        self.table = {k.lower(): v for k, v in table.items()}
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.queries = 0
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def server(self):
        return "127.0.0.1:%d" % self.port

    def _serve(self):
        while True:
            try:
                query, peer = self.sock.recvfrom(4096)
                self._received()
                reply = self._answer(query)
                if reply is not None:
                    self.queries += 1
                    self.sock.sendto(reply, peer)
            except OSError:
                return  # closed

    def _received(self):
        """Called for each query before it is answered; a subclass may hold the answer back."""

    def _answer(self, query):
        if len(query) < 12:
            return None
        qid, _flags, qdcount = struct.unpack("!HHH", query[:6])
        if qdcount != 1:
            return None
        labels, pos = [], 12
        while pos < len(query) and query[pos] != 0:
            n = query[pos]
            labels.append(query[pos + 1:pos + 1 + n].decode("ascii", "replace"))
            pos += 1 + n
        question = query[12:pos + 5]
        qtype = struct.unpack("!H", query[pos + 1:pos + 3])[0] if pos + 3 <= len(query) else 0
        ips = self.table.get(".".join(labels).lower(), []) if qtype == 1 else []
        rcode = 0 if ips else 3
        header = struct.pack("!HHHHHH", qid, 0x8180 | rcode, 1, len(ips), 0, 0)
        answers = b"".join(struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(ip)
                           for ip in ips)
        return header + question + answers

    def close(self):
        self.sock.close()
