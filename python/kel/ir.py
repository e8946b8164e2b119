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


# ---- handset protocols --------------------------------------------------------
#
# Keys named by protocol and scancode in the notation of the kernel's IR
# layer and ir-ctl ("nec:0x0408"), as ``kel ir`` names them. The protocols
# live in ``libkel_ir.so`` beside the loaded ``libkel_dll.so``, the same
# code as the kel tool's; sending goes through the library as for any
# command.

PROTOCOLS_NAME = "libkel_ir.so"

_protocols_lib: Optional[ctypes.CDLL] = None


class ScancodeError(RangeError):
    """A scancode that is refused: an unknown protocol, bits its protocol
    cannot carry, more transmissions than one command holds, or a carrier
    too far from the box's 38400 Hz for the receivers."""


def _load_protocols() -> ctypes.CDLL:
    global _protocols_lib
    if _protocols_lib is None:
        from .errors import LibraryNotFoundError

        path = Path(_native.library_path()).resolve().parent / PROTOCOLS_NAME
        try:
            lib = ctypes.CDLL(str(path))
        except OSError as e:
            raise LibraryNotFoundError(
                f"the protocols library {path} beside {_native.library_path()} could not be loaded: {e} "
                "(build it with the library: cmake --build build --target kel_ir)"
            ) from None
        i32, p32, s = ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.c_char_p
        for name, args in (("KEL_IRP_Erkennen", [p32]), ("KEL_IRP_Befehl", [s, i32, i32, p32]),
                           ("KEL_IRP_Gehalten", [s, i32, i32, p32, p32]),
                           ("KEL_IRP_Umschalten", [s, i32, s]), ("KEL_IRP_Datei", [s, i32]),
                           ("KEL_IRP_Protokolle", []), ("KEL_IRP_Ergebnis", [s, i32])):
            f = getattr(lib, name)
            f.restype, f.argtypes = i32, args
        _protocols_lib = lib
    return _protocols_lib


def _result(lib: ctypes.CDLL) -> dict:
    import json

    n = lib.KEL_IRP_Ergebnis(None, 0)
    buf = ctypes.create_string_buffer(n + 1)
    lib.KEL_IRP_Ergebnis(buf, n + 1)
    return json.loads(buf.value.decode("utf-8"))


@dataclass(frozen=True)
class Decoded:
    """What :func:`decode` recognised at the start of a command.

    Attributes:
        scancode: the key, ``"nec:0x0408"``.
        protocol: its protocol's name, ``"nec"``.
        toggle: the toggle bit (RC-5, RC-6), None for protocols without one.
        repeats: transmissions after the first that repeat the key.
    """

    scancode: str
    protocol: str
    toggle: Optional[int]
    repeats: int

    def __str__(self) -> str:
        return self.scancode


def decode(command: IrCommand) -> Optional[Decoded]:
    """The key a command holds, by protocol and scancode; None when no
    protocol kel knows makes it (the command stays raw)."""
    lib = _load_protocols()
    slots = command.to_slots()
    if lib.KEL_IRP_Erkennen(slots) != 1:
        return None
    r = _result(lib)
    return Decoded(r["scancode"], r["protocol"], r["toggle"], r["repeats"])


def protocols() -> List[dict]:
    """The protocols kel knows: dicts of name, title, carrier_hz, toggle, presses."""
    lib = _load_protocols()
    lib.KEL_IRP_Protokolle()
    return _result(lib)["protocols"]


def encode_scancode(scancode: str, count: Optional[int] = None, toggle: int = 0) -> IrCommand:
    """The command of a key named by scancode (``"rc6_0:0x040c"``): ``count``
    transmissions of it, the frame and count - 1 repeats of a held key (None:
    the protocol's own, three frames for Sony and one for the others), with
    the toggle bit ``toggle``. Raises ScancodeError for a refused scancode."""
    n = 0 if count is None else in_range(count, 1, INT32_MAX, "count")
    lib = _load_protocols()
    slots = _native.IrArray()
    if lib.KEL_IRP_Befehl(scancode.encode("ascii", "replace"), n, 1 if toggle else 0, slots) != 1:
        raise ScancodeError(_result(lib)["error"])
    return IrCommand.from_slots(slots)


def _on_virtual_box() -> bool:
    import os

    from . import port as _port

    chosen = _port.chosen_port() or os.environ.get("KEL_PORT", "")
    return chosen == "sim" or chosen.startswith("sim:")


def next_toggle(scancode: str, state: Optional[PathLike] = None) -> int:
    """The toggle bit for this press of the scancode's remote: the opposite
    of its last press (1 for a remote never pressed), recorded as its last
    press in the toggle store that ``kel ir send`` and the lircd plugin
    keep (``$XDG_STATE_HOME/kel/toggles``, ``toggles-sim`` on the virtual
    box), or in the file ``state``; so presses alternate across programs
    and runs."""
    lib = _load_protocols()
    name = None if state is None else encode_path(state, "toggle state")
    bit = lib.KEL_IRP_Umschalten(name, 1 if _on_virtual_box() else 0, scancode.encode("ascii", "replace"))
    if bit < 0:
        raise ScancodeError(_result(lib)["error"])
    return bit


