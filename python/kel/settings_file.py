# SPDX-License-Identifier: GPL-2.0-or-later
"""The kel tool's settings file, read from Python.

The ``kel`` command-line tool keeps what a PC measured (``kel calibrate``,
``kel deck measure``) and what ``kel settings set`` set in a small text
file. This module reads the same file. It never applies it by itself:
the package starts from the library's ``KEL_Init`` values, and a program
that wants the kept values says so::

    kel.configure(kel.settings_file.load())

The file holds ``Name = value`` lines for any of the ten slots of the
library's settings record (``Com``, ``Drehungen``, ..., in any case);
``#`` starts a comment. A slot that the file does not name keeps the
value of ``KEL_Init``; a value the tool would not take for its slot
(:data:`SLOTS`: ``Halbbildrate = 55``, ``Com = 9``) is refused, as the
tool refuses it. Only a regular file of at most :data:`MAX_BYTES` bytes is
read.
"""

from __future__ import annotations

import dataclasses
import os
import stat
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Union

from .settings import Settings

#: A settings file is a few hundred bytes; a larger file is not one.
MAX_BYTES = 16384

_MOST = 2**31 - 1
_LEAST = -(2**31)


@dataclass(frozen=True)
class Slot:
    """A slot of the settings record: its name, what it means (with its
    unit), and the values the tool takes for it: low to high in steps of
    step (Halbbildrate: 50 or 60)."""

    name: str
    meaning: str
    low: int
    high: int
    step: int = 1

    def refusal(self, value: int) -> Optional[str]:
        """Why the slot may not hold value ("55 is not 50 or 60"); None when it may."""
        if self.low <= value <= self.high and (value - self.low) % self.step == 0:
            return None
        return f"{value} is not {self.values()}"

    def values(self) -> str:
        """The values the slot may hold, in words."""
        if self.low == _LEAST and self.high == _MOST:
            return "any whole number of 32 bits"
        if self.high == _MOST:
            return f"{self.low} or more"
        if self.high - self.low == self.step:
            return f"{self.low} or {self.high}"
        return f"{self.low} to {self.high}"


#: The ten slots in the record's order, held to the same values as the
#: kel tool's options, ``kel settings set`` and its settings file.
SLOTS = (
    Slot("Com", "COM port of the interface box", 1, 8),
    Slot("Drehungen", "busy-loop turns per millisecond, measured by kel calibrate", 1, _MOST),
    Slot("Anfragen", "UART status reads per second, measured by kel calibrate", 1, _MOST),
    Slot("Toleranz", "percent: the band below its largest poll count in which the calibration still counts a "
         "byte time", 0, 100),
    Slot("Impulskorrektur", "microseconds: learning mode 1 takes them off each learned IR pulse longer than that "
         "and adds them to the pause after it", 0, _MOST),
    Slot("Lernmodus", "IR learning mode", 1, 2),
    Slot("Bitversatz_1", "busy-loop turns from the start of a Sony telegram's slot to a command byte at bit "
         "position 1, measured by kel deck measure", _LEAST, _MOST),
    Slot("Bitversatz_2", "the same for a command byte at bit position 2", _LEAST, _MOST),
    Slot("Halbbildrate", "time-code fields per second, two a frame", 50, 60, 10),
    Slot("IR_Sendekanal", "box channel that IR sending selects: 0 for a Norka unit, 3 for a Telvo unit", 0, 3),
)
_BY_NAME = {s.name.lower(): s for s in SLOTS}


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
        given, value = (part.strip() for part in line.split("=", 1))
        slot = _BY_NAME.get(given.lower())
        if slot is None:
            raise SettingsFileError(f'line {number}: "{given}" is not a setting')
        name = slot.name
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
        why = slot.refusal(v)
        if why is not None:
            raise SettingsFileError(f"line {number}: {name}: {why} ({slot.meaning})")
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
