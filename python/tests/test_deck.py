# SPDX-License-Identifier: GPL-2.0-or-later
"""Decks on the virtual box: status, exact wait and commands on both makes."""

from __future__ import annotations

import pytest

import kel
from kel import Deck, TimeCode


def test_status_on_both_makes_and_an_empty_channel():
    options = dict(deck1="sony", deck1_status=6, deck1_time="0:00:01:00",
                   deck2="panasonic", deck2_status=0x10, deck2_time="0:05:07:12")
    cases = [
        # channel, make, text, symbol, code, running
        (1, "Sony", ">   06", "> ", 6, True),
        (2, "Panasonic", "   10", "  ", 0x10, False),
        (3, "", "??", None, None, False),
    ]
    with kel.use_virtual_box(**options):
        for channel, make, text, symbol, code, running in cases:
            s = Deck(channel).status()
            assert (s.channel, s.make, s.text, s.symbol, s.code, s.running) == (
                channel, make, text, symbol, code, running)
            assert s.present == bool(make)
        # The playing deck has moved on a little; the stopped one stands at its time.
        assert 50 <= Deck(1).status().time.to_fields() < 100
        assert Deck(2).status().time == TimeCode(" ", 0, 5, 7, 24)
        assert Deck(3).status().time is None


@pytest.mark.parametrize("make, playing, stopped", [("sony", 6, 2), ("panasonic", 0x18, 0x10)])
def test_wait_until_reaches_the_target_or_says_why_not(make, playing, stopped):
    with kel.use_virtual_box(deck1=make, deck1_status=playing, deck1_time="0:00:01:00"):
        deck = Deck(1)
        # How far the tape moves during one status read, from two in a row.
        read = deck.status().time.to_fields()
        read = deck.status().time.to_fields() - read
        assert 0 < read < 25
        # Each target lies in a whole second still ahead of the tape.
        for target, fields in [("0:00:02.00", 100), (TimeCode(" ", 0, 0, 3, 0), 150), (225, 225),
                               ("00:00:07:12", 374)]:
            s = deck.wait_until(target)
            # The wait ends at the target's field and the status read after
            # it adds one read's fields; time codes count whole frames, so a
            # target of an odd field count lands one field either side.
            assert abs(s.time.to_fields() - (fields + read)) <= fields % 2, (target, read, s)
    with kel.use_virtual_box(deck1=make, deck1_status=playing, deck1_time="0:00:01:00"):
        # Further than one exact wait reaches: 30 s and 75 s ahead, to the field.
        deck = Deck(1)
        for fields in (deck.status().time.to_fields() + 1500, 30 * 50 + 3780):
            s = deck.wait_until(fields)
            assert abs(s.time.to_fields() - (fields + read)) <= 1, (fields, read, s)
    with kel.use_virtual_box(deck1=make, deck1_status=stopped):
        with pytest.raises(kel.DeckError, match="did not reach 150 fields") as info:
            Deck(1).wait_until(150)
        assert info.value.status.running is False
    with kel.use_virtual_box():
        with pytest.raises(kel.DeckError, match="no deck answers on channel 1"):
            Deck(1).wait_until(150)


def test_refused_before_the_bus():
    for what, cls in [
        (lambda: Deck(4), kel.RangeError),
        (lambda: Deck(1).command("jump"), kel.ArgumentError),
        (lambda: Deck(1).command(10), kel.ArgumentError),
        (lambda: Deck(1).wait_until("no time"), kel.ArgumentError),
        # Read as a deck wait of the tool reads it: no frame 25, no words around it.
        (lambda: Deck(1).wait_until("0:00:05:25"), kel.ArgumentError),
        (lambda: Deck(1).wait_until("at 0:00:05.00"), kel.ArgumentError),
        (lambda: kel.measure_bus(12), kel.RangeError),
    ]:
        with pytest.raises(cls):
            what()
    with kel.use_virtual_box(deck2="panasonic"):
        with pytest.raises(kel.DeckError, match="no deck answers on channel 1") as info:
            Deck(1).command("play")
        assert info.value.result == -1
        with pytest.raises(kel.DeckError, match="needs a Sony deck; channel 2 has a Panasonic deck"):
            Deck(2).measure_bus()


def test_status_words_are_those_the_tool_prints(kel_tool):
    import json
    import subprocess

    cases = [("sony", 6), ("sony", 7), ("sony", 131), ("sony", 20), ("sony", 0x55),
             ("panasonic", 0x18), ("panasonic", 0x10), ("panasonic", 0x1B), ("panasonic", 0x12), ("panasonic", 0x1F)]
    for make, status in cases:
        options = dict(deck1=make, deck1_status=status)
        with kel.use_virtual_box(**options):
            words = Deck(1).status().words
        tool = subprocess.run([str(kel_tool), f"--sim=deck1={make},deck1_status={status}", "deck", "status", "--json"],
                              capture_output=True, text=True, timeout=60, check=True)
        assert words == json.loads(tool.stdout)["status"], (make, status)
    with kel.use_virtual_box():
        assert Deck(1).status().words is None


@pytest.mark.parametrize("make, stopped, playing", [("sony", 2, 6), ("panasonic", 0x10, 0x18)])
def test_play_and_stop_on_both_makes(make, stopped, playing):
    with kel.use_virtual_box(deck2=make, deck2_status=stopped):
        deck = Deck(2)
        assert 1 <= deck.command("play") <= 3
        assert deck.status().code == playing and deck.status().running
        assert deck.command("play") == 0, "nothing is sent when the deck already shows the status"
        assert 1 <= deck.command(2) <= 3
        assert deck.status().code == stopped
    if make == "sony":
        # The bus delays were measured on the way and are kept.
        s = kel.settings()
        assert s.bitversatz_2 > s.bitversatz_1 > 0


def test_measure_bus_on_a_sony_deck():
    # Both ways: the finer measurement (the default) and the sweep.
    for fine in (True, False):
        with kel.use_virtual_box(deck1="sony"):
            first, second = Deck(1).measure_bus(fine=fine)
        # The second bit position is one bit time (104 us at 9600 baud) later.
        turns_per_us = kel.settings().drehungen / 1000
        assert (first, second) == (kel.settings().bitversatz_1, kel.settings().bitversatz_2)
        assert second - first == pytest.approx(104.2 * turns_per_us, abs=5 * turns_per_us)
        # Position 1 begins two bits after the slot's start edge; the UART's
        # start bit follows the write by half a bit to one and a half bits.
        assert 0.5 * 104.2 * turns_per_us - 10 * turns_per_us <= first <= 1.5 * 104.2 * turns_per_us + 10 * turns_per_us


def test_a_measurement_that_measured_nothing_raises_and_keeps_the_delays():
    # The deck goes quiet right after the status query found it: no
    # telegram rhythm to measure.
    for fine in (True, False):
        kel.configure(bitversatz_1=7, bitversatz_2=9)
        with kel.use_virtual_box(deck1="sony", deck1_status=6, deck1_quiet_ms=250):
            with pytest.raises(kel.PortError, match="no telegram rhythm"):
                Deck(1).measure_bus(fine=fine)
        assert (kel.settings().bitversatz_1, kel.settings().bitversatz_2) == (7, 9)