#!/usr/bin/env python3
"""Checks a built tavik for the hardening its build promises, from the binary itself.

  hardening_check.py PROGRAM [--code]

Linux (ELF): a static position-independent executable (type DYN with the PIE flag and no
program interpreter), its relocated data read-only once it runs (GNU_RELRO with BIND_NOW),
and a stack that cannot be executed. Windows (PE): a dynamic base, high-entropy addresses
and NX. With --code, which needs the symbols (not a stripped program): the program's own
functions guard their stack (they call __stack_chk_fail) and call the C library's checked
functions (__*_chk, from _FORTIFY_SOURCE). Reads with readelf and objdump (binutils).
Prints "ok" or one line per problem, and exits with 0 or 1.
"""

import argparse
import re
import subprocess
import sys

# IMAGE_DLLCHARACTERISTICS_*
PE_FLAGS = {0x0020: "high-entropy VA", 0x0040: "dynamic base", 0x0100: "NX"}


def tool(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def elf_problems(path):
    problems = []
    header = tool("readelf", "-hW", path)
    segments = tool("readelf", "-lW", path)
    dynamic = tool("readelf", "-dW", path)
    if not re.search(r"^\s*Type:\s+DYN\b", header, re.M) or not re.search(
            r"FLAGS_1\).*\bPIE\b", dynamic):
        problems.append("not a position-independent executable")
    if re.search(r"^\s*INTERP\b", segments, re.M):
        problems.append("not linked statically (it names a program interpreter)")
    if not re.search(r"^\s*GNU_RELRO\b", segments, re.M):
        problems.append("no read-only segment after relocation (GNU_RELRO)")
    if not re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic):
        problems.append("no immediate binding (BIND_NOW): RELRO is partial")
    stack = re.search(r"^\s*GNU_STACK(?:\s+\S+){5}\s+(\S+)", segments, re.M)
    if not stack or "E" in stack.group(1):
        problems.append("the stack may be executable (GNU_STACK missing or with E)")
    return problems


def pe_problems(path):
    found = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", tool("objdump", "-p", path), re.M)
    flags = int(found.group(1), 16) if found else 0
    return [f"no {name} in its DLL characteristics" for bit, name in PE_FLAGS.items()
            if not flags & bit]


def code_problems(path):
    """Calls made from the program's own functions (namespace tavik) to the guard's failure
    and to the checked functions."""
    guarded, checked, function = set(), set(), ""
    for line in tool("objdump", "-d", "-C", "--no-show-raw-insn", path).splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            function = head.group(1)
            continue
        if not function.startswith("tavik::"):
            continue
        call = re.search(r"\bcall\s+\S+\s+<_*(\w+?)(?:@\w+)?>", line)
        if not call:
            continue
        if call.group(1) == "stack_chk_fail":
            guarded.add(function)
        elif call.group(1).endswith("_chk"):
            checked.add(call.group(1))
    problems = []
    if not guarded:
        problems.append("no function of the program guards its stack (-fstack-protector)")
    if not checked:
        problems.append("no function of the program calls a checked function (_FORTIFY_SOURCE)")
    return problems


def problems(path, code):
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic == b"\x7fELF":
        found = elf_problems(path)
    elif magic[:2] == b"MZ":
        found = pe_problems(path)
    else:
        return ["neither an ELF nor a PE file"]
    return found + (code_problems(path) if code else [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program")
    parser.add_argument("--code", action="store_true",
                        help="also look for the stack guard and the checked functions")
    args = parser.parse_args()
    found = problems(args.program, args.code)
    for p in found:
        print(f"hardening_check: {args.program}: {p}", file=sys.stderr)
    if not found:
        print(f"hardening_check: {args.program}: ok")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
