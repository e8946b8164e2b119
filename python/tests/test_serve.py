# SPDX-License-Identifier: GPL-2.0-or-later
"""kel.serve.ninepin: the tool serving a virtual deck, met as a 9-pin master meets it."""

from __future__ import annotations

import os
import select
import time
import tty
from pathlib import Path

import pytest

import kel


def ask(fd: int, *block: int) -> bytes:
    """Sends a command block with its checksum and reads the one answer."""
    os.write(fd, bytes(list(block) + [sum(block) & 0xFF]))
    out = b""
    end = time.monotonic() + 1
    while (len(out) < 3 or len(out) < 3 + (out[0] & 0x0F)) and time.monotonic() < end:
        if select.select([fd], [], [], 0.2)[0]:
            out += os.read(fd, 64)
    return out


def status_bit(fd: int, byte: int, mask: int, seconds: float = 5) -> bool:
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s = ask(fd, 0x61, 0x20, 0x03)
        if len(s) == 6 and s[2 + byte] & mask:
            return True
        time.sleep(0.02)
    return False


def test_serves_a_deck_and_stops_what_it_moved(kel_tool: Path, tmp_path: Path) -> None:
    link = tmp_path / "vtr1"
    log = tmp_path / "decks.log"
    with kel.serve.ninepin(
        1, link, sim={"deck1": "panasonic", "deck1_status": 0, "deck_log": log}, tool=kel_tool, settings=tmp_path / "s"
    ) as server:
        served = server.deck(1)
        assert served.link == str(link) and served.tty.startswith("/dev/pts/")
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(fd)
            assert ask(fd, 0x00, 0x11)[:2] == b"\x12\x11"
            assert ask(fd, 0x20, 0x01) == b"\x10\x01\x11"
            assert status_bit(fd, 1, 0x01)
        finally:
            os.close(fd)
    assert server.stop() == 0
    assert not link.is_symlink()
    last = log.read_text().splitlines()[-1]
    assert " status=16 " in last or " status=0 " in last, last  # stopped at the end


def test_a_refused_start_says_why(kel_tool: Path, tmp_path: Path) -> None:
    taken = tmp_path / "taken"
    taken.write_text("a user's file\n")
    with pytest.raises(kel.KelError, match="exists"):
        kel.serve.ninepin(1, taken, sim="deck1=sony", tool=kel_tool, settings=tmp_path / "s")
    assert taken.read_text() == "a user's file\n"
