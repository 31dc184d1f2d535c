#!/usr/bin/env python3
"""Runs the add command end to end against the real DNS servers of the sealed laboratory
(tests/lab/lab.sh) and compares its output and the hosts file byte for byte.

Start it inside a lab with a gateway:

    PYTHONPATH=$PWD/tests lab.sh run --gateway -- add_lab_e2e.py --platform linux \
        --tavik build/tavik ...

Linux: each run gets a private mount namespace in which a scratch directory is bind-mounted
over /etc, holding the hosts file and a resolv.conf of the test's choosing; the network is
the lab's own. Windows: each run goes through the lab's sealed wine with the stand-in
netsh.exe first on the search path, printing recorded output whose DNS server and gateway
are the lab's; the hosts file is the wine prefix's own.
"""

import os
import re
import resource
import subprocess
import sys
import time
import unittest

import tavik_e2e
from harness import driver
from harness.hostsfile import END, START, text
from lab_common import LabInstall, canonical_errors, env, inside_lab, parse_args

ARGS = None
PREFIX = ["127.0.0.1\tlocalhost", ""]
POSTFIX = ["192.168.1.1\trouter.home"]


# The count of names resolved at once, for tests only: one gives one after another.
IN_FLIGHT = "TAVIK_TEST_NAMES_IN_FLIGHT"

# The lab's network is the test's own: these are free for it.
V6_PORT = 5353
FILTERED = "127.53.0.99"  # an address whose packets a filter drops


def hosts_with(block):
    return text(PREFIX + [START] + block + [END] + POSTFIX)


def descriptor_limit(descriptors):
    """What sets a soft limit on the descriptors the Linux program may open, for a run."""
    def limit():
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, hard))
    return limit if descriptors else None


