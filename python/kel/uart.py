# SPDX-License-Identifier: GPL-2.0-or-later
"""Direct access to the UART and the box's channel lines.

The IR and deck functions of the package program the port themselves;
these are for host programs that drive the lines on their own.
"""

from __future__ import annotations

import ctypes
from typing import NamedTuple

from . import _native
from ._convert import in_range, int32


class Lines(NamedTuple):
    """The modem-status inputs and the receive line, as Get_CTS_DSR_RxD reads them."""

    cts: bool
    dsr: bool
    rxd: bool


def com_setup(baud: int = 9600, line: int = 3) -> None:
    """Programs the UART of the port in the setting com (COM_setup).

    baud is the baud code: 115 (115200), 600, 1200, 2400, 4800, 9600,
    19200, 38400 or 57600 (any other means 9600); line the line-control
    value (3 = 8N1, 2 = 7N1). Interrupts and FIFOs off; MCR untouched.
    """
    _native.call("COM_setup", in_range(baud, 0, 65535, "baud code"), in_range(line, 0, 65535, "line control"))


def setup_9600() -> None:
    """COM_setup(9600, 3): 9600 baud, 8N1 (Setup_9600)."""
    _native.call("Setup_9600")


def set_rts_dtr(rts: bool, dtr: bool) -> None:
    """Writes RTS and DTR (Set_RTS_DTR). Needs a prior port set-up."""
    _native.call("Set_RTS_DTR", 1 if rts else 0, 1 if dtr else 0)


def select_channel(channel: int) -> None:
    """Selects box channel 0 to 3 through DTR and RTS (Waehle_Kanal); channel 3 waits 20 ms.

    Needs a prior port set-up.
    """
    _native.call("Waehle_Kanal", in_range(channel, 0, 3, "channel"))


def lines() -> Lines:
    """Reads CTS, DSR and the receive line (Get_CTS_DSR_RxD).

    A line that changed since the last read is reported by a latch that
    alternates on every change.
    """
    cts, dsr, rxd = ctypes.c_uint8(), ctypes.c_uint8(), ctypes.c_uint8()
    _native.call("Get_CTS_DSR_RxD", ctypes.byref(cts), ctypes.byref(dsr), ctypes.byref(rxd))
    return Lines(bool(cts.value), bool(dsr.value), bool(rxd.value))


def wait(turns: int) -> None:
    """Runs turns of the library's busy loop (Warte); nothing when turns <= 0."""
    _native.call("Warte", int32(turns, "turns"))


def wait_ms(ms: int) -> None:
    """Waits ms milliseconds by busy loop: ms times Warte(drehungen) (Warte_ms)."""
    _native.call("Warte_ms", int32(ms, "milliseconds"))
