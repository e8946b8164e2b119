#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes scancodes.txt: the scancode of every key of this folder's handset
files, in the kernel's notation ("nec:0x0408"), or "none" for a key of a
protocol that kel does not decode. One "FILE KEY SCANCODE" line a key.

Each file's protocol is stated below, and the scancode is worked out from
the key's bits as its lircd.conf defines them (pre_data, the code,
post_data; LIRC sends the most significant bit first), apart from kel's
own decoders, so that the tests and the benchmark hold those against an
independent reading of each key.
"""

from pathlib import Path

HERE = Path(__file__).resolve().parent


def read_conf(path):
    """(bits of pre_data, pre_data, bits, post bits, post, [(key, code)]) of the first remote."""
    fields, keys, raw = {}, [], False
    section = None
    for line in path.read_text(errors="replace").splitlines():
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        if words[:2] == ["begin", "codes"]:
            section = "codes"
        elif words[:2] == ["begin", "raw_codes"]:
            section, raw = "raw", True
        elif words[0] == "end" and section:
            if words[1] in ("codes", "raw_codes"):
                section = None
            elif words[1] == "remote":
                break
        elif section == "codes":
            keys.append((words[0], int(words[1], 16)))
        elif section == "raw" and words[0] == "name":
            keys.append((words[1], None))
        elif section is None and len(words) >= 2:
            fields.setdefault(words[0], words[1])
    return fields, keys, raw


def bits_of(v, n):
    return [(v >> i) & 1 for i in reversed(range(n))]


def lsb_value(bits):
    return sum(b << i for i, b in enumerate(bits))


def msb_value(bits):
    v = 0
    for b in bits:
        v = v << 1 | b
    return v


def sent_bits(fields, code):
    pre_n = int(fields.get("pre_data_bits", "0"))
    pre = int(fields.get("pre_data", "0"), 16)
    post_n = int(fields.get("post_data_bits", "0"))
    post = int(fields.get("post_data", "0"), 16)
    n = int(fields["bits"])
    return bits_of(pre, pre_n) + bits_of(code, n) + bits_of(post, post_n)


def nec_family(b):
    a, na, c, nc = (lsb_value(b[i:i + 8]) for i in range(0, 32, 8))
    if c ^ nc != 0xFF:
        return f"nec32:0x{na << 24 | a << 16 | nc << 8 | c:08x}"
    if a ^ na != 0xFF:
        return f"necx:0x{a << 16 | na << 8 | c:06x}"
    return f"nec:0x{a << 8 | c:04x}"


def sanyo(b):
    return f"sanyo:0x{lsb_value(b[0:13]) << 8 | lsb_value(b[26:34]):06x}"


def sony12(b):
    return f"sony12:0x{lsb_value(b[7:12]) << 16 | lsb_value(b[0:7]):06x}"


def rc5(b):
    # LIRC leaves out the first start bit: S2 (command bit 6, inverted), toggle, address, command.
    return f"rc5:0x{msb_value(b[2:7]) << 8 | (0 if b[0] else 0x40) | msb_value(b[7:13]):04x}"


def rc6_mode0(b):
    # LIRC writes RC-6 bits inverted: start bit, three mode bits, trailer, 16 data bits.
    b = [1 - x for x in b]
    assert b[0] == 1 and b[1:4] == [0, 0, 0]
    return f"rc6_0:0x{msb_value(b[5:21]):04x}"


def xmp(b):
    n = [msb_value(b[i:i + 4]) for i in range(0, 64, 4)]
    d, s, f = n[6] << 4 | n[7], n[0] << 4 | n[2], n[12] << 12 | n[13] << 8 | n[14] << 4 | n[15]
    return f"xmp:0x{d << 24 | s << 16 | f:08x}"


PROTOCOLS = {
    "aiwa__RC-TZ800.lircd.conf": sanyo,
    "comcast__RNG-150.lircd.conf": xmp,
    "conrad__RSLT2.lircd.conf": None,  # a raw timing table of no protocol kel knows
    "nec__RD-427E.lircd.conf": nec_family,
    "panasonic__VSQS0531.lircd.conf": None,  # an old Panasonic code of 22 bits, not one kel decodes
    "philips__HTS3544.lircd.conf": rc6_mode0,
    "philips__TV3.lircd.conf": rc5,
    "sony__RM-S61.lircd.conf": sony12,
}


def main():
    lines = ["# FILE KEY SCANCODE, written by scancodes.py from the handset files' definitions\n"]
    for name, rule in PROTOCOLS.items():
        fields, keys, raw = read_conf(HERE / name)
        for key, code in keys:
            sc = "none" if rule is None or raw else rule(sent_bits(fields, code))
            lines.append(f"{name} {key} {sc}\n")
    (HERE / "scancodes.txt").write_text("".join(lines))


if __name__ == "__main__":
    main()
