#!/usr/bin/env python3
"""Shell completion of tavik as the Debian package installs it, driven in each shell for
real: bash through bash-completion's loader (COMPREPLY of the function it loads), zsh on a
pseudo-terminal with compinit (zsh_complete.zsh), fish through `complete -C`.

  completion_test.py --build BUILD_DIR

The build is installed with DESTDIR into a scratch folder under the prefix /usr, and each
shell is pointed at that folder's share/ the way it looks into /usr/share.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
HERE = os.path.dirname(os.path.abspath(__file__))
FLAGS = {"-host", "-server", "-timeout", "-verbose"}
COMMANDS = {"add", "delete"}
# (line as typed, matches) for all three shells, or a dict by shell where they differ:
# zsh and fish offer flags only once a "-" is typed, as they do for every command.
CASES = [
    ("tavik ", COMMANDS),
    ("tavik de", {"delete"}),
    ("tavik add -", FLAGS),
    ("tavik A -ti", {"-timeout"}),
    ("tavik add -server ", {"local", "gateway"}),
    ("tavik ADD -host www.example.com -server g", {"gateway"}),
    ("tavik add -host ", set()),
    ("tavik add -timeout ", set()),
    ("tavik delete -", {"-host"}),
    ("tavik Del ", {"bash": {"-host", "all"}, "zsh": {"all"}, "fish": {"all"}}),
    ("tavik delete all ", set()),
    ("tavik delete -host www.example.com ", set()),
    ("tavik remove ", set()),
]
LIMIT = 60


def run(argv, **kw):
    p = subprocess.run(argv, capture_output=True, text=True, timeout=LIMIT, **kw)
    if p.returncode != 0:
        raise AssertionError(f"{argv[0]} ended with {p.returncode}: {p.stderr}")
    return p.stdout


class CompletionTest(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tavik-completion-")
        subprocess.run(["cmake", "--install", ARGS.build, "--prefix", "/usr"], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=cls.root))
        cls.share = os.path.join(cls.root, "usr", "share")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def bash(self, line, *, show=False):
        words = line.split(" ")
        script = (
            'source /usr/share/bash-completion/bash_completion\n'
            '__load_completion tavik || { echo "no completion for tavik" >&2; exit 1; }\n')
        if show:
            script += "complete -p tavik\n"
        else:
            script += ('COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"\n'
                       'COMP_POINT=${#COMP_LINE}; _tavik; printf "%s\\n" "${COMPREPLY[@]}"\n')
        # Only the scratch folder: the machine's own completions play no part.
        env = dict(os.environ, XDG_DATA_DIRS=self.share, HOME=self.root)
        return run(["bash", "--norc", "--noprofile", "-c", script, "bash"] + words, env=env)

    def zsh(self, line):
        functions = os.path.join(self.share, "zsh", "vendor-completions")
        return run(["zsh", "-f", os.path.join(HERE, "zsh_complete.zsh"), functions, line],
                   env=dict(os.environ, HOME=self.root))

    def fish(self, line):
        functions = os.path.join(self.share, "fish", "vendor_completions.d")
        script = f"set fish_complete_path {functions}; complete -C {quote_fish(line)}"
        # fish loads the completion of a command only when it finds the command on PATH.
        path = os.path.join(self.root, "usr", "bin") + os.pathsep + os.environ["PATH"]
        out = run(["fish", "--no-config", "-c", script],
                  env=dict(os.environ, HOME=self.root, PATH=path))
        return "".join(row.split("\t", 1)[0] + "\n" for row in out.splitlines())

    def test_bash_loads_it_by_the_command_name(self):
        self.assertEqual(self.bash("", show=True), "complete -F _tavik tavik\n")

    def test_each_shell_completes_commands_flags_and_modes(self):
        for shell in ("bash", "zsh", "fish"):
            for line, want in CASES:
                if isinstance(want, dict):
                    want = want[shell]
                with self.subTest(shell=shell, line=line):
                    got = getattr(self, shell)(line)
                    self.assertEqual(sorted(got.split()), sorted(want), got)


def quote_fish(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="a Linux build directory")
    ARGS, rest = parser.parse_known_args()
    for shell in ("bash", "zsh", "fish"):
        if shutil.which(shell) is None:
            print(f"completion_test.py: {shell} is not installed", file=sys.stderr)
            return 1
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
