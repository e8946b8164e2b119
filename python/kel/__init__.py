# SPDX-License-Identifier: GPL-2.0-or-later
"""kel: drive the kel interface box from Python.

A pure-Python layer over ``libkel_dll.so`` (ctypes). It loads the library
at the first call (from ``KEL_LIB``, beside the package, or the system's
library path) and runs ``KEL_Init`` once.

- Port: :func:`set_port`, :func:`use_virtual_box` (a ``with`` block on the
  virtual interface box).
- Settings: :func:`settings`, :func:`configure`, :func:`init`, :class:`Settings`;
  the kel tool's settings file: :mod:`kel.settings_file` (``load``), applied
  only when the caller passes it to :func:`configure`.
- Infrared: :mod:`kel.ir` (``learn``, ``IrCommand`` with ``send`` and files).
- Time codes: :mod:`kel.timecode` (``inc``, ``dec``, ``format``, ``fields``,
  ``ms``, ``TimeCode``); text fields: :mod:`kel.textfields`.
- Decks: :class:`Deck` (``status``, ``command``, ``wait_until``), :func:`measure_bus`.
- Calibration: :func:`calibrate`; the UART and busy waits: :mod:`kel.uart`.
- The decks for other programs: :func:`kel.serve.ninepin` runs ``kel serve
  ninepin``, the decks as 9-pin VTRs on pseudo-terminals and TCP.
- Any export by name, with the error check: :func:`call`; the loaded
  library itself: :func:`library`.

Rules of the library that hold here too:

- One call at a time. The library keeps its state in globals and owns the
  UART during a call. The package serialises its calls with one lock, so
  calls from several threads run one after another, never overlapping.
- Calls block: learning waits up to about 15 s for the first edge, the
  calibration takes about 33 s on hardware, deck waits and commands as
  long as the tape takes. On the virtual box time is virtual and runs
  much faster.
- Every failure the library reports raises :class:`KelError`, of the
  subclass of its code: :class:`RangeError` (1), :class:`FileError` (2),
  :class:`PortError` (3), :class:`ArgumentError` (4). Nothing fails silently.
- Texts are ``str``; the library sees them in Windows-1252. A character
  that Windows-1252 cannot hold raises ArgumentError. File names go to the
  file system as it encodes them.
"""

from __future__ import annotations

from typing import Any

from . import _native, edit, ir, serve, settings_file, textfields, timecode, uart
from ._native import library, library_path
from .calibration import Calibration, calibrate
from .deck import COMMANDS, Deck, DeckStatus, measure_bus
from .errors import (
    ArgumentError,
    DeckError,
    FileError,
    KelError,
    LibraryNotFoundError,
    PortError,
    RangeError,
)
from .ir import IrCommand, IrFileError, Learned
from .port import chosen_port, set_port, use_virtual_box
from .settings import Settings, configure, init, settings
from .timecode import TimeCode

__version__ = "0.1.0"


def call(name: str, *args: Any) -> Any:
    """Calls any export of the library by name, with its signature, and
    raises the KelError that KEL_get_Fehler reports afterwards."""
    if name not in _native.PROTOTYPES:
        raise AttributeError(f"the library has no export {name!r}")
    return _native.call(name, *args)


__all__ = [
    "ArgumentError",
    "COMMANDS",
    "Calibration",
    "Deck",
    "DeckError",
    "DeckStatus",
    "FileError",
    "IrCommand",
    "IrFileError",
    "KelError",
    "Learned",
    "LibraryNotFoundError",
    "PortError",
    "RangeError",
    "Settings",
    "TimeCode",
    "calibrate",
    "call",
    "chosen_port",
    "configure",
    "init",
    "ir",
    "library",
    "library_path",
    "measure_bus",
    "set_port",
    "serve",
    "settings",
    "textfields",
    "timecode",
    "uart",
    "use_virtual_box",
]
