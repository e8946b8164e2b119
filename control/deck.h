/* SPDX-License-Identifier: GPL-2.0-or-later */
// A deck on one channel of the box, driven through the library's C
// interface: reading its counter and status, transport commands, and
// cueing to a time code.
//
// The library takes one call at a time; a Deck is not safe to share
// between threads, and two Decks must not be used from two threads at once.
// Every step is bounded: a deck that does not do what it was told ends the
// step with a DeckError that names the deck and what it did not do.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kel::control {

// a / b rounded down (b > 0), also for negative a.
inline int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

enum class Make { kNone, kSony, kPanasonic };

// Transport commands of the library's command table.
enum class Transport : int32_t { kPlay = 1, kStop = 2, kPause = 3, kRewind = 4, kForward = 5, kRecord = 6 };

struct Reading {
  Make make = Make::kNone;
  int32_t fields = 0;     // the tape counter, fields at the library's rate
  std::string symbol;     // the status symbol as the library gives it ("> ", "II", ...)
  int status = -1;        // the status byte (-1 when there is no deck)
  bool running = false;   // playing
};

class DeckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A step broken off because the caller asked for it (a signal, a closed
// window): the deck was left as the step had it.
class Interrupted : public DeckError {
 public:
  using DeckError::DeckError;
};

// How a cue runs. Distances in fields.
struct CueOptions {
  int32_t preroll = 0;          // stop this far before the target
  int32_t creep_min = 0;        // play at least this far to the cue point (0: one second)
  int32_t creep_max = 0;        // wind when further than this (0: eight seconds)
  int max_wind_rounds = 6;      // winds before the cue gives up
  int32_t tolerance = 1;        // fields off the goal that end the cue
  int max_creeps = 3;           // creeps (with winds back between) before it gives up
  std::function<void(const Reading&)> progress;  // each reading on the way, if set
};

struct CueResult {
  int32_t goal = 0;       // target - preroll
  int32_t reached = 0;    // the counter after the pause
  // The field the deck stands on: the counter shows whole frames, so
  // reached may be a field short; once the deck's lag is known to the
  // field (lag_known) this is worked out from the wait and the telegrams
  // the pause took, else it is reached.
  int32_t landed = 0;
  int32_t error() const { return reached - goal; }
  int winds = 0;          // wind rounds used
  int creeps = 0;         // creeps used (more than one when a pause landed off)
  int32_t pause_lead = 0; // fields the pause was sent early
};

const char* make_name(Make m);
// "play", "fast forward", ...: a transport command in words.
const char* transport_name(Transport t);

// What a status byte means, as the transport commands await it: a Sony
// deck by its whole status byte, a Panasonic deck by the byte's low four
// bits ("play", "pause", "record pause", ...). Empty for a status without
// a known meaning.
const char* status_words(Make m, int status);

// Whether the reading shows the tape running at its speed: play or record.
bool tape_runs(const Reading& r);

// The tape a cue to `goal` needs before it, in fields at `rate` (with the
// default creep): it creeps in play from between one and a half and two
// and a half seconds before the goal, and a wind near the start of the
// tape keeps two seconds clear of it on either side of where it aims.
int32_t cue_lead_in(int32_t goal, int32_t rate);

// Whether a deck of make m can show a time of `fields` at `rate` fields a
// second: a Panasonic deck's hours are four bits on its bus, so it shows
// -15:59:59 to 15:59:59.
bool counter_shows(Make m, int64_t fields, int32_t rate);

class Deck {
 public:
  // channel 1 to 3. The port must have been set up (Setup_9600) by the caller.
  explicit Deck(int32_t channel);

  int32_t channel() const { return channel_; }
  Make make() const { return make_; }
  // "deck on channel 2 (Sony)", for messages.
  std::string name() const;

  // One status query (Update_Zaehler). Throws when no deck answers or the
  // library reports an error.
  Reading read();

  // Whether the deck's counter can show a time of `fields` (at the
  // library's field rate): a Panasonic deck's hours are four bits on its
  // bus, so it shows -15:59:59 to 15:59:59. The make must be known (read()).
  bool shows(int32_t fields) const;
  // Throws a DeckError naming the deck, `what` ("the cue point") and the
  // range when the deck cannot show `fields`; every target is checked so
  // before any tape moves.
  void check_shows(int32_t fields, const std::string& what) const;

  // Sends a transport command until the deck shows it; returns the
  // telegrams (Sony) or passes (Panasonic) it took, 0 when the deck was
  // already there. A Sony deck whose bus delays were never measured is
  // measured first (measure_bus). Throws when the deck did not obey.
  int32_t command(Transport t);

  // Blocks until the counter has reached `fields`, however far ahead it
  // lies, and returns the reading after it. Throws when the deck did not
  // get there (it stands, or stopped on the way).
  Reading wait_for(int32_t fields);
  // The same without the reading: returns as soon as the deck is there,
  // in the gap after the telegram of fields + 2 (Warte_exact). One exact
  // wait gives up after about ten seconds of telegrams and counts from the
  // first telegram of the target's whole second: a target further ahead is
  // reached by waits to whole seconds on the way, each checked by a
  // reading, and the last wait starts a few seconds before that whole
  // second. Throws when a reading on the way shows the deck standing or
  // not moved on.
  void wait_until(int32_t fields);

  // Waits for n telegrams of the deck from where it stands (n >= 1),
  // returning in the gap after the n-th, as wait_until returns: for a wait
  // from a known field (the return of a command) to a target whose whole
  // second has already begun. The deck must be the one last called.
  void wait_telegrams(int32_t n);

  // Waits as wait_until and then for the first edge of the deck's next
  // telegram: the start of a field whose number the wait fixes. Throws when
  // no edge came (the deck went quiet).
  struct FieldStart {
    int32_t field = 0;  // the field that begins
    int64_t ns = 0;     // when, on the library's counter
    // The field that begins at a later (or earlier) edge of the same deck,
    // at `rate` fields a second: whole fields from this one, rounded, since
    // an edge comes a poll or an interruption after its field's start.
    int32_t field_at(int64_t edge_ns, int32_t rate) const {
      const int64_t field_ns = 1'000'000'000LL / rate;
      return static_cast<int32_t>(field + floor_div(edge_ns - ns + field_ns / 2, field_ns));
    }
  };
  FieldStart wait_for_field_start(int32_t fields);
  // The start of a field, fixed as above, in the first whole second that
  // lies at least a second ahead of a reading made first: a wait counts
  // from its whole second's first telegram and would end late if that
  // second had begun before it (a reading and the wait's own set-up can
  // take half a second when the system interrupts them).
  FieldStart next_field_start();
  // The first edge of the deck's next telegram, called in a gap (after a
  // wait or a reading): when it began, on the library's counter, in ns.
  int64_t next_edge();

  // Winds to the target minus the pre-roll, then creeps in play and pauses
  // there. The pause is sent early by the deck's measured reaction. A wind
  // does not aim before the tape's start (0:00:00:00) where the creep does
  // not need it to.
  CueResult cue(int32_t target, const CueOptions& options = {});

  // Why the deck cannot reach the point `fields` (a time code it cannot
  // show, or one before the start of a tape: 0:00:00:00); empty when it
  // can. The make must be known (a reading made).
  std::string can_reach(int32_t fields) const;

  // Plays from where the deck stands (from pause: releases it).
  int32_t roll();

  // Called after every transport command that the deck obeyed (a cue's
  // too), with the command and the telegrams or passes it took; not for
  // one that found the deck already there. The hook may make library calls
  // that begin afresh on the bus (a wait for the next telegram's edge) and
  // may throw to break the running step off.
  void on_command(std::function<void(Transport, int32_t)> hook) { on_command_ = std::move(hook); }

  // Sony: measures the bus delays a command byte needs on this deck's
  // channel (KEL_UART_Feinmessung with `probes` test bytes) and keeps them
  // in the library's settings, as `kel deck measure` does. Throws when the
  // deck is no Sony or the measurement failed.
  void measure_bus(int32_t probes = 240);

  // Fields to send a command before the field where it should act, when it
  // takes the fewest telegrams seen (-1 before the first cue), and that
  // fewest number.
  int32_t wait_lead() const { return base_lo_ > base_hi_ ? -1 : std::max<int32_t>(0, base_lo_); }
  // True once cues of both parities have pinned the lead to one field.
  bool lag_known() const { return base_lo_ == base_hi_; }
  int32_t fewest_telegrams() const { return pause_telegrams_; }

  // What the deck last showed: the last reading that succeeded, its status
  // brought up to date by each command obeyed since (status -1 before the
  // first reading).
  const Reading& last_reading() const { return last_; }

  // Asked between the steps of a long wait or a wind (never inside a
  // command): when it returns true the step ends with Interrupted, so
  // that the caller can bring the decks to a safe state.
  void set_interrupt(std::function<bool()> asked) { interrupt_ = std::move(asked); }

 private:
  // Throws Interrupted when the caller asked for it.
  void interruption_point() const;
  void check(const char* call) const;
  int32_t rate() const;
  // command(t); just_read: a reading of this deck was the last library
  // call, so a Sony command needs no query of its own first.
  int32_t send(Transport t, bool just_read);
  // Winds until the counter stands between creep_min and creep_max
  // before the goal.
  void wind_into(CueResult& result, Reading& s, int32_t aim, int32_t creep_min, int32_t creep_max,
                 const CueOptions& o);

  int32_t channel_;
  Make make_ = Make::kNone;
  int32_t pause_telegrams_ = -1;  // fewest telegrams a pause took
  // The fewest telegrams each transport command took (-1: not sent yet).
  std::array<int32_t, 7> fewest_used_{-1, -1, -1, -1, -1, -1, -1};
  int32_t base_lo_ = 1, base_hi_ = 0;  // span of the lag after a wait (empty: unknown)
  Reading last_;
  std::function<bool()> interrupt_;
  std::function<void(Transport, int32_t)> on_command_;
};

}  // namespace kel::control
