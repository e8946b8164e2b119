// SPDX-License-Identifier: GPL-2.0-or-later
#include "edit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kel_dll.h"

namespace kel::control {

namespace {

// The player is cued this much further back than the recorder, so that it
// runs at speed before the recorder starts.
constexpr int32_t kPlayerExtraSeconds = 3;
// The most telegrams the library counts in one call.
constexpr int32_t kMaxCountedTelegrams = 501;

}  // namespace

Editor::Editor(Deck& player, Deck& recorder, EditOptions options)
    : player_(player), recorder_(recorder), options_(std::move(options)), recording_from_(INT32_MIN) {
  TWerte w{};
  KEL_get_values(&w);
  rate_ = w.Halbbildrate;
  if (rate_ <= 0) throw DeckError("the field rate is not set (Halbbildrate " + std::to_string(rate_) + ")");
  if (options_.preroll == 0) options_.preroll = 8 * rate_;
  if (options_.preroll < kLeastPrerollSeconds * rate_)
    throw DeckError("a pre-roll of " + std::to_string(options_.preroll) + " fields is too short: both decks must run for " +
                    std::to_string(kLeastPrerollSeconds) + " seconds before record-in");
  if (player_.channel() == recorder_.channel()) throw DeckError("the player and the recorder are the same deck");
  player_.set_interrupt(options_.interrupted);
  recorder_.set_interrupt(options_.interrupted);
}

int32_t Editor::player_extra() const {
  return std::max<int32_t>(kPlayerExtraSeconds * rate_, start_delay_ + 2 * rate_);
}

std::string seconds_text(int64_t fields, int32_t rate) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(fields) / rate);
  std::string t = text;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t + " s";
}

EventPlan Editor::plan(const EdlEvent& ev) const {
  EventPlan p;
  const int32_t least = kLeastPrerollSeconds * rate_;
  const int32_t extra = player_extra();
  // Both decks' cues, the recorder's first one a field further back (see
  // roll_in_step), need their lead-in of tape from the tape's start on.
  auto player_room = [&](int32_t pre) {
    const int32_t goal = ev.source_in - pre - extra;
    return static_cast<int64_t>(goal) - cue_lead_in(goal, rate_);
  };
  auto recorder_room = [&](int32_t pre) {
    const int32_t goal = ev.record_in - pre - 1;
    return static_cast<int64_t>(goal) - cue_lead_in(goal, rate_);
  };
  int32_t pre = options_.preroll;
  while (pre >= least && (player_room(pre) < 0 || recorder_room(pre) < 0)) pre -= 2;
  if (pre < least) {
    const bool player_short = player_room(least) < 0;
    const int32_t point = player_short ? ev.source_in : ev.record_in;
    const int32_t needs = static_cast<int32_t>(point - (player_short ? player_room(least) : recorder_room(least)));
    p.preroll = options_.preroll;
    p.refused = std::string(player_short ? "the source-in " : "the record-in ") + frame_text(point, rate_) +
                " lies too near the start of the " + (player_short ? "player's" : "recorder's") +
                " tape (0:00:00:00): with the least pre-roll of " + std::to_string(kLeastPrerollSeconds) + " s " +
                (player_short ? "and " + seconds_text(extra, rate_) + " for the player to run at speed, " : "") +
                "its cue needs " + seconds_text(needs, rate_) + " of tape before it";
    return p;
  }
  p.preroll = pre;
  p.shortened = pre != options_.preroll;
  p.player_cue = ev.source_in - pre - extra;
  p.recorder_cue = ev.record_in - pre;
  // The decks run on a second beyond the out points before they pause.
  struct Far {
    const Deck& deck;
    const char* role;
    int32_t point;
  };
  for (const Far& f : {Far{player_, "player", ev.source_out + rate_}, Far{recorder_, "recorder", ev.record_out + rate_}}) {
    const std::string why = f.deck.can_reach(f.point);
    if (!why.empty()) {
      p.refused = std::string("the ") + f.role + " would have to run to " + frame_text(f.point, rate_) + ": " + why;
      return p;
    }
  }
  return p;
}

void Editor::note_extra(int32_t telegrams) {
  if (telegrams >= 0 && telegrams < static_cast<int32_t>(extras_.size())) ++extras_[static_cast<std::size_t>(telegrams)];
}

