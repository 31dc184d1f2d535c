#!/usr/bin/env python3
"""Tests of tools/hardening_check.py: the build's own program passes it, and a program built
without any of the hardening fails it with one problem for each part that is missing."""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import hardening_check  # noqa: E402

ARGS = None
PLAIN_SOURCE = """#include <cstdio>
#include <cstring>
int main(int, char** argv) { char b[8]; std::strcpy(b, argv[0]); std::puts(b); }
"""
ELF_PLAIN = ["-static", "-no-pie", "-fno-stack-protector", "-U_FORTIFY_SOURCE",
             "-Wl,-z,norelro,-z,lazy,-z,execstack"]
PE_PLAIN = ["-static", "-fno-stack-protector", "-U_FORTIFY_SOURCE",
            "-Wl,--disable-dynamicbase,--disable-high-entropy-va,--disable-nxcompat"]
COMMON = [
    "no function of the program guards its stack (-fstack-protector)",
    "no function of the program calls a checked function (_FORTIFY_SOURCE)",
]
ELF_EXPECTED = [
    "not a position-independent executable",
    "no read-only segment after relocation (GNU_RELRO)",
    "no immediate binding (BIND_NOW): RELRO is partial",
    "the stack may be executable (GNU_STACK missing or with E)",
] + COMMON
PE_EXPECTED = [
    "no high-entropy VA in its DLL characteristics",
    "no dynamic base in its DLL characteristics",
    "no NX in its DLL characteristics",
] + COMMON


class HardeningCheckTest(unittest.TestCase):
    def test_the_program_as_built_passes(self):
        self.assertEqual(hardening_check.problems(ARGS.program, code=True), [])

    def test_a_plain_program_fails_on_each_missing_part(self):
        pe = ARGS.program.endswith(".exe")
        with tempfile.TemporaryDirectory() as scratch:
            source = os.path.join(scratch, "plain.cc")
            with open(source, "w") as f:
                f.write(PLAIN_SOURCE)
            binary = os.path.join(scratch, "plain.exe" if pe else "plain")
            subprocess.run([ARGS.cxx, "-O2", *(PE_PLAIN if pe else ELF_PLAIN), source, "-o",
                            binary], check=True)
            self.assertEqual(hardening_check.problems(binary, code=True),
                             PE_EXPECTED if pe else ELF_EXPECTED)

    def test_a_file_that_is_no_program(self):
        self.assertEqual(hardening_check.problems(__file__, code=True),
                         ["neither an ELF nor a PE file"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--cxx", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
