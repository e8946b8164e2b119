# SPDX-License-Identifier: GPL-2.0-or-later
"""Errors and their classes, the settings record, and choosing the port."""

from __future__ import annotations

import os
import threading
from pathlib import Path

import pytest

import kel


def read_lines(path: Path) -> list:
    return path.read_text().splitlines() if path.exists() else []


def test_every_failure_raises_the_subclass_of_its_code(tmp_path):
    def halbbildrate_zero():
        kel.configure(halbbildrate=0)
        kel.timecode.fields("1:00")

    cases = [
        # what, class, code, export that failed (None: refused before any call), words in the message
        (lambda: kel.set_port("sim:no_such_key=1"), kel.PortError, 3, "KEL_set_Port", "no_such_key"),
        (lambda: kel.IrCommand(1, (2**31 - 1, 2**31 - 1)).send(), kel.RangeError, 1, "KEL_IR_Senden", "range"),
        (halbbildrate_zero, kel.RangeError, 1, "Str2ZInt", "Halbbildrate"),
        (lambda: kel.ir.learn(wav=tmp_path / "no such dir" / "capture"), kel.FileError, 2, "KEL_IR_Lernen",
         "no such dir"),
        (lambda: kel.call("KEL_get_values", None), kel.ArgumentError, 4, "KEL_get_values", "NULL"),
        # Refused by the package: the library would have cut or wrapped them.
        (lambda: kel.timecode.inc("1:00 \u2713"), kel.ArgumentError, 4, None, "Windows-1252"),
        (lambda: kel.textfields.command("a\0b"), kel.ArgumentError, 4, None, "NUL"),
        (lambda: kel.configure(drehungen=2**31), kel.RangeError, 1, None, "32 bits"),
        (lambda: kel.uart.com_setup(70000, 3), kel.RangeError, 1, None, "baud"),
        (lambda: kel.ir.learn(mode=3), kel.RangeError, 1, None, "learning mode"),
    ]
    for what, cls, code, function, words in cases:
        with pytest.raises(cls) as info:
            what()
        e = info.value
        assert (e.code, e.function) == (code, function), e
        assert words in str(e), e
        kel.init()


def test_settings_round_trip_and_defaults():
    assert kel.settings() == kel.Settings(), "the dataclass defaults are those of KEL_Init"
    changed = kel.configure(com=2, drehungen=-5, halbbildrate=60, ir_sendekanal=3)
    assert changed == kel.Settings(com=2, drehungen=-5, halbbildrate=60, ir_sendekanal=3)
    assert kel.settings() == changed
    assert kel.call("KEL_get_Drehungen") == -5

    # A whole record, with changes on top of it.
    assert kel.configure(kel.Settings(anfragen=1234), toleranz=7) == kel.Settings(anfragen=1234, toleranz=7)

    # Refused changes store nothing.
    before = kel.settings()
    with pytest.raises(TypeError):
        kel.configure(no_such_setting=1)
    with pytest.raises(kel.RangeError):
        kel.configure(com=1, anfragen=-(2**31) - 1)
    assert kel.settings() == before
    assert kel.init() == kel.Settings()


def test_settings_file_loads_what_the_tool_keeps_only_when_asked(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path))
    (tmp_path / "kel").mkdir()
    (tmp_path / "kel" / "settings").write_text(
        "# kel settings: ...\nDrehungen = 39879\nAnfragen = 299040 # measured\n\nHalbbildrate = 60\n"
    )
    (tmp_path / "kel" / "settings-sim").write_text("Bitversatz_1 = 9300\n")
    assert kel.settings() == kel.Settings(), "nothing is loaded behind the caller's back"
    kept = kel.settings_file.load()
    assert kept == kel.Settings(drehungen=39879, anfragen=299040, halbbildrate=60)
    assert kel.settings() == kel.Settings()
    assert kel.configure(kept) == kept
    kel.init()
    assert kel.settings_file.load(sim=True) == kel.Settings(bitversatz_1=9300)
    assert kel.settings_file.load(tmp_path / "none") == kel.Settings()

    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "big").write_text("Com = 1\n" + "#" * 20000 + "\n")
    (tmp_path / "bad").write_text("Com = 1\nDrehungen = quick\n")
    for name, words in [("fifo", "is not a regular file"), ("big", "is larger than 16384 bytes"),
                        ("bad", "line 2: Drehungen")]:
        with pytest.raises(kel.settings_file.SettingsFileError) as info:
            kel.settings_file.load(tmp_path / name)
        assert f"{tmp_path / name}: {words}" in str(info.value)


