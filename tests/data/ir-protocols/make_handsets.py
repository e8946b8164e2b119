#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the handset definitions of this folder: one lircd.conf per
protocol, each key at the protocol's documented timing, with the scancode
it stands for in a comment behind it ("# nec:0x0408").

The bits of every key are worked out here from the protocol's description,
apart from kel's own encoder, so that the tests and the benchmark that
read these files hold kel's decoders and encoders against an independent
statement of each key. Run it from anywhere; it rewrites the files.
"""

from pathlib import Path

HERE = Path(__file__).resolve().parent


def lsb(v, n):
    return [(v >> i) & 1 for i in range(n)]


def msb(v, n):
    return [(v >> i) & 1 for i in reversed(range(n))]


def value(bits):
    v = 0
    for b in bits:
        v = v << 1 | b
    return v


def inv(v, n):
    return ~v & ((1 << n) - 1)


# ---- the bits each protocol sends, first bit first --------------------------


def nec_bits(kind, v):
    if kind == "nec":
        b = [v >> 8, inv(v >> 8, 8), v & 0xFF, inv(v, 8)]
    elif kind in ("necx", "samsung32"):
        b = [v >> 16, (v >> 8) & 0xFF, v & 0xFF, inv(v, 8)]
    else:  # nec32: its bytes go to scancode bits 16-23, 24-31, 0-7, 8-15
        b = [(v >> 16) & 0xFF, v >> 24, v & 0xFF, (v >> 8) & 0xFF]
    return sum((lsb(x, 8) for x in b), [])


def sanyo_bits(v):
    a, c = v >> 8, v & 0xFF
    return lsb(a, 13) + lsb(inv(a, 13), 13) + lsb(c, 8) + lsb(inv(c, 8), 8)


def sony_bits(kind, v):
    f, dev, ext = v & 0x7F, v >> 16, (v >> 8) & 0xFF
    if kind == "sony12":
        return lsb(f, 7) + lsb(dev, 5)
    if kind == "sony15":
        return lsb(f, 7) + lsb(dev, 8)
    return lsb(f, 7) + lsb(dev, 5) + lsb(ext, 8)


def kaseikyo_bits(v):
    b = [(v >> 24) & 0xFF, v >> 32, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF]
    b.append(b[2] ^ b[3] ^ b[4])
    return sum((lsb(x, 8) for x in b), [])


def rc6_bits(mode, data, n):
    # start bit 1, three mode bits, the trailer (toggle) bit, the data
    return [1] + msb(mode, 3) + [0] + msb(data, n)


# ---- raw lengths for what LIRC's encodings cannot say ------------------------


class Raw:
    def __init__(self):
        self.l = []

    def add(self, mark, us):
        if not self.l and not mark:
            return
        if self.l and (len(self.l) % 2 == 1) == mark:
            self.l[-1] += us
        else:
            self.l.append(us)


def sharp_raw(kind, v):
    a, c = (v >> 8) & 0x1F, v & 0xFF
    if kind == "sharp":
        mark, zero, one, gap, ext = 320, 680, 1680, 40000, 1
    else:
        mark, zero, one, gap, ext = 264, 792, 1848, 43560, 0
    first = lsb(a, 5) + lsb(c, 8) + [ext, 0]
    second = lsb(a, 5) + lsb(inv(c, 8), 8) + [1 - ext, 1]
    r = Raw()
    for frame in (first, second):
        for b in frame:
            r.add(True, mark)
            r.add(False, one if b else zero)
        r.add(True, mark)
        if frame is first:
            r.add(False, gap)
    return r.l


def rc5x_raw(v):
    half = 889
    bits = [1, 0 if (v >> 14) & 1 else 1, 0] + msb(v >> 16, 5) + msb((v >> 8) & 0x3F, 6) + msb(v & 0x3F, 6)
    r = Raw()
    for i, b in enumerate(bits):
        if i == 8:
            r.add(False, 4 * half)
        # RC-5: a 1 is a pause and then a pulse
        r.add(not b, half)
        r.add(bool(b), half)
    return r.l


def rcmm_raw(n, v):
    r = Raw()
    r.add(True, 417)
    r.add(False, 278)
    for i in range(n - 2, -1, -2):
        r.add(True, 167)
        r.add(False, 278 + 167 * ((v >> i) & 3))
    r.add(True, 167)
    return r.l


def xmp_raw(v):
    d, s, f = v >> 24, (v >> 16) & 0xFF, v & 0xFFFF
    halves = [
        [s >> 4, 0, s & 0xF, 0xF, 4, 4, d >> 4, d & 0xF],
        [s >> 4, 0, 0, s & 0xF, f >> 12, (f >> 8) & 0xF, (f >> 4) & 0xF, f & 0xF],
    ]
    r = Raw()
    for k, h in enumerate(halves):
        h[1] = -sum(h) % 16
        for x in h:
            r.add(True, 210)
            r.add(False, 760 + 136 * x)
        r.add(True, 210)
        if k == 0:
            r.add(False, 13800)
    return r.l


# ---- the handsets --------------------------------------------------------------

HANDSETS = [
    # name, LIRC timing lines, keys, how a key's code is made
    ("nec", "bits 32\n  flags SPACE_ENC|CONST_LENGTH\n  header 9000 4500\n  one 563 1688\n  zero 563 563\n"
     "  ptrail 563\n  repeat 9000 2250\n  gap 108000\n  frequency 38000",
     [("nec", 0x0408), ("nec", 0x00FF), ("nec", 0xFF00), ("nec", 0x8001), ("necx", 0x18E908), ("necx", 0xEAC203),
      ("nec32", 0x12345678), ("nec32", 0xDF001CE4)], "nec"),
    ("sanyo", "bits 42\n  flags SPACE_ENC|CONST_LENGTH\n  header 9000 4500\n  one 563 1688\n  zero 563 563\n"
     "  ptrail 563\n  repeat 9000 2250\n  gap 108000\n  frequency 38000",
     [("sanyo", 0x006E00), ("sanyo", 0x1FFFFF), ("sanyo", 0x000001), ("sanyo", 0x0D8146)], "sanyo"),
    ("samsung32", "bits 32\n  flags SPACE_ENC|CONST_LENGTH\n  header 4500 4500\n  one 560 1680\n  zero 560 560\n"
     "  ptrail 560\n  gap 108000\n  frequency 38000",
     [("samsung32", 0x070702), ("samsung32", 0x0E0E0C), ("samsung32", 0xE0E0FD), ("samsung32", 0x010080)],
     "nec"),
    ("jvc", "bits 16\n  flags SPACE_ENC|CONST_LENGTH|NO_HEAD_REP\n  header 8432 4216\n  one 527 1581\n"
     "  zero 527 527\n  ptrail 527\n  gap 59080\n  frequency 38000",
     [("jvc", 0x03F1), ("jvc", 0xFF00), ("jvc", 0x0081), ("jvc", 0x1234)], "jvc"),
    ("sony", None, [("sony12", 0x010015), ("sony12", 0x1F007F), ("sony12", 0x110000), ("sony15", 0x97000A),
                    ("sony15", 0x010000), ("sony15", 0xA4002F), ("sony20", 0x1ADA50), ("sony20", 0x01007F),
                    ("sony20", 0x1A4912)], "sony"),
    ("rc5", "bits 13\n  flags RC5|CONST_LENGTH\n  one 889 889\n  zero 889 889\n  plead 889\n  gap 113778\n"
     "  toggle_bit_mask 0x800\n  frequency 36000",
     [("rc5", 0x000C), ("rc5", 0x1E3F), ("rc5", 0x1F7F), ("rc5", 0x0540), ("rc5", 0x0001)], "rc5"),
    ("rc5_sz", "bits 14\n  flags RC5|CONST_LENGTH\n  one 889 889\n  zero 889 889\n  plead 889\n  gap 113778\n"
     "  toggle_bit_mask 0x1000\n  frequency 36000",
     [("rc5_sz", 0x2FFF), ("rc5_sz", 0x0041), ("rc5_sz", 0x2A15)], "rc5_sz"),
    ("rc5x_20", "flags RAW_CODES\n  gap 90000\n  frequency 36000",
     [("rc5x_20", 0x1F7F3F), ("rc5x_20", 0x010203), ("rc5x_20", 0x054A21)], "rc5x"),
    ("rc6", None, [("rc6_0", 0x040C), ("rc6_0", 0xFFFF), ("rc6_0", 0x0000), ("rc6_0", 0x8001)], "rc6_0"),
    ("rc6_6a", None, [("rc6_6a_20", 0xFABCD), ("rc6_6a_20", 0x00001), ("rc6_6a_24", 0x123456),
                      ("rc6_6a_24", 0xF00F00), ("rc6_6a_32", 0x80000001), ("rc6_6a_32", 0x0FEDCBA9),
                      ("rc6_mce", 0x800F040C), ("rc6_mce", 0x800F0422)], "rc6_6a"),
    ("sharp", "flags RAW_CODES\n  gap 40000\n  frequency 38000",
     [("sharp", 0x0102), ("sharp", 0x1FFF), ("sharp", 0x0A55)], "sharp"),
    ("denon", "flags RAW_CODES\n  gap 43560\n  frequency 38000",
     [("denon", 0x0102), ("denon", 0x1F55), ("denon", 0x08C3)], "denon"),
    ("kaseikyo", "bits 48\n  flags SPACE_ENC\n  header 3456 1728\n  one 432 1296\n  zero 432 432\n"
     "  ptrail 432\n  gap 74736\n  frequency 37000",
     [("kaseikyo", 0x2002800D3D), ("kaseikyo", 0x2002900A0A), ("kaseikyo", 0x325440B101),
      ("kaseikyo", 0x3254400117)], "kaseikyo"),
    ("mitsubishi", "bits 16\n  flags SPACE_ENC\n  one 300 2100\n  zero 300 900\n  ptrail 300\n  gap 24000\n"
     "  frequency 33000",
     [("mitsubishi", 0x47AB), ("mitsubishi", 0xFF00), ("mitsubishi", 0x0102)], "mitsubishi"),
    ("rca", "bits 24\n  flags SPACE_ENC\n  header 4000 4000\n  one 500 2000\n  zero 500 1000\n  ptrail 500\n"
     "  gap 8000\n  frequency 56000",
     [("rca", 0xF2A), ("rca", 0x0FF), ("rca", 0xA15)], "rca"),
    ("rc-mm", "flags RAW_CODES\n  gap 20000\n  frequency 36000",
     [("rc-mm-12", 0xABC), ("rc-mm-24", 0x123456), ("rc-mm-32", 0xFEDCBA98)], "rcmm"),
    ("xmp", "flags RAW_CODES\n  gap 80400\n  frequency 38000",
     [("xmp", 0x3E100100), ("xmp", 0x1A2B3C4D), ("xmp", 0xFF00FFFF)], "xmp"),
]


def digits(kind):
    return {"nec": 4, "necx": 6, "nec32": 8, "sanyo": 6, "samsung32": 6, "jvc": 4, "sony12": 6, "sony15": 6,
            "sony20": 6, "rc5": 4, "rc5_sz": 4, "rc5x_20": 6, "rc6_0": 4, "rc6_6a_20": 5, "rc6_6a_24": 6,
            "rc6_6a_32": 8, "rc6_mce": 8, "sharp": 4, "denon": 4, "kaseikyo": 10, "mitsubishi": 4, "rca": 3,
            "rc-mm-12": 3, "rc-mm-24": 6, "rc-mm-32": 8, "xmp": 8}[kind]


def scancode(kind, v):
    return f"{kind}:0x{v:0{digits(kind)}x}"


def code_bits(how, kind, v):
    if how == "nec":
        return nec_bits(kind, v)
    if how == "sanyo":
        return sanyo_bits(v)
    if how == "jvc":
        return lsb(v & 0xFF, 8) + lsb(v >> 8, 8)
    if how == "rc5":
        return [0 if (v >> 6) & 1 else 1, 0] + msb(v >> 8, 5) + msb(v & 0x3F, 6)
    if how == "rc5_sz":
        return [(v >> 13) & 1, 0] + msb((v >> 6) & 0x3F, 6) + msb(v & 0x3F, 6)
    if how == "kaseikyo":
        return kaseikyo_bits(v)
    if how == "mitsubishi":
        return lsb(v >> 8, 8) + lsb(v & 0xFF, 8)
    if how == "rca":
        a, c = v >> 8, v & 0xFF
        return msb(a, 4) + msb(c, 8) + msb(inv(a, 4), 4) + msb(inv(c, 8), 8)
    raise ValueError(how)


def raw_lengths(how, kind, v):
    if how in ("sharp", "denon"):
        return sharp_raw(how, v)
    if how == "rc5x":
        return rc5x_raw(v)
    if how == "rcmm":
        return rcmm_raw(int(kind.rsplit("-", 1)[1]), v)
    if how == "xmp":
        return xmp_raw(v)
    raise ValueError(how)


HEADER = """# Written by make_handsets.py in this folder: a handset of kel's tests,
# each key at the protocol's documented timing. The comment behind a key
# is the scancode it stands for.
"""


def remote(name, body, codes):
    return (f"begin remote\n\n  name  kel-{name}\n  {body}\n  eps 30\n  aeps 100\n\n"
            f"{codes}\nend remote\n")


def codes_block(keys, line):
    out = "  begin codes\n"
    for i, (kind, v) in enumerate(keys):
        out += f"    KEY_{i + 1:<10} {line(kind, v)}    # {scancode(kind, v)}\n"
    return out + "  end codes\n"


def raw_block(keys, how):
    out = "  begin raw_codes\n"
    for i, (kind, v) in enumerate(keys):
        out += f"\n    name KEY_{i + 1}    # {scancode(kind, v)}\n"
        l = raw_lengths(how, kind, v)
        for k in range(0, len(l), 8):
            out += "      " + " ".join(f"{x:6d}" for x in l[k:k + 8]) + "\n"
    return out + "  end raw_codes\n"


def main():
    for name, body, keys, how in HANDSETS:
        # One remote per file: irsimsend reaches only a file's first remote,
        # and LIRC keeps one bit count per remote.
        kinds = []
        for kind, _ in keys:
            if kind not in kinds:
                kinds.append(kind)
        if how == "sony":
            for kind in kinds:
                n = len(sony_bits(kind, 0))
                b = (f"bits {n}\n  flags SPACE_ENC|CONST_LENGTH\n  header 2400 600\n  one 1200 600\n"
                     f"  zero 600 600\n  ptrail 0\n  gap 45000\n  min_repeat 2\n  frequency 40000")
                ks = [k for k in keys if k[0] == kind]
                text = HEADER + "\n" + remote(kind, b, codes_block(
                    ks, lambda kind, v: f"0x{value(sony_bits(kind, v)):x}"))
                (HERE / f"kel__{kind}.lircd.conf").write_text(text)
        elif how in ("rc6_0", "rc6_6a"):
            for kind in kinds:
                n = 16 if kind == "rc6_0" else {"rc6_6a_20": 20, "rc6_6a_24": 24}.get(kind, 32)
                mode = 0 if kind == "rc6_0" else 6
                # LIRC writes RC-6 bits inverted: its 1 is a pause, then a pulse.
                # The toggle: the trailer bit, for the MCE remote bit 15 of the data.
                toggle = 0x8000 if kind == "rc6_mce" else 1 << n
                b = (f"bits {5 + n}\n  flags RC6|CONST_LENGTH\n  header 2666 889\n  one 444 444\n"
                     f"  zero 444 444\n  rc6_mask 0x{1 << n:x}\n  toggle_bit_mask 0x{toggle:x}\n  gap 107000\n"
                     f"  frequency 36000")
                ks = [k for k in keys if k[0] == kind]
                text = HEADER + "\n" + remote(kind, b, codes_block(ks, lambda kind, v, n=n, mode=mode: "0x%x" % inv(
                    value(rc6_bits(mode, v, n)), 5 + n)))
                (HERE / f"kel__{kind}.lircd.conf").write_text(text)
        elif body.startswith("flags RAW_CODES"):
            (HERE / f"kel__{name}.lircd.conf").write_text(HEADER + "\n" + remote(name, body, raw_block(keys, how)))
        else:
            text = HEADER + "\n" + remote(name, body, codes_block(
                keys, lambda kind, v: f"0x{value(code_bits(how, kind, v)):x}"))
            (HERE / f"kel__{name}.lircd.conf").write_text(text)


if __name__ == "__main__":
    main()
