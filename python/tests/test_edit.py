# SPDX-License-Identifier: GPL-2.0-or-later
"""kel.edit.run on two virtual decks, held against the recorder's log."""

from __future__ import annotations

import os
import re
import signal
import threading
import time

import pytest

import kel

LIST = (
    "TITLE: two cuts\nFCM: NON-DROP FRAME\n"
    "001  A001 V C 00:10:00:00 00:10:02:00 01:01:00:00 01:01:02:00\n"
    "002  A001 A C 00:11:00:00 00:11:01:00 01:01:02:00 01:01:03:00\n"
    "003  A001 V C 00:03:00:00 00:03:01:10 01:01:02:00 01:01:03:10\n"
)


def decks(log, **extra):
    return dict(deck1="panasonic", deck1_time="0:05:00:00", deck2="panasonic", deck2_time="1:00:00:00",
                deck2_input="deck1", deck_log=log, **extra)


def recorded_fields(log):
    """The source field each recorder field took last (an event recorded again overwrites itself)."""
    fields = {}
    for line in log.read_text().splitlines():
        m = re.match(r"rec .* field=(-?\d+) .* src_field=(-?\d+)", line)
        if m:
            fields[int(m.group(1))] = int(m.group(2))
    return fields


def first_recorded_at_ms(log, field):
    """The virtual time, in ms, at which the recorder first recorded field."""
    for line in log.read_text().splitlines():
        m = re.match(r"rec t=(\d+) .* field=(-?\d+) ", line)
        if m and int(m.group(2)) == field:
            return int(m.group(1)) // 1_000_000
    return None


def last_status(log, channel):
    status = None
    for line in log.read_text().splitlines():
        m = re.match(rf"t=\d+ .*ch={channel} .*status=(\d+) ", line)
        if m:
            status = int(m.group(1))
    return status


def holds(taken, r):
    """The recorder's fields of the event hold its source one for one."""
    return [taken.get(f) for f in range(r.record_in, r.record_out)] == list(
        range(r.source_in, r.source_in + r.record_out - r.record_in))


def test_run_records_the_listed_ranges_and_returns_the_errors(tmp_path):
    (tmp_path / "list.edl").write_text(LIST)
    log = tmp_path / "decks.log"
    with kel.use_virtual_box(**decks(log)):
        results = kel.edit.run(tmp_path / "list.edl", player=1, recorder=2)
    assert [(r.event, r.recorded, r.skipped is None) for r in results] == [
        (1, True, True), (2, False, False), (3, True, True)]
    taken = recorded_fields(log)
    # The two picture events follow each other on the recorder's tape:
    # exactly their fields were recorded.
    assert min(taken) == results[0].record_in and max(taken) + 1 == results[2].record_out
    for r in (results[0], results[2]):
        assert r.record_in_error == 0 and r.source_in_error == 0 and r.record_out_error == 0
        assert r.out_recorded_over is False
        assert holds(taken, r)
        assert r.rolls >= 1
        assert (r.preroll, r.recorder_cue, r.preroll_shortened) == (400, r.record_in - 400, False)


def test_sixty_fields_a_second(tmp_path):
    (tmp_path / "list.edl").write_text(
        "TITLE: thirty frames\n"
        "001  A001 V C 00:10:00:00 00:10:02:29 01:01:00:00 01:01:02:29\n"
        "002  A001 V C 00:03:00:17 00:03:01:00 01:01:02:29 01:01:03:12\n")
    log = tmp_path / "decks.log"
    kel.configure(halbbildrate=60)
    with kel.use_virtual_box(**decks(log, deck1_rate=60, deck2_rate=60)):
        results = kel.edit.run(tmp_path / "list.edl")
    taken = recorded_fields(log)
    assert [r.record_in for r in results] == [(3660 * 30) * 2, (3662 * 30 + 29) * 2]
    for r in results:
        assert (r.record_in_error, r.source_in_error) == (0, 0)
        assert holds(taken, r)
    assert min(taken) == results[0].record_in and max(taken) + 1 == results[1].record_out


