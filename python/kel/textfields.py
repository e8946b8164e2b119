# SPDX-License-Identifier: GPL-2.0-or-later
"""Small parsers for text fields: numbers, command and comment, the parts around a comma."""

from __future__ import annotations

from . import _native
from ._convert import encode_text, int32


def number(text: str, n: int = 1) -> int:
    """The n-th run of decimal digits of text (n from 1); 0 when there is none,
    when n < 1 or when it exceeds 2147483647. A '-' is not part of a number (Str2I)."""
    return _native.call("Str2I", encode_text(text, "text"), int32(n, "n"))


def command(text: str) -> str:
    """Text before the first ';', the whole text without one (Befehl)."""
    return _native.text_call("Befehl", encode_text(text, "text"))


def comment(text: str) -> str:
    """At most 500 characters after the first ';'; empty without one (Kommentar)."""
    return _native.text_call("Kommentar", encode_text(text, "text"))


def before_comma(text: str) -> str:
    """Characters 2 up to the one before the first ','; empty without a ','.
    The first character never belongs to it: "12,5" gives "2" (Vorkomma)."""
    return _native.text_call("Vorkomma", encode_text(text, "text"))


def after_comma(text: str) -> str:
    """At most 100 characters after the first ','; empty without one (Nachkomma)."""
    return _native.text_call("Nachkomma", encode_text(text, "text"))