int32_t Editor::spread() const {
  // The most telegrams beyond the fewest that came more than once: a
  // command whose bytes missed a slot now and then takes one or two
  // more, which is no reaction of the deck to plan by.
  for (auto k = static_cast<int32_t>(extras_.size()) - 1; k > 0; --k)
    if (extras_[static_cast<std::size_t>(k)] >= 2) return k;
  return 0;
}

void Editor::pause_both() {
  player_.command(Transport::kPause);
  recorder_.command(Transport::kPause);
}

void Editor::say(const std::string& line) const {
  if (options_.say) options_.say(line);
}

namespace {

// What a reading shows, in words: "stop", "play", or the status byte.
std::string shown(const Reading& r) {
  const std::string words = status_words(r.make, r.status);
  if (!words.empty()) return words;
  if (r.status < 0) return "nothing";
  char text[32];
  std::snprintf(text, sizeof text, "status 0x%02X", static_cast<unsigned>(r.status));
  return text;
}

bool records(const Reading& r) {
  const std::string words = status_words(r.make, r.status);
  return words == "record" || words == "record pause";
}

// Stops the deck and reads it; no reading when it does not answer.
bool stop_and_read(Deck& deck, Reading& after) {
  try {
    deck.command(Transport::kStop);
  } catch (const DeckError&) {
  }
  try {
    after = deck.read();
    return true;
  } catch (const DeckError&) {
    return false;
  }
}

}  // namespace

std::string Editor::stop_decks() {
  // The recorder first: it must not go on recording.
  Reading rec, play;
  const bool rec_read = stop_and_read(recorder_, rec);
  const bool play_read = stop_and_read(player_, play);
  std::string text;
  if (!rec_read && records(recorder_.last_reading()))
    text = "the recorder could not be confirmed out of record: it does not answer, and it last showed " +
           shown(recorder_.last_reading());
  else if (!rec_read)
    text = "the recorder does not answer; it last showed " + shown(recorder_.last_reading()) + ", not record";
  else if (records(rec))
    text = "the recorder could not be confirmed out of record: it still shows " + shown(rec);
  else
    text = "the recorder is out of record (it shows " + shown(rec) + ")";
  if (play_read)
    text += "; the player shows " + shown(play);
  else
    text += "; the player does not answer; it last showed " + shown(player_.last_reading());
  return text;
}

EventResult Editor::run(const EdlEvent& event, const EdlEvent* next) {
  recording_from_ = INT32_MIN;
  try {
    return record(event, next);
  } catch (const DeckError& e) {
    // Whatever failed, the recorder must not go on recording.
    const bool interrupted = dynamic_cast<const Interrupted*>(&e) != nullptr;
    const int32_t began = recording_from_;
    const std::string state = stop_decks();
    const std::string number = std::to_string(event.number);
    std::string what = interrupted ? "event " + number + " interrupted" : "event " + number + " failed: " + e.what();
    if (began != INT32_MIN)
      what += "; it was recording from " + frame_text(began, rate_) + " and is not whole";
    throw EditError(what + "; " + state + "; resume with --from " + number, event.number, interrupted);
  }
}

