# SPDX-License-Identifier: GPL-2.0-or-later
"""Time codes and text fields: the package against the kel tool, a second
host of the same library, and the record and text conversions."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

import kel
from kel import TimeCode, textfields, timecode

# The time codes as people type them, which the C++ helper reads in its tests too.
NOTATION_TABLE = Path(__file__).resolve().parents[2] / "tests" / "data" / "timecode_notation.txt"

TEXTS = [
    "1:02:03.12",
    "0:59:59.24",
    "9:59:59.24",
    "-0:00:00.01",
    "02:03",
    "0:75:00",
    "12:00:00.02",
    "take 3 at -1:02:03.04, then 0:00:05",
    "7",
    "no time here",
    "x" * 300 + " 0:01:02.03",
    # Digit runs above 2147483647 read as 0.
    "1420 2147483648:",
    "08.0382:2147483648499999999999Y2",
    "1:02:99999999999.03",
    # The frames after a third colon count.
    "01:02:03:12",
    "at -00:00:10:05 sharp",
    "1:2:3:4:5",
]


def test_time_codes_agree_with_the_tool(kel_tool):
    # The tool works at the default 50 fields a second.
    ops = {"inc": timecode.inc, "dec": timecode.dec, "format": timecode.format, "fields": timecode.fields,
           "ms": timecode.ms}
    texts = [t for t in TEXTS if t != "no time here"]
    for op, fn in ops.items():
        out = subprocess.run([str(kel_tool), "timecode", op, "--", *texts], capture_output=True, text=True,
                             timeout=60, check=True).stdout.split("\n")[:-1]
        assert [str(fn(t)) for t in texts] == out, op
    assert timecode.fields("01:02:03:12") == timecode.fields("1:02:03.12") == 186174
    # Where the tool refuses a text without a time code, the package raises.
    for op, fn in ops.items():
        for text in ("no time here", "abc", "", " : "):
            refused = subprocess.run([str(kel_tool), "timecode", op, "--", text], capture_output=True, text=True,
                                     timeout=60)
            assert refused.returncode == 2 and f'"{text}" holds no time code' in refused.stderr, (op, text)
            with pytest.raises(kel.ArgumentError, match="holds no time code"):
                fn(text)
    with pytest.raises(kel.ArgumentError):
        TimeCode.parse("no time")


def notation_rows():
    for number, line in enumerate(NOTATION_TABLE.read_text().splitlines(), start=1):
        if line and not line.startswith("#"):
            text, rate, expected = line.split("\t")
            yield number, text, int(rate), expected


def test_a_time_code_alone_reads_as_the_tool_and_the_virtual_box_read_it():
    rows = list(notation_rows())
    assert rows, NOTATION_TABLE
    for number, text, rate, expected in rows:
        if expected.startswith("!"):
            with pytest.raises(kel.ArgumentError) as info:
                timecode.read(text, rate)
            assert expected[1:] in str(info.value), (number, text, str(info.value))
            assert str(info.value).startswith(f'"{text}"'), str(info.value)
        else:
            assert timecode.read(text, rate) == int(expected), (number, text)
    # The library's rate when none is given.
    kel.configure(halbbildrate=60)
    assert timecode.read("0:00:00:29") == 58


def test_written_time_codes_read_back_in_either_form():
    for rate in (50, 60):
        for count in (0, 2, 48, 186174, 12 * 3600 * rate + 2, -500, 2**31 - 2):
            for form in ("dot", "colon"):
                assert timecode.read(timecode.write(count, form, rate), rate) == count, (count, form)
    assert timecode.write(186174, "dot", 50) == "1:02:03.12"
    assert timecode.write(186174, "colon", 50) == "01:02:03:12"
    assert timecode.write(-2, "colon", 50) == "-00:00:00:01"
    assert timecode.write(12 * 180000, "dot", 50) == "12:00:00.00"
    with pytest.raises(kel.ArgumentError):
        timecode.write(0, "smpte")


@pytest.mark.parametrize("rate", [50, 60])
def test_records_and_texts_agree(rate):
    kel.configure(halbbildrate=rate)
    for t in (t for t in TEXTS if t != "no time here"):
        count = timecode.fields(t)
        assert TimeCode.from_fields(count).to_fields() == count, t
        assert timecode.text_of_fields(count) == timecode.format(t), t
        assert TimeCode.from_fields(count).full() == timecode.format(t), t
    # The milliseconds of a field are truncated first: 16 at 60 a second.
    assert timecode.ms("0:00:01.00") == rate * (1000 // rate)
    assert timecode.ms("0:00:00.01") == 2 * (1000 // rate)


def test_time_code_records():
    cases = [
        # fields at 50 a second, the normalised record
        (186174, TimeCode(" ", 1, 2, 3, 24)),
        (-1, TimeCode("-", 0, 0, 0, 1)),
        (0, TimeCode()),
        (12 * 3600 * 50, TimeCode(" ", 12, 0, 0, 0)),
    ]
    for count, record in cases:
        assert TimeCode.from_fields(count) == record
        assert record.to_fields() == count
    # Only the units digit of the hours is written; the short form has no frames.
    assert TimeCode(" ", 12, 0, 0, 0).full() == " 2:00:00.00"
    assert TimeCode("-", 1, 2, 3, 9).short() == "-1:02:03"
    assert str(TimeCode("-", 1, 2, 3, 9)) == "-1:02:03.04"
    assert timecode.text_of_fields(-1, frames=False) == "-0:00:00"
    # A parsed time run stands as written: not normalised, the frame doubled.
    assert TimeCode.parse("at -1:75:03.04 then 0:00:05", 1) == TimeCode("-", 1, 75, 3, 8)
    assert TimeCode.parse("at -1:75:03.04 then 0:00:05", 2) == TimeCode(" ", 0, 0, 5, 0)
    assert timecode.find("at -1:75:03.04 then", 1) == "-1:75:03.04"

    # A digit run above 2147483647 reads as 0; a count of fields beyond 32 bits fails.
    assert TimeCode.parse("1420 2147483648:") == TimeCode(" ", 0, 1420, 0, 0)
    assert timecode.inc("1420 2147483648:") == " 3:40:00.01"
    assert timecode.ms("08.0382:2147483648499999999999Y2") == 862000
    with pytest.raises(kel.RangeError, match="17999820000"):
        timecode.fields("99999:00:00")

    with pytest.raises(kel.RangeError, match="32 bits"):
        TimeCode(" ", 2**31, 0, 0, 0)
    with pytest.raises(kel.RangeError):
        # 2**31 - 1 hours of fields do not fit 32 bits: the library says so instead of wrapping.
        TimeCode(" ", 2**31 - 1, 0, 0, 0).to_fields()


def test_text_fields_and_windows_1252():
    # Non-ASCII characters of Windows-1252 (and a byte it leaves undefined)
    # come back as they went in.
    line = "B\u00e4nder \u20ac 5\x81; Kommentar \u2013 gut"
    assert textfields.command(line) == "B\u00e4nder \u20ac 5\x81"
    assert textfields.comment(line) == " Kommentar \u2013 gut"
    assert textfields.number("ab 12 cd -345", 2) == 345
    assert textfields.number("ab 12", 3) == 0
    assert textfields.before_comma("12,5") == "2"
    assert textfields.after_comma("12,5") == "5"
    # Texts longer than the package's first buffer come back whole, up to the library's limits.
    assert textfields.command("x" * 1000) == "x" * 1000
    assert textfields.comment(";" + "y" * 600) == "y" * 500
    assert textfields.after_comma("," + "z" * 300) == "z" * 100
    assert timecode.inc("\u00e4" * 200 + " 0:00:01.00") == " 0:00:01.01"
