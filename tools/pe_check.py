#!/usr/bin/env python3
"""Checks a built tavik.exe for what a release promises, by reading the PE file itself.

  pe_check.py tavik.exe --version v2.3.0 --year 2026

It must be an x86-64 console program without a time stamp in its headers; it may import
only DLLs that every Windows has (no C++ runtime, no winpthread beside it) and none of the
window system; its version
resource must carry the build's version text, the product name and the copyright year;
and its manifest must run it asInvoker and name Windows 7 to 11 as supported. Prints
"ok" or one line per problem, and exits with 0 or 1.
"""

import argparse
import re
import struct
import sys
import xml.etree.ElementTree as ET

# DLLs that ship with Windows itself. msvcrt.dll has been part of every Windows since 2000.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
    "ole32.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll", "user32.dll", "ws2_32.dll",
}
# The window system: a console program has no use for it, and loading it costs every start
# (shell32.dll brings user32.dll and gdi32.dll along; under wine their start-up can fail on
# a loaded machine, and the program then ends before its first line).
WINDOW_DLLS = {"gdi32.dll", "shell32.dll", "user32.dll"}
SUPPORTED_OS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
RT_VERSION, RT_MANIFEST = 16, 24
IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_SUBSYSTEM_WINDOWS_CUI = 3
DIR_IMPORT, DIR_RESOURCE, DIR_DEBUG = 1, 2, 6


class PEError(Exception):
    pass


