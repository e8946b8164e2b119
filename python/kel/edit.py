# SPDX-License-Identifier: GPL-2.0-or-later
"""Assemble editing from an edit decision list (CMX 3600, cuts).

:func:`run` records each cut event of a list from a player deck onto a
recorder deck with the same engine as ``kel edit``: it cues the player to
the source-in and the recorder to the record-in (each minus the pre-roll),
rolls both, records from record-in to record-out and measures the errors
in fields. The engine lives in ``libkel_edit.so`` beside the loaded
``libkel_dll.so`` (the build tree's ``build/bin``, the package's directory
after ``pip install``, the installed tree's library directory); it drives
the decks through that same library in this process, so the port, the
settings (field rate, Sony bus delays) and a virtual box opened with
:func:`kel.use_virtual_box` are this session's.
"""

from __future__ import annotations

import ctypes
import json
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional, Union

from . import _native
from .errors import DeckError, LibraryNotFoundError
from .settings import settings

ENGINE_NAME = "libkel_edit.so"

_engine: Optional[ctypes.CDLL] = None

# Asked at a change of reel: (reel, event, user) -> non-zero to go on.
_REEL_CHANGE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p)


@dataclass(frozen=True)
class EventResult:
    """What one event of the list did; times and errors in fields.

    Errors are positive when late. They are None for an event that was
    not recorded (``dry_run``, or skipped: ``skipped`` then says why).
    """

    event: int
    record_in: int
    record_out: int
    source_in: int
    recorded: bool
    skipped: Optional[str]
    record_in_error: Optional[int]
    source_in_error: Optional[int]
    record_out_error: Optional[int]
    rolls: int
    #: A late record-out left for the next event, which begins at this
    #: one's record-out and records over the fields recorded too many.
    out_recorded_over: bool = False
    #: The piece of the event (0: the event whole; 1, 2, ...: what later
    #: events leave of it, or the halves of a transition laid as a cut).
    part: int = 0
    #: The reel the event plays from.
    reel: str = ""


class EditError(DeckError):
    """An event failed; the recorder was taken out of record (stopped).

    Attributes:
        event: the number of the event that failed (None when the list or
            the decks were refused before any event).
        resume_from: the event to start from again (``start_from=``).
        results: the events done before the failure.
    """

    def __init__(self, message: str, event: Optional[int], results: List[EventResult]) -> None:
        super().__init__(message)
        self.event = event
        self.resume_from = event
        self.results = results


def _load_engine() -> ctypes.CDLL:
    global _engine
    if _engine is None:
        path = Path(_native.library_path()).resolve().parent / ENGINE_NAME
        try:
            lib = ctypes.CDLL(str(path))
        except OSError as e:
            raise LibraryNotFoundError(
                f"the edit engine {path} beside {_native.library_path()} could not be loaded: {e} "
                "(build it with the library: cmake --build build --target kel_edit)"
            ) from None
        lib.KEL_Edit_Ausfuehren.restype = ctypes.c_int32
        lib.KEL_Edit_Ausfuehren.argtypes = [ctypes.c_char_p] + [ctypes.c_int32] * 5
        lib.KEL_Edit_Ausfuehren_Optionen.restype = ctypes.c_int32
        lib.KEL_Edit_Ausfuehren_Optionen.argtypes = [ctypes.c_char_p, ctypes.c_char_p, _REEL_CHANGE, ctypes.c_void_p]
        lib.KEL_Edit_Ergebnis.restype = ctypes.c_int32
        lib.KEL_Edit_Ergebnis.argtypes = [ctypes.c_char_p, ctypes.c_int32]
        _engine = lib
    return _engine


def _event(e: dict) -> EventResult:
    return EventResult(
        event=e["event"],
        record_in=e["record_in"],
        record_out=e["record_out"],
        source_in=e["source_in"],
        recorded=e["recorded"],
        skipped=e["skipped"],
        record_in_error=e.get("record_in_error"),
        source_in_error=e.get("source_in_error"),
        record_out_error=e.get("record_out_error"),
        rolls=e.get("rolls", 0),
        out_recorded_over=bool(e.get("out_recorded_over", False)),
        part=e.get("part", 0),
        reel=e.get("reel", ""),
    )


