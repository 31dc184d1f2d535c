"""The sealed namespace that the Linux stress drivers run in.

A driver calls enter_sandbox() first. Outside the sandbox that re-runs the driver inside a
new mount and network namespace in which a scratch directory is bind-mounted over /etc and
only loopback is up, and returns the child's exit status; inside it returns the scratch
root. Every process the driver starts later inherits both namespaces, so all of them edit
the same scratch /etc/hosts and can reach nothing but 127.0.0.0/8. An installation made with
sandbox=<that root> edits that /etc/hosts.
"""

import os
import shutil
import subprocess
import sys
import tempfile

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
        cmd = ["unshare", "--mount", "--net", "--fork", "--", "sh", "-c",
               'mount --bind "$1/etc" /etc && ip link set lo up && shift && exec "$@"', "sh",
               root, sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
        status = subprocess.run(cmd, env=dict(os.environ, **{_INSIDE: root})).returncode
    finally:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(status)
