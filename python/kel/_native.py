# SPDX-License-Identifier: GPL-2.0-or-later
"""Loading libkel_dll.so, the signatures of its exports, and checked calls.

The library is looked up, in this order:

1. ``KEL_LIB`` in the environment: the library file, or a directory that
   holds it. When it is set, nothing else is tried, so that a misspelt
   path never falls back silently to another copy.
2. Beside the package: ``libkel_dll.so`` in the package's directory (where
   ``pip install ./python`` puts a copy of a built library) or in the
   directory above it.
3. The library of the package's own installed tree, where ``cmake --install``
   put both (it writes the path, relative to the package, into
   ``kel/_installed.py``).
4. The system's library path, as the dynamic loader searches it
   (``LD_LIBRARY_PATH``, ``/etc/ld.so.cache``, ``/lib``, ``/usr/lib``).

It is loaded at the first call, not at import, and ``KEL_Init`` runs once
right after loading.

The library keeps its state in globals and owns the UART during a call, so
calls must never overlap. Every call through :func:`call` holds one lock of
the package, together with the ``KEL_get_Fehler`` that follows it: calls
from several Python threads are made one after another.
"""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

from ._convert import decode_text
from .errors import LibraryNotFoundError, error_for

LIBRARY_NAME = "libkel_dll.so"
IR_SLOTS = 801

_i32 = ctypes.c_int32
_u8 = ctypes.c_uint8
_u16 = ctypes.c_uint16
_text_in = ctypes.c_char_p
_text_out = ctypes.POINTER(ctypes.c_char)
_p_i32 = ctypes.POINTER(ctypes.c_int32)
_p_u8 = ctypes.POINTER(ctypes.c_uint8)


class TWerte(ctypes.Structure):
    """The settings record of the C interface."""

    _fields_ = [
        ("Com", _i32),
        ("Drehungen", _i32),
        ("Anfragen", _i32),
        ("Toleranz", _i32),
        ("Impulskorrektur", _i32),
        ("Lernmodus", _i32),
        ("Bitversatz_1", _i32),
        ("Bitversatz_2", _i32),
        ("Halbbildrate", _i32),
        ("IR_Sendekanal", _i32),
    ]


class TZeit(ctypes.Structure):
    """The time-code record of the C interface."""

    _fields_ = [
        ("Vorzeichen", ctypes.c_char),
        ("Stunden", _i32),
        ("Minuten", _i32),
        ("Sekunden", _i32),
        ("Halbbilder", _i32),
    ]


IrArray = _i32 * IR_SLOTS
_p_zeit = ctypes.POINTER(TZeit)
_text_fn = (_i32, [_text_in, _text_out, _i32])

# restype, argtypes of every export.
PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    # errors and port choice (extensions)
    "KEL_get_Fehler": (_i32, [_text_out, _i32]),
    "KEL_set_Port": (_i32, [_text_in]),
    # settings and frame
    "KEL_Init": (_i32, []),
    "KEL_set_values": (_i32, [_i32] * 10),
    "KEL_get_values": (_i32, [ctypes.POINTER(TWerte)]),
    "KEL_set_Com": (_i32, [_p_i32]),
    "KEL_set_Drehungen": (_i32, [_p_i32]),
    "KEL_set_Anfragen": (_i32, [_p_i32]),
    "KEL_set_IR_Sendekanal": (_i32, [_i32]),
    "KEL_get_Drehungen": (_i32, []),
    "KEL_get_Anfragen": (_i32, []),
    "KEL_Addiere": (_i32, [_i32, _i32]),
    # UART port access
    "COM_setup": (None, [_u16, _u16]),
    "Setup_9600": (None, []),
    "Set_RTS_DTR": (None, [_u8, _u8]),
    "Waehle_Kanal": (_i32, [_i32]),
    "Get_CTS_DSR_RxD": (None, [_p_u8, _p_u8, _p_u8]),
    # busy waits and calibration
    "Warte": (None, [_i32]),
    "Warte_ms": (None, [_i32]),
    "KEL_Bestimme_Drehzahl": (_i32, [_p_i32, _p_i32, _p_i32, _text_out, _i32]),
    "KEL_Bestimme_Drehzahl_solo": (_i32, []),
    # time codes
    "ZClear": (None, [_p_zeit]),
    "ZInt2Z": (None, [_i32, _p_zeit]),
    "Z2Zint": (_i32, [_p_zeit]),
    "Z2Str": (_i32, [_p_zeit, _text_out, _i32]),
    "Z2Str_frame": (_i32, [_p_zeit, _text_out, _i32]),
    "ZInt2Str": (_i32, [_i32, _text_out, _i32]),
    "ZInt2Str_Frame": (_i32, [_i32, _text_out, _i32]),
    "NurZeitString": (_i32, [_text_in, _i32, _text_out, _i32]),
    "Str2Z": (None, [_text_in, _i32, _p_zeit]),
    "Str2ZInt": (_i32, [_text_in, _i32]),
    "Str2ms": (_i32, [_text_in]),
    "Voll_Format": (_i32, [_text_in, _i32, _text_out, _i32]),
    "incZString": _text_fn,
    "decZString": _text_fn,
    # text fields
    "Str2I": (_i32, [_text_in, _i32]),
    "Befehl": _text_fn,
    "Kommentar": _text_fn,
    "Vorkomma": _text_fn,
    "Nachkomma": _text_fn,
    # wire-bus decks
    "Update_Zaehler": (None, [_i32, _p_zeit, _text_out, _i32, _text_out, _i32, _p_u8]),
    "Warte_exact": (None, [_i32, _i32]),
    "Sende_Draht_Befehl": (_i32, [_i32, _i32]),
    "UART_Messroutine": (_i32, [_i32]),
    "KEL_UART_Feinmessung": (_i32, [_i32]),
    # infrared
    "KEL_IR_Senden": (_i32, [_p_i32]),
    "KEL_IR_Senden_halten": (_i32, [_p_i32, _p_i32, _i32, ctypes.c_void_p, ctypes.c_void_p]),
    "KEL_IR_Lernen": (
        _i32,
        [_p_i32, _text_out, _i32, _text_out, _i32, _text_out, _i32, _u8, _text_in],
    ),
    "KEL_IR_Lernen_pur": (_i32, [_p_i32]),
    "KEL_IR_Lernen_pfiffig": (_i32, [_p_i32]),
}

