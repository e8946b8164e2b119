# SPDX-License-Identifier: GPL-2.0-or-later
"""Infrared: IR command files, learning and sending on the virtual box,
and real handset keys decoded again by LIRC."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

import kel
from kel import IrCommand, IrFileError


def pulses_and_spaces(mode2: Path) -> list:
    """The lengths of a mode2 file between its closing 'space 500000' lines."""
    out = []
    for line in mode2.read_text().splitlines():
        kind, value = line.split()
        if (kind, value) != ("space", "500000"):
            out.append(int(value))
    return out


# ---- files --------------------------------------------------------------------------


def test_reading_files():
    cases = [
        # text, repetitions, lengths
        ("2\n900\n450\n560\n0\n", 2, (900, 450, 560)),
        ("# volume up\n\n3   # repetitions\n920 - 17\n  460\t\n0\n99\n", 3, (920, 460)),
        ("1\n100\n200", 1, (100, 200)),
        ("0\n", 0, ()),
        ("1\n" + "10\n" * 798, 1, (10,) * 798),
        # mode2: one repetition, leading spaces dropped, runs added up
        ("space 5000\npulse 900\nspace 450\ntimeout 50\npulse 560\npulse 40\n", 1, (900, 500, 600)),
        ("pulse 2147483647\n", 1, (2147483647,)),
    ]
    for text, reps, lengths in cases:
        assert IrCommand.parse(text) == IrCommand(reps, lengths), text[:40]

    errors = [
        # text, line of the fault, words of the message
        ("", 0, "holds no number"),
        ("# only a comment\n", 0, "holds no number"),
        ("1\n920-17\n", 2, "'920-17' is not a number"),
        ("1\n-5\n", 2, "negative value -5"),
        ("2147483648\n", 1, "too large"),
        ("1\n" + "10\n" * 799, 800, "more than 798 lengths"),
        ("pulse 100\nspace\n", 2, "expected 'pulse N'"),
        ("pulse 100\nflash 100\n", 2, "expected 'pulse N'"),
        ("pulse 0\n", 1, "a length of 0"),
        ("space 100\n", 0, "holds no pulse"),
        ("pulse 2147483647\npulse 1\n", 2, "length too large"),
    ]
    for text, line, words in errors:
        with pytest.raises(IrFileError) as info:
            IrCommand.parse(text)
        assert info.value.line == line, text[:40]
        assert words in str(info.value), text[:40]
        assert isinstance(info.value, kel.FileError) and info.value.code == 2


def test_commands_are_checked():
    for reps, lengths, words in [
        (-1, (100,), "repetitions"),
        (1, (100, 0, 100), "length 2"),
        (1, (100, -3), "length 2"),
        (1, (10,) * 799, "at most 798"),
    ]:
        with pytest.raises(kel.RangeError, match=words):
            IrCommand(reps, lengths)


def test_files_and_sending_agree_with_the_tool(kel_tool, tmp_path):
    # A file the package writes is one the tool sends, and both put the
    # same signal on the air.
    cmd = IrCommand(2, (9000, 4500, 560, 560, 560, 1690, 560, 40000))
    path = tmp_path / "key.ir"
    cmd.write(path)
    assert IrCommand.read(path) == cmd
    by_tool, by_package = tmp_path / "tool.txt", tmp_path / "package.txt"
    subprocess.run([str(kel_tool), f"--sim=ir_out={by_tool}", "ir", "send", str(path)], check=True, timeout=60)
    with kel.use_virtual_box(ir_out=by_package):
        cmd.send()
    assert pulses_and_spaces(by_package) == pulses_and_spaces(by_tool)
    # Both repetitions went out, each within a carrier period of its lengths.
    sent = pulses_and_spaces(by_package)
    assert len(sent) == 2 * len(cmd.lengths) - 1
    assert all(abs(a - b) <= 26 for a, b in zip(sent, cmd.lengths[:-1]))

    # A mode2 file written by the package reads back as one repetition.
    mode2 = tmp_path / "key.mode2"
    mode2.write_text(cmd.to_mode2())
    assert IrCommand.read(mode2) == IrCommand(1, cmd.lengths)
    with pytest.raises(IrFileError, match=str(path)):
        path.write_text("1\nabc\n")
        IrCommand.read(path)


# ---- learning and sending -----------------------------------------------------------

FRAME = [600, 600, 1200, 600, 600, 600, 1200, 600, 600]


def test_learning_modes_and_texts(tmp_path):
    handset = tmp_path / "handset.txt"
    signal = FRAME + [30000] + FRAME + [30000] + FRAME
    handset.write_text("".join(f"{'pulse' if i % 2 == 0 else 'space'} {v}\n" for i, v in enumerate(signal)))
    with kel.use_virtual_box(ir_in=handset):
        kel.configure(lernmodus=1)
        cleaned = kel.ir.learn()
        raw = kel.ir.learn(optimise=False, wav=tmp_path / "capture")
        kel.ir.learn(mode=None)  # the setting, mode 1
        assert kel.settings().lernmodus == 1, "the mode of one call is not kept"
    assert cleaned.command == IrCommand(3, tuple(FRAME) + (30000,))
    assert (cleaned.code, cleaned.findings, cleaned.hint, cleaned.clean) == ("B5 A0 ", "", "", True)
    assert raw.command.repetitions == 1 and len(raw.command.lengths) == len(signal)
    assert raw.hint == "Befehl nicht sauber"
    assert (tmp_path / "capture.wav").stat().st_size > 44


def test_send_channel_is_for_one_send(tmp_path):
    cmd = IrCommand(1, (1000, 1000, 1000))
    for channel, transmits in [(0, True), (1, False), (3, True)]:
        out = tmp_path / f"channel{channel}.txt"
        with kel.use_virtual_box(ir_out=out):
            cmd.send(channel=channel)
        assert bool(pulses_and_spaces(out)) == transmits, channel
        assert kel.settings().ir_sendekanal == 0
    with pytest.raises(kel.RangeError):
        cmd.send(channel=4)


@pytest.mark.parametrize(
    "handset, key, mode, optimise",
    [
        ("sony__RM-S61.lircd.conf", "KEY_POWER", 2, True),
        ("nec__RD-427E.lircd.conf", "KEY_POWER", 1, False),
        ("philips__HTS3544.lircd.conf", "KEY_POWER", 2, False),
    ],
)
def test_corpus_keys_round_trip(lirc, corpus, tmp_path, handset, key, mode, optimise):
    conf = corpus / handset
    subprocess.run(["irsimsend", "-c", "1", "-k", key, str(conf)], cwd=tmp_path, check=True, timeout=60,
                   capture_output=True)
    sent = tmp_path / "sent.txt"
    with kel.use_virtual_box(ir_in=tmp_path / "simsend.out", ir_out=sent, stretch=60, jitter=20, seed=7):
        learned = kel.ir.learn(optimise=optimise, mode=mode)
        # Through the file format, as a user keeps a key.
        learned.command.write(tmp_path / "key.ir")
        IrCommand.read(tmp_path / "key.ir").send()
    # irsimreceive takes a short signal path only: it is given relative to its directory.
    decoded = subprocess.run(["irsimreceive", str(conf), sent.name], cwd=tmp_path, capture_output=True, text=True,
                             timeout=60).stdout.split("\n")
    keys = [line.split()[2] for line in decoded if len(line.split()) == 4 and line.split()[1] == "00"]
    assert keys == [key], learned.findings
