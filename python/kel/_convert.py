# SPDX-License-Identifier: GPL-2.0-or-later
"""Values on their way to and from the C interface.

Texts are Windows-1252 at the boundary. Python's own cp1252 codec leaves
five bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) undefined; here they stand for
the control characters of the same number, as Windows maps them, so that
every byte the library writes comes back unchanged when it is passed in
again. File names are the exception: they go to the file system, so they
are encoded as the file system wants them (os.fsencode).
"""

from __future__ import annotations

import codecs
import operator
import os
from typing import Union

from .errors import ArgumentError, RangeError

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1


def _decoding_table() -> str:
    chars = []
    for b in range(256):
        try:
            chars.append(bytes([b]).decode("cp1252"))
        except UnicodeDecodeError:
            chars.append(chr(b))
    return "".join(chars)


_DECODING = _decoding_table()
_ENCODING = codecs.charmap_build(_DECODING)


def encode_text(text: str, what: str) -> bytes:
    """text as Windows-1252 bytes; ArgumentError for what it cannot hold."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        raise ArgumentError(f"{what} holds a NUL character at position {text.index(chr(0))}")
    try:
        return codecs.charmap_encode(text, "strict", _ENCODING)[0]
    except UnicodeEncodeError as e:
        raise ArgumentError(
            f"{what}: {text[e.start]!r} at position {e.start} has no Windows-1252 code"
        ) from None


def decode_text(data: bytes) -> str:
    """Windows-1252 bytes as a str."""
    return codecs.charmap_decode(data, "strict", _DECODING)[0]


PathLike = Union[str, "os.PathLike[str]"]


def encode_path(path: PathLike, what: str) -> bytes:
    """A file name as the file system takes it."""
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise ArgumentError(f"{what} holds a NUL character")
    return raw


def int32(value: object, what: str) -> int:
    """value as a 32-bit integer; TypeError for a non-integer, RangeError beyond 32 bits."""
    if isinstance(value, bool):
        return int(value)
    try:
        v = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not INT32_MIN <= v <= INT32_MAX:
        raise RangeError(f"{what} {v} does not fit in 32 bits")
    return v


def in_range(value: object, low: int, high: int, what: str) -> int:
    """value as an integer from low to high; RangeError outside."""
    v = int32(value, what)
    if not low <= v <= high:
        raise RangeError(f"{what} {v} is outside {low} to {high}")
    return v