class AddLabTest(unittest.TestCase):
    maxDiff = None
    # The checks of tavik_e2e: banner, both streams, status, hosts file, leftovers.
    split_banner = tavik_e2e.E2ETest.split_banner
    check = tavik_e2e.E2ETest.check

    def sandbox(self, hosts=None, resolv=None):
        box = LabInstall(ARGS, hosts_with([]) if hosts is None else hosts,
                         LAB_RESOLV if resolv is None else resolv)
        self.addCleanup(box.close)
        return box

    def test_explicit_server_with_and_without_port(self):
        unbound, auth1 = env("LAB_UNBOUND"), env("LAB_AUTH1")
        box = self.sandbox(hosts_with(["10.0.0.1\talias.lab.test", "10.0.0.9\tkeep.test"]))
        # A name that fails and names that resolve in one run: the report, then the warning.
        self.check(box, ["add", "-host", "alias.lab.test, nope.lab.test,sub.lab.test",
                         "-server", unbound], 1,
                   b"Added 1 entries for alias.lab.test\n",
                   ("Warning: failed to resolve nope.lab.test: failed to resolve nope.lab.test"
                    " via %s: NXDOMAIN for nope.lab.test\n"
                    "Warning: failed to resolve sub.lab.test: failed to resolve sub.lab.test"
                    " via %s: no A records returned for sub.lab.test\n"
                    % (unbound, unbound)).encode(),
                   hosts_with(["10.0.0.9\tkeep.test", "192.0.2.20\talias.lab.test"]))
        # The authoritative server keeps its record order; the port is dialled as given.
        self.check(box, ["add", "-host", "WWW.lab.test", "-server", auth1 + ":53", "-verbose"], 0,
                   b"Added 2 entries for WWW.lab.test\n",
                   b"[dns] Result: 192.0.2.1, 192.0.2.2\n",
                   hosts_with(["10.0.0.9\tkeep.test", "192.0.2.20\talias.lab.test",
                               "192.0.2.1\tWWW.lab.test", "192.0.2.2\tWWW.lab.test"]))
        # A zone the server does not hold.
        self.check(box, ["add", "-host", "www.example", "-server", auth1 + ":53"], 1, b"",
                   ("Warning: failed to resolve www.example: failed to resolve www.example via"
                    " %s:53: A query for www.example returned RCodeRefused\n" % auth1).encode())
        # Leading zeros make no other port: the flag and the socket both read 000053 as 53.
        # The name replaces its lines in any letter case.
        self.check(box, ["add", "-host", "www.lab.test", "-server", auth1 + ":000053"], 0,
                   b"Added 2 entries for www.lab.test\n", b"",
                   hosts_with(["10.0.0.9\tkeep.test", "192.0.2.20\talias.lab.test",
                               "192.0.2.1\twww.lab.test", "192.0.2.2\twww.lab.test"]))

    def test_explicit_server_that_stays_silent(self):
        silent = env("LAB_SILENT")
        box = self.sandbox()
        before = box.read_hosts()
        got = box.run(["add", "-host", "www.lab.test", "-server", silent, "-timeout", "1"])
        self.assertEqual(self.split_banner(got.stdout), b"")
        self.assertEqual(got.status, 1)
        self.assertEqual(box.read_hosts(), before)
        self.assertEqual(box.leftovers(), [])
        # The local side of the socket is the system's choice.
        self.assertRegex(got.stderr.decode(), r"\AWarning: failed to resolve www\.lab\.test: "
                         r"failed to resolve www\.lab\.test via %s: reading response from "
                         r"%s:53: read udp [0-9.]+:\d+->%s:53: i/o timeout\n\Z"
                         % ((re.escape(silent),) * 3))
        self.assertGreaterEqual(got.seconds, 1.0)

    def test_local_servers_in_order(self):
        if ARGS.platform != "linux":
            self.skipTest("resolv.conf is the Linux port's source of DNS servers")
        unbound, dnsmasq, silent = env("LAB_UNBOUND"), env("LAB_DNSMASQ"), env("LAB_SILENT")
        # The lab's own resolv.conf names unbound.
        box = self.sandbox()
        self.check(box, ["add", "-host", "alias.lab.test", "-server", "LOCAL", "-verbose"], 0,
                   b"Added 1 entries for alias.lab.test\n", b"[dns] Result: 192.0.2.20\n",
                   hosts_with(["192.0.2.20\talias.lab.test"]))
        # A silent server first costs each name its timeout, the two names at once; dnsmasq
        # then answers with its override.
        box = self.sandbox(resolv="nameserver %s\nnameserver %s\n" % (silent, dnsmasq))
        got = self.check(box, ["add", "-host", "intranet.corp,override.lab.test", "-server",
                               "local", "-timeout", "1"], 0,
                         b"Added 1 entries for intranet.corp\n"
                         b"Added 1 entries for override.lab.test\n",
                         hosts=hosts_with(["192.0.2.88\tintranet.corp",
                                           "192.0.2.99\toverride.lab.test"]))
        self.assertGreaterEqual(got.seconds, 1.0)
        # Every server fails: one message lists them all, and nothing is written.
        box = self.sandbox(resolv="nameserver %s\nnameserver %s\n" % (unbound, dnsmasq))
        self.check(box, ["add", "-host", "nope.lab.test", "-server", "local"], 1, b"",
                   ("Warning: failed to resolve nope.lab.test: failed to resolve nope.lab.test"
                    " using local resolvers: all local DNS servers are unreachable\n"
                    "  Local resolvers tried: %s, %s\n" % (unbound, dnsmasq)).encode())
        self.assertFalse(os.path.exists(box.lock))

    def test_local_servers_from_netsh(self):
        if ARGS.platform != "windows":
            self.skipTest("netsh is the Windows source of DNS servers")
        unbound = env("LAB_UNBOUND")
        box = self.sandbox()
        self.check(box, ["add", "-host", "alias.lab.test,nope.lab.test", "-server", "local",
                         "-verbose"], 1,
                   b"Added 1 entries for alias.lab.test\n",
                   ("[dns] Result: 192.0.2.20\n"
                    "Warning: failed to resolve nope.lab.test: failed to resolve nope.lab.test"
                    " using local resolvers: all local DNS servers are unreachable\n"
                    "  Local resolvers tried: %s\n" % unbound).encode(),
                   hosts_with(["192.0.2.20\talias.lab.test"]))

    def test_gateway(self):
        gateway = env("LAB_GATEWAY")
        box = self.sandbox()
        self.check(box, ["add", "-host", "gateway.lab.test,nope.lab.test,alias.lab.test",
                         "-server", "gateway", "-verbose"], 1,
                   b"Added 1 entries for gateway.lab.test\nAdded 1 entries for alias.lab.test\n",
                   ("[dns] Result: 192.0.2.53\n[dns] Result: 192.0.2.20\n"
                    "Warning: failed to resolve nope.lab.test: failed to resolve nope.lab.test"
                    " using gateway: gateway %s did not respond to DNS query\n" % gateway).encode(),
                   hosts_with(["192.0.2.53\tgateway.lab.test", "192.0.2.20\talias.lab.test"]))

    def test_explicit_ipv6_server(self):
        # dnsmasq on the IPv6 loopback of the lab's own network, knowing one name.
        server = self.ipv6_dnsmasq(V6_PORT, "v6.lab.test", "192.0.2.66")
        box = self.sandbox()
        self.check(box, ["add", "-host", "v6.lab.test,nope.lab.test", "-server", server,
                         "-verbose"], 1,
                   b"Added 1 entries for v6.lab.test\n",
                   ("[dns] Result: 192.0.2.66\n"
                    "Warning: failed to resolve nope.lab.test: failed to resolve nope.lab.test"
                    " via %s: A query for nope.lab.test returned RCodeRefused\n" % server).encode(),
                   hosts_with(["192.0.2.66\tv6.lab.test"]))
        # A port nobody listens on: both ends of the socket are named in brackets. (Wine
        # reports no ICMP reply to a UDP socket, so there the read waits for its timeout.)
        closed = "[::1]:%d" % (V6_PORT + 1)
        got = box.run(["add", "-host", "v6.lab.test", "-server", closed, "-timeout", "1"])
        self.assertEqual(got.status, 1)
        reason = "Connection refused" if ARGS.platform == "linux" else "i/o timeout"
        self.assertRegex(got.stderr.decode(), r"\AWarning: failed to resolve v6\.lab\.test: "
                         r"failed to resolve v6\.lab\.test via %s: reading response from %s: "
                         r"read udp \[::1\]:\d+->%s: %s\n\Z" % ((re.escape(closed),) * 3 + (reason,)))

    def test_refused_port_and_failing_send(self):
        # Two failures the kernel reports at once, each one warning with nothing written: a
        # port nobody listens on (the ICMP reply ends the read) and a send that a packet
        # filter refuses.
        self.drop_packets_to(FILTERED)
        cases = [
            ("127.0.0.1:9", r"reading response from 127\.0\.0\.1:9: read udp 127\.0\.0\.1:\d+->"
             r"127\.0\.0\.1:9: Connection refused"),
            (FILTERED, r"sending query to %s:53: write udp 127\.0\.0\.1:\d+->%s:53: %s"
             % (re.escape(FILTERED), re.escape(FILTERED),
                "Operation not permitted" if ARGS.platform == "linux" else r"[^\n]+")),
        ]
        for server, cause in cases:
            with self.subTest(server=server):
                if ARGS.platform == "windows" and server.endswith(":9"):
                    self.skipTest("wine reports no ICMP reply to a UDP socket: it waits instead")
                box = self.sandbox()
                before = box.read_hosts()
                got = box.run(["add", "-host", "www.lab.test", "-server", server])
                self.assertEqual(self.split_banner(got.stdout), b"")
                self.assertEqual(got.status, 1)
                self.assertRegex(got.stderr.decode(),
                                 r"\AWarning: failed to resolve www\.lab\.test: failed to resolve"
                                 r" www\.lab\.test via %s: %s\n\Z" % (re.escape(server), cause))
                self.assertEqual(box.read_hosts(), before)
                self.assertEqual(box.leftovers(), [])

    def ipv6_dnsmasq(self, port, name, address):
        """Starts dnsmasq on [::1]:port answering `name` with `address` and refusing every
        other name; it is stopped, by its handle, when the test ends. Returns the -server
        value that names it."""
        p = subprocess.Popen(["dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                              "--pid-file=", "--no-resolv", "--no-hosts", "--bind-interfaces",
                              "--listen-address=::1", "--port=%d" % port,
                              "--address=/%s/%s" % (name, address)],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.addCleanup(p.wait)
        self.addCleanup(p.terminate)
        # Ready once it answers; a loaded machine may take its time to start it.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            probe = subprocess.run(["kdig", "@::1", "-p", str(port), name, "+short", "+retry=0",
                                    "+timeout=1"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if probe.stdout.strip() == address.encode():
                return "[::1]:%d" % port
            self.assertIsNone(p.poll(), "dnsmasq ended with status %s" % p.returncode)
            time.sleep(0.05)
        self.fail("dnsmasq on [::1]:%d did not answer" % port)

    def drop_packets_to(self, address):
        """Makes every packet sent to `address` be dropped on its way out, which fails the
        send itself, until the test ends. Only the lab's own network has the rule."""
        subprocess.run(["nft", "-f", "-"], check=True, input=(
            "table ip tavik_e2e_drop {\n"
            "  chain out { type filter hook output priority 0; ip daddr %s drop; }\n"
            "}\n" % address).encode())
        self.addCleanup(subprocess.run, ["nft", "delete", "table", "ip", "tavik_e2e_drop"],
                        check=True)

    def test_names_that_would_break_the_file(self):
        unbound = env("LAB_UNBOUND")
        box = self.sandbox()
        forged = "alias.lab.test\n" + END
        # An empty name (two commas, a trailing one) would map nothing, and so would a name
        # whose "#" starts a comment.
        names = "a b," + forged + ", alias.lab.test ,x\ty,,www#x.lab.test,"
        self.check(box, ["add", "-host", names, "-server", unbound], 1,
                   b"Added 1 entries for alias.lab.test\n",
                   b'Warning: failed to resolve "a b": host name contains white space\n'
                   b'Warning: failed to resolve "alias.lab.test\\n# zoHostwarden <->> END CONFIG":'
                   b' host name contains a control character\n'
                   b'Warning: failed to resolve "x\\ty": host name contains a control character\n'
                   b'Warning: failed to resolve "": host name is empty\n'
                   b'Warning: failed to resolve "www#x.lab.test": host name contains "#"\n'
                   b'Warning: failed to resolve "": host name is empty\n',
                   hosts_with(["192.0.2.20\talias.lab.test"]))
        # The file still parses on the next run.
        self.check(box, ["delete", "all"], 0, b"Removed all managed entries (1 entries removed)\n",
                   hosts=text(PREFIX + POSTFIX))


class SideBySideLabTest(unittest.TestCase):
    """The names of one command are resolved at once; what a caller sees is what one name
    after another gives."""
    maxDiff = None

    def sandbox(self, hosts):
        # dnsmasq is the local resolver: it knows intranet.corp and overrides
        # override.lab.test, a split-horizon conflict for the smart default.
        box = LabInstall(ARGS, hosts, "nameserver %s\n" % env("LAB_DNSMASQ"))
        self.addCleanup(box.close)
        return box

    def outcome(self, hosts, args, in_flight=None, descriptors=None):
        """Status, both streams (the trace in a fixed order) and the hosts file of one run on
        a fresh installation."""
        box = self.sandbox(hosts)
        extra = {"LAB_NETSH_DNS": env("LAB_DNSMASQ")}
        if in_flight is not None:
            extra[IN_FLIGHT] = str(in_flight)
        got = box.run(args, env=extra, preexec_fn=descriptor_limit(descriptors))
        self.assertEqual(box.leftovers(), [])
        return (got.status, got.stdout, canonical_errors(got.stderr.decode()), box.read_hosts())

    def assert_as_one_after_another(self, hosts, args, descriptors=None):
        one = self.outcome(hosts, args, 1, descriptors)
        self.assertEqual(self.outcome(hosts, args, None, descriptors), one)
        return one

    def test_mixed_list_in_every_mode(self):
        hosts = hosts_with(["10.0.0.1\talias.lab.test", "10.0.0.9\tkeep.test"])
        # Names that resolve, one that fails, a CNAME chain, a split-horizon conflict, a name
        # twice and in another case, names refused before any query, a private TLD. Each name
        # that resolves has one address: the recursive servers rotate the order of several.
        names = ("alias.lab.test, missing.lab.test,chain.lab.test,override.lab.test,"
                 "ALIAS.lab.test,alias.lab.test,bad#name,,intranet.corp,host.sub.lab.test,"
                 "printer.corp")
        modes = {"smart default": [], "local": ["-server", "local"],
                 "gateway": ["-server", "gateway"], "explicit": ["-server", env("LAB_UNBOUND")]}
        # Nothing here waits for a timeout; a long one keeps a loaded machine from making
        # one run's query time out and not the other's.
        for mode, server in modes.items():
            with self.subTest(mode=mode):
                status, out, err, _ = self.assert_as_one_after_another(
                    hosts, ["add", "-host", names, "-verbose", "-timeout", "20"] + server)
                # Some names resolve in every mode, and some fail.
                self.assertEqual(status, 1)
                self.assertIn(b"Added 2 entries for alias.lab.test\n", out)
                self.assertIn('Warning: failed to resolve "bad#name": host name contains "#"\n',
                              err)
        # Without the trace: the report and the warnings alone.
        self.assert_as_one_after_another(hosts, ["add", "-host", names, "-timeout", "20"])

    def test_names_at_once_cost_one_timeout(self):
        # Four names at a server that never answers: one after another they would take four
        # timeouts.
        box = self.sandbox(hosts_with([]))
        got = box.run(["add", "-host", "a.lab.test,b.lab.test,c.lab.test,d.lab.test", "-server",
                       env("LAB_SILENT"), "-timeout", "1"])
        self.assertEqual(got.status, 1)
        self.assertEqual(got.stderr.decode().count("i/o timeout\n"), 4)
        self.assertGreaterEqual(got.seconds, 1.0)
        self.assertLess(got.seconds, 3.0)

    def test_long_list_under_a_small_descriptor_limit(self):
        # A thousand names with one socket each, and (on Linux) a few hundred with a Stage 1
        # fan-out each: the names in flight must fit the limit, or queries would fail to open
        # their sockets and the output would differ. (The limit is the Linux program's: the
        # Windows one has no such limit, and wine raises its own.)
        hosts = hosts_with([])
        many = ",".join("alias.lab.test" if i % 3 else "n%d.lab.test" % i for i in range(1000))
        status, out, err, _ = self.assert_as_one_after_another(
            hosts, ["add", "-host", many, "-server", env("LAB_UNBOUND")], descriptors=32)
        self.assertEqual(status, 1)
        self.assertEqual(out.count(b"Added 666 entries for alias.lab.test\n"), 666)
        self.assertEqual(err.count(": NXDOMAIN for n"), 334)
        if ARGS.platform == "windows":
            return  # each name's discovery starts netsh three times: minutes under wine
        some = ",".join("host.sub.lab.test" if i % 2 else "missing.lab.test" for i in range(200))
        status, out, err, _ = self.assert_as_one_after_another(hosts, ["add", "-host", some],
                                                               descriptors=128)
        self.assertEqual(status, 1)
        self.assertEqual(out.count(b"Added 100 entries for host.sub.lab.test\n"), 100)
        self.assertEqual(err.count("Warning: failed to resolve missing.lab.test: "), 100)


def main():
    global ARGS, LAB_RESOLV
    ARGS, rest = parse_args()
    if not inside_lab():
        print("run this inside tests/lab/lab.sh run --gateway -- ...", file=sys.stderr)
        return 2
    with open("/etc/resolv.conf") as f:
        LAB_RESOLV = f.read()
    if ARGS.platform == "windows":
        os.environ["WINEPREFIX"] = prepare_wine_prefix()
    return driver.run_cases(rest)


def prepare_wine_prefix():
    """The lab's scratch prefix, booted; its hosts file is the one the program edits."""
    p = subprocess.run([env("LAB_WINE"), "--init"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True, timeout=300)
    return p.stdout.decode().strip().splitlines()[-1]


if __name__ == "__main__":
    sys.exit(main())
