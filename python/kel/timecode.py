# SPDX-License-Identifier: GPL-2.0-or-later
"""Tape time codes: text, the TimeCode record and counts of fields.

A time code counts fields at the setting ``halbbildrate`` fields a second
(two fields a frame). Texts written by the library have the short form
``" h:mm:ss"`` or the full form ``" h:mm:ss.ff"`` (ff = frames); the first
character is the sign (a blank or ``-``), and only the units digit of the
hours is shown. A *time run* is a longest run of blanks, ``-``, ``.``,
digits and ``:`` in a text, counted from 1.

Every function that turns fields into seconds or back raises RangeError
while halbbildrate <= 0, and for counts beyond 32 bits. A number in a text
above 2147483647 is no error: it reads as 0, so the field that it would
fill is 0 (``"1420 2147483648:"`` is 1420 minutes).
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _native
from ._convert import decode_text, encode_text, int32


@dataclass(frozen=True)
class TimeCode:
    """A time code record (TZeit): sign and magnitudes, taken as they stand.

    Attributes:
        sign: ``"-"`` for a negative time code, else ``" "``.
        hours, minutes, seconds: as they stand, not limited to their ranges.
        fields: fields (two a frame; Halbbilder).
    """

    sign: str = " "
    hours: int = 0
    minutes: int = 0
    seconds: int = 0
    fields: int = 0

    def __post_init__(self) -> None:
        if not isinstance(self.sign, str) or len(self.sign) != 1:
            raise TypeError(f"sign must be one character, not {self.sign!r}")
        encode_text(self.sign, "sign")
        for name in ("hours", "minutes", "seconds", "fields"):
            object.__setattr__(self, name, int32(getattr(self, name), name))

    @property
    def negative(self) -> bool:
        return self.sign == "-"

    @property
    def frames(self) -> int:
        """Whole frames: fields div 2."""
        return self.fields // 2

    @classmethod
    def from_fields(cls, count: int) -> "TimeCode":
        """The normalised time code of count fields (ZInt2Z)."""
        z = _native.TZeit()
        _native.call("ZInt2Z", int32(count, "field count"), ctypes.byref(z))
        return _from_c(z)

    @classmethod
    def parse(cls, text: str, n: int = 1) -> "TimeCode":
        """The n-th time run of text as it stands, not normalised (Str2Z); cleared when there is none."""
        z = _native.TZeit()
        _native.call("Str2Z", encode_text(text, "text"), int32(n, "n"), ctypes.byref(z))
        return _from_c(z)

    def to_fields(self) -> int:
        """The field count, each part at face value; negative for sign ``-`` (Z2Zint)."""
        return _native.call("Z2Zint", ctypes.byref(self._c()))

    def short(self) -> str:
        """Short form ``" h:mm:ss"`` (Z2Str)."""
        return _native.text_call("Z2Str", ctypes.byref(self._c()))

    def full(self) -> str:
        """Full form ``" h:mm:ss.ff"`` (Z2Str_frame)."""
        return _native.text_call("Z2Str_frame", ctypes.byref(self._c()))

    def __str__(self) -> str:
        return self.full()

    def _c(self) -> _native.TZeit:
        return _native.TZeit(encode_text(self.sign, "sign"), self.hours, self.minutes, self.seconds, self.fields)


def _from_c(z: _native.TZeit) -> TimeCode:
    # A record the library never signed holds NUL, which it reads as a blank.
    sign = decode_text(z.Vorzeichen) if z.Vorzeichen != b"\0" else " "
    return TimeCode(sign, z.Stunden, z.Minuten, z.Sekunden, z.Halbbilder)


def inc(text: str) -> str:
    """The first time run of text one frame later, in full form (incZString).

    The text comes back unchanged when its first time run holds no digit.
    """
    return _native.text_call("incZString", encode_text(text, "text"))


def dec(text: str) -> str:
    """The first time run of text one frame earlier, in full form (decZString)."""
    return _native.text_call("decZString", encode_text(text, "text"))


def format(text: str, n: int = 1) -> str:  # noqa: A001 - the name of the operation
    """The n-th time run of text, normalised, in full form (Voll_Format)."""
    return _native.text_call("Voll_Format", encode_text(text, "text"), int32(n, "n"))


def fields(text: str, n: int = 1) -> int:
    """The field count of the n-th time run of text; 0 when there is none (Str2ZInt)."""
    return _native.call("Str2ZInt", encode_text(text, "text"), int32(n, "n"))


def ms(text: str) -> int:
    """Milliseconds of the first time run: fields x (1000 div halbbildrate) (Str2ms)."""
    return _native.call("Str2ms", encode_text(text, "text"))


def find(text: str, n: int = 1) -> str:
    """The n-th time run of text without surrounding blanks; empty when there
    is none or it holds no digit (NurZeitString)."""
    return _native.text_call("NurZeitString", encode_text(text, "text"), int32(n, "n"))


def text_of_fields(count: int, frames: bool = True) -> str:
    """count fields as text: full form (ZInt2Str_Frame), or short form with frames=False (ZInt2Str)."""
    return _native.text_call("ZInt2Str_Frame" if frames else "ZInt2Str", int32(count, "field count"))
