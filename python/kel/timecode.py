# SPDX-License-Identifier: GPL-2.0-or-later
"""Tape time codes: text, the TimeCode record and counts of fields.

A time code counts fields at the setting ``halbbildrate`` fields a second
(two fields a frame). Texts written by the library have the short form
``" h:mm:ss"`` or the full form ``" h:mm:ss.ff"`` (ff = frames); the first
character is the sign (a blank or ``-``), and only the units digit of the
hours is shown. A *time run* is a longest run of blanks, ``-``, ``.``,
digits and ``:`` in a text, counted from 1.

Two notations are read alike, as the kel tool reads them: ``H:MM:SS.FF``
(the library's) and ``HH:MM:SS:FF`` (that of edit decision lists). The
library itself ignores numbers behind a third colon; the functions here
hand it a time run of four numbers between colons with its frames after a
dot, so that ``fields("01:02:03:12")`` is ``fields("1:02:03.12")``.
:func:`read` takes a time code alone and refuses anything else, as a deck
wait does; :func:`write` writes a count of fields in either form.

Every function that turns fields into seconds or back raises RangeError
while halbbildrate <= 0, and for counts beyond 32 bits. A text whose time
run holds no digit raises ArgumentError, as the tool refuses it. A number
in a text above 2147483647 is no error: it reads as 0, so the field that
it would fill is 0 (``"1420 2147483648:"`` is 1420 minutes).
"""

from __future__ import annotations

import ctypes
import re
from dataclasses import dataclass
from typing import Optional

from . import _native
from ._convert import decode_text, encode_text, int32
from .errors import ArgumentError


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
        """The n-th time run of text as it stands, not normalised (Str2Z).

        Raises ArgumentError when the run holds no digit."""
        z = _native.TZeit()
        _native.call("Str2Z", _library_text(text, n), int32(n, "n"), ctypes.byref(z))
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


# The library's time characters, and a time run of four numbers between colons.
_RUN = re.compile(r"[ \-.0-9:]+")
_COLON_FRAMES = re.compile(r"^(-?\d+:\d+:\d+):(\d+)$")


def _library_text(text: str, n: int = 1) -> bytes:
    """text for the library: refused when its n-th time run holds no digit;
    a run of the form HH:MM:SS:FF gets its frames after a dot."""
    data = encode_text(text, "text")
    if not find(text, n):
        raise ArgumentError(f'"{text}" holds no time code' + (f" in its time run {n}" if n != 1 else ""))
    runs = list(_RUN.finditer(text))
    if 1 <= n <= len(runs):
        run = runs[n - 1]
        body = run.group().strip(" ")
        m = _COLON_FRAMES.match(body)
        if m:
            start = run.start() + run.group().index(body)
            text = text[:start] + m.group(1) + "." + m.group(2) + text[start + len(body):]
            data = encode_text(text, "text")
    return data


def inc(text: str) -> str:
    """The first time run of text one frame later, in full form (incZString).

    Raises ArgumentError when the first time run holds no digit.
    """
    return _native.text_call("incZString", _library_text(text))


def dec(text: str) -> str:
    """The first time run of text one frame earlier, in full form (decZString)."""
    return _native.text_call("decZString", _library_text(text))


def format(text: str, n: int = 1) -> str:  # noqa: A001 - the name of the operation
    """The n-th time run of text, normalised, in full form (Voll_Format)."""
    return _native.text_call("Voll_Format", _library_text(text, n), int32(n, "n"))


def fields(text: str, n: int = 1) -> int:
    """The field count of the n-th time run of text (Str2ZInt).

    Raises ArgumentError when the run holds no digit, where the library
    would answer 0."""
    return _native.call("Str2ZInt", _library_text(text, n), int32(n, "n"))


def ms(text: str) -> int:
    """Milliseconds of the first time run: fields x (1000 div halbbildrate) (Str2ms)."""
    return _native.call("Str2ms", _library_text(text))


def _rate(rate: Optional[int]) -> int:
    if rate is not None:
        return int32(rate, "rate")
    from .settings import settings

    return settings().halbbildrate


