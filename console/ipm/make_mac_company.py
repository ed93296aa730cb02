#!/usr/bin/python3
"""Writes the console's MAC vendor list (Report/MAC-COMPANY.TXT) from the public IEEE registry of Debian's
ieee-data package: the section line "[MacCompany]", then one "XXXXXX=Vendor" line per assignment, sorted."""
import re
import sys


def main(source, target):
    vendors = {}
    pattern = re.compile(r"^\s*([0-9A-Fa-f]{6})\s+\(base 16\)\s+(.*?)\s*$")
    with open(source, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                # One line per name: the INI reader ends a value at the line end and "=" only ends the key.
                name = " ".join(m.group(2).split())
                vendors.setdefault(m.group(1).upper(), name)
    if not vendors:
        sys.exit("make_mac_company: no assignments in " + source)
    with open(target, "w", encoding="utf-8", newline="\r\n") as out:
        out.write("[MacCompany]\n")
        for prefix in sorted(vendors):
            out.write(prefix + "=" + vendors[prefix] + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