lock = threading.RLock()
_lib: Optional[ctypes.CDLL] = None
_lib_path: Optional[str] = None


def candidates() -> Tuple[List[str], str]:
    """The paths to try, and a note on where they came from."""
    env = os.environ.get("KEL_LIB")
    if env:
        p = Path(env)
        return [str(p / LIBRARY_NAME) if p.is_dir() else env], "KEL_LIB is set, so only it is tried"
    here = Path(__file__).resolve().parent
    paths = [str(here / LIBRARY_NAME), str(here.parent / LIBRARY_NAME)]
    try:
        from . import _installed  # only in a tree that cmake --install wrote
    except ImportError:
        pass
    else:
        paths.append(os.path.normpath(here / _installed.LIBRARY))
    return paths + [LIBRARY_NAME], ""


def _bind(lib: ctypes.CDLL, path: str) -> None:
    missing = [name for name in PROTOTYPES if not hasattr(lib, name)]
    if missing:
        raise LibraryNotFoundError(
            f"{path} is not a libkel_dll.so that this package can use: it lacks "
            + ", ".join(missing)
            + " (rebuild the library from the same sources as the package)"
        )
    for name, (restype, argtypes) in PROTOTYPES.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


def _load() -> ctypes.CDLL:
    global _lib, _lib_path
    paths, note = candidates()
    tried = []
    for path in paths:
        try:
            lib = ctypes.CDLL(path)
        except OSError as e:
            where = path if os.sep in path else f"{path} on the system's library path"
            tried.append(f"  {where}: {e}")
            continue
        _bind(lib, path)
        _lib, _lib_path = lib, path
        lib.KEL_Init()
        return lib
    lines = [f"{LIBRARY_NAME} could not be loaded. Tried:"] + tried
    if note:
        lines.append(f"({note}.)")
    lines.append(
        "Build it (cmake --build build --target kel_dll) and set KEL_LIB to the file, e.g. "
        "KEL_LIB=build/bin/libkel_dll.so, or put it beside the package or on the library path."
    )
    raise LibraryNotFoundError("\n".join(lines))


def library() -> ctypes.CDLL:
    """The loaded library, its exports with their signatures set."""
    with lock:
        return _lib if _lib is not None else _load()


def library_path() -> str:
    """The path the library was loaded from (loading it if need be)."""
    library()
    assert _lib_path is not None
    return _lib_path


def error_message(lib: ctypes.CDLL) -> str:
    """The message of the last call, however long it is."""
    size = 1024
    while True:
        buf = ctypes.create_string_buffer(size)
        lib.KEL_get_Fehler(buf, size)
        if len(buf.value) < size - 1 or size >= 1 << 24:
            return decode_text(buf.value)
        size *= 4


def call(name: str, *args: Any) -> Any:
    """Calls export name and raises the KelError it reports."""
    lib = library()
    fn = getattr(lib, name)
    with lock:
        result = fn(*args)
        code = lib.KEL_get_Fehler(None, 0)
        if code != 0:
            raise error_for(code, error_message(lib), name)
    return result


def text_call(name: str, *args: Any, size: int = 128) -> str:
    """Calls a text export (args, then out buffer and its size) and returns
    its whole text, asking again with a larger buffer when it was cut."""
    with lock:
        while True:
            buf = ctypes.create_string_buffer(size)
            n = call(name, *args, buf, size)
            if n < size:
                return decode_text(buf.value)
            size = n + 1

