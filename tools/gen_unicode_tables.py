#!/usr/bin/env python3
"""Writes src/base/unicode_tables.cc from the Unicode Character Database.

Usage: tools/gen_unicode_tables.py [UCD_DIR] [OUTPUT]
  UCD_DIR defaults to /usr/share/unicode (Debian's unicode-data package),
  OUTPUT to src/base/unicode_tables.cc beside this script's parent folder.

Tables written (all sorted, binary-searched by src/base/text.cc):
  White_Space, printable runes (categories L, M, N, P, S and U+0020), Cased and
  Case_Ignorable (for the final-sigma rule), simple lower-case mapping, the
  unconditional multi-rune lower-case mappings of SpecialCasing, and simple case
  folding (CaseFolding statuses C and S). Mappings are stored as runs of code points
  that share one delta, every code point (stride 1) or every other one (stride 2).
"""

import os
import re
import sys

MAX_RUNE = 0x10FFFF


def data_lines(path):
    """Yields the semicolon-separated fields of every data line of a UCD file."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def file_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    if not m:
        sys.exit("no version line in " + path)
    return m.group(1)


def parse_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    cp = int(text, 16)
    return cp, cp


def read_unicode_data(path):
    """Returns (category by code point, simple lower-case mapping by code point)."""
    category = {}
    lower = {}
    first = None
    for f in data_lines(path):
        cp = int(f[0], 16)
        name, cat = f[1], f[2]
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            for c in range(first, cp + 1):
                category[c] = cat
            first = None
            continue
        category[cp] = cat
        if f[13]:
            lower[cp] = int(f[13], 16)
    return category, lower


def read_property(path, prop):
    cps = set()
    for f in data_lines(path):
        if f[1] == prop:
            lo, hi = parse_range(f[0])
            cps.update(range(lo, hi + 1))
    return cps


def read_special_lower(path, simple_lower):
    """Unconditional lower-case mappings that differ from the simple mapping."""
    special = {}
    final_sigma_seen = False
    for f in data_lines(path):
        conditions = f[4] if len(f) > 4 else ""
        cp = int(f[0], 16)
        if conditions:
            if conditions == "Final_Sigma" and cp == 0x03A3:
                final_sigma_seen = True
            continue
        target = [int(x, 16) for x in f[1].split()]
        if target != [simple_lower.get(cp, cp)]:
            special[cp] = target
    if not final_sigma_seen:
        sys.exit("SpecialCasing no longer has the Final_Sigma rule text.cc implements")
    return special


def read_folding(path):
    fold = {}
    for f in data_lines(path):
        if f[1] in ("C", "S"):
            fold[int(f[0], 16)] = int(f[2], 16)
    return fold


def to_ranges(cps):
    ranges = []
    for cp in sorted(cps):
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def to_case_runs(mapping):
    """Greedy runs (first, last, delta, stride) that never overlap: a stride-2 run only
    spans gaps whose code points are not mapped at all."""
    items = sorted((cp, to - cp) for cp, to in mapping.items() if to != cp)
    runs = []
    i = 0
    while i < len(items):
        cp, delta = items[i]
        j = i
        while j + 1 < len(items) and items[j + 1] == (items[j][0] + 1, delta):
            j += 1
        stride = 1
        if j == i:
            while j + 1 < len(items) and items[j + 1] == (items[j][0] + 2, delta):
                j += 1
            if j > i:
                stride = 2
        runs.append((cp, items[j][0], delta, stride))
        i = j + 1
    return runs


def check_runs(runs, mapping):
    """The lookup rule of text.cc, applied to every code point, must give the mapping."""
    import bisect

    firsts = [r[0] for r in runs]
    for cp in range(MAX_RUNE + 1):
        k = bisect.bisect_right(firsts, cp) - 1
        got = cp
        if k >= 0:
            first, last, delta, stride = runs[k]
            if cp <= last and (cp - first) % stride == 0:
                got = cp + delta
        if got != mapping.get(cp, cp):
            sys.exit("case runs disagree at U+%04X" % cp)


def utf8_literal(cps):
    return "".join("\\x%02x" % b for b in "".join(map(chr, cps)).encode("utf-8"))


def emit_ranges(out, name, ranges, per_line=4):
    out.append("const RuneRange k%sData[] = {" % name)
    for i in range(0, len(ranges), per_line):
        chunk = ranges[i : i + per_line]
        out.append("    " + " ".join("{0x%04X, 0x%04X}," % (lo, hi) for lo, hi in chunk))
    out.append("};")
    out.append("const std::span<const RuneRange> k%s(k%sData);" % (name, name))
    out.append("")


def emit_runs(out, name, runs, per_line=3):
    out.append("const CaseRun k%sData[] = {" % name)
    for i in range(0, len(runs), per_line):
        chunk = runs[i : i + per_line]
        out.append(
            "    " + " ".join("{0x%04X, 0x%04X, %d, %d}," % run for run in chunk)
        )
    out.append("};")
    out.append("const std::span<const CaseRun> k%s(k%sData);" % (name, name))
    out.append("")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    output = (
        sys.argv[2]
        if len(sys.argv) > 2
        else os.path.join(here, "..", "src", "base", "unicode_tables.cc")
    )

    files = {
        n: os.path.join(ucd, n + ".txt")
        for n in ("UnicodeData", "SpecialCasing", "CaseFolding", "PropList",
                  "DerivedCoreProperties")
    }
    versions = {file_version(files[n]) for n in files if n != "UnicodeData"}
    if len(versions) != 1:
        sys.exit("the UCD files disagree on the version: %s" % sorted(versions))
    version = versions.pop()

    category, simple_lower = read_unicode_data(files["UnicodeData"])
    white_space = read_property(files["PropList"], "White_Space")
    cased = read_property(files["DerivedCoreProperties"], "Cased")
    case_ignorable = read_property(files["DerivedCoreProperties"], "Case_Ignorable")
    printable = {cp for cp, cat in category.items() if cat[0] in "LMNPS"} | {0x20}
    special = read_special_lower(files["SpecialCasing"], simple_lower)
    fold = read_folding(files["CaseFolding"])

    lower_runs = to_case_runs(simple_lower)
    fold_runs = to_case_runs(fold)
    check_runs(lower_runs, simple_lower)
    check_runs(fold_runs, fold)

    out = [
        "// Generated by tools/gen_unicode_tables.py from the Unicode Character Database,",
        "// version %s (Debian's unicode-data: UnicodeData.txt, SpecialCasing.txt," % version,
        "// CaseFolding.txt, PropList.txt, DerivedCoreProperties.txt). Do not edit; run",
        "//   python3 tools/gen_unicode_tables.py",
        "// to regenerate.",
        "// clang-format off",
        '#include "base/unicode_tables.h"',
        "",
        "namespace tavik::unicode {",
        "",
        'const char kVersion[] = "%s";' % version,
        "",
    ]
    emit_ranges(out, "WhiteSpace", to_ranges(white_space))
    emit_ranges(out, "Printable", to_ranges(printable))
    emit_ranges(out, "Cased", to_ranges(cased))
    emit_ranges(out, "CaseIgnorable", to_ranges(case_ignorable))
    emit_runs(out, "Lower", lower_runs)
    emit_runs(out, "Fold", fold_runs)

    out.append("const SpecialLower kSpecialLowerData[] = {")
    for cp in sorted(special):
        out.append('    {0x%04X, "%s"},' % (cp, utf8_literal(special[cp])))
    out.append("};")
    out.append("const std::span<const SpecialLower> kSpecialLower(kSpecialLowerData);")
    out.append("")
    out.append("}  // namespace tavik::unicode")
    out.append("// clang-format on")

    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