def run(
    list: Union[str, "os.PathLike[str]"],
    player: int = 1,
    recorder: int = 2,
    *,
    preroll: float = 8.0,
    dry_run: bool = False,
    start_from: int = 0,
    preview: bool = False,
    review: bool = False,
    transitions_as_cuts: bool = False,
    skip_black_aux: bool = False,
    one_tape: bool = False,
    on_reel: Optional[Callable[[str, int], bool]] = None,
) -> List[EventResult]:
    """Records the cut events of the list file from ``player`` onto ``recorder``.

    ``preroll``: seconds both decks roll before each record-in (6 to 60).
    ``dry_run``: check the list and both decks, move no tape. ``start_from``:
    leave out the events numbered below it (to resume a list). A Sony deck
    needs its bus measured first (:meth:`kel.Deck.measure_bus`).

    ``preview``: run every event (cue, pre-roll, both decks rolling) without
    recording; each result's errors then say where recording would have
    begun and ended, and ``recorded`` is False. ``review``: after the list,
    play each recorded event back on the recorder from 2 s before its
    record-in to 2 s after its record-out. ``transitions_as_cuts``: lay each
    dissolve or wipe as a cut in its middle instead of refusing the list.
    ``skip_black_aux``: leave out events of reels BL and AX instead of
    refusing the list.

    Reels: before the first event of another reel both decks pause and
    ``on_reel(reel, event)`` is called; it returns True once the reel is in
    the player, False to stop (EditError with the event to resume from).
    Without ``on_reel`` the edit stops there, unless ``one_tape`` plays
    every reel from the tape in the player.

    Returns one :class:`EventResult` per event at or after ``start_from``,
    in the order the recorder records them (see docs/editing.md).
    Raises :class:`EditError` naming the failed event and the event to
    resume from, or (with ``event`` None) when the list is refused or a
    deck does not answer; ValueError for arguments out of range.
    """
    for name, channel in (("player", player), ("recorder", recorder)):
        if not isinstance(channel, int) or not 1 <= channel <= 3:
            raise ValueError(f"{name} must be a channel from 1 to 3, not {channel!r}")
    if player == recorder:
        raise ValueError("player and recorder name the same channel")
    if not 6.0 <= float(preroll) <= 60.0:
        raise ValueError(f"preroll must lie between 6 and 60 seconds, not {preroll!r}")
    if not isinstance(start_from, int) or start_from < 0:
        raise ValueError(f"start_from must be an event number, not {start_from!r}")
    if review and (preview or dry_run):
        raise ValueError("review plays back what the edit recorded: not with preview or dry_run")
    path = os.fsencode(os.fspath(list))
    raised: List[BaseException] = []

    def reel_change(reel: bytes, event: int, _user: object) -> int:
        if on_reel is None:
            return 0
        try:
            return 1 if on_reel(reel.decode("utf-8", "replace"), event) else 0
        except BaseException as e:  # noqa: B036 - raised again after the engine returns
            raised.append(e)
            return 0

    callback = _REEL_CHANGE(reel_change)
    with _native.lock:
        engine = _load_engine()
        _native.call("Setup_9600")
        rate = settings().halbbildrate
        fields = int(round(float(preroll) * rate)) if rate > 0 else 0
        fields += fields % 2
        options = {
            "player": player, "recorder": recorder, "preroll": fields, "dry_run": bool(dry_run),
            "start_from": start_from, "preview": bool(preview), "review": bool(review),
            "transitions_as_cuts": bool(transitions_as_cuts), "skip_black_aux": bool(skip_black_aux),
            "one_tape": bool(one_tape),
        }
        code = engine.KEL_Edit_Ausfuehren_Optionen(path, json.dumps(options).encode(), callback, None)
        n = engine.KEL_Edit_Ergebnis(None, 0)
        buf = ctypes.create_string_buffer(n + 1)
        engine.KEL_Edit_Ergebnis(buf, n + 1)
    if raised:
        raise raised[0]
    doc = json.loads(buf.value.decode("utf-8", "replace"))
    results = [_event(e) for e in doc["events"]]
    if code != 0:
        # The engine's message names the tool's option for resuming.
        message = (doc["error"] or "the edit failed").replace("resume with --from ", "resume with start_from=")
        raise EditError(message, doc["failed_event"], results)
    return results
