"""What the end-to-end drivers that run inside the DNS laboratory (tests/lab/lab.sh) share:
their command line, the check that they run inside a lab, the lab's settings and the
command that runs the Linux program on the lab's network with a scratch /etc."""

import argparse
import os

import tavik_e2e as harness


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
    harness.ARGS = args
    return args, rest


def inside_lab():
    """Only ever inside the lab: its network namespace is the one it recorded."""
    try:
        with open(os.path.join(os.environ.get("LAB_ROOT", ""), ".netns")) as f:
            return f.read().strip() == os.readlink("/proc/self/ns/net")
    except OSError:
        return False


def linux_command(etc, exe):
    """`exe` in a mount namespace of its own with `etc` over /etc; the network stays the
    lab's."""
    return ["unshare", "--mount", "--fork", "--", "sh", "-c",
            'mount --bind "$1" /etc && shift && exec "$@"', "sh", etc, exe]
