/* SPDX-License-Identifier: GPL-2.0-or-later */
// Assemble editing between two decks from an edit decision list.
//
// For each cut the player is cued before its source-in and the recorder
// to its record-in minus the pre-roll; the player rolls first and the
// recorder is started when the player's counter says that both will then
// run in step (its start delay measured on the previous rolls). Their
// offset is measured while both run; an event whose decks do not run in
// step is rolled again. The recorder goes into record at record-in and out
// of it at record-out, each command sent early by the recorder's measured
// lag.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "deck.h"
#include "edl.h"

namespace kel::control {

struct EditOptions {
  // Fields before record-in that both decks roll (0: eight seconds). An
  // event near the start of a tape rolls shorter, down to six seconds.
  int32_t preroll = 0;
  int max_rolls = 20;        // rolls per event; one still off its points then fails
  // Run every event as it would run (cue, pre-roll, both decks rolling),
  // recording nothing: where a record or out command would go, the
  // recorder plays on for the telegrams the command takes at the fewest,
  // and where recording would have begun and ended is measured as it is
  // when recording.
  bool preview = false;
  std::function<void(const std::string&)> say;  // a line of progress, if set
  // Asked between the steps of the edit: true breaks it off, with the
  // recorder taken out of record and both decks stopped.
  std::function<bool()> interrupted;
};

// The least pre-roll, in seconds: what the roll needs to measure both
// running decks against each other and then wait for record-in.
inline constexpr int kLeastPrerollSeconds = 6;

// Where an event's decks are cued and how long they roll, as planned
// before any tape moves (a dry run prints it). Fields.
struct EventPlan {
  int32_t preroll = 0;       // both decks roll this long before record-in
  int32_t player_cue = 0;    // the player's cue point
  int32_t recorder_cue = 0;  // the recorder's
  // The pre-roll was shortened: with the whole one, a deck would have to
  // be cued before the start of its tape (0:00:00:00).
  bool shortened = false;
  std::string refused;       // why the event cannot be edited; empty when it can
};

// What one event did, in fields. Errors are positive when late.
struct EventResult {
  int number = 0;
  int32_t record_in_error = 0;   // recorder counter at the start of record against record-in
  int32_t source_in_error = 0;   // player counter at that moment against source-in
  int32_t record_out_error = 0;  // recorder counter at the end of record against record-out
  int32_t sync_error = 0;        // the measured offset of the rolling decks against the list
  int rolls = 0;
  // A late record-out left for the next event, which begins at this one's
  // record-out and records over the fields recorded too many.
  bool out_recorded_over = false;
};

class EditError : public DeckError {
 public:
  EditError(const std::string& what, int event, bool interrupted = false)
      : DeckError(what), event_(event), interrupted_(interrupted) {}
  int event() const { return event_; }  // resume from this event
  // Broken off on request (EditOptions::interrupted), not failed.
  bool interrupted() const { return interrupted_; }

 private:
  int event_;
  bool interrupted_;
};

// Pauses both decks for a change of reel; a deck that is paused already
// stays so (a pause command would release it).
void pause_for_reel(Deck& player, Deck& recorder);

class Editor {
 public:
  // Both decks must have been read (their make is known). The decks ask
  // options.interrupted between their steps from now on.
  Editor(Deck& player, Deck& recorder, EditOptions options);

  // Where the event's decks will be cued, or why it cannot be edited: a
  // point before the start of a tape or beyond what a deck can show.
  EventPlan plan(const EdlEvent& event) const;

  // Records one cut event. On failure or interruption the recorder is
  // taken out of record and the player stopped, and an EditError names the
  // event to resume from and says what the decks showed then. next: the
  // event recorded after this one, if any; when it begins at this one's
  // record-out, a record-out that came late is left for it to record over
  // instead of recording this event again.
  EventResult run(const EdlEvent& event, const EdlEvent* next = nullptr);

  // Plays a recorded event back on the recorder, from two seconds before
  // its record-in to two seconds after its record-out, and pauses it.
  void review(const EdlEvent& event);

  // Stops both decks, the recorder first (bounded: a command's budget
  // each), and says what they showed afterwards: "the recorder is out of
  // record (it shows stop); the player shows stop", or plainly that the
  // recorder could not be confirmed out of record.
  std::string stop_decks();

 private:
  EventResult record(const EdlEvent& event, const EdlEvent* next);
  // Player and recorder rolling; returns the measured offset error.
  int32_t roll_in_step(const EdlEvent& event, EventResult& result);
  void say(const std::string& line) const;

  Deck& player_;
  Deck& recorder_;
  EditOptions options_;
  int32_t rate_;
  // The recorder: fields from its roll command to running, as measured
  // and taken back to its fastest start, and the telegrams that start took.
  int32_t start_delay_ = -1;
  int32_t roll_fewest_ = -1;
  // How often a record or out command took 0, 1, ... telegrams beyond the
  // fewest, and how far that varies.
  std::array<int, 8> extras_{};
  // A field start of the recorder measured while it rolls: the anchor of
  // the fields that later edges of it begin.
  Deck::FieldStart recorder_anchor_;
  void pause_both();
  void note_extra(int32_t telegrams);
  int32_t spread() const;
  // The player's cue point lies this far before the recorder's.
  int32_t player_extra() const;
  // Where recording of the event under way began (INT32_MIN: not begun).
  int32_t recording_from_;
};

// The position in the plan (the events in the order the recorder records
// them) of the first event numbered `number` (0: the start): a list is
// resumed from there, in that order, whatever the numbers of the events
// after it. Throws DeckError when no event has that number.
std::size_t resume_position(const Edl& edl, int number);

// A span of fields as seconds, for messages: "8 s", "7.5 s", "0.02 s".
std::string seconds_text(int64_t fields, int32_t rate);

// Why the events from position `from` on hold nothing to edit (no events,
// every one left out: sound only, black, ...); empty when there is
// something to record.
std::string nothing_to_edit(const Edl& edl, std::size_t from);

}  // namespace kel::control
