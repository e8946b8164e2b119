# SPDX-License-Identifier: GPL-2.0-or-later
"""Measuring the machine's busy-loop and status-read rates."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _native
from ._convert import decode_text
from .errors import PortError
from .settings import settings


@dataclass(frozen=True)
class Calibration:
    """The outcome of :func:`calibrate`.

    Attributes:
        result: the library's result: 3 to 30 delayed runs, or 0 when there
            were fewer than 3 (the values are stored all the same).
        runs: the number of delayed runs.
        spread: standard deviation of the per-run turn estimates (turns/ms).
        meancount: mean number of undisturbed byte times per run (of 1000).
        text: the library's warning text, empty when all went well.
        drehungen: the busy-loop turns per millisecond now stored.
        anfragen: the status reads per second now stored.
    """

    result: int
    runs: int
    spread: int
    meancount: int
    text: str
    drehungen: int
    anfragen: int

    @property
    def ok(self) -> bool:
        """True when the measurement had enough runs (no warning)."""
        return self.result > 0


def calibrate() -> Calibration:
    """Measures drehungen and anfragen on port com and stores them (KEL_Bestimme_Drehzahl).

    Sends 0xFF bytes at 9600 baud for about 33 s on hardware (much less
    on the virtual box, which runs in virtual time); blocks meanwhile. Keep
    the result with :func:`kel.settings` and restore it with
    :func:`kel.configure`. A port whose transmitter is not ready after the
    set-up (no UART there) raises PortError and changes nothing.
    """
    runs, spread, meancount = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_int32()
    with _native.lock:
        text = ctypes.create_string_buffer(256)
        result = _native.call(
            "KEL_Bestimme_Drehzahl", ctypes.byref(runs), ctypes.byref(spread), ctypes.byref(meancount), text, 256
        )
        message = decode_text(text.value)
        if result < 0:
            com = settings().com
            raise PortError(f"COM{com}: the transmitter is not ready after the port set-up ({message.strip()})")
        now = settings()
    return Calibration(result, runs.value, spread.value, meancount.value, message, now.drehungen, now.anfragen)