def test_settings_are_named_and_held_as_the_tool_holds_them(tmp_path, kel_tool):
    import subprocess

    # Names in any case, as the tool takes them.
    assert kel.configure(Halbbildrate=60, COM=2) == kel.Settings(halbbildrate=60, com=2)
    with pytest.raises(TypeError):
        kel.configure(com=1, Com=2)
    # What kel settings set refuses, the package refuses in a settings file.
    cases = [("Halbbildrate", "55"), ("Halbbildrate", "60"), ("com", "9"), ("Com", "8"), ("Lernmodus", "3"),
             ("IR_Sendekanal", "4"), ("Drehungen", "0"), ("Toleranz", "101"), ("Impulskorrektur", "-1"),
             ("Bitversatz_2", "-7"), ("anfragen", "1")]
    env = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path), HOME=str(tmp_path))
    for name, value in cases:
        kept = tmp_path / f"{name}-{value}"
        tool = subprocess.run([str(kel_tool), "--settings", str(kept), "settings", "set", name, value],
                              capture_output=True, text=True, timeout=60, env=env)
        try:
            parsed = kel.settings_file.parse(f"{name} = {value}\n")
        except kel.settings_file.SettingsFileError as e:
            assert tool.returncode == 2, (name, value, tool.stdout)
            assert str(e).split(": ", 1)[1].split(" (")[0] in tool.stderr, (str(e), tool.stderr)
            continue
        assert tool.returncode == 0, (name, value, tool.stderr)
        assert kel.settings_file.load(kept) == parsed


def test_use_virtual_box_selects_and_restores(tmp_path):
    outer, inner = tmp_path / "outer.trace", tmp_path / "inner.trace"
    kel.set_port(f"sim:trace={outer}")
    with kel.use_virtual_box(trace=inner) as port:
        assert port == f"sim:trace={inner}"
        assert kel.chosen_port() == port
        kel.uart.setup_9600()
    # The inner box is dropped (its trace written out); the outer one is back.
    assert read_lines(inner)
    assert kel.chosen_port() == f"sim:trace={outer}"
    kel.uart.setup_9600()
    kel.set_port("")
    assert len(read_lines(outer)) == len(read_lines(inner))

    # Also when the block fails, and from the default port.
    assert kel.chosen_port() is None
    with pytest.raises(ZeroDivisionError):
        with kel.use_virtual_box(seed=2):
            1 / 0
    assert kel.chosen_port() is None

    # A bad option keeps the port; a comma is refused before the library sees it.
    kel.set_port(f"sim:trace={outer}")
    with pytest.raises(kel.PortError, match="stretch"):
        with kel.use_virtual_box(stretch="long"):
            pass
    with pytest.raises(kel.ArgumentError, match="comma"):
        with kel.use_virtual_box(ir_out=tmp_path / "a,b"):
            pass
    assert kel.chosen_port() == f"sim:trace={outer}"


def test_calls_from_threads_never_overlap(tmp_path):
    # Two threads send different commands on one box at the same time;
    # the box must see each send whole, one after the other.
    out = tmp_path / "sent.txt"
    commands = [kel.IrCommand(1, (1000, 1000) * 5 + (1000,)), kel.IrCommand(1, (3000, 1000) * 5 + (3000,))]
    errors = []

    def send(cmd):
        try:
            for _ in range(3):
                cmd.send()
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    with kel.use_virtual_box(ir_out=out):
        threads = [threading.Thread(target=send, args=(c,)) for c in commands]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert not errors
    pulses = [int(line.split()[1]) for line in read_lines(out) if line.startswith("pulse")]
    assert len(pulses) == 6 * 6
    for i in range(0, len(pulses), 6):
        group = pulses[i:i + 6]
        assert max(group) - min(group) < 100, f"send {i // 6} mixes two commands: {group}"
