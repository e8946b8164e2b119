# SPDX-License-Identifier: GPL-2.0-or-later
"""Calibration and the UART lines on the virtual box."""

from __future__ import annotations

import pytest

import kel

# A slow simulated PC keeps the calibration short; the settings start
# from their defaults, far from its true rates.
SLOW_PC = dict(reads_per_s=400000, turns_per_ms=10000)


def test_calibration_measures_the_virtual_pc():
    with kel.use_virtual_box(**SLOW_PC):
        c = kel.calibrate()
    assert (c.result, c.runs, c.meancount, c.text, c.ok) == (30, 30, 1000, "", True)
    assert c.drehungen == pytest.approx(SLOW_PC["turns_per_ms"], rel=0.01)
    assert c.anfragen == pytest.approx(SLOW_PC["reads_per_s"], rel=0.01)
    assert (kel.settings().drehungen, kel.settings().anfragen) == (c.drehungen, c.anfragen)


def test_a_transmitter_that_never_empties_is_a_port_error():
    before = kel.settings()
    with kel.use_virtual_box(tx_stuck=True):
        with pytest.raises(kel.PortError, match=r"COM1: .*\*COM \?"):
            kel.calibrate()
    assert kel.settings() == before


def test_channel_lines():
    # The IR receiver on channel 3 drives DSR at its idle level.
    for idle in (False, True):
        with kel.use_virtual_box(ir_idle=idle, presses=0):
            kel.uart.setup_9600()
            kel.uart.select_channel(3)
            assert kel.uart.lines().dsr == idle
    with pytest.raises(kel.RangeError):
        kel.uart.select_channel(4)
