# SPDX-License-Identifier: GPL-2.0-or-later
"""The kel tool's settings file, read from Python.

The ``kel`` command-line tool keeps what a PC measured (``kel calibrate``,
``kel deck measure``) and what ``kel settings set`` set in a small text
file. This module reads the same file. It never applies it by itself:
the package starts from the library's ``KEL_Init`` values, and a program
that wants the kept values says so::

    kel.configure(kel.settings_file.load())

The file holds ``Name = value`` lines for any of the ten slots of the
library's settings record (``Com``, ``Drehungen``, ...); ``#`` starts a
comment. A slot that the file does not name keeps the value of
``KEL_Init``. Only a regular file of at most :data:`MAX_BYTES` bytes is
read.
"""

from __future__ import annotations

import dataclasses
import os
import stat
from pathlib import Path
from typing import Optional, Union

from .settings import Settings

#: A settings file is a few hundred bytes; a larger file is not one.
MAX_BYTES = 16384

_NAMES = (
    "Com",
    "Drehungen",
    "Anfragen",
    "Toleranz",
    "Impulskorrektur",
    "Lernmodus",
    "Bitversatz_1",
    "Bitversatz_2",
    "Halbbildrate",
    "IR_Sendekanal",
)


class SettingsFileError(ValueError):
    """A settings file that cannot be read or is damaged; the message names the path and line."""


def default_path(sim: bool = False) -> Optional[Path]:
    """Where the tool keeps its settings: ``$XDG_CONFIG_HOME/kel/settings``, else
    ``~/.config/kel/settings``; with ``sim=True`` the virtual box's file
    ``settings-sim`` beside it. None when neither variable is set."""
    xdg = os.environ.get("XDG_CONFIG_HOME", "")
    if xdg.startswith("/"):
        path = Path(xdg) / "kel" / "settings"
    elif os.environ.get("HOME"):
        path = Path(os.environ["HOME"]) / ".config" / "kel" / "settings"
    else:
        return None
    return path.with_name("settings-sim") if sim else path


def _read_text(path: Path) -> str:
    # Not blocking: a FIFO opens at once and is refused below.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        st = os.fstat(fd)
        if stat.S_ISDIR(st.st_mode):
            raise SettingsFileError(f"{path}: is a directory")
        if not stat.S_ISREG(st.st_mode):
            raise SettingsFileError(f"{path}: is not a regular file")
        if st.st_size > MAX_BYTES:
            raise SettingsFileError(f"{path}: is larger than {MAX_BYTES} bytes: not a settings file")
        data = os.read(fd, MAX_BYTES + 1)
        if len(data) > MAX_BYTES:
            raise SettingsFileError(f"{path}: is larger than {MAX_BYTES} bytes: not a settings file")
    finally:
        os.close(fd)
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise SettingsFileError(f"{path}: not UTF-8 text: {e}") from None


def parse(text: str, base: Optional[Settings] = None) -> Settings:
    """The settings that a settings file's text gives, starting from base
    (default: the ``KEL_Init`` values). Raises SettingsFileError naming the line."""
    values = dataclasses.asdict(base if base is not None else Settings())
    seen: dict[str, int] = {}
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        if "=" not in line:
            raise SettingsFileError(f'line {number}: expected "Name = value"')
        name, value = (part.strip() for part in line.split("=", 1))
        if name not in _NAMES:
            raise SettingsFileError(f'line {number}: "{name}" is not a setting')
        if name in seen:
            raise SettingsFileError(f"line {number}: {name} is given twice (also on line {seen[name]})")
        try:
            v = int(value, 10)
        except ValueError:
            v = None
        if v is None or not -(2**31) <= v < 2**31 or not value.lstrip("+-").isdigit():
            raise SettingsFileError(
                f'line {number}: {name}: "{value}" is not a whole number from -2147483648 to 2147483647'
            )
        seen[name] = number
        values[name.lower()] = v
    return Settings(**values)


def load(path: Union[str, os.PathLike, None] = None, *, sim: bool = False,
         base: Optional[Settings] = None) -> Settings:
    """The settings of the tool's settings file: path, or :func:`default_path`
    (``sim=True``: the virtual box's file). A file that does not exist
    gives base (default: the ``KEL_Init`` values) unchanged. Nothing is
    stored in the library; pass the result to :func:`kel.configure`.
    Raises SettingsFileError for a damaged, refused or unreadable file."""
    start = base if base is not None else Settings()
    p = Path(path) if path is not None else default_path(sim)
    if p is None:
        return start
    try:
        text = _read_text(p)
    except FileNotFoundError:
        return start
    except OSError as e:
        raise SettingsFileError(f"{p}: cannot read: {e.strerror}") from None
    try:
        return parse(text, start)
    except SettingsFileError as e:
        raise SettingsFileError(f"{p}: {e}") from None