class PE:
    """The headers, sections and data directories of a PE32+ file held in memory."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PEError("not a PE file (no MZ header)")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise PEError("not a PE file (no PE signature)")
        self.machine, nsections, self.timestamp = struct.unpack_from("<HHI", data, pe + 4)
        opt_size = self.u16(pe + 20)
        opt = pe + 24
        if self.u16(opt) != 0x20B:
            raise PEError("not a PE32+ (64-bit) image")
        self.subsystem = self.u16(opt + 68)
        ndirs = self.u32(opt + 108)
        self.dirs = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(ndirs)]
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def u16(self, off):
        return struct.unpack_from("<H", self.data, off)[0]

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def offset(self, rva):
        for va, size, rawptr in self.sections:
            if va <= rva < va + size:
                return rva - va + rawptr
        raise PEError(f"address 0x{rva:x} lies in no section")

    def cstr(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("latin-1")

    def directory(self, index):
        if index >= len(self.dirs) or self.dirs[index][0] == 0:
            return None
        return self.dirs[index]


def imported_dlls(pe):
    """Names of the DLLs in the import directory, in file order."""
    found = pe.directory(DIR_IMPORT)
    if found is None:
        return []
    names = []
    off = pe.offset(found[0])
    while True:
        name_rva = pe.u32(off + 12)
        if name_rva == 0:
            return names
        names.append(pe.cstr(name_rva))
        off += 20


def resources(pe):
    """{(type, id): bytes} for the resources with numeric type and id (first language),
    and the time stamps of every resource directory table."""
    found = pe.directory(DIR_RESOURCE)
    if found is None:
        return {}, []
    base = pe.offset(found[0])
    stamps = []

    def entries(table):
        stamps.append(pe.u32(base + table + 4))
        named, ids = struct.unpack_from("<HH", pe.data, base + table + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", pe.data, base + table + 16 + 8 * i)
            yield (None if name & 0x80000000 else name), target

    def first_leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", pe.data, base + target)
        off = pe.offset(rva)
        return pe.data[off:off + size]

    out = {}
    for rtype, sub in entries(0):
        if rtype is None or not sub & 0x80000000:
            continue
        for rid, leaf in entries(sub & 0x7FFFFFFF):
            if rid is not None:
                out[(rtype, rid)] = first_leaf(leaf)
    return out, stamps


def version_info(blob):
    """(file version, product version, {string name: value}) of a VS_VERSIONINFO blob."""

    def align(n):
        return (n + 3) & ~3

    def block(off):
        length, value_len, kind = struct.unpack_from("<HHH", blob, off)
        end = off + length
        k = off + 6
        while blob[k:k + 2] != b"\0\0":
            k += 2
        key = blob[off + 6:k].decode("utf-16-le")
        p = align(k + 2)
        size = value_len * 2 if kind == 1 else value_len
        value = blob[p:p + size]
        p = align(p + size)
        children = []
        while p < end:
            child, p = block(p)
            children.append(child)
            p = align(p)
        return (key, kind, value, children), end

    (key, _, fixed, children), _ = block(0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise PEError("version resource is not a VS_VERSION_INFO block")
    fms, fls, pms, pls = struct.unpack_from("<IIII", fixed, 8)

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name, _, _, tables in children:
        if name == "StringFileInfo":
            for _, _, _, entries in tables[:1]:
                for sname, _, svalue, _ in entries:
                    strings[sname] = svalue.decode("utf-16-le").rstrip("\0")
    return quad(fms, fls), quad(pms, pls), strings


def numeric_version(text):
    """The four numbers of the version resource, by the build's rule: the leading digits of
    the text without its "v", missing parts zero."""
    m = re.match(r"v?(\d+)(?:\.(\d+))?(?:\.(\d+))?", text)
    parts = [int(g) if g else 0 for g in m.groups()] if m else [0, 0, 0]
    return tuple(parts) + (0,)


def manifest_problems(blob):
    try:
        root = ET.fromstring(blob)
    except ET.ParseError as e:
        return [f"manifest is not well-formed XML: {e}"]
    problems = []
    if root.tag != "{urn:schemas-microsoft-com:asm.v1}assembly":
        problems.append(f"manifest root is {root.tag}, not an asm.v1 assembly")
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        problems.append(f"manifest requests execution levels {levels}, not just asInvoker")
    ids = {e.get("Id", "").lower() for e in root.iter() if e.tag.endswith("}supportedOS")}
    for system, guid in SUPPORTED_OS.items():
        if guid not in ids:
            problems.append(f"manifest does not name {system} as supported")
    return problems


def problems(data, version, year):
    try:
        pe = PE(data)
        out = []
        if pe.machine != IMAGE_FILE_MACHINE_AMD64:
            out.append(f"machine 0x{pe.machine:x} is not x86-64")
        if pe.subsystem != IMAGE_SUBSYSTEM_WINDOWS_CUI:
            out.append(f"subsystem {pe.subsystem} is not the console")
        if pe.timestamp != 0:
            out.append(f"header time stamp is 0x{pe.timestamp:x}, not zero")
        debug = pe.directory(DIR_DEBUG)
        if debug is not None:
            for i in range(debug[1] // 28):
                if pe.u32(pe.offset(debug[0]) + 28 * i + 4) != 0:
                    out.append("a debug directory entry carries a time stamp")
        foreign = [d for d in imported_dlls(pe)
                   if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-")]
        if foreign:
            out.append("imports DLLs that are not part of Windows: " + ", ".join(foreign))
        window = [d for d in imported_dlls(pe) if d.lower() in WINDOW_DLLS]
        if window:
            out.append("imports DLLs of the window system: " + ", ".join(window))
        found, stamps = resources(pe)
        if any(stamps):
            out.append("a resource directory carries a time stamp")
        if (RT_MANIFEST, 1) not in found:
            out.append("no manifest (resource 1 of type 24)")
        else:
            out.extend(manifest_problems(found[(RT_MANIFEST, 1)]))
        if (RT_VERSION, 1) not in found:
            out.append("no version resource")
        else:
            out.extend(version_problems(found[(RT_VERSION, 1)], version, year))
        return out
    except PEError as e:
        return [str(e)]
    except (struct.error, IndexError, ValueError):
        return ["truncated or malformed PE file"]


def version_problems(blob, version, year):
    fixed_file, fixed_product, strings = version_info(blob)
    want = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "tavik",
        "OriginalFilename": "tavik.exe",
        "LegalCopyright": f"Copyright (c) {year} the tavik authors",
    }
    out = [f"version resource {name} is {strings.get(name)!r}, not {value!r}"
           for name, value in want.items() if strings.get(name) != value]
    if not strings.get("FileDescription"):
        out.append("version resource has no FileDescription")
    numbers = numeric_version(version)
    for name, got in (("file", fixed_file), ("product", fixed_product)):
        if got != numbers:
            out.append(f"version resource's numeric {name} version is {got}, not {numbers}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--version", required=True, help="the build's version text")
    parser.add_argument("--year", required=True, help="the build's copyright year")
    args = parser.parse_args()
    with open(args.exe, "rb") as f:
        found = problems(f.read(), args.version, args.year)
    for p in found:
        print(f"pe_check: {args.exe}: {p}", file=sys.stderr)
    if not found:
        print(f"pe_check: {args.exe}: ok")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
