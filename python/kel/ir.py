# SPDX-License-Identifier: GPL-2.0-or-later
"""Infrared: learning a handset's signal, IR commands, their files, and sending.

An IR command is a number of repetitions and the lengths of its pulses and
pauses in microseconds, in turn, beginning with a pulse: the library's IR
command array of 801 slots (repetitions in slot 0, the lengths, a closing
0), which holds at most 798 lengths.

Files are those of the ``kel`` tool. An *IR command file* is text, one
integer per line: the repetitions, then the lengths, ended by 0; ``#``
starts a comment, blank lines are skipped, only the first number of a
line counts (``920 - 17`` reads as 920), and reading ends at the first 0
after the repetitions. A *mode2 file* (LIRC's ``pulse N`` / ``space N``
lines, ``timeout N`` counting as a space) is recognised by its first word
and read as one repetition: spaces before the first pulse are dropped and
lines of the same kind in a row are added up.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, List, Optional, Sequence, Tuple

from . import _native
from ._convert import INT32_MAX, PathLike, decode_text, encode_path, in_range
from .errors import FileError, RangeError
from .settings import configure, settings

#: The most lengths a command may hold: the array needs its closing 0 by slot 799.
MAX_LENGTHS = _native.IR_SLOTS - 3

_MODE2_WORDS = ("pulse", "space", "timeout")
_DIGITS = frozenset("0123456789")


class IrFileError(FileError):
    """A file that cannot be read as an IR command.

    Attributes:
        line: the 1-based line of the fault, 0 when it concerns the whole file.
    """

    def __init__(self, line: int, message: str) -> None:
        super().__init__(f"line {line}: {message}" if line > 0 else message)
        self.line = line


@dataclass(frozen=True)
class IrCommand:
    """An IR command: repetitions and pulse/pause lengths in microseconds.

    Attributes:
        repetitions: how often :meth:`send` plays the lengths (0 sends nothing).
        lengths: pulse, pause, pulse, ... in microseconds, each at least 1;
            at most 798 of them.
    """

    repetitions: int
    lengths: Tuple[int, ...]

    def __post_init__(self) -> None:
        reps = in_range(self.repetitions, 0, INT32_MAX, "repetitions")
        lengths = tuple(in_range(v, 1, INT32_MAX, f"length {i + 1}") for i, v in enumerate(self.lengths))
        if len(lengths) > MAX_LENGTHS:
            raise RangeError(f"{len(lengths)} lengths: an IR command holds at most {MAX_LENGTHS}")
        object.__setattr__(self, "repetitions", reps)
        object.__setattr__(self, "lengths", lengths)

    @property
    def pulses(self) -> Tuple[int, ...]:
        return self.lengths[0::2]

    @property
    def spaces(self) -> Tuple[int, ...]:
        return self.lengths[1::2]

    @property
    def duration_us(self) -> int:
        """Length of one repetition in microseconds."""
        return sum(self.lengths)

    # ---- the library's array ----------------------------------------------

    @classmethod
    def from_slots(cls, slots: Sequence[int]) -> "IrCommand":
        """The command of an IR command array: slot 0, then the lengths up to the first 0."""
        lengths: List[int] = []
        for v in slots[1:]:
            if v == 0:
                break
            lengths.append(v)
        return cls(slots[0], tuple(lengths))

    def to_slots(self) -> "ctypes.Array[ctypes.c_int32]":
        """The 801-slot array the library takes, every slot behind the lengths 0."""
        a = _native.IrArray()
        a[0] = self.repetitions
        for i, v in enumerate(self.lengths, start=1):
            a[i] = v
        return a

    # ---- sending ----------------------------------------------------------

    def send(self, channel: Optional[int] = None) -> None:
        """Plays the command through the box's IR transmitter (KEL_IR_Senden).

        channel (0 to 3) is used for this send only; without it the send
        uses the setting ir_sendekanal. Blocks for about 200 ms plus the
        signal (220 ms on channel 3). The library refuses a command whose
        lengths add up beyond 2147483647 us with RangeError before any
        carrier.
        """
        slots = self.to_slots()
        with _native.lock:
            if channel is None:
                _native.call("KEL_IR_Senden", slots)
                return
            ch = in_range(channel, 0, 3, "channel")
            before = settings().ir_sendekanal
            _native.call("KEL_set_IR_Sendekanal", ch)
            try:
                _native.call("KEL_IR_Senden", slots)
            finally:
                _native.call("KEL_set_IR_Sendekanal", before)

    # ---- files ------------------------------------------------------------

    @classmethod
    def parse(cls, text: str) -> "IrCommand":
        """An IR command file's or a mode2 file's text; IrFileError naming the line for a bad one."""
        lines = _content_lines(text)
        if lines and lines[0][1].split()[0] in _MODE2_WORDS:
            return _read_mode2(lines)
        return _read_command(lines)

    @classmethod
    def read(cls, path: PathLike) -> "IrCommand":
        """Reads an IR command file or a mode2 file (see :meth:`parse`)."""
        data = Path(path).read_bytes()
        try:
            return cls.parse(data.decode("utf-8", errors="replace"))
        except IrFileError as e:
            e.message = f"{path}: {e.message}"
            e.args = (e.message,)
            raise

    def to_text(self) -> str:
        """The IR command file: repetitions, lengths and the closing 0, one a line."""
        return "".join(f"{v}\n" for v in (self.repetitions, *self.lengths, 0))

    def write(self, path: PathLike) -> None:
        """Writes the IR command file that ``kel ir send`` and :meth:`read` take."""
        Path(path).write_text(self.to_text(), encoding="ascii")

    def to_mode2(self) -> str:
        """One repetition as mode2 text (``pulse N`` / ``space N`` lines)."""
        return "".join(f"{'pulse' if i % 2 == 0 else 'space'} {v}\n" for i, v in enumerate(self.lengths))


@dataclass(frozen=True)
class Learned:
    """What :func:`learn` brings back.

    Attributes:
        command: the learned command (cleaned, or the raw capture).
        code: the signal's hex code text.
        findings: what the library found wrong with the signal, empty when nothing.
        hint: ``"Befehl nicht sauber"`` when the raw capture was returned.
        clean: True when the library reported no findings.
    """

    command: IrCommand
    code: str
    findings: str
    hint: str
    clean: bool


_TEXT_SIZE = 1 << 16


def learn(optimise: bool = True, mode: Optional[int] = 2, wav: Optional[PathLike] = None) -> Learned:
    """Learns a handset's signal through the box's IR receiver (KEL_IR_Lernen).

    Blocks until the key has been pressed (up to about 15 s before the
    first edge). optimise selects the cleaned result, else the raw capture.
    mode is the learning mode, 1 or 2, for this call only (None: the
    setting lernmodus). Learning mode 2 keeps a frame only up to its first
    length above eight base units, so handsets with a long leader pulse are
    best learned with mode 1 or optimise=False. wav names a dump of the
    capture: the library writes ``wav + ".wav"``. Findings are no failure:
    they come back in the result.
    """
    m = None if mode is None else in_range(mode, 1, 2, "learning mode")
    name = b"" if wav is None else encode_path(wav, "wav name")
    slots = _native.IrArray()
    code = ctypes.create_string_buffer(_TEXT_SIZE)
    findings = ctypes.create_string_buffer(_TEXT_SIZE)
    hint = ctypes.create_string_buffer(4096)
    with _native.lock:
        before = settings().lernmodus
        if m is not None and m != before:
            configure(lernmodus=m)
        try:
            result = _native.call(
                "KEL_IR_Lernen", slots, code, _TEXT_SIZE, findings, _TEXT_SIZE, hint, 4096,
                1 if optimise else 0, name,
            )
        finally:
            if m is not None and m != before:
                configure(lernmodus=before)
    return Learned(
        IrCommand.from_slots(slots),
        decode_text(code.value),
        decode_text(findings.value),
        decode_text(hint.value),
        result == 1,
    )


# ---- reading files ----------------------------------------------------------


def _content_lines(text: str) -> List[Tuple[int, str]]:
    """(line number, content) of every line with something left after its comment."""
    out = []
    for number, line in enumerate(text.split("\n"), start=1):
        content = line.split("#", 1)[0].strip()
        if content:
            out.append((number, content))
    return out


def _quoted(word: str) -> str:
    shown = "".join(c if " " <= c < "\x7f" else "?" for c in word[:24])
    return f"'{shown}'" + ("..." if len(word) > 24 else "")


def _number(word: str, line: int) -> int:
    negative = word.startswith("-")
    digits = word[1:] if negative else word
    if not digits or not set(digits) <= _DIGITS:
        raise IrFileError(line, f"{_quoted(word)} is not a number")
    v = int(digits)
    if v > INT32_MAX:
        raise IrFileError(line, f"{_quoted(word)} is too large (at most {INT32_MAX})")
    if negative and v != 0:
        raise IrFileError(line, f"negative value {word}")
    return v


def _too_many(line: int) -> IrFileError:
    return IrFileError(line, f"more than {MAX_LENGTHS} lengths: an IR command holds at most {MAX_LENGTHS}")


def _read_command(lines: List[Tuple[int, str]]) -> IrCommand:
    if not lines:
        raise IrFileError(0, "the file holds no number (the first one is the repetitions)")
    reps = _number(lines[0][1].split()[0], lines[0][0])
    lengths: List[int] = []
    for number, content in lines[1:]:
        v = _number(content.split()[0], number)
        if v == 0:
            break
        if len(lengths) == MAX_LENGTHS:
            raise _too_many(number)
        lengths.append(v)
    return IrCommand(reps, tuple(lengths))


def _read_mode2(lines: Iterable[Tuple[int, str]]) -> IrCommand:
    lengths: List[int] = []
    for number, content in lines:
        words = content.split()
        if len(words) != 2 or words[0] not in _MODE2_WORDS:
            raise IrFileError(number, f"expected 'pulse N' or 'space N' in a mode2 file, found {_quoted(content)}")
        v = _number(words[1], number)
        if v == 0:
            raise IrFileError(number, "a length of 0")
        pulse = words[0] == "pulse"
        if not lengths and not pulse:
            continue  # silence before the first pulse
        if pulse == (len(lengths) % 2 == 1):
            # Two lines of the same kind in a row make one longer length.
            if lengths[-1] + v > INT32_MAX:
                raise IrFileError(number, f"length too large (at most {INT32_MAX})")
            lengths[-1] += v
            continue
        if len(lengths) == MAX_LENGTHS:
            raise _too_many(number)
        lengths.append(v)
    if not lengths:
        raise IrFileError(0, "the mode2 file holds no pulse")
    return IrCommand(1, tuple(lengths))
