#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a small, well-formed example of what its target reads, so that fuzzing starts
from the interesting shapes instead of from nothing. Run it again after changing a seed
here; fuzz/run.sh never writes into these folders.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
TESTDATA = os.path.join(HERE, "..", "src", "platform", "testdata")


def name(text):
    out = b""
    for label in text.strip(".").split("."):
        if label:
            out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def header(ident, flags, qd, an, ns=0, ar=0):
    return struct.pack(">HHHHHH", ident, flags, qd, an, ns, ar)


def rr(owner, rtype, data, klass=1, ttl=300):
    return owner + struct.pack(">HHIH", rtype, klass, ttl, len(data)) + data


def a(ip):
    return bytes(int(p) for p in ip.split("."))


Q = name("www.example.test") + struct.pack(">HH", 1, 1)
PTR = b"\xc0\x0c"  # the question's name


def responses():
    return {
        "a_two_addresses": header(0x1234, 0x8180, 1, 2) + Q
        + rr(PTR, 1, a("192.0.2.1")) + rr(PTR, 1, a("192.0.2.2")),
        "a_after_cname": header(0x1234, 0x8180, 1, 2) + Q
        + rr(PTR, 5, name("edge.example.net")) + rr(name("edge.example.net"), 1, a("198.51.100.7")),
        "ns_compressed": header(0x1234, 0x8180, 1, 2) + name("example.test") + b"\0\x02\0\x01"
        + rr(PTR, 2, b"\x03ns1\xc0\x0c") + rr(PTR, 2, b"\x03ns2\xc0\x0c"),
        "cname_only": header(0x1234, 0x8400, 1, 1) + Q + rr(PTR, 5, b"\x05alias\xc0\x10"),
        "nxdomain": header(0x1234, 0x8183, 1, 0) + Q,
        "servfail": header(0x1234, 0x8182, 1, 0) + Q,
        # The answer's owner (at offset 34) is a pointer to itself.
        "pointer_loop": header(0x1234, 0x8180, 1, 1) + Q + rr(b"\xc0\x22", 1, a("192.0.2.1")),
        "length_lies": header(0x1234, 0x8180, 1, 2) + Q + PTR + struct.pack(">HHIH", 16, 1, 300, 900)
        + b"txt",
        "txt_then_a": header(0x1234, 0x8180, 1, 2) + Q + rr(PTR, 16, b"\x05hello")
        + rr(PTR, 1, a("203.0.113.9")),
        "with_authority": header(0x1234, 0x8180, 1, 1, 1, 1) + Q + rr(PTR, 1, a("192.0.2.3"))
        + rr(name("example.test"), 2, name("ns.example.test"))
        + rr(name("ns.example.test"), 1, a("192.0.2.53")),
        "huge_ancount": header(0x1234, 0x8180, 1, 0xFFFF) + Q + rr(PTR, 1, a("192.0.2.4")),
        "header_only": header(0x1234, 0x8180, 0, 0),
        "query": header(0x1234, 0x0100, 1, 0) + Q,
        "short": b"\x12\x34\x81",
    }


def write(target, files):
    folder = os.path.join(CORPUS, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for file_name, data in files.items():
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)


def managed_seed(names, hosts, tail):
    # Names come first, each ended by a backslash and another character; the file follows;
    # the last bytes choose the edit and the addresses.
    front = b"".join(n.encode() + b"\\;" for n in names)
    return front + hosts + tail


START = b"# zoHostwarden <<-> START CONFIG"
END = b"# zoHostwarden <->> END CONFIG"
BLOCK = START + b"\n10.0.0.1\twww.example.test\n10.0.0.2 api.example.test www.example.test\n" + END


