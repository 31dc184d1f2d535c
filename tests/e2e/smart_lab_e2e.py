#!/usr/bin/env python3
"""Runs the add command without -server (the smart default) against the real DNS servers of
the sealed laboratory (tests/lab/lab.sh) and checks the -verbose trace, the report and the
hosts file.

Start it inside a lab with a gateway, which gives the default route that discovery needs:

    PYTHONPATH=$PWD/tests lab.sh run --gateway -- smart_lab_e2e.py --platform linux \
        --tavik build/tavik ...

The six public resolvers of the pool are unreachable routes in the lab, so their queries
fail at once and every run must finish well within one query timeout. The order in which
Stage 3 results arrive is the system's: the trace is compared byte for byte after the
result lines of each Stage 3 block are put into a fixed order (failures sorted, the winner
last), and the one failure that a final message wraps is checked against the possible ones.

Linux: each run gets a private mount namespace with a scratch /etc holding the hosts file
and a resolv.conf. Windows: the program runs through the lab's sealed wine with a stand-in
netsh.exe first on the search path (--netsh-dir), whose recorded output names the lab's
gateway and the test's local resolver as the interface's DNS server.
"""

import os
import re
import socket
import struct
import subprocess
import sys
import threading
import unittest

import tavik_e2e
from harness import driver
from harness.hostsfile import END, START, text
from lab_common import LabInstall, canonical_trace, env, inside_lab, parse_args

ARGS = None
PREFIX = ["127.0.0.1\tlocalhost", ""]
PUBLIC = ["1.1.1.1", "8.8.8.8", "1.0.0.1", "8.8.4.4", "9.9.9.9", "208.67.222.222"]
# The public resolvers fail at once and every lab server answers, so no query may wait its
# timeout out: a run that did would last at least the timeout. A long one leaves room for
# wine's start-up on a loaded machine without loosening that check.
TIMEOUT = 30


def hosts_with(block):
    return text(PREFIX + [START] + block + [END])


def unreachable(resolver):
    """A pattern: the system words the reason in its own way."""
    return re.escape("connecting to %s:53: dial udp %s:53: connect: " % (resolver, resolver)) + (
        re.escape("No route to host") if ARGS.platform == "linux" else r"[^\n]+")


class Lines:
    """Builds an expected trace from the lines each stage writes."""

    def __init__(self, pool):
        self.pool = pool
        self.text = "[dns] Resolver pool: [%s]\n" % ", ".join(pool)

    def add(self, line):
        self.text += "[dns] " + line + "\n"
        return self

    def stage1(self, name, found):
        """found: level -> "names (via resolver)" for the levels that have name servers."""
        levels = name.split(".")
        levels = [".".join(levels[i:]) for i in range(len(levels) - 1)]
        self.add("Stage 1: NS fan-out for %s (%d levels × %d resolvers = %d queries)"
                 % (name, len(levels), len(self.pool), len(levels) * len(self.pool)))
        for level in levels:
            self.add("  %s NS: %s" % (level, found.get(level, "(none)")))
        return self

    def stage3(self, name, outcomes):
        """outcomes: resolver -> its trace word or addresses, in any order."""
        self.add("Stage 3: Parallel A fallback for %s (%d resolvers)" % (name, len(self.pool)))
        for resolver, what in outcomes.items():
            self.add("  %s → %s" % (resolver, what))
        return self

    def failed(self, message):
        return self.add("Stage 2 failed: " + message).add(
            "Falling back to Stage 3 parallel A queries")


class HostileServer:
    """A DNS server of the test's own on a lab address, for names that no real server hands
    out: it is the local resolver and the name server of evil.test. Its zone names a name
    server whose name sets a terminal's title, and aliases www.evil.test to a name whose
    labels hold CR LF, a forged result line, ESC, an invalid byte and a backslash; that name
    has the address 192.0.2.7. Every other question gets a name error."""

    ADDRESS = "127.53.0.30"
    ZONE = [b"evil", b"test"]
    TARGET = [b"x\r\n[dns] Result: 192", b"0", b"2", b"66\r\n\x1b[2J\xff\\"] + ZONE
    NAMESERVERS = [[b"127", b"53", b"0", b"30"], [b"ns\x1b]0;pwned\x07"] + ZONE]

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((self.ADDRESS, 53))
        self.sock.settimeout(0.1)
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stopped.set()
        self.thread.join()
        self.sock.close()

    def serve(self):
        while not self.stopped.is_set():
            try:
                query, peer = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            reply = self.answer(query)
            if reply:
                self.sock.sendto(reply, peer)

    @staticmethod
    def name(labels):
        return b"".join(bytes([len(l)]) + l for l in labels) + b"\0"

    def answer(self, query):
        if len(query) < 12:
            return None
        labels, at = [], 12
        while at < len(query) and query[at]:
            labels.append(query[at + 1:at + 1 + query[at]])
            at += 1 + query[at]
        if at + 5 > len(query):
            return None
        qtype = struct.unpack(">H", query[at + 1:at + 3])[0]
        question = query[12:at + 5]
        records = []  # (type, data), each owned by the question's name
        if qtype == 2 and labels == self.ZONE:
            records = [(2, self.name(ns)) for ns in self.NAMESERVERS]
        elif qtype == 1 and labels == [b"www"] + self.ZONE:
            records = [(5, self.name(self.TARGET))]
        elif qtype == 1 and labels == self.TARGET:
            records = [(1, bytes([192, 0, 2, 7]))]
        flags = 0x8480 if records else 0x8483
        out = query[:2] + struct.pack(">HHHHH", flags, 1, len(records), 0, 0) + question
        for rtype, data in records:
            out += struct.pack(">HHHIH", 0xC00C, rtype, 1, 300, len(data)) + data
        return out