def send_scancode(scancode: str, count: Optional[int] = None, channel: Optional[int] = None,
                  toggle: Optional[int] = None) -> IrCommand:
    """Sends a key named by scancode through the box's IR transmitter.

    ``count`` transmissions, as :func:`encode_scancode`; a key held longer
    than one command holds (NEC's frame and its repeat codes) goes out as
    one continuous signal, the frame once and then its repeat at its own
    spacing. The toggle bit of RC-5 and RC-6 keys changes from press to
    press, kept between runs as the kel tool keeps it (``toggle`` forces
    one). A key whose carrier lies more than 10 % from the box's 38400 Hz
    (56 kHz, 33 kHz) is refused with ScancodeError before anything is sent
    or a toggle bit taken. Returns the command of the press (its first
    transmission only, when it went out held).
    """
    n = 0 if count is None else in_range(count, 1, INT32_MAX, "count")
    lib = _load_protocols()
    slots = _native.IrArray()
    if lib.KEL_IRP_Befehl(scancode.encode("ascii", "replace"), n, 0, slots) != 1:
        r = _result(lib)
        if "error" in r and "do not fit one command" not in r["error"]:
            raise ScancodeError(r["error"])
    # The carrier and the protocol, from a command of one transmission.
    if lib.KEL_IRP_Befehl(scancode.encode("ascii", "replace"), 1, 0, _native.IrArray()) != 1:
        raise ScancodeError(_result(lib)["error"])
    r = _result(lib)
    if r["carrier_refused"]:
        raise ScancodeError(f"not sent: {r['carrier_note']}")
    protocol = next((p for p in protocols() if p["name"] == r["protocol"]), None)
    bit = 0
    if protocol is not None and protocol["toggle"]:
        bit = next_toggle(scancode) if toggle is None else (1 if toggle else 0)
    first, repeat = _native.IrArray(), _native.IrArray()
    held = lib.KEL_IRP_Gehalten(scancode.encode("ascii", "replace"), n, bit, first, repeat)
    if held < 0:
        raise ScancodeError(_result(lib)["error"])
    with _native.lock:
        before = settings().ir_sendekanal
        if channel is not None:
            _native.call("KEL_set_IR_Sendekanal", in_range(channel, 0, 3, "channel"))
        try:
            if held == 1:
                _native.call("KEL_IR_Senden_halten", first, repeat, repeat[0], None, None)
                return IrCommand.from_slots(first)
            command = encode_scancode(scancode, count, bit)
            _native.call("KEL_IR_Senden", command.to_slots())
            return command
        finally:
            if channel is not None:
                _native.call("KEL_set_IR_Sendekanal", before)


@dataclass(frozen=True)
class RemoteKey:
    """A key of a Flipper Zero .ir or IRDB CSV file.

    Attributes:
        name: its name in the file (a name the file gives again has
            ``@lineN`` behind it).
        line: the line where it starts.
        scancode: the key by protocol and scancode, None for a raw key.
        carrier_hz: its carrier.
        lengths: a raw key's lengths, pulse first; () for a parsed one.
    """

    name: str
    line: int
    scancode: Optional[str]
    carrier_hz: int
    lengths: Tuple[int, ...]

    def command(self, count: Optional[int] = None) -> IrCommand:
        """The key as a command: by its scancode, or its raw lengths played ``count`` times."""
        if self.scancode is not None:
            return encode_scancode(self.scancode, count)
        return IrCommand(1 if count is None else count, self.lengths)

    def send(self, count: Optional[int] = None, channel: Optional[int] = None) -> None:
        """Sends the key (a parsed one as :func:`send_scancode` does)."""
        if self.scancode is not None:
            send_scancode(self.scancode, count, channel)
        else:
            self.command(count).send(channel)


def _read_remote(path: PathLike, kind: int) -> List[RemoteKey]:
    lib = _load_protocols()
    if lib.KEL_IRP_Datei(encode_path(path, "remote file"), kind) < 0:
        raise FileError(_result(lib)["error"])
    return [RemoteKey(k["name"], k["line"], k["scancode"], k["carrier_hz"], tuple(k["lengths_us"]))
            for k in _result(lib)["keys"]]


def read_flipper(path: PathLike) -> List[RemoteKey]:
    """The keys of a Flipper Zero .ir file (parsed and raw); FileError naming
    the line of one that cannot be read."""
    return _read_remote(path, 1)


def read_irdb(path: PathLike) -> List[RemoteKey]:
    """The keys of an IRDB CSV file (``functionname,protocol,device,subdevice,function``);
    FileError naming the line of a row that cannot be read."""
    return _read_remote(path, 2)
