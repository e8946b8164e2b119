# SPDX-License-Identifier: GPL-2.0-or-later
"""The library's settings record as a dataclass.

The library keeps its settings only in memory and validates none of them
when they are stored; every call that uses a slot reads it afresh. The
fields carry the library's slot names in lower case; :func:`configure`
takes them in any case.
"""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Any, Optional

from . import _native
from ._convert import int32


@dataclass(frozen=True)
class Settings:
    """The ten settings, in the library's slot order, with the defaults of KEL_Init.

    Attributes:
        com: COM port 1 to 8 (other values mean COM1).
        drehungen: busy-loop turns per millisecond.
        anfragen: UART status reads per second.
        toleranz: percent band of the calibration sampler.
        impulskorrektur: microseconds taken off learned pulses in learning mode 1.
        lernmodus: IR learning mode, 1 or 2.
        bitversatz_1: wire-bus byte delay for bit position 1, in loop turns.
        bitversatz_2: wire-bus byte delay for bit position 2, in loop turns.
        halbbildrate: time-code fields per second.
        ir_sendekanal: box channel used for IR sending (0 to 3).
    """

    com: int = 1
    drehungen: int = 95000
    anfragen: int = 700000
    toleranz: int = 10
    impulskorrektur: int = 80
    lernmodus: int = 2
    bitversatz_1: int = 0
    bitversatz_2: int = 0
    halbbildrate: int = 50
    ir_sendekanal: int = 0

    def __post_init__(self) -> None:
        for f in dataclasses.fields(self):
            object.__setattr__(self, f.name, int32(getattr(self, f.name), f.name))


def settings() -> Settings:
    """The settings the library holds now (KEL_get_values)."""
    w = _native.TWerte()
    _native.call("KEL_get_values", w)
    return Settings(*(getattr(w, name) for name, _ in _native.TWerte._fields_))


def configure(base: Optional[Settings] = None, /, **changes: Any) -> Settings:
    """Stores settings (KEL_set_values) and returns what the library then holds.

    Starts from base, or from the settings the library holds now, and
    applies changes by field name in any case, as the kel tool takes them:
    ``kel.configure(com=2, halbbildrate=60)`` or ``kel.configure(Halbbildrate=60)``.
    An unknown name is a TypeError; a value beyond 32 bits a RangeError,
    and then nothing is stored. The library takes any other value; the
    kel tool's settings file holds each slot to the values its options
    take (:data:`kel.settings_file.SLOTS`).
    """
    named = {}
    for name, value in changes.items():
        key = name.lower()
        if key in named:
            raise TypeError(f"{name} is given twice")
        named[key] = value
    with _native.lock:
        start = settings() if base is None else base
        new = dataclasses.replace(start, **named)
        _native.call("KEL_set_values", *dataclasses.astuple(new))
        return settings()


def init() -> Settings:
    """Puts back the defaults and resets the wire-bus state (KEL_Init)."""
    with _native.lock:
        _native.call("KEL_Init")
        return settings()
