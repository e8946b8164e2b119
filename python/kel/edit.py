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
import signal
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, List, Optional, Tuple, Union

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
    #: The fields both decks roll before record-in, and where each deck is
    #: cued (None for a skipped event).
    preroll: Optional[int] = None
    player_cue: Optional[int] = None
    recorder_cue: Optional[int] = None
    #: The pre-roll is shorter than asked: with the whole one a deck would
    #: be cued before the start of its tape (0:00:00:00).
    preroll_shortened: bool = False


class EditError(DeckError):
    """An event failed; the recorder was taken out of record and both decks stopped.

    The message says what the decks showed afterwards.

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


class EditInterrupted(KeyboardInterrupt):
    """Ctrl-C (KeyboardInterrupt) during :func:`run`: the edit was broken off.

    The recorder was taken out of record and both decks stopped before it
    was raised. ``except KeyboardInterrupt`` catches it.

    Attributes:
        event: the event that was under way (None when the edit stopped
            between two events).
        resume_from: the event to start from again (``start_from=``).
        results: the events recorded before.
        message: what was done and what the decks showed.
    """

    def __init__(self, message: str, event: Optional[int], resume_from: Optional[int],
                 results: List[EventResult]) -> None:
        super().__init__(message)
        self.message = message
        self.event = event
        self.resume_from = resume_from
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
        lib.KEL_Edit_Abbrechen.restype = None
        lib.KEL_Edit_Abbrechen.argtypes = []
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
        preroll=e.get("preroll"),
        player_cue=e.get("player_cue"),
        recorder_cue=e.get("recorder_cue"),
        preroll_shortened=bool(e.get("preroll_shortened", False)),
    )


#: The highest event number a list can hold.
_MAX_EVENT = 999999


def _run_engine(engine: ctypes.CDLL, args: tuple) -> Tuple[int, bool]:
    """Runs the engine so that Ctrl-C stops it; returns its code and whether Ctrl-C came.

    The engine runs on a thread of its own while this one waits: Ctrl-C
    (SIGINT) then asks it to stop at its next step, which takes the
    recorder out of record and stops both decks, and this thread goes on
    waiting for that. Only the main thread receives signals; called from
    another thread, the engine runs on this one.
    """
    if threading.current_thread() is not threading.main_thread():
        return int(engine.KEL_Edit_Ausfuehren_Optionen(*args)), False
    asked = threading.Event()

    def on_ctrl_c(signum: int, frame: Any) -> None:
        asked.set()
        engine.KEL_Edit_Abbrechen()

    done: dict = {}

    def body() -> None:
        done["code"] = engine.KEL_Edit_Ausfuehren_Optionen(*args)

    before = signal.signal(signal.SIGINT, on_ctrl_c)
    try:
        worker = threading.Thread(target=body, name="kel-edit", daemon=True)
        worker.start()
        while worker.is_alive():
            # The engine forgets a request made before it started: asked
            # again until it has stopped.
            worker.join(0.05 if asked.is_set() else None)
            if asked.is_set():
                engine.KEL_Edit_Abbrechen()
    finally:
        signal.signal(signal.SIGINT, before)
    return int(done["code"]), asked.is_set()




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

    ``preroll``: seconds both decks roll before each record-in (6 to 60);
    an event near the start of a tape rolls shorter, down to 6
    (``preroll_shortened``). ``dry_run``: check the list, every point of it
    and both decks, move no tape. ``start_from``: 0 for the whole list,
    else the number of the event to start at; the events after it in the
    order the recorder records them follow, whatever their numbers (to
    resume a list). A Sony deck whose bus delays were never measured is
    measured first, as :meth:`kel.Deck.command` does.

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

    Returns one :class:`EventResult` per event from ``start_from`` on,
    in the order the recorder records them (see docs/editing.md).
    Raises :class:`EditError` naming the failed event and the event to
    resume from, or (with ``event`` None) when the list is refused, holds
    nothing to edit, an event's points cannot be reached or a deck does not
    answer; ValueError for arguments out of range. Ctrl-C brings the decks
    to rest (the recorder out of record, both stopped) and raises
    :class:`EditInterrupted`, a KeyboardInterrupt with the results so far
    (while ``on_reel`` runs, it waits for it to return).
    """
    for name, channel in (("player", player), ("recorder", recorder)):
        if not isinstance(channel, int) or isinstance(channel, bool) or not 1 <= channel <= 3:
            raise ValueError(f"{name} must be a channel from 1 to 3, not {channel!r}")
    if player == recorder:
        raise ValueError("player and recorder name the same channel")
    try:
        seconds = float(preroll)
    except (TypeError, ValueError):
        raise ValueError(f"preroll must be a number of seconds, not {preroll!r}") from None
    if not 6.0 <= seconds <= 60.0:
        raise ValueError(f"preroll must lie between 6 and 60 seconds, not {preroll!r}")
    if not isinstance(start_from, int) or isinstance(start_from, bool) or not 0 <= start_from <= _MAX_EVENT:
        raise ValueError(f"start_from must be 0 or an event number (1 to {_MAX_EVENT}), not {start_from!r}")
    if review and (preview or dry_run):
        raise ValueError("review plays back what the edit recorded: not with preview or dry_run")
    path = os.fsencode(os.fspath(list))
    if b"\0" in path:
        raise ValueError(f"the list's path holds a NUL character: {os.fspath(list)!r}")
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
        fields = int(round(seconds * rate)) if rate > 0 else 0
        fields += fields % 2
        options = {
            "player": player, "recorder": recorder, "preroll": fields, "dry_run": bool(dry_run),
            "start_from": start_from, "preview": bool(preview), "review": bool(review),
            "transitions_as_cuts": bool(transitions_as_cuts), "skip_black_aux": bool(skip_black_aux),
            "one_tape": bool(one_tape),
        }
        code, interrupted = _run_engine(
            engine, (path, json.dumps(options).encode(), callback, None))
        n = engine.KEL_Edit_Ergebnis(None, 0)
        buf = ctypes.create_string_buffer(n + 1)
        engine.KEL_Edit_Ergebnis(buf, n + 1)
    if raised:
        raise raised[0]
    doc = json.loads(buf.value.decode("utf-8", "replace"))
    results = [_event(e) for e in doc["events"]]
    # The engine's message names the tool's option for resuming.
    message = (doc["error"] or "").replace("resume with --from ", "resume with start_from=")
    if interrupted or doc.get("interrupted"):
        if not message:
            message = "Ctrl-C came as the edit ended: every event was recorded"
        raise EditInterrupted(message, doc["failed_event"], doc["resume_from"], results)
    if code != 0:
        raise EditError(message or "the edit failed", doc["failed_event"], results)
    return results
