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
#include <cstdint>
#include <functional>
#include <string>

#include "deck.h"
#include "edl.h"

namespace kel::control {

struct EditOptions {
  int32_t preroll = 0;       // fields before record-in that both decks roll (0: eight seconds; six at least)
  int max_rolls = 20;        // rolls per event before it is recorded as it stands
  // Run every event as it would run (cue, pre-roll, both decks rolling),
  // recording nothing: where a record or out command would go, the
  // recorder plays on for the telegrams the command takes at the fewest,
  // and where recording would have begun and ended is measured as it is
  // when recording.
  bool preview = false;
  std::function<void(const std::string&)> say;  // a line of progress, if set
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
  EditError(const std::string& what, int event) : DeckError(what), event_(event) {}
  int event() const { return event_; }  // resume from this event

 private:
  int event_;
};

// Pauses both decks for a change of reel; a deck that is paused already
// stays so (a pause command would release it).
void pause_for_reel(Deck& player, Deck& recorder);

class Editor {
 public:
  // Both decks must have been read (their make is known) and, for Sony,
  // the bus measured.
  Editor(Deck& player, Deck& recorder, EditOptions options);

  // Records one cut event. On failure the recorder is taken out of record
  // (stopped) and an EditError names the event to resume from. next: the
  // event recorded after this one, if any; when it begins at this one's
  // record-out, a record-out that came late is left for it to record over
  // instead of recording this event again.
  EventResult run(const EdlEvent& event, const EdlEvent* next = nullptr);

  // Plays a recorded event back on the recorder, from two seconds before
  // its record-in to two seconds after its record-out, and pauses it.
  void review(const EdlEvent& event);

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
};

}  // namespace kel::control
