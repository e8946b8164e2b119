#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the seed corpus of the fuzz targets (run from anywhere).

Input layout, read from the front (see fuzz_input.h): a number is one tag
byte below 0x80 standing for tag - 64, or 0x80 and four little-endian bytes.
  timecode_fuzz:  rate index byte (low 4 bits), n, buffer size, field count,
                  sign byte, hours, minutes, seconds, fields, then the text.
  textfield_fuzz: n, buffer size, then the text.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def num(v):
    if -64 <= v <= 63:
        return bytes([v + 64])
    return b"\x80" + struct.pack("<i", v)


def write(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# rate index: 0 -> 50, 1 -> 60, 4 -> 0, 5 -> -1, 8 -> 2147483647
timecode = [
    ("full", 0, 1, 12, 186174, b" ", (1, 2, 3, 24), b"1:02:03.12"),
    ("words", 0, 1, 5, -500, b"-", (0, 0, 10, 0), b"abc 1:23:45.12 xyz"),
    ("second_run", 1, 2, 40, 25, b" ", (12, 0, 0, 0), b"Band 2 Pos 0:12:00.10"),
    ("dash", 0, 1, 0, -2, b"-", (0, 75, 0, 60), b"0:00:10 - 0:00:20"),
    ("no_digit", 0, 1, 3, 0, b"\0", (0, 0, 0, 0), b" : "),
    ("rate_zero", 4, 1, 11, 50, b" ", (0, 0, 1, 0), b"1:2:3:4"),
    ("overflow", 0, 1, 20, -2147483648, b"?", (2147483647, -5, 61, 99), b"11930:27:52.23"),
    ("frame_overflow", 8, 1, 20, 2147483647, b" ", (0, 0, 0, 1), b"0.1500000000"),
    ("huge_n", 0, 2147483647, 8, 1, b" ", (0, 0, 0, 0), b"1:00 2:00"),
    ("negative_size", 0, 1, -20, 2160000, b" ", (0, 0, 0, 0), b"12.5"),
]
for name, rate, n, size, v, sign, rec, text in timecode:
    data = bytes([0x30 + rate]) + num(n) + num(size) + num(v) + sign
    data += b"".join(num(x) for x in rec) + text
    write("timecode_fuzz", name, data)

textfield = [
    ("digits", 2, 6, b"abc12def345"),
    ("overflow", 2, 16, b"99999999999 5"),
    ("command", 1, 3, b"a;b;c"),
    ("comma", 1, 0, b"X12,5"),
    ("commas", 1, 1, b"1,2,3"),
    ("long_comment", 1, 600, b";" + b"k" * 600),
    ("long_decimals", 1, 50, b"1," + b"n" * 150),
    ("negative_size", -3, -1, b"920 - 17;x,y"),
]
for name, n, size, text in textfield:
    write("textfield_fuzz", name, num(n) + num(size) + text)