def main():
    write("dns_codec_fuzz", responses())
    write("dns_readers_fuzz", {
        f"{reader}_{key}": bytes([mode]) + data
        for reader, mode in (("a", 0), ("ns", 1), ("auth", 2))
        for key, data in responses().items()
        if key in ("a_two_addresses", "a_after_cname", "ns_compressed", "cname_only",
                   "nxdomain", "pointer_loop", "length_lies", "huge_ancount", "short")
    } | {"a_wrong_id": bytes([0x81]) + responses()["a_two_addresses"]})

    write("managed_block_fuzz", {
        "no_block": managed_seed(["www.example.test"], b"127.0.0.1 localhost\n::1 localhost\n",
                                 b"\x00\x00\x01\x02\x03\x04\x00"),
        "block_crlf": managed_seed(["www.example.test"],
                                   b"127.0.0.1 localhost\r\n" + BLOCK.replace(b"\n", b"\r\n")
                                   + b"\r\n# after\r\n", b"\x01\x00\x01"),
        "block_delete": managed_seed(["api.example.test"], b"# mine\n" + BLOCK + b"\n\n",
                                     b"\x01\x00\x01"),
        "block_delete_all": managed_seed([], BLOCK + b"\n# tail without LF", b"\x02"),
        "legacy_markers": managed_seed(["www.example.test"],
                                       b"## Hostwarden <<-> START CONFIG (old)\n1.1.1.1 x\n"
                                       b"## Hostwarden <->> END CONFIG\n", b"\x00\x00\x00"),
        "empty_block": managed_seed(["a"], START + b"\n" + END + b"\n", b"\x01\x00\x01"),
        "empty_file": managed_seed(["www.example.test"], b"", b"\x05\x06\x07\x08\x00\x00\x00"),
        "duplicate_start": managed_seed(["a"], START + b"\n" + START + b"\n" + END + b"\n",
                                        b"\x00"),
        "end_before_start": managed_seed(["a"], END + b"\n" + START + b"\n", b"\x00"),
        "one_line_both": managed_seed(["a"], START + b" " + END + b"\n", b"\x00"),
        "duplicates_in_block": managed_seed(["b"], START + b"\n1.1.1.1\ta\n1.1.1.1\ta\n\n\n" + END
                                            + b"\n", b"\x00\x00\x00"),
    })

    write("flags_fuzz", {
        "full": b"\0".join([b"-host", b"www.example.test,api.example.test", b"-server",
                            b"8.8.8.8:5353", b"-timeout", b"0x1_0", b"-verbose=false", b"rest"]),
        "equals": b"--host=a\0-timeout=-0b101\0--\0-verbose",
        "help": b"-help",
        "bad_syntax": b"---host",
        "undefined": b"-HOST\0x",
        "needs_argument": b"-host",
        "out_of_range": b"-timeout\x0099999999999999999999",
        "bad_bool": b"-verbose=yes",
        "octal": b"-timeout\0" + b"0o17\0-server\0LOCAL",
        "ipv6_server": b"-server\0[2001:db8::1]:53",
        "lone_dash": b"-verbose\0-\0-host\0x",
    })

    netsh = {}
    for file_name in sorted(os.listdir(TESTDATA)):
        with open(os.path.join(TESTDATA, file_name), "rb") as f:
            # The first two bytes are the interface index to look up when no route is found.
            netsh[file_name[:-4]] = b"\x00\x15" + f.read()
    write("netsh_parse_fuzz", netsh)

    write("linux_net_parse_fuzz", {
        "route": b"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                 b"eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                 b"eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                 b"wlan0\t00000000\t0101A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n",
        "resolv": b"# generated\nsearch example.test\nnameserver 192.0.2.53\n"
                  b"nameserver\t198.51.100.1 # second\nnameserver 2001:db8::1\n"
                  b";nameserver 10.0.0.1\nnameserver 010.1.1.1\noptions ndots:2\n",
        "both": b"Iface Destination Gateway Flags RefCnt Use Metric Mask\n"
                b"nameserver 00000000 0101A8C0 3 0 0 0 00000000\n",
    })

    # The bytes at the end choose the pieces and the reads (see the target).
    write("block_scan_fuzz", {
        "block_crlf": b"127.0.0.1 localhost\r\n" + BLOCK.replace(b"\n", b"\r\n")
        + b"\r\n# after\r\n" + b"\x00\x0a\x00\x01\x02\x00\x05\x00\x3f",
        "legacy": b"## Hostwarden <<-> START CONFIG (old)\n1.1.1.1 x\n"
        b"## Hostwarden <->> END CONFIG" + b"\x01\x00\x40\x00\x01\x00\x40",
        "long_prefix": b"".join(b"0.0.0.0 ads%d.example\n" % i for i in range(40)) + BLOCK
        + b"\n" + b"\x00\x01\x00\x01\x00\x41\x00\x07",
        "corrupt": START + b"\n" + START + b"\n" + END + b"\n" + b"\x00\x03\x00\x0a\x00\x02",
        "no_block": b"127.0.0.1 localhost\n# a < b\n" + b"\x00\x01\x00\x01",
    })

    write("command_line_fuzz", {
        "plain": b"tavik.exe add -host a,b",
        "quoted_program": b'"C:\\Program Files\\tavik\\tavik.exe" delete all',
        "backslashes": b'x a\\\\\\"b "c\\\\" d\\e',
        "quote_runs": b'x "a""b" """c""" ""d e"""" f',
        "open_quote": b'"unclosed program name',
        "blanks": b"x \t a\tb  \t",
    })

    write("escape_fuzz", {
        "name": b"www.example.test",
        "controls": b"tab\there\r\n\x00\x1b[31mred\x7f",
        "quotes": b'quote"and\\back',
        "unicode": "caf\u00e9 \u4e2d\u6587 \U0001f600".encode(),
        "direction": "a\u202eb\u2066c\u2028d\u0085e\ufeff".encode(),
        "invalid": b"\xff\xfe\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80\xe2\x80",
    })

    write("path_fuzz", {
        "windows_hosts": b"C:\\Windows\\System32\\drivers\\etc\\hosts",
        "posix_hosts": b"/etc/hosts",
        "drive_entry": b".\\c:.\\x",
        "climb_to_drive": b"a\\..\\c:\\b",
        "unc": b"\\\\server\\share\\..\\x",
        "unc_host": b"//host",
        "relative": b"../../x/./y//",
        "drive_relative": b"C:..\\x",
    })


if __name__ == "__main__":
    main()
