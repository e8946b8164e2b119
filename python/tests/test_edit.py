# SPDX-License-Identifier: GPL-2.0-or-later
"""kel.edit.run on two virtual Panasonic decks, held against the recorder's log."""

from __future__ import annotations

import re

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
        src = taken[r.record_in]
        assert src == r.source_in
        assert r.record_in_error == 0 and r.source_in_error == 0 and r.record_out_error == 0
        assert r.out_recorded_over is False
        assert [taken[f] - src for f in range(r.record_in, r.record_out)] == list(range(r.record_out - r.record_in))
        assert r.rolls >= 1

def test_dry_run_moves_no_tape_and_start_from_leaves_events_out(tmp_path):
    (tmp_path / "list.edl").write_text(LIST)
    log = tmp_path / "decks.log"
    with kel.use_virtual_box(**decks(log)):
        results = kel.edit.run(str(tmp_path / "list.edl"), dry_run=True, start_from=2)
    assert [(r.event, r.recorded, r.record_in_error) for r in results] == [(2, False, None), (3, False, None)]
    assert "host=-" in log.read_text()
    assert all("host=-" in line for line in log.read_text().splitlines())


def test_failures_name_the_event_and_the_resume_point(tmp_path):
    (tmp_path / "list.edl").write_text(LIST)
    (tmp_path / "bad.edl").write_text("TITLE: x\n001 AX V D 030 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n")
    log = tmp_path / "decks.log"
    with kel.use_virtual_box(**decks(log, deck1_quiet_ms=60000)):
        with pytest.raises(kel.edit.EditError, match=r"line 2: event 001: a dissolve") as refused:
            kel.edit.run(tmp_path / "bad.edl")
        assert refused.value.event is None
        # The player falls silent in the middle of the list.
        with pytest.raises(kel.edit.EditError, match=r"resume with start_from=\d") as failed:
            kel.edit.run(tmp_path / "list.edl")
    event = failed.value.event
    assert event in (1, 3) and failed.value.resume_from == event
    assert f"event {event} failed" in str(failed.value)
    assert all(r.event < event for r in failed.value.results)
    assert isinstance(failed.value, kel.DeckError)
    with pytest.raises(ValueError):
        kel.edit.run(tmp_path / "list.edl", player=2, recorder=2)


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
