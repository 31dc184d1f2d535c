"""What the end-to-end drivers that run inside the DNS laboratory (tests/lab/lab.sh) share:
their command line, the check that they run inside a lab, the lab's settings, a scratch
installation whose runs use the lab's network, and a trace in a fixed order and with its
Stage 3 failure wraps in a fixed form."""

import argparse
import os
import re

import tavik_e2e
from harness.install import Install, windows_path


def env(name):
    value = os.environ.get(name, "")
    if not value:
        raise RuntimeError("%s is not set: run this inside lab.sh run --gateway" % name)
    return value


def parse_args():
    """The driver's arguments, also handed to the harness, and the rest for unittest."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True)
    parser.add_argument("--platform", choices=["linux", "windows"], required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--year", required=True)
    parser.add_argument("--netsh-dir", help="folder of the stand-in netsh.exe (Windows)")
    args, rest = parser.parse_known_args()
    args.tavik = os.path.abspath(args.tavik)
    tavik_e2e.ARGS = args
    return args, rest


def inside_lab():
    """Only ever inside the lab: its network namespace is the one it recorded."""
    try:
        with open(os.path.join(os.environ.get("LAB_ROOT", ""), ".netns")) as f:
            return f.read().strip() == os.readlink("/proc/self/ns/net")
    except OSError:
        return False


class LabInstall(Install):
    """A scratch installation whose runs use the lab's network. Linux: a scratch /etc with
    the hosts file and `resolv`. Windows: the lab's wine, with the stand-in netsh.exe first
    on the program's search path; `netsh_dns`, when given, is the DNS server it names."""

    def __init__(self, args, hosts, resolv, netsh_dns=None):
        windows = args.platform == "windows"
        super().__init__(args.tavik, hosts, platform=args.platform, own_network=False,
                         wine=[env("LAB_WINE"), "--prefix", os.environ["WINEPREFIX"]]
                         if windows else None)
        self.lab_env = {}
        if windows:
            self.lab_env["WINEPATH"] = windows_path(os.path.abspath(args.netsh_dir))
            if netsh_dns:
                self.lab_env["LAB_NETSH_DNS"] = netsh_dns
        else:
            with open(os.path.join(self.etc, "resolv.conf"), "w") as f:
                f.write(resolv)

    def run(self, args, env=None, **options):
        got = super().run(args, env=dict(self.lab_env, **(env or {})), **options)
        if self.windows:
            got.stdout = got.stdout.replace(b"\r\n", b"\n")
            got.stderr = got.stderr.replace(b"\r\n", b"\n")
        return got


def canonical_trace(text):
    """The trace with the result lines of every Stage 3 block in a fixed order (failures
    sorted, the winner last): the order in which they arrive is the system's."""
    lines = text.split("\n")
    out, i = [], 0
    while i < len(lines):
        out.append(lines[i])
        if lines[i].startswith("[dns] Stage 3: Parallel A fallback for "):
            j = i + 1
            while j < len(lines) and lines[j].startswith("[dns]   "):
                j += 1
            block = lines[i + 1:j]
            failed = sorted(l for l in block if l.endswith((" → error", " → NXDOMAIN")))
            won = [l for l in block if l not in failed]
            out += failed + won
            i = j
        else:
            i += 1
    return "\n".join(out)


def canonical_errors(text):
    """`text` with what the arrival order of Stage 3 decides put in a fixed form: the cause
    that a failed Stage 3 wraps (whichever failure arrived last) becomes a fixed word, and a
    Stage 3 that found addresses keeps only its winner's line (how many failures it read
    first varies)."""
    text = re.sub(r"(all resolvers failed for \S+: )[^\n]*", r"\1<the last failure>", text)
    out, block = [], []
    for line in canonical_trace(text).split("\n") + [None]:
        if line is not None and block and line.startswith("[dns]   "):
            block.append(line)
            continue
        won = [l for l in block[1:] if not l.endswith((" → error", " → NXDOMAIN"))]
        out += block[:1] + (won or block[1:])
        block = []
        if line is not None and line.startswith("[dns] Stage 3: Parallel A fallback for "):
            block = [line]
        elif line is not None:
            out.append(line)
    return "\n".join(out)
