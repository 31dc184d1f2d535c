#!/usr/bin/env python3
"""Checks a built tavik.exe for what a release promises, read with pefile (Debian's
python3-pefile).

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
import sys
import xml.etree.ElementTree as ET

import pefile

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
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
DIRECTORIES = [pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name]
               for name in ("IMPORT", "RESOURCE", "DEBUG")]


class PEError(Exception):
    pass


def load(data):
    """The parsed file, with its imports, resources and debug directory."""
    if data[:2] != b"MZ":
        raise PEError("not a PE file (no MZ header)")
    try:
        pe = pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError as e:
        if "NT Headers signature" in str(e):
            raise PEError("not a PE file (no PE signature)")
        raise PEError("truncated or malformed PE file")
    if pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        raise PEError("not a PE32+ (64-bit) image")
    # pefile reads what it can of a cut-off file: sections it could not read, or one that
    # ends past the end of the data, say that the file is not whole.
    if len(pe.sections) != pe.FILE_HEADER.NumberOfSections or any(
            s.PointerToRawData + s.SizeOfRawData > len(data) for s in pe.sections):
        raise PEError("truncated or malformed PE file")
    pe.parse_data_directories(directories=DIRECTORIES)
    return pe


def imported_dlls(pe):
    """Names of the DLLs in the import directory, in file order."""
    return [entry.dll.decode("latin-1") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def resources(pe):
    """{(type, id): bytes} for the resources with numeric type and id (first language),
    and the time stamps of every resource directory table."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return {}, []
    stamps = []

    def walk(directory):
        stamps.append(directory.struct.TimeDateStamp)
        for entry in directory.entries:
            if hasattr(entry, "directory"):
                walk(entry.directory)

    def first_leaf(entry):
        while hasattr(entry, "directory"):
            entry = entry.directory.entries[0]
        return pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size)

    walk(root)
    out = {}
    for rtype in root.entries:
        if rtype.id is None or not hasattr(rtype, "directory"):
            continue
        for rid in rtype.directory.entries:
            if rid.id is not None:
                out[(rtype.id, rid.id)] = first_leaf(rid)
    return out, stamps


def version_info(pe):
    """(file version, product version, {string name: value}) of the version resource."""
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed or fixed[0].Signature != 0xFEEF04BD:
        raise PEError("version resource is not a VS_VERSION_INFO block")

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            if block.Key == b"StringFileInfo":
                for table in block.StringTable[:1]:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    f = fixed[0]
    return (quad(f.FileVersionMS, f.FileVersionLS), quad(f.ProductVersionMS, f.ProductVersionLS),
            strings)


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
        pe = load(data)
        out = []
        if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
            out.append(f"machine 0x{pe.FILE_HEADER.Machine:x} is not x86-64")
        if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
            out.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem} is not the console")
        if pe.FILE_HEADER.TimeDateStamp != 0:
            out.append(f"header time stamp is 0x{pe.FILE_HEADER.TimeDateStamp:x}, not zero")
        if any(d.struct.TimeDateStamp != 0 for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])):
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
            out.extend(version_problems(pe, version, year))
        return out
    except PEError as e:
        return [str(e)]
    except (pefile.PEFormatError, IndexError, ValueError, AttributeError):
        return ["truncated or malformed PE file"]


def version_problems(pe, version, year):
    fixed_file, fixed_product, strings = version_info(pe)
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
