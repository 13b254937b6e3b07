#!/usr/bin/python3
"""Writes src/base/unicode_tables.cpp from the Unicode Character Database.

Run by hand after a Unicode update (Debian package unicode-data):
    /usr/bin/python3 scripts/generate_unicode_tables.py [/usr/share/unicode]
The output is committed; the build never runs this script.
"""

import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "src", "base", "unicode_tables.cpp")


def parse_range(field):
    field = field.strip()
    if ".." in field:
        first, last = field.split("..")
        return int(first, 16), int(last, 16)
    value = int(field, 16)
    return value, value


def read_property_ranges(path, wanted):
    """Ranges of every property in `wanted` from a PropList-style file, merged and sorted."""
    found = {name: [] for name in wanted}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            if fields[1] in found:
                found[fields[1]].append(parse_range(fields[0]))
    return {name: merge_ranges(ranges) for name, ranges in found.items()}


def merge_ranges(ranges):
    merged = []
    for first, last in sorted(ranges):
        if merged and first <= merged[-1][1] + 1:
            merged[-1] = (merged[-1][0], max(merged[-1][1], last))
        else:
            merged.append((first, last))
    return merged


def read_unicode_data(path):
    """Simple lowercase mappings, with the First/Last range pairs expanded away (none of
    those ranges has a case mapping)."""
    lower = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if fields[13]:
                lower[int(fields[0], 16)] = [int(fields[13], 16)]
    return lower


def apply_special_lowercase(path, lower):
    """Unconditional full lowercase mappings override the simple ones. Entries with a
    condition (language-specific ones and Final_Sigma) are left out: Final_Sigma is decided
    by context in code, the language-specific ones do not apply to locale-free lowering."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            if len(fields) > 4 and fields[4]:
                continue
            code = int(fields[0], 16)
            mapping = [int(x, 16) for x in fields[1].split()]
            if mapping == [code]:
                lower.pop(code, None)
            else:
                lower[code] = mapping


def read_ascii_folds(path):
    """Non-ASCII characters whose simple case folding is an ASCII letter (U+017F to s,
    U+212A to k): a case-insensitive match of ASCII letters must accept them too."""
    folds = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            if fields[1] not in ("C", "S"):
                continue
            code, target = int(fields[0], 16), int(fields[2], 16)
            if code >= 0x80 and 0x61 <= target <= 0x7A:
                folds.append((code, target))
    return sorted(folds)


def compress_runs(single):
    """Turns {code: lower} into runs of codes first, first+stride, ... sharing one delta."""
    runs = []
    for code in sorted(single):
        delta = single[code] - code
        if runs:
            first, count, stride, run_delta = runs[-1]
            last = first + (count - 1) * stride
            if run_delta == delta:
                if count == 1 and code - first in (1, 2):
                    runs[-1] = (first, 2, code - first, delta)
                    continue
                if count > 1 and code == last + stride:
                    runs[-1] = (first, count + 1, stride, delta)
                    continue
        runs.append((code, 1, 1, delta))
    return runs


def hex32(value):
    return "0x%04X" % value


def write_ranges(out, name, ranges):
    out.append("const ScalarRange %s[] = {" % name)
    row = []
    for first, last in ranges:
        row.append("{%s, %s}," % (hex32(first), hex32(last)))
        if len(row) == 6:
            out.append("    " + " ".join(row))
            row = []
    if row:
        out.append("    " + " ".join(row))
    out.append("};")
    out.append("const std::size_t %sCount = sizeof %s / sizeof %s[0];" % (name, name, name))
    out.append("")


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    with open(os.path.join(data, "ReadMe.txt"), encoding="utf-8") as f:
        version = next((line.split("Version")[1].split("of")[0].strip()
                        for line in f if "Version" in line and "of the Unicode" in line), "?")
    derived = read_property_ranges(os.path.join(data, "DerivedCoreProperties.txt"),
                                   ["Uppercase", "Lowercase", "Cased", "Case_Ignorable"])
    props = read_property_ranges(os.path.join(data, "PropList.txt"), ["White_Space"])
    lower = read_unicode_data(os.path.join(data, "UnicodeData.txt"))
    apply_special_lowercase(os.path.join(data, "SpecialCasing.txt"), lower)
    folds = read_ascii_folds(os.path.join(data, "CaseFolding.txt"))

    single = {code: m[0] for code, m in lower.items() if len(m) == 1}
    multiple = {code: m for code, m in lower.items() if len(m) > 1}
    assert all(len(m) <= 3 for m in multiple.values())
    runs = compress_runs(single)
    assert all(count < 65536 and stride in (1, 2) for _, count, stride, _ in runs)

    out = [
        "// Generated by scripts/generate_unicode_tables.py from the Unicode Character Database",
        "// %s. Do not edit by hand." % version,
        "// clang-format off",
        "#include \"base/unicode_tables.h\"",
        "",
        "namespace brelmo::unicode_data {",
        "",
    ]
    write_ranges(out, "kUppercase", derived["Uppercase"])
    write_ranges(out, "kLowercase", derived["Lowercase"])
    write_ranges(out, "kCased", derived["Cased"])
    write_ranges(out, "kCaseIgnorable", derived["Case_Ignorable"])
    write_ranges(out, "kWhiteSpace", props["White_Space"])

    out.append("const LowercaseRun kLowercaseRuns[] = {")
    for first, count, stride, delta in runs:
        out.append("    {%s, %d, %d, %d}," % (hex32(first), count, stride, delta))
    out.append("};")
    out.append("const std::size_t kLowercaseRunsCount = sizeof kLowercaseRuns / sizeof kLowercaseRuns[0];")
    out.append("")

    out.append("const LowercaseExpansion kLowercaseExpansions[] = {")
    for code in sorted(multiple):
        m = multiple[code] + [0] * (3 - len(multiple[code]))
        out.append("    {%s, {%s}}," % (hex32(code), ", ".join(hex32(x) for x in m)))
    out.append("};")
    out.append("const std::size_t kLowercaseExpansionsCount = "
               "sizeof kLowercaseExpansions / sizeof kLowercaseExpansions[0];")
    out.append("")

    out.append("const AsciiFold kAsciiFolds[] = {")
    for code, target in folds:
        out.append("    {%s, U'%s'}," % (hex32(code), chr(target)))
    out.append("};")
    out.append("const std::size_t kAsciiFoldsCount = sizeof kAsciiFolds / sizeof kAsciiFolds[0];")
    out.append("")
    out.append("}  // namespace brelmo::unicode_data")

    with open(OUTPUT, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    print("wrote %s: %d lowercase runs for %d mappings, %d expansions" %
          (OUTPUT, len(runs), len(single), len(multiple)))


if __name__ == "__main__":
    main()
