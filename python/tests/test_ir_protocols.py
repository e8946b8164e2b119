# SPDX-License-Identifier: GPL-2.0-or-later
"""Handset protocols from Python: learned keys named by scancode, keys sent
by scancode with their repeats and toggle bits, the remote databases'
files; held against LIRC's decoder and against the kel tool."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

import kel
from kel import IrCommand
from kel.ir import ScancodeError

SOURCE = Path(__file__).resolve().parent.parent.parent
HANDSETS = SOURCE / "tests" / "data" / "ir-protocols"
REMOTES = SOURCE / "tests" / "data" / "remotes"


@pytest.fixture(autouse=True)
def own_state(tmp_path, monkeypatch):
    """The toggle store of the tests, never the user's."""
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))


def lirc_keys(handset: Path, signal: Path) -> list:
    """'KEY REPEAT' for every transmission irsimreceive decodes in signal."""
    out = subprocess.run(["irsimreceive", str(handset), signal.name], cwd=signal.parent, capture_output=True,
                         text=True, timeout=60).stdout
    return [f"{w[2]} {w[1]}" for w in (line.split() for line in out.splitlines()) if len(w) == 4]


@pytest.mark.parametrize(
    "handset, key, scancode",
    [
        ("ir-corpus/nec__RD-427E.lircd.conf", "KEY_POWER", "necx:0x18e908"),
        ("ir-corpus/philips__TV3.lircd.conf", "KEY_1", "rc5:0x0001"),
        ("ir-corpus/philips__HTS3544.lircd.conf", "KEY_POWER", "rc6_0:0x04c7"),
        ("ir-corpus/sony__RM-S61.lircd.conf", "KEY_POWER", "sony12:0x100015"),
        ("ir-corpus/comcast__RNG-150.lircd.conf", "KEY_1", "xmp:0x3e100100"),
        ("ir-corpus/conrad__RSLT2.lircd.conf", "LeftI", None),
    ],
)
def test_learned_keys_are_named_as_the_tool_names_them(lirc, kel_tool, tmp_path, handset, key, scancode):
    conf = SOURCE / "tests" / "data" / handset
    subprocess.run(["irsimsend", "-s", "200000", "-c", "2", "-k", key, str(conf)], cwd=tmp_path, check=True,
                   timeout=60, capture_output=True)
    with kel.use_virtual_box(ir_in=tmp_path / "simsend.out", stretch=60, jitter=20, seed=3):
        learned = kel.ir.learn()
    decoded = kel.ir.decode(learned.command)
    assert (decoded.scancode if decoded else None) == scancode, learned.findings
    if decoded:
        assert str(decoded) == scancode and decoded.protocol == scancode.split(":")[0]
    # The tool reads the same file the same way.
    learned.command.write(tmp_path / "key.ir")
    shown = subprocess.run([str(kel_tool), "ir", "show", str(tmp_path / "key.ir"), "--decode"],
                           capture_output=True, text=True, timeout=60, check=True).stdout
    assert f"scancode: {scancode or 'none'}" in shown


def test_encoded_keys_decode_again():
    for text in ["nec:0x0408", "samsung32:0x070702", "sony20:0x1ada50", "rc5:0x1e3f", "rc6_mce:0x800f040c",
                 "kaseikyo:0x200280003d", "sharp:0x0102", "xmp:0x3e100100"]:
        for count in (1, 3):
            cmd = kel.ir.encode_scancode(text, count)
            d = kel.ir.decode(cmd)
            assert d is not None and d.scancode == text, text
    # Sony keys go out three times by default, as a Sony handset sends them.
    assert kel.ir.encode_scancode("sony12:0x010015").repetitions == 3
    held = kel.ir.encode_scancode("nec:0x0408", 4)
    assert (held.repetitions, len(held.lengths), kel.ir.decode(held).repeats) == (1, 68 + 3 * 4, 3)
    assert kel.ir.decode(IrCommand(1, (500, 500, 500, 20000))) is None
    assert {p["name"] for p in kel.ir.protocols()} >= {"nec", "rc5", "rc6_0", "sony12", "kaseikyo", "xmp"}
    for bad, words in [("nex:0x0408", "unknown protocol 'nex'"), ("nec:0x10000", "carries only the bits"),
                       ("0x0408", "PROTOCOL:VALUE")]:
        with pytest.raises(ScancodeError, match=words):
            kel.ir.encode_scancode(bad)
    with pytest.raises(kel.RangeError):
        kel.ir.encode_scancode("nec:0x0408", 0)


