# SPDX-License-Identifier: GPL-2.0-or-later
"""Which port the library drives: the hardware or the virtual interface box.

Without a choice made here, the library takes the environment variable
``KEL_PORT`` at its first port access (unset or ``hw``: the real port,
which needs root). :func:`set_port` chooses at run time with the same texts,
and :func:`use_virtual_box` selects the virtual box for a ``with`` block.
"""

from __future__ import annotations

import os
from contextlib import contextmanager
from typing import Iterator, Optional, Union

from . import _native
from ._convert import encode_path
from .errors import ArgumentError

_chosen: Optional[str] = None

OptionValue = Union[str, int, bool, "os.PathLike[str]"]


def set_port(port: str) -> None:
    """Chooses the port as KEL_PORT would (KEL_set_Port).

    port is ``"hw"``, ``"hw:comN=0xADDR,..."``, ``"hw:auto"``, ``"sim"`` or
    ``"sim:key=value,..."``; ``""`` goes back to the default, KEL_PORT at
    the next port access. The port in use is dropped (a virtual box closes
    its files). A text the library does not understand, a bad option or a
    file that cannot be opened raises PortError and keeps the port in use.
    """
    global _chosen
    raw = encode_path(port, "port text")
    with _native.lock:
        _native.call("KEL_set_Port", raw)
        _chosen = port or None


def chosen_port() -> Optional[str]:
    """The text last chosen through this package; None while KEL_PORT decides."""
    return _chosen


def _option(key: str, value: OptionValue) -> str:
    if isinstance(value, bool):
        text = "1" if value else "0"
    elif isinstance(value, int):
        text = str(value)
    else:
        text = os.fspath(value)
    if "," in text:
        raise ArgumentError(f"virtual box option {key}: {text!r} holds a comma, which separates options")
    return f"{key}={text}"


def virtual_box_port(**options: OptionValue) -> str:
    """The port text of the virtual box with these options."""
    if not options:
        return "sim"
    return "sim:" + ",".join(_option(k, v) for k, v in options.items())


@contextmanager
def use_virtual_box(**options: OptionValue) -> Iterator[str]:
    """Selects the virtual interface box for a ``with`` block, then the port before it.

    The options are those of ``KEL_PORT=sim:...`` (``ir_in``, ``ir_out``,
    ``trace``, ``stretch``, ``jitter``, ``seed``, the deck options, ...),
    given as keywords; paths may be ``pathlib.Path`` objects, Booleans
    become 1 and 0. Yields the port text. On leaving, the previous port is
    chosen again (afresh: a virtual box before it starts anew), and the
    virtual box is dropped, which closes its ``ir_out`` and ``trace``
    files.
    """
    port = virtual_box_port(**options)
    with _native.lock:
        previous = _chosen
        set_port(port)
    try:
        yield port
    finally:
        set_port(previous or "")
