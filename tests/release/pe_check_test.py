#!/usr/bin/env python3
"""Tests of tools/pe_check.py on the built tavik.exe: it passes as built, and each fault a
release must not ship, patched into a copy of its bytes, is named."""

import argparse
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import pe_check  # noqa: E402

ARGS = None


def utf16(text):
    return text.encode("utf-16-le")


class PECheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(ARGS.exe, "rb") as f:
            cls.exe = f.read()

    def problems(self, data, version=None):
        return pe_check.problems(data, version or ARGS.version, ARGS.year)

    def test_built_program_passes(self):
        self.assertEqual(self.problems(self.exe), [])

    def test_each_fault_is_named(self):
        pe = struct.unpack_from("<I", self.exe, 0x3C)[0]
        stamped = bytearray(self.exe)
        struct.pack_into("<I", stamped, pe + 8, 0x5F5E1000)
        cases = [
            ("time stamp", bytes(stamped), "header time stamp is 0x5f5e1000, not zero"),
            ("foreign DLL", (b"WS2_32.dll", b"WS2_99.dll"),
             "imports DLLs that are not part of Windows: WS2_99.dll"),
            ("window system", (b"WS2_32.dll", b"USER32.dll"),
             "imports DLLs of the window system: USER32.dll"),
            ("administrator", (b'level="asInvoker" uiAccess="false"',
                               b'level="requireAdministrator"      '),
             "manifest requests execution levels ['requireAdministrator'], not just asInvoker"),
            ("Windows 7 missing", (b"35138b9a", b"35138b9b"),
             "manifest does not name Windows 7 as supported"),
            ("broken XML", (b"</assembly>", b"</assemblx>"), "manifest is not well-formed XML"),
            ("product name", (utf16("ProductName\0\0tavik"), utf16("ProductName\0\0tavix")),
             "version resource ProductName is 'tavix', not 'tavik'"),
        ]
        for name, change, want in cases:
            with self.subTest(name):
                if isinstance(change, tuple):
                    old, new = change
                    self.assertEqual(self.exe.count(old), 1, old)
                    data = self.exe.replace(old, new)
                else:
                    data = change
                found = self.problems(data)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(want), found)

    def test_another_version_is_noticed(self):
        other = ARGS.version + ".1"
        found = self.problems(self.exe, other)
        self.assertIn(f"version resource FileVersion is {ARGS.version!r}, not {other!r}", found)
        self.assertIn(f"version resource ProductVersion is {ARGS.version!r}, not {other!r}", found)

    def test_program_without_resources(self):
        with open(ARGS.plain, "rb") as f:
            found = self.problems(f.read())
        self.assertIn("no manifest (resource 1 of type 24)", found)
        self.assertIn("no version resource", found)

    def test_not_a_pe_file(self):
        self.assertEqual(self.problems(b"\x7fELF" + bytes(60)), ["not a PE file (no MZ header)"])
        self.assertEqual(self.problems(self.exe[:0x180]), ["truncated or malformed PE file"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="the built tavik.exe")
    parser.add_argument("--plain", required=True, help="a built program without resources")
    parser.add_argument("--version", required=True)
    parser.add_argument("--year", required=True)
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
