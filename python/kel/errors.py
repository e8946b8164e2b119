# SPDX-License-Identifier: GPL-2.0-or-later
"""The exceptions of the kel package.

Every failure that the library reports through ``KEL_get_Fehler`` becomes a
:class:`KelError`, of the subclass that matches its code. The package raises
the same classes for input it refuses before the library sees it (a number
beyond 32 bits, a text that Windows-1252 cannot hold), so that one
``except kel.RangeError`` catches both.
"""

from __future__ import annotations

from typing import Optional


class KelError(Exception):
    """A failed call of the library, or input refused on its way there.

    Attributes:
        code: the library's error code (1 range, 2 file I/O, 3 port access,
            4 invalid argument), or None for failures that have no code
            (a deck that does not answer, for one).
        message: the library's message, or the package's own.
        function: the export that failed, or None when the package refused
            the input before any call.
    """

    #: The error code that this class stands for (None: no library code).
    CODE: Optional[int] = None

    def __init__(self, message: str, code: Optional[int] = None, function: Optional[str] = None) -> None:
        self.code = self.CODE if code is None else code
        self.message = message
        self.function = function
        super().__init__(message)

    def __str__(self) -> str:
        if self.function is None:
            return self.message
        return f"{self.function} failed (error {self.code}): {self.message}"


class RangeError(KelError):
    """Error code 1: an index or value outside its range."""

    CODE = 1


class FileError(KelError):
    """Error code 2: a file that cannot be read, written or understood."""

    CODE = 2


class PortError(KelError):
    """Error code 3: port access (no permission, port not set up, a bad port text)."""

    CODE = 3


class ArgumentError(KelError):
    """Error code 4: an invalid argument."""

    CODE = 4


class DeckError(KelError):
    """A deck that is not there, or that did not do what it was told.

    Attributes:
        result: the library's result where there is one (for instance -3
            when a Sony deck did not show the awaited status).
        status: the deck's status read afterwards, where it was read.
    """

    def __init__(self, message: str, result: Optional[int] = None, status: object = None) -> None:
        super().__init__(message)
        self.result = result
        self.status = status


class LibraryNotFoundError(OSError):
    """libkel_dll.so could not be loaded; the message lists every path tried."""


_BY_CODE = {cls.CODE: cls for cls in (RangeError, FileError, PortError, ArgumentError)}


def error_for(code: int, message: str, function: Optional[str]) -> KelError:
    """The exception for a code reported by KEL_get_Fehler."""
    cls = _BY_CODE.get(code, KelError)
    return cls(message, code=code, function=function)