def test_sent_keys_come_back_as_the_key_with_repeats_and_toggles(lirc, tmp_path):
    out = tmp_path / "out.mode2"
    with kel.use_virtual_box(ir_out=out):
        kel.ir.send_scancode("nec:0x0408", count=200)
    keys = lirc_keys(HANDSETS / "kel__nec.lircd.conf", out)
    assert (len(keys), keys[0], keys[-1]) == (200, "KEY_1 00", "KEY_1 c7"), "one press held for 200 transmissions"

    # Two presses of an RC-6 key: two presses to LIRC; the toggle store is the tool's.
    tv = SOURCE / "tests" / "data" / "ir-corpus" / "philips__HTS3544.lircd.conf"
    out.unlink()
    with kel.use_virtual_box(ir_out=out):
        kel.ir.send_scancode("rc6_0:0x04c7")
        kel.ir.send_scancode("rc6_0:0x04c7")
    assert lirc_keys(tv, out) == ["KEY_POWER 00", "KEY_POWER 00"]
    assert (tmp_path / "state" / "kel" / "toggles-sim").is_file()
    out.unlink()
    with kel.use_virtual_box(ir_out=out):
        kel.ir.send_scancode("rc6_0:0x04c7", count=2)
    assert lirc_keys(tv, out) == ["KEY_POWER 00", "KEY_POWER 01"]


def test_toggle_store_is_shared_with_the_tool(kel_tool, tmp_path, monkeypatch):
    # A press by the package, then one by the tool, then one by the package:
    # the bits alternate across both.
    monkeypatch.setenv("KEL_PORT", "sim")
    bits = [kel.ir.next_toggle("rc5:0x000c")]
    env = {"XDG_STATE_HOME": str(tmp_path / "state"), "HOME": str(tmp_path), "PATH": "/usr/bin:/bin"}
    shown = subprocess.run([str(kel_tool), "--sim", "ir", "show", "--scancode", "rc5:0x000c", "--decode"],
                           env=env, capture_output=True, text=True, timeout=60, check=True).stdout
    bits.append(1 if "toggle bit: 1" in shown else 0)
    subprocess.run([str(kel_tool), "--sim", "ir", "send", "--scancode", "rc5:0x000c"], env=env, timeout=60,
                   check=True, capture_output=True)
    bits.append(kel.ir.next_toggle("rc5:0x000c"))
    assert bits == [1, 0, 1]


def test_far_carriers_are_refused_before_anything_is_sent(tmp_path):
    out = tmp_path / "out.mode2"
    with kel.use_virtual_box(ir_out=out):
        with pytest.raises(ScancodeError, match="56000 Hz carrier"):
            kel.ir.send_scancode("rca:0xf2a")
        kel.ir.send_scancode("rc5:0x000c")  # 36 kHz: near enough
    assert out.read_text().count("pulse") > 10


def test_remote_database_files(lirc, tmp_path):
    tv = kel.ir.read_flipper(REMOTES / "flipper-tv.ir")
    by_name = {k.name: k for k in tv}
    assert by_name["Power"].scancode == "sony12:0x010015"
    assert by_name["Vol_up"].scancode == "nec:0x0800"
    assert by_name["Power@line343"].scancode == "kaseikyo:0x200280003d"
    raw = by_name["Power@line373"]
    assert (raw.scancode, raw.carrier_hz, raw.lengths[:3]) == (None, 38000, (10726, 41047, 10727))
    samsung = {k.name: k for k in kel.ir.read_irdb(REMOTES / "irdb-samsung-tv-7,7.csv")}
    assert samsung["POWER"].scancode == "samsung32:0x070702"
    panasonic = {k.name: k for k in kel.ir.read_irdb(REMOTES / "irdb-panasonic-tv-128,0.csv")}
    assert panasonic["POWER"].scancode == by_name["Power@line343"].scancode

    out = tmp_path / "out.mode2"
    with kel.use_virtual_box(ir_out=out):
        samsung["VOLUME +"].send()
    assert kel.ir.decode(IrCommand.read(out)).scancode == "samsung32:0x070707"
    assert raw.command() == IrCommand(1, raw.lengths)

    bad = tmp_path / "bad.csv"
    bad.write_text("functionname,protocol,device,subdevice,function\nPOWER,NEC1,300,-1,2\n")
    with pytest.raises(kel.FileError, match="line 2: NEC1: device 300 is outside 0 to 255"):
        kel.ir.read_irdb(bad)
    with pytest.raises(kel.FileError, match="cannot open"):
        kel.ir.read_flipper(tmp_path / "missing.ir")