int32_t Editor::roll_in_step(const EdlEvent& ev, EventResult& result) {
  if (options_.interrupted && options_.interrupted()) throw Interrupted("interrupted");
  // Planned afresh for each roll: the player's lead on the recorder grows
  // with the recorder's start delay as the rolls measure it.
  const EventPlan planned = plan(ev);
  if (!planned.refused.empty()) throw DeckError(planned.refused);
  const int32_t pre = planned.preroll;
  say("cueing " + player_.name() + " to " + frame_text(planned.player_cue, rate_) + " and " + recorder_.name() +
      " to " + frame_text(planned.recorder_cue, rate_));
  // The cues need not land on the field: the roll that follows measures
  // where the decks really run. A loose tolerance spares creeps that a
  // deck's reaction jitter would otherwise make again and again.
  CueOptions cue;
  cue.tolerance = std::max<int32_t>(1, rate_ / 10);
  player_.cue(planned.player_cue, cue);
  // Time codes of a list are whole frames: a cue to an odd field first
  // pins the recorder's lead to the field.
  if (!recorder_.lag_known()) recorder_.cue(ev.record_in - pre - 1, cue);
  const CueResult rc = recorder_.cue(planned.recorder_cue, cue);
  const int32_t rp = rc.landed;

  // The offset the list asks for, player counter minus recorder counter.
  const int32_t wanted = ev.source_in - ev.record_in;
  // The recorder runs from start_delay after its roll command; started when
  // the player shows q, the two then run at q - rp + start_delay apart.
  const int32_t delay = start_delay_ >= 0 ? start_delay_ : 0;
  const int32_t q = wanted + rp - delay;
  player_.roll();
  // Where the player really stood when the recorder was told to roll: a
  // wait whose whole second had begun before it ends late.
  const Deck::FieldStart at_q = player_.wait_for_field_start(q);
  const int32_t roll_used = recorder_.roll();
  // A start that took more telegrams than the fastest seen began that much
  // later: the delay is kept as it is for the fastest start.
  if (roll_used > 0 && (roll_fewest_ < 0 || roll_used < roll_fewest_)) roll_fewest_ = roll_used;
  const int32_t late = roll_used > 0 ? roll_used - roll_fewest_ : 0;
  if (late > 0 && start_delay_ >= 0 && result.rolls + 1 < options_.max_rolls) {
    // Started that much later than planned: out of step by as much, which
    // a measurement would only confirm.
    ++result.rolls;
    return late;
  }

  // The offset as the recorder records it: each recorder field takes the
  // player's field under way when the recorder's next field begins. A wait
  // fixes which field begins at the edge after it; the two edges' times
  // give the player's field at the recorder's field start.
  const Deck::FieldStart p = player_.next_field_start();
  const Deck::FieldStart r = recorder_.next_field_start();
  recorder_anchor_ = r;
  // The player's field under way at the recorder's field start: whole
  // fields from the player's, rounded down.
  const auto offset =
      static_cast<int32_t>(p.field + floor_div(r.ns - p.ns, 1'000'000'000LL / rate_) - (r.field - 1));
  // The field that began at the edge after the wait for q, against the
  // one that began there if the wait was on time.
  const int32_t rolled_at = q + p.field_at(at_q.ns, rate_) - at_q.field;
  start_delay_ = offset - rolled_at + rp - late;
  ++result.rolls;
  return offset - wanted;
}

EventResult Editor::record(const EdlEvent& ev, const EdlEvent* next) {
  EventResult result;
  result.number = ev.number;
  for (;;) {
    result.sync_error = roll_in_step(ev, result);
    if (result.sync_error != 0 && result.rolls < options_.max_rolls) {
      say("event " + std::to_string(ev.number) + ": the decks ran " + std::to_string(result.sync_error) +
          " fields out of step; rolling again");
      pause_both();
      continue;
    }
    // Record from record-in to record-out. Each command is sent early by
    // what a wait and a command take on the recorder, as its cues measured.
    const int32_t lead = std::max<int32_t>(recorder_.wait_lead(), 0);
    const int32_t fewest = std::max<int32_t>(recorder_.fewest_telegrams(), 1);
    recorder_.wait_until(ev.record_in - lead);
    // A preview sends nothing: it waits as long as a command takes to act
    // by the recorder's measured lead (a wait returns two fields on from
    // its target, the lead counts from the target), so that the edge after
    // it tells where recording would have begun (and, below, ended).
    auto send = [&](Transport t) {
      if (!options_.preview) return recorder_.command(t);
      recorder_.wait_telegrams(std::max<int32_t>(lead - 2, 1));
      return fewest;
    };
    const int32_t in_used = send(Transport::kRecord);
    if (!options_.preview) recording_from_ = ev.record_in;
    // The command returned in the gap after the telegram of the first
    // recorded field. The time of the next telegram's edge against the
    // field start measured while rolling says which field that was: a wait
    // that ended late (the system interrupted its sampling) shows there,
    // not in the telegrams the command took.
    const int32_t began = recorder_anchor_.field_at(recorder_.next_edge(), rate_) - 1;
    note_extra(in_used - fewest);
    result.record_in_error = began - ev.record_in;
    result.source_in_error = result.record_in_error + result.sync_error;
    if (result.record_in_error != 0 && result.rolls < options_.max_rolls) {
      // Recording began off record-in: out of record at once, and again.
      say("event " + std::to_string(ev.number) + ": recording began " + std::to_string(result.record_in_error) +
          " fields off record-in; recording it again");
      recorder_.command(Transport::kPlay);
      recording_from_ = INT32_MIN;
      pause_both();
      continue;
    }
    say("event " + std::to_string(ev.number) + (options_.preview ? ": would record from " : ": recording from ") +
        frame_text(ev.record_in, rate_));
    // A record-out that comes late records fields beyond the event, and
    // recording the event again cannot take them back. Unless the next
    // event records over them, the command is sent early by as much as the
    // recorder's reaction has been seen to vary: it then comes on time or
    // early, and an early one is recorded again.
    const bool covered = next != nullptr && next->recorded() && next->has_video() && next->record_in == ev.record_out;
    const int32_t early = covered ? 0 : spread();
    // A wait to the out point's lead returns in the gap after the telegram
    // two fields on. When that wait's whole second has already begun it
    // would count from the wrong telegram: the telegrams are counted from
    // here instead (the first one the telegram under way, whose edge the
    // line above just saw begin the field after `began`).
    const int32_t out_wait = ev.record_out - lead - early + 2 - began;
    if (out_wait >= 1 && out_wait <= kMaxCountedTelegrams)
      recorder_.wait_telegrams(out_wait);
    else
      recorder_.wait_until(ev.record_out - lead - early);
    const int32_t out_used = send(Transport::kPlay);
    recording_from_ = INT32_MIN;
    note_extra(out_used - fewest);
    // The command returned after the telegram of the first field not
    // recorded.
    result.record_out_error = recorder_anchor_.field_at(recorder_.next_edge(), rate_) - 1 - ev.record_out;
    pause_both();
    // A record-out that came late recorded fields beyond the event; the
    // next event records over them when it begins right there.
    result.out_recorded_over = result.record_out_error > 0 && covered;
    // Recording again helps a record-out that came early, not a late one.
    const bool off = result.record_in_error != 0 || result.source_in_error != 0 || result.record_out_error < 0;
    if (off && result.rolls < options_.max_rolls) {
      // Recorded off its points: an assemble edit can be recorded again
      // over itself.
      say("event " + std::to_string(ev.number) + ": recorded off its points (record-in " +
          std::to_string(result.record_in_error) + ", source-in " + std::to_string(result.source_in_error) +
          ", record-out " + std::to_string(result.record_out_error) + " fields); recording it again");
      continue;
    }
    // Off its points after every roll, or recorded beyond its record-out
    // where nothing records over it: the finished tape would not hold the
    // event as the list says, which is no success.
    if (!options_.preview && (off || (result.record_out_error > 0 && !covered)))
      throw DeckError("recorded off its points in " + std::to_string(result.rolls) + " rolls (record-in " +
                      std::to_string(result.record_in_error) + ", source-in " +
                      std::to_string(result.source_in_error) + ", record-out " +
                      std::to_string(result.record_out_error) + " fields)");
    return result;
  }
}

void pause_for_reel(Deck& player, Deck& recorder) {
  for (Deck* d : {&player, &recorder})
    if (d->read().symbol != "II") d->command(Transport::kPause);
}

void Editor::review(const EdlEvent& ev) {
  const int32_t margin = 2 * rate_;
  say("reviewing " + ev.name() + ": playing " + frame_text(ev.record_in - margin, rate_) + " to " +
      frame_text(ev.record_out + margin, rate_) + " on " + recorder_.name());
  CueOptions cue;
  cue.tolerance = std::max<int32_t>(1, rate_ / 10);
  recorder_.cue(ev.record_in - margin, cue);
  recorder_.roll();
  // One exact wait reaches about ten seconds; a longer event is played
  // to its end in waits of a few seconds each, from where the deck is.
  // A deck that stops moving ends the review with an error, not a wait
  // without end.
  const int32_t end = ev.record_out + margin;
  for (int32_t at = recorder_.read().fields, before = at - 1; at < end; before = at, at = recorder_.read().fields) {
    if (at <= before) throw DeckError(recorder_.name() + " stopped playing at " + frame_text(at, rate_));
    recorder_.wait_until(std::min(end, at + 6 * rate_));
  }
  recorder_.command(Transport::kPause);
}

}  // namespace kel::control

namespace kel::control {

std::size_t resume_position(const Edl& edl, int number) {
  if (number == 0) return 0;
  for (std::size_t i = 0; i < edl.events.size(); ++i)
    if (edl.events[i].number == number) return i;
  throw DeckError("the list has no event " + std::to_string(number) + " to start from");
}

std::string nothing_to_edit(const Edl& edl, std::size_t from) {
  if (edl.events.empty()) return "the list holds no events";
  for (std::size_t i = from; i < edl.events.size(); ++i)
    if (edl.events[i].recorded()) return "";
  const EdlEvent& first = edl.events[from];
  return std::string(from == 0 ? "every event of the list" : "every event from " + first.name() + " on") +
         " is left out (" + first.name() + ": " + first.left_out + ")";
}

}  // namespace kel::control