def read(text: str, rate: Optional[int] = None) -> int:
    """A time code alone, as a person types it, as a count of fields at
    rate (default: the library's halbbildrate).

    Takes ``H:MM:SS.FF``, ``HH:MM:SS:FF``, ``H:MM:SS``, ``M:SS[.FF]`` and
    ``S[.FF]``, with a sign, blanks around it allowed: the first number of
    any size, the minutes and seconds behind it below 60, minutes, seconds
    and frames of one or two digits, the frame one the rate has. Raises
    ArgumentError for anything else, naming why; the kel tool's deck wait
    and the virtual box's ``deckN_time`` read by the same rules.
    """
    shown = f'"{text}"'
    t = text.strip(" \t\r\n")
    if not any("0" <= c <= "9" for c in t):
        raise ArgumentError(f"{shown} holds no time code")
    if ";" in t:
        raise ArgumentError(f"{shown}: drop-frame time codes (with ';') are not read; every frame is counted")
    m = re.fullmatch(r"([-+]?)(\d{1,9})(?::(\d{1,9}))?(?::(\d{1,9}))?(?::(\d{1,9})|\.(\d{1,9}))?", t)
    if not m or not t.isascii():
        raise ArgumentError(f"{shown} is not a time code: write H:MM:SS.FF or HH:MM:SS:FF")
    sign, first, second, third, colon_frame, dot_frame = m.groups()
    # Four numbers between colons: the last is the frame.
    numbers = [first] + [x for x in (second, third) if x is not None]
    if colon_frame is not None and len(numbers) < 3:
        numbers.append(colon_frame)
        colon_frame = None
    frame_text = colon_frame if colon_frame is not None else dot_frame
    if any(len(x) > 2 for x in numbers[1:]) or (frame_text is not None and len(frame_text) > 2):
        raise ArgumentError(f"{shown} is not a time code: write H:MM:SS.FF or HH:MM:SS:FF")
    values = [int(x) for x in numbers]
    hours, minutes, seconds = [0] * (3 - len(values)) + values
    frame = int(frame_text) if frame_text is not None else 0
    if len(values) == 3 and minutes > 59:
        raise ArgumentError(f"{shown}: minutes {minutes} are 60 or more")
    if len(values) >= 2 and seconds > 59:
        raise ArgumentError(f"{shown}: seconds {seconds} are 60 or more")
    r = _rate(rate)
    if r < 2:
        raise ArgumentError(f"time codes need a field rate of 2 or more (it is {r})")
    if frame >= r // 2:
        raise ArgumentError(f"{shown}: frame {frame} does not exist at {r} fields per second (0 to {r // 2 - 1})")
    count = ((hours * 60 + minutes) * 60 + seconds) * r + 2 * frame
    if count > 2**31 - 1:
        raise ArgumentError(f"{shown} is beyond the 32-bit count of fields at {r} fields per second")
    return -count if sign == "-" else count


def write(count: int, form: str = "dot", rate: Optional[int] = None) -> str:
    """count fields at rate (default: the library's halbbildrate) as text:
    ``form="dot"`` gives ``"1:02:03.12"`` (every digit of the hours),
    ``form="colon"`` gives ``"01:02:03:12"``; a negative count begins with
    ``-``. An odd count shows the frame it begins. :func:`read` reads both."""
    if form not in ("dot", "colon"):
        raise ArgumentError(f'form must be "dot" or "colon", not {form!r}')
    r = _rate(rate)
    if r < 2:
        raise ArgumentError(f"time codes need a field rate of 2 or more (it is {r})")
    c = int(count)
    a = abs(c)
    seconds, frame = a // r, a % r // 2
    h, m, s = seconds // 3600, seconds // 60 % 60, seconds % 60
    sign = "-" if c < 0 else ""
    if form == "dot":
        return f"{sign}{h}:{m:02d}:{s:02d}.{frame:02d}"
    return f"{sign}{h:02d}:{m:02d}:{s:02d}:{frame:02d}"


def find(text: str, n: int = 1) -> str:
    """The n-th time run of text without surrounding blanks; empty when there
    is none or it holds no digit (NurZeitString)."""
    return _native.text_call("NurZeitString", encode_text(text, "text"), int32(n, "n"))


def text_of_fields(count: int, frames: bool = True) -> str:
    """count fields as text: full form (ZInt2Str_Frame), or short form with frames=False (ZInt2Str)."""
    return _native.text_call("ZInt2Str_Frame" if frames else "ZInt2Str", int32(count, "field count"))
