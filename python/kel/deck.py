# SPDX-License-Identifier: GPL-2.0-or-later
"""Tape decks on the box's wire bus (Sony or Panasonic), on channels 1 to 3.

The make is detected afresh on every call. Time on the bus is counted in
status reads, so ``anfragen`` (and for commands ``drehungen``) should have
been measured with :func:`kel.calibrate` on real hardware. Every method
sets the port up first (9600 baud, 8N1), as the wire-bus exports need, and
reads the deck's status before it waits or commands, which also measures
the bus rhythm and thresholds those calls rely on.

A deck that goes quiet ends every call within its bound: captures after
about a second of silence, waits for a line change after ``anfragen``
polls (then the call raises PortError naming the channel).
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Optional, Tuple, Union

from . import _native
from ._convert import decode_text, in_range, int32
from .errors import ArgumentError, DeckError
from .settings import settings
from .timecode import TimeCode, _from_c
from .timecode import read as _read_time_code

#: Transport commands by name; the others of the library's table (7 to 9,
#: 12 to 14) are given by number.
COMMANDS = {
    "play": 1,
    "stop": 2,
    "pause": 3,
    "rewind": 4,
    "fast_forward": 5,
    "record": 6,
    "rew": 4,
    "ff": 5,
    "rec": 6,
}
_NUMBERS = frozenset((1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14))

# An exact wait counts from the first telegram of its target's whole
# second and gives up after 501 telegrams (about ten seconds): the last
# wait to a target starts at most this many seconds before that second;
# the waits on the way go this far ahead at the most and end at least this
# many seconds before it (as the deck control layer's waits do).
_LAST_WAIT_SECONDS = 5
_STEP_SECONDS = 3

# What a status byte means, as the transport commands await it.
_SONY_WORDS = {2: "stop", 3: "fast forward", 4: "record", 6: "play", 7: "pause", 20: "record pause", 131: "rewind"}
_PANASONIC_WORDS = {0: "stop", 2: "rewind", 3: "fast forward", 8: "play", 9: "pause", 10: "record",
                    11: "record pause"}


@dataclass(frozen=True)
class DeckStatus:
    """One status reading of a deck (Update_Zaehler).

    Attributes:
        channel: the box channel read.
        make: ``"Sony"``, ``"Panasonic"``, or ``""`` when no deck answered.
        time: the tape's time code; None when no deck answered.
        text: the status text: the symbol and the status byte in hex (Sony
            ``">   06"``, Panasonic ``">  08"``); ``"??"`` without a deck.
        running: True when the deck plays.
    """

    channel: int
    make: str
    time: Optional[TimeCode]
    text: str
    running: bool

    @property
    def present(self) -> bool:
        """True when a deck answered."""
        return bool(self.make)

    @property
    def symbol(self) -> Optional[str]:
        """The two-character status symbol (``"> "``, ``"II"``, ``"<<"``, ...); None without a deck."""
        return self.text[:2] if self.present else None

    @property
    def code(self) -> Optional[int]:
        """The status byte; None without a deck."""
        return int(self.text[-2:], 16) if self.present else None

    @property
    def words(self) -> Optional[str]:
        """What the status byte means, as ``kel deck status`` says it
        (``"play"``, ``"stop"``, ``"pause"``, ``"record"``, ``"record
        pause"``, ``"rewind"``, ``"fast forward"``): a Sony deck by its whole
        status byte, a Panasonic deck by the byte's low four bits. None
        without a deck or for a status without a known meaning."""
        code = self.code
        if code is None:
            return None
        if self.make == "Sony":
            return _SONY_WORDS.get(code)
        return _PANASONIC_WORDS.get(code & 0x0F)


TimeTarget = Union[TimeCode, str, int]


class Deck:
    """The deck on one channel of the box (1 to 3)."""

    def __init__(self, channel: int) -> None:
        self.channel = in_range(channel, 1, 3, "deck channel")

    def __repr__(self) -> str:
        return f"Deck({self.channel})"

    def status(self) -> DeckStatus:
        """Reads make, time code, status and whether the deck plays.

        Blocks for the make detection (about 50 ms of reads), then a
        capture of about 0.2 s (Sony) or a sampling (Panasonic). A channel
        without a deck is no error: the status says so (``present`` False).
        """
        z = _native.TZeit()
        make = ctypes.create_string_buffer(64)
        text = ctypes.create_string_buffer(64)
        running = ctypes.c_uint8()
        with _native.lock:
            _native.call("Setup_9600")
            _native.call("ZClear", ctypes.byref(z))
            _native.call("Update_Zaehler", self.channel, ctypes.byref(z), make, 64, text, 64, ctypes.byref(running))
        m = decode_text(make.value)
        return DeckStatus(self.channel, m, _from_c(z) if m else None, decode_text(text.value), bool(running.value))

    def command(self, command: Union[str, int]) -> int:
        """Sends a transport command until the deck shows what it awaits (Sende_Draht_Befehl).

        command is a name of :data:`COMMANDS` (``"play"``, ``"stop"``,
        ``"pause"``, ``"rewind"``, ``"fast_forward"``, ``"record"``) or a
        number of the library's table (1 to 9, 12 to 14). Returns the
        telegrams (Sony) or passes (Panasonic) used, 0 when the deck
        already showed the awaited status. A Sony deck whose bus delays
        were never measured (bitversatz_1 and _2 both 0) is measured first
        with :func:`measure_bus` (the finer measurement), since its command bytes land wrong
        without them. Raises DeckError when no deck answers, or when the
        awaited status did not come within the command's budget (its
        ``result`` is then -3 for Sony, -13 for Panasonic).
        """
        number = _command_number(command)
        with _native.lock:
            before = self.status()
            if not before.present:
                raise DeckError(f"no deck answers on channel {self.channel}", result=-1, status=before)
            s = settings()
            if before.make == "Sony" and s.bitversatz_1 == 0 and s.bitversatz_2 == 0:
                measure_bus()
            result: int = _native.call("Sende_Draht_Befehl", self.channel, number)
        if result == -1:
            raise DeckError(f"no deck answers on channel {self.channel}", result=result)
        if result in (-3, -13):
            unit = "88 telegrams" if result == -3 else "87 passes"
            raise DeckError(
                f"channel {self.channel}: the deck did not show the status that command {number} awaits within {unit}",
                result=result,
            )
        if result < 0:
            raise ArgumentError(f"command {number} was refused (result {result})")
        return result

    def wait_until(self, target: TimeTarget) -> DeckStatus:
        """Blocks until the tape has reached target, to the field, however far ahead it lies.

        target is a TimeCode, a time code as text (``"0:10:00.00"`` or
        ``"00:10:00:00"``, read by :func:`kel.timecode.read`, which refuses
        anything else with ArgumentError) or a count of fields. One exact
        wait (Warte_exact) gives up after about ten seconds of telegrams and
        counts from the first telegram
        of the target's whole second, so a target further ahead is reached
        by waits to whole seconds on the way, each checked by a reading;
        the last wait starts a few seconds before the target's second.
        Returns the status read afterwards; raises DeckError when no deck
        answers, or when the tape does not run towards the target or did
        not get there ("... is the deck running?").
        """
        goal = _target_fields(target)
        with _native.lock:
            rate = settings().halbbildrate
            if rate <= 0:
                raise ArgumentError(f"the field rate is not set (halbbildrate {rate})")
            second = (goal // rate) * rate
            now = self.status()
            while True:
                if not now.present or now.time is None:
                    raise DeckError(f"no deck answers on channel {self.channel}", status=now)
                at = now.time.to_fields()
                if at < goal and not _tape_runs(now):
                    raise DeckError(
                        f"channel {self.channel}: the tape did not reach {goal} fields (it stands at "
                        f"{now.time.full().strip()} and does not run); is the deck running?",
                        status=now,
                    )
                if second - at <= _LAST_WAIT_SECONDS * rate:
                    break
                step = min(at + (_STEP_SECONDS + 1) * rate, second - _STEP_SECONDS * rate)
                on_the_way = (step // rate) * rate
                _native.call("Warte_exact", self.channel, on_the_way)
                now = self.status()
                if now.present and now.time is not None and now.time.to_fields() < on_the_way:
                    raise DeckError(
                        f"channel {self.channel}: the tape did not reach {on_the_way} fields on its way to {goal} "
                        f"(it is at {now.time.full().strip()}); is the deck running?",
                        status=now,
                    )
            _native.call("Warte_exact", self.channel, goal)
            after = self.status()
        if not after.present or after.time is None or after.time.to_fields() < goal:
            where = after.time.full().strip() if after.time is not None else "unknown"
            raise DeckError(
                f"channel {self.channel}: the tape did not reach {goal} fields (it is at {where}); is the deck running?",
                status=after,
            )
        return after

    def measure_bus(self, positions: int = 5, *, fine: bool = True, probes: int = 240) -> Tuple[int, int]:
        """Reads the deck, which must be a Sony, then :func:`measure_bus` on its channel."""
        with _native.lock:
            s = self.status()
            if s.make != "Sony":
                raise DeckError(
                    f"the bus measurement needs a Sony deck; channel {self.channel} has "
                    + (f"a {s.make} deck" if s.present else "none"),
                    status=s,
                )
            return measure_bus(positions, fine=fine, probes=probes)


def measure_bus(positions: int = 5, *, fine: bool = True, probes: int = 240) -> Tuple[int, int]:
    """Measures when a byte sent into a Sony telegram must start.

    Works on the channel selected now (read a deck with
    :meth:`Deck.status` first). Stores and returns the delays
    (bitversatz_1, bitversatz_2) in loop turns; bitversatz_1 is negative
    when the bus is more than a bit late, and commands whose byte starts at
    bit position 1 (3, 4, 6, 8, 12, 13) cannot then land reliably.

    fine=True (the default) runs the finer measurement
    (KEL_UART_Feinmessung) with probes test bytes, 16 to 10000, one per
    telegram (240: about 5 s at 50 fields a second). fine=False runs the
    sweep (UART_Messroutine) over positions landing positions, 1 to 11 (5
    is usual; 6 or more always sweep all 1000 steps, about 40 s at 50
    fields a second). Raises DeckError when the channel carries no Sony
    deck, PortError when the deck sent nothing to measure or went quiet
    (the kept delays then stay as they were).
    """
    k = in_range(positions, 1, 11, "positions")
    n = in_range(probes, 16, 10000, "probes")
    with _native.lock:
        result = _native.call("KEL_UART_Feinmessung", n) if fine else _native.call("UART_Messroutine", k)
        if result != 1:
            raise DeckError("the bus measurement found no Sony deck on the selected channel", result=-1)
        s = settings()
    return s.bitversatz_1, s.bitversatz_2


def _tape_runs(s: DeckStatus) -> bool:
    """Whether the tape runs at play speed: play or record (Sony 4, Panasonic low bits 10)."""
    if s.running:
        return True
    code = s.code
    if code is None:
        return False
    return code == 4 if s.make == "Sony" else (code & 0x0F) == 10


def _command_number(command: Union[str, int]) -> int:
    if isinstance(command, str):
        if command not in COMMANDS:
            raise ArgumentError(f"{command!r} is not a deck command ({', '.join(COMMANDS)} or a number)")
        return COMMANDS[command]
    number = int32(command, "command")
    if number not in _NUMBERS:
        raise ArgumentError(f"{number} is not a deck command (1 to 9, 12 to 14)")
    return number


def _target_fields(target: TimeTarget) -> int:
    if isinstance(target, TimeCode):
        return target.to_fields()
    if isinstance(target, str):
        return _read_time_code(target)
    return int32(target, "target")
