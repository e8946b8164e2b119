#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Says why each skipped test of a ctest run was skipped, from the run's
JUnit file (ctest --output-junit FILE): ctest's own summary names a
skipped test and no more. scripts/test.sh prints this after the run.

The reason is what the test printed: the text of a GoogleTest
GTEST_SKIP(), the message of a Qt Test QSKIP(), or the last line of a
script that mentions the skip ("SKIPPED: ...").

Usage: skipped_tests.py JUNIT_FILE
"""
import re
import sys
import xml.etree.ElementTree as ET


def reason(output: str) -> str:
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):  # GoogleTest: the file, then the text on the lines after
            text = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                text.append(follow.strip())
            if any(text):
                return " ".join(t for t in text if t)
        m = re.match(r"SKIP\s+: \S+ (.*)", line)  # Qt Test
        if m:
            return m.group(1).strip()
    said = [l.strip() for l in lines if "skip" in l.lower() and l.strip()]
    return said[-1] if said else "(the test said nothing about why)"


def main() -> None:
    root = ET.parse(sys.argv[1]).getroot()
    skipped = [(t.get("name"), reason(t.findtext("system-out") or ""))
               for t in root.iter("testcase") if t.find("skipped") is not None]
    if skipped:
        print("Why the tests that did not run were skipped:")
        for name, why in skipped:
            print(f"\t{name}: {why}")


if __name__ == "__main__":
    main()