def test_dry_run_moves_no_tape_and_start_from_goes_by_position(tmp_path):
    (tmp_path / "list.edl").write_text(
        "TITLE: out of order\n"
        "001  A001 V C 00:10:00:00 00:10:01:00 01:01:00:00 01:01:01:00\n"
        "003  A001 V C 00:11:00:00 00:11:01:00 01:01:01:00 01:01:02:00\n"
        "002  A001 A C 00:12:00:00 00:12:01:00 01:01:02:00 01:01:03:00\n")
    log = tmp_path / "decks.log"
    with kel.use_virtual_box(**decks(log)):
        results = kel.edit.run(str(tmp_path / "list.edl"), dry_run=True, start_from=3, preroll=7)
    assert [(r.event, r.recorded, r.record_in_error) for r in results] == [(3, False, None), (2, False, None)]
    assert results[0].recorder_cue == results[0].record_in - 350 and results[0].preroll == 350
    assert results[1].skipped == "sound only (track A)"
    assert "host=-" in log.read_text()
    assert all("host=-" in line for line in log.read_text().splitlines())


def test_refusals_before_any_tape_moves(tmp_path):
    (tmp_path / "list.edl").write_text(LIST)
    (tmp_path / "bad.edl").write_text("TITLE: x\n001 AX V D 030 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n")
    (tmp_path / "sound.edl").write_text("TITLE: x\n002  A001 A C 00:11:00:00 00:11:01:00 01:01:02:00 01:01:03:00\n")
    (tmp_path / "start.edl").write_text("TITLE: x\n001  A001 V C 00:00:10:00 00:00:11:00 01:01:00:00 01:01:01:00\n")
    log = tmp_path / "decks.log"
    with kel.use_virtual_box(**decks(log)):
        for name, start_from, says in [
            ("bad.edl", 0, r"line 2: event 001: a dissolve"),
            ("sound.edl", 0, r"nothing to edit: every event of the list is left out \(event 2: sound only"),
            ("list.edl", 7, r"the list has no event 7 to start from"),
            ("start.edl", 0, r"event 1 cannot be edited: the source-in 00:00:10:00 lies too near the start"),
        ]:
            with pytest.raises(kel.edit.EditError, match=says) as refused:
                kel.edit.run(tmp_path / name, start_from=start_from)
            assert refused.value.event is None and refused.value.results == []
    assert all("host=-" in line for line in log.read_text().splitlines())
    for bad in [dict(player=2, recorder=2), dict(start_from=2**32 + 3), dict(start_from=-1), dict(start_from=True),
                dict(preroll=float("nan")), dict(preroll=5), dict(preroll="eight")]:
        with pytest.raises(ValueError):
            kel.edit.run(tmp_path / "list.edl", **bad)
    with pytest.raises(ValueError, match="NUL"):
        kel.edit.run(str(tmp_path / "list.edl") + "\0.txt")


def test_a_player_falling_silent_fails_the_event_under_way(tmp_path):
    (tmp_path / "list.edl").write_text(LIST)
    log = tmp_path / "decks.log"
    with kel.use_virtual_box(**decks(log)):
        whole = kel.edit.run(tmp_path / "list.edl")
    # The second run ends the player's telegrams while event 3 records.
    quiet = first_recorded_at_ms(log, whole[2].record_in + 20)
    with kel.use_virtual_box(**decks(log, deck1_quiet_ms=quiet)):
        with pytest.raises(kel.edit.EditError, match=r"resume with start_from=3$") as failed:
            kel.edit.run(tmp_path / "list.edl")
    e = failed.value
    assert (e.event, e.resume_from) == (3, 3)
    assert isinstance(e, kel.DeckError)
    assert str(e).startswith("event 3 failed: ")
    assert "the recorder is out of record (it shows stop); the player does not answer" in str(e)
    assert [(r.event, r.recorded) for r in e.results] == [(1, True), (2, False)]
    assert last_status(log, 2) & 0x0F == 0