def cause(key):
    """A place in an expected trace for a failure text that the check_trace call names."""
    return "\0%s\0" % key


class SmartLabTest(unittest.TestCase):
    maxDiff = None
    split_banner = tavik_e2e.E2ETest.split_banner

    def setUp(self):
        self.unbound = env("LAB_UNBOUND")
        self.dnsmasq = env("LAB_DNSMASQ")
        self.auth1, self.auth1b = env("LAB_AUTH1"), env("LAB_AUTH1B")
        self.auth2 = env("LAB_AUTH2")

    def run_add(self, hosts, local, block_before=()):
        box = LabInstall(ARGS, hosts_with(list(block_before)), "nameserver %s\n" % local,
                         netsh_dns=local)
        self.addCleanup(box.close)
        got = box.run(["add", "-host", hosts, "-timeout", str(TIMEOUT), "-verbose"])
        self.assertLess(got.seconds, TIMEOUT, got.stderr.decode())
        self.assertEqual(box.leftovers(), [])
        return box, got

    def check_trace(self, got, want, causes=None):
        """Standard error against `want`, whose cause(key) places match any of the patterns
        of causes[key]."""
        pieces = re.split(r"\0(\w+)\0", canonical_trace(want))
        pattern = ""
        for k, piece in enumerate(pieces):
            if k % 2 == 0:
                pattern += re.escape(piece)
            else:
                pattern += "(?:%s)" % "|".join(causes[piece])
        err = canonical_trace(got.stderr.decode("utf-8"))
        if re.fullmatch(pattern, err) is None:
            # Shows where they part.
            self.assertEqual(err, canonical_trace(want))

    def any_failure(self, own):
        """The failures a Stage 3 of the lab can end with: a public resolver's or unbound's."""
        return [unreachable(r) for r in PUBLIC] + [re.escape(own)]

    def lab_ns(self, via):
        return "ns1.lab.test., ns2.lab.test. (via %s)" % via

    def test_delegated_name_and_cname_into_another_zone(self):
        box, got = self.run_add("host.sub.lab.test,alias.lab.test", self.unbound)
        pool = [self.unbound] + PUBLIC
        want = Lines(pool)

        def target_pass():
            want.stage1("host.sub.lab.test", {"sub.lab.test": "ns.sub.lab.test. (via %s)"
                                              % self.unbound,
                                              "lab.test": self.lab_ns(self.unbound)})
            want.add("Selected authority: sub.lab.test → ns.sub.lab.test.")
            want.add("Stage 2: Querying ns.sub.lab.test (%s) for host.sub.lab.test A (RD=0)"
                     % self.auth2)
            want.add("Stage 2.5: Split-horizon cross-check against local resolvers [%s]"
                     % self.unbound)
            want.add("  %s → 192.0.2.20 (matches authoritative)" % self.unbound)
            want.add("No conflict detected").add("Result: 192.0.2.20")

        target_pass()
        want.text += "[dns] Resolver pool: [%s]\n" % ", ".join(pool)
        want.stage1("alias.lab.test", {"lab.test": self.lab_ns(self.unbound)})
        want.add("Selected authority: lab.test → ns1.lab.test., ns2.lab.test.")
        want.add("Stage 2: Querying ns1.lab.test (%s) for alias.lab.test A (RD=0)" % self.auth1)
        target_pass()
        self.check_trace(got, want.text)
        self.assertEqual(got.status, 0)
        self.assertEqual(self.split_banner(got.stdout),
                         b"Added 1 entries for host.sub.lab.test\n"
                         b"Added 1 entries for alias.lab.test\n")
        self.assertEqual(box.read_hosts(), hosts_with(["192.0.2.20\thost.sub.lab.test",
                                                       "192.0.2.20\talias.lab.test"]))

    def test_cname_loop_ends_at_the_depth_limit(self):
        # The zone's server answers loop-a with both CNAMEs of the loop; the last one, back
        # to loop-a, is the target, so every pass asks for loop-a.
        name = "loop-a.lab.test"
        box, got = self.run_add(name, self.unbound, ["10.0.0.1\tkeep.test"])
        pool = [self.unbound] + PUBLIC
        want = Lines(pool)
        for _ in range(11):
            want.stage1(name, {"lab.test": self.lab_ns(self.unbound)})
            want.add("Selected authority: lab.test → ns1.lab.test., ns2.lab.test.")
            want.add("Stage 2: Querying ns1.lab.test (%s) for %s A (RD=0)" % (self.auth1, name))
        want.failed("CNAME chain depth exceeded for %s (max 10 hops): probable CNAME loop or "
                    "misconfigured zone" % name)
        # Stage 3 fails at every depth, from 10 outward; each failure is the next pass's
        # Stage 2 failure.
        for depth in range(10, -1, -1):
            want.stage3(name, {r: "error" for r in pool})
            if depth:
                want.failed("all resolvers failed for %s: %s" % (name, cause("loop")))
        want.text += "Warning: failed to resolve %s: all resolvers failed for %s: %s\n" % (
            name, name, cause("loop"))
        self.check_trace(got, want.text, {"loop": self.any_failure(
            "A query for %s returned RCodeServerFailure" % name)})
        self.assertEqual(got.status, 1)
        self.assertEqual(self.split_banner(got.stdout), b"")
        self.assertEqual(box.read_hosts(), hosts_with(["10.0.0.1\tkeep.test"]))

    def test_name_without_address_and_private_label(self):
        box, got = self.run_add("txt.lab.test,printer.corp", self.unbound)
        pool = [self.unbound] + PUBLIC
        want = Lines(pool).stage1("txt.lab.test", {"lab.test": self.lab_ns(self.unbound)})
        want.add("Selected authority: lab.test → ns1.lab.test., ns2.lab.test.")
        # Both name servers of the zone answer without an address.
        want.add("Stage 2: Querying ns1.lab.test (%s) for txt.lab.test A (RD=0)" % self.auth1)
        want.add("Stage 2: Querying ns2.lab.test (%s) for txt.lab.test A (RD=0)" % self.auth1b)
        want.failed("all authoritative nameservers for zone lab.test are unreachable or "
                    "returned empty responses")
        want.stage3("txt.lab.test", {r: "error" for r in pool})
        want.text += "[dns] Resolver pool: [%s]\n" % ", ".join(pool)
        want.stage1("printer.corp", {}).add("Stage 1: No NS records found at any level")
        want.stage3("printer.corp", dict({r: "error" for r in PUBLIC},
                                         **{self.unbound: "NXDOMAIN"}))
        want.text += ("Warning: failed to resolve txt.lab.test: all resolvers failed for "
                      "txt.lab.test: %s\n" % cause("txt"))
        want.text += ("Warning: failed to resolve printer.corp: all resolvers failed for "
                      "printer.corp: %s\n"
                      "  Hint: the hostname uses a private TLD (.corp). Try specifying an "
                      "internal DNS server:\n"
                      "        tavik add -host printer.corp -server <internal-dns-ip>\n"
                      % cause("corp"))
        self.check_trace(got, want.text, {
            "txt": self.any_failure("no A records returned for txt.lab.test"),
            "corp": self.any_failure("NXDOMAIN for printer.corp")})
        self.assertEqual(got.status, 1)
        self.assertEqual(self.split_banner(got.stdout), b"")
        self.assertEqual(box.read_hosts(), hosts_with([]))

    def test_single_label_name_goes_to_stage3(self):
        # unbound answers localhost itself; the public resolvers that fail before it are
        # traced, the rest never are.
        box, got = self.run_add("localhost", self.unbound)
        pool = [self.unbound] + PUBLIC
        head = Lines(pool).add(
            "Stage 1: NS fan-out for localhost (0 levels × 7 resolvers = 0 queries)").add(
            "Stage 1: No NS records found at any level").add(
            "Stage 3: Parallel A fallback for localhost (7 resolvers)").text
        err = got.stderr.decode()
        self.assertTrue(err.startswith(head), err)
        tail = err[len(head):].split("\n")
        self.assertEqual(tail[-3:], ["[dns]   %s → 127.0.0.1" % self.unbound,
                                     "[dns] Result: 127.0.0.1", ""])
        for line in tail[:-3]:
            self.assertRegex(line, r"\A\[dns\]   (%s) → error\Z"
                             % "|".join(map(re.escape, PUBLIC)))
        self.assertEqual(got.status, 0)
        self.assertEqual(box.read_hosts(), hosts_with(["127.0.0.1\tlocalhost"]))

    def test_split_horizon_override_of_the_local_resolver(self):
        box, got = self.run_add("override.lab.test", self.dnsmasq)
        pool = [self.dnsmasq] + PUBLIC
        want = Lines(pool).stage1("override.lab.test", {"lab.test": self.lab_ns(self.dnsmasq)})
        want.add("Selected authority: lab.test → ns1.lab.test., ns2.lab.test.")
        want.add("Stage 2: Querying ns1.lab.test (%s) for override.lab.test A (RD=0)"
                 % self.auth1)
        want.add("Stage 2.5: Split-horizon cross-check against local resolvers [%s]"
                 % self.dnsmasq)
        want.add("  %s → 192.0.2.99 (differs from authoritative 192.0.2.10)" % self.dnsmasq)
        want.add("CONFLICT: authoritative and local resolvers disagree")
        want.failed("conflicting DNS answers for override.lab.test\n"
                    "  Authoritative (ns1.lab.test.): 192.0.2.10\n"
                    "  Local resolver (%s): 192.0.2.99\n"
                    "  The hostname resolves to different IPs depending on the DNS source.\n"
                    "  Use -server local to trust your internal DNS, or -server <ip> to choose "
                    "explicitly." % self.dnsmasq)
        want.add("Stage 3: Parallel A fallback for override.lab.test (7 resolvers)")
        err = got.stderr.decode()
        self.assertTrue(err.startswith(want.text), err)
        # Stage 3 takes the first answer, the local resolver's, after any public failures.
        tail = err[len(want.text):].split("\n")
        self.assertEqual(tail[-3:], ["[dns]   %s → 192.0.2.99" % self.dnsmasq,
                                     "[dns] Result: 192.0.2.99", ""])
        for line in tail[:-3]:
            self.assertRegex(line, r"\A\[dns\]   (%s) → error\Z"
                             % "|".join(map(re.escape, PUBLIC)))
        self.assertEqual(got.status, 0)
        self.assertEqual(box.read_hosts(), hosts_with(["192.0.2.99\toverride.lab.test"]))


    def test_names_from_a_hostile_server_reach_the_terminal_escaped(self):
        server = HostileServer()
        self.addCleanup(server.close)
        box, got = self.run_add("www.evil.test", server.ADDRESS)
        pool = [server.ADDRESS] + PUBLIC
        servers = r"127.53.0.30., ns\x1b]0;pwned\a.evil.test."
        zone = {"evil.test": "%s (via %s)" % (servers, server.ADDRESS)}
        shown = r"x\r\n[dns] Result: 192.0.2.66\r\n\x1b[2J\xff\\.evil.test"
        want = Lines(pool)
        for name in ("www.evil.test", shown):
            want.stage1(name, zone).add("Selected authority: evil.test → " + servers)
            want.add("Stage 2: Querying 127.53.0.30 (127.53.0.30) for %s A (RD=0)" % name)
        want.add("Stage 2.5: Split-horizon cross-check against local resolvers [127.53.0.30]")
        want.add("  127.53.0.30 → 192.0.2.7 (matches authoritative)")
        want.add("No conflict detected").add("Result: 192.0.2.7")
        self.check_trace(got, want.text)
        # Spelled out: one result line, and no byte that a terminal would act on.
        lines = got.stderr.split(b"\n")
        self.assertEqual([l for l in lines if l.startswith(b"[dns] Result:")],
                         [b"[dns] Result: 192.0.2.7"])
        plain = got.stderr.replace("→".encode(), b"").replace("×".encode(), b"")
        self.assertIsNone(re.search(rb"[\x00-\x09\x0b-\x1f\x7f-\xff]", plain), plain)
        self.assertEqual(got.status, 0)
        self.assertEqual(self.split_banner(got.stdout), b"Added 1 entries for www.evil.test\n")
        self.assertEqual(box.read_hosts(), hosts_with(["192.0.2.7\twww.evil.test"]))

def main():
    global ARGS
    ARGS, rest = parse_args()
    if not inside_lab() or not os.environ.get("LAB_GATEWAY"):
        print("run this inside tests/lab/lab.sh run --gateway -- ...", file=sys.stderr)
        return 2
    if ARGS.platform == "windows":
        if not ARGS.netsh_dir:
            print("--netsh-dir is needed for Windows", file=sys.stderr)
            return 2
        # The lab's own scratch prefix, made by its first wine run; the hosts file lives there.
        os.environ.pop("WINEPREFIX", None)
        subprocess.run([env("LAB_WINE"), "cmd", "/c", "exit"], check=True,
                       stdin=subprocess.DEVNULL)
        os.environ["WINEPREFIX"] = os.path.join(env("LAB_ROOT"), "wine", "prefix")
    return driver.run_cases(rest)


if __name__ == "__main__":
    sys.exit(main())