def test_ctrl_c_stops_both_decks_and_raises_keyboard_interrupt_with_the_results(tmp_path):
    (tmp_path / "long.edl").write_text(
        "TITLE: long\n"
        "001  A001 V C 00:10:00:00 00:10:01:00 01:01:00:00 01:01:01:00\n"
        "002  A001 V C 00:02:00:00 00:12:00:00 01:01:01:00 01:11:01:00\n")
    log = tmp_path / "decks.log"
    main = threading.get_ident()

    def press_ctrl_c():
        # Once the recorder records event 2 (the log is written in blocks).
        give_up = time.monotonic() + 120
        while time.monotonic() < give_up:
            if log.exists() and first_recorded_at_ms(log, 183050 + 10) is not None:
                break
            time.sleep(0.02)
        signal.pthread_kill(main, signal.SIGINT)

    with kel.use_virtual_box(**decks(log)):
        presser = threading.Thread(target=press_ctrl_c)
        presser.start()
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt) as info:
            kel.edit.run(tmp_path / "long.edl")
        took = time.monotonic() - started
        presser.join()
    e = info.value
    assert isinstance(e, kel.edit.EditInterrupted)
    assert (e.event, e.resume_from) == (2, 2)
    assert [(r.event, r.recorded) for r in e.results] == [(1, True)]
    assert "it was recording from 01:01:01:00 and is not whole" in e.message
    assert "the recorder is out of record (it shows stop); the player shows stop" in e.message
    assert e.message.endswith("resume with start_from=2")
    assert last_status(log, 1) & 0x0F == 0 and last_status(log, 2) & 0x0F == 0
    # Broken off within a few seconds of tape, not at the event's end.
    assert max(recorded_fields(log)) < 183050 + 50 * 60
    assert took < 60


REELS = (
    "TITLE: two reels\n"
    "001  A001 V C 00:10:00:00 00:10:02:00 01:01:00:00 01:01:02:00\n"
    "002  B002 V C 00:03:00:00 00:03:01:10 01:01:02:00 01:01:03:10\n"
)


def test_reel_changes_ask_the_caller_or_stop(tmp_path):
    (tmp_path / "reels.edl").write_text(REELS)
    log = tmp_path / "decks.log"
    asked = []
    with kel.use_virtual_box(**decks(log)):
        # Without a caller to ask, the edit stops before the second reel.
        with pytest.raises(kel.edit.EditError, match=r"event 2 needs reel B002 .*resume with start_from=2") as stop:
            kel.edit.run(tmp_path / "reels.edl")
        assert stop.value.resume_from == 2 and [r.event for r in stop.value.results] == [1]
        assert len(recorded_fields(log)) == 100
        results = kel.edit.run(tmp_path / "reels.edl", on_reel=lambda reel, event: asked.append((reel, event)) or True)
    assert asked == [("B002", 2)]
    assert [(r.event, r.reel, r.recorded) for r in results] == [(1, "A001", True), (2, "B002", True)]
    assert len(recorded_fields(log)) == 170


def test_preview_records_nothing_and_transitions_as_cuts(tmp_path):
    (tmp_path / "fx.edl").write_text(
        "001  A001 V C 00:10:00:00 00:10:02:00 01:01:00:00 01:01:02:00\n"
        "002  A001 V C 00:10:02:00 00:10:02:00 01:01:02:00 01:01:02:00\n"
        "002  A001 V D 020 00:03:00:00 00:03:02:00 01:01:02:00 01:01:04:00\n"
    )
    log = tmp_path / "decks.log"
    with kel.use_virtual_box(**decks(log)):
        with pytest.raises(kel.edit.EditError, match=r"line 3: event 002: a dissolve of 20 frames"):
            kel.edit.run(tmp_path / "fx.edl", dry_run=True)
        results = kel.edit.run(tmp_path / "fx.edl", preview=True, transitions_as_cuts=True)
    assert [(r.event, r.record_in, r.record_out, r.recorded) for r in results] == [
        (1, 183000, 183120, False), (2, 183120, 183200, False)]
    assert all(r.record_in_error == 0 and r.record_out_error == 0 for r in results)
    assert recorded_fields(log) == {}
    with pytest.raises(ValueError):
        kel.edit.run(tmp_path / "fx.edl", preview=True, review=True)
