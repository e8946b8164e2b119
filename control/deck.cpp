// SPDX-License-Identifier: GPL-2.0-or-later
#include "deck.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "edl.h"
#include "kel_dll.h"

namespace kel::control {

namespace {

// Reads in a row without the tape moving before a wind counts as stuck.
constexpr int kStallReads = 20;
// Reads one wind may take at the most: more than an hour of tape at the
// slowest wind the decks have, a bound, not an estimate.
constexpr int kMaxWindReads = 100000;
// Fields a winding tape moves at most between two readings before the
// first step is known: a reading takes about ten telegrams.
constexpr int64_t kWindReadingSpan = 200;
// Readings tried in a row when the library reports a damaged telegram.
constexpr int kReadTries = 3;
// A Panasonic deck's counter: four bits of hours.
constexpr int32_t kPanasonicHours = 16;
// Telegrams a Sony command may take beyond its fewest before its bytes
// count as missing their slots: more than a deck's reaction varies.
constexpr int32_t kSlowCommand = 8;
// An exact wait counts from the first telegram of its target's whole
// second and gives up after 501 telegrams (about ten seconds): the last
// wait to a target starts at most this many seconds before that whole
// second, the waits on the way go this many seconds ahead at the most and
// end at least this many before it.
constexpr int32_t kLastWaitSeconds = 5;
constexpr int32_t kStepSeconds = 3;
// Telegrams counted in one call between two interruption points.
constexpr int32_t kTelegramsAtOnce = 50;

}  // namespace

const char* transport_name(Transport t) {
  switch (t) {
    case Transport::kPlay: return "play";
    case Transport::kStop: return "stop";
    case Transport::kPause: return "pause";
    case Transport::kRewind: return "rewind";
    case Transport::kForward: return "fast forward";
    case Transport::kRecord: return "record";
  }
  return "?";
}

const char* make_name(Make m) {
  switch (m) {
    case Make::kSony: return "Sony";
    case Make::kPanasonic: return "Panasonic";
    case Make::kNone: break;
  }
  return "no deck";
}

const char* status_words(Make m, int status) {
  struct Word {
    int code;
    const char* words;
  };
  static constexpr Word kSony[] = {
      {2, "stop"}, {3, "fast forward"}, {4, "record"}, {6, "play"}, {7, "pause"}, {20, "record pause"}, {131, "rewind"},
  };
  static constexpr Word kPanasonic[] = {
      {0, "stop"}, {2, "rewind"}, {3, "fast forward"}, {8, "play"}, {9, "pause"}, {10, "record"}, {11, "record pause"},
  };
  if (status < 0) return "";
  if (m == Make::kSony) {
    for (const Word& w : kSony)
      if (w.code == status) return w.words;
  } else if (m == Make::kPanasonic) {
    for (const Word& w : kPanasonic)
      if (w.code == (status & 0x0F)) return w.words;
  }
  return "";
}

bool tape_runs(const Reading& r) {
  const std::string words = status_words(r.make, r.status);
  return r.running || words == "play" || words == "record";
}

namespace {

// The creep's least distance before a goal: the creep's wait counts
// telegrams from the first one that shows the wait point's whole second,
// so a creep that starts inside that second would count from there and
// pause late. The tape therefore stands at least half a second before the
// whole second of the earliest wait point (the pause lead is at most a
// second).
int32_t least_creep(int32_t goal, int32_t rate, int32_t asked) {
  const int64_t second = floor_div(static_cast<int64_t>(goal) - rate, rate) * rate;
  const auto before_second = static_cast<int32_t>(goal - second) + rate / 2;
  return std::max(asked > 0 ? asked : rate, before_second);
}

// Seconds of tape a wind near the start of a tape keeps clear of it: a
// wind stops within a reading or so of where it aims, a second and a half.
constexpr int32_t kStartMarginSeconds = 2;

}  // namespace

int32_t cue_lead_in(int32_t goal, int32_t rate) { return least_creep(goal, rate, 0) + 2 * kStartMarginSeconds * rate; }

namespace {

// The status a deck of make m shows once it obeyed t (before: what it
// showed), as the library's command table awaits it; -1 when unknown.
int status_after(Make m, Transport t, int before) {
  const bool sony = m == Make::kSony;
  const std::string was = status_words(m, before);
  switch (t) {
    case Transport::kPlay: return sony ? 6 : 8;
    case Transport::kStop: return sony ? 2 : 0;
    case Transport::kRewind: return sony ? 131 : 2;
    case Transport::kForward: return 3;
    case Transport::kRecord: return sony ? 4 : 10;
    case Transport::kPause:
      if (was == "play") return sony ? 7 : 9;
      if (was == "record") return sony ? 20 : 11;
      if (was == "pause") return sony ? 6 : 8;
      if (was == "record pause") return sony ? 4 : 10;
      return -1;
  }
  return -1;
}

}  // namespace

Deck::Deck(int32_t channel) : channel_(channel) {
  if (channel < 1 || channel > 3)
    throw DeckError("channel " + std::to_string(channel) + " is not a deck channel (1 to 3)");
}

std::string Deck::name() const {
  std::string n = "deck on channel " + std::to_string(channel_);
  if (make_ != Make::kNone) n += std::string(" (") + make_name(make_) + ")";
  return n;
}

void Deck::check(const char* call) const {
  // Called after every library call, in the wind's polling loop too: the
  // message buffer lives on the stack.
  char message[1024];
  const int32_t code = KEL_get_Fehler(message, static_cast<int32_t>(sizeof message));
  if (code != KEL_OK)
    throw DeckError(name() + ": " + call + " failed (error " + std::to_string(code) + "): " + message);
}

int32_t Deck::rate() const {
  TWerte w{};
  KEL_get_values(&w);
  if (w.Halbbildrate <= 0) throw DeckError("the field rate is not set (Halbbildrate " + std::to_string(w.Halbbildrate) + ")");
  return w.Halbbildrate;
}

Reading Deck::read() {
  TZeit z{};
  char make[32] = {}, text[32] = {};
  uint8_t running = 0;
  for (int tries = 1;; ++tries) {
    ZClear(&z);
    make[0] = text[0] = '\0';
    Update_Zaehler(channel_, &z, make, sizeof make, text, sizeof text, &running);
    // A port error (code 3) of a reading is a telegram damaged on the bus:
    // the next telegram comes a field later, so the reading is made again
    // a few times before it counts as a failure.
    if (tries == kReadTries || KEL_get_Fehler(nullptr, 0) != KEL_ERR_PORT) break;
  }
  check("reading the status");
  Reading r;
  const std::string m = make;
  r.make = m == "Sony" ? Make::kSony : m == "Panasonic" ? Make::kPanasonic : Make::kNone;
  if (r.make == Make::kNone) {
    throw DeckError("no deck answers on channel " + std::to_string(channel_));
  }
  make_ = r.make;
  r.fields = Z2Zint(&z);
  check("reading the time code");
  const std::string t = text;
  r.symbol = t.substr(0, std::min<std::size_t>(2, t.size()));
  if (t.size() >= 2) r.status = static_cast<int>(std::strtol(t.substr(t.size() - 2).c_str(), nullptr, 16));
  r.running = running != 0;
  last_ = r;
  return r;
}

void Deck::interruption_point() const {
  if (interrupt_ && interrupt_()) throw Interrupted(name() + ": interrupted");
}

bool counter_shows(Make m, int64_t fields, int32_t rate) {
  if (m != Make::kPanasonic) return true;
  const int64_t a = fields < 0 ? -fields : fields;
  return a < int64_t{kPanasonicHours} * 3600 * rate;
}

bool Deck::shows(int32_t fields) const { return counter_shows(make_, fields, rate()); }

void Deck::check_shows(int32_t fields, const std::string& what) const {
  if (shows(fields)) return;
  throw DeckError(name() + " cannot show " + what + " " + frame_text(fields, rate()) +
                  ": its counter has hours 0 to 15 (-15:59:59 to 15:59:59); nothing was moved");
}

int32_t Deck::command(Transport t) { return send(t, false); }

int32_t Deck::send(Transport t, bool just_read) {
  if (make_ == Make::kSony) {
    // Without measured bus delays a command would land in the wrong bits:
    // the bus is measured on first need (the measurement reads the deck).
    TWerte w{};
    KEL_get_values(&w);
    if (w.Bitversatz_1 == 0 && w.Bitversatz_2 == 0) {
      measure_bus();
      just_read = false;
    }
  }
  // A Sony command times its bytes by the bus rhythm of a status query
  // of its deck just before it: after a wait, or a query of another deck,
  // a command alone can miss every telegram of its budget. A reading of
  // this deck made just before serves as that query.
  if (make_ == Make::kSony && !just_read) read();
  int32_t r = Sende_Draht_Befehl(channel_, static_cast<int32_t>(t));
  check(transport_name(t));
  if (r == -3) {
    // A Sony command whose bytes all missed their slots: the bus delays it
    // was timed by put its bytes at the edge of a bit, where a deck and a PC
    // whose clocks keep step can hold them for every telegram of the
    // budget. The delays are measured again (the measurement reads the deck
    // first) and the command is sent once more.
    measure_bus();
    r = Sende_Draht_Befehl(channel_, static_cast<int32_t>(t));
    check(transport_name(t));
  }
  if (make_ == Make::kSony && r > 0) {
    // A Sony command that took many more telegrams than this command
    // ever did missed its slots on the way: the bus delays sit at the edge
    // of a bit. Measured again, the next commands find their slots.
    int32_t& fewest = fewest_used_[static_cast<std::size_t>(t)];
    if (fewest > 0 && r > fewest + kSlowCommand) measure_bus();
    fewest = fewest < 0 ? r : std::min(fewest, r);
  }
  if (r >= 0 && last_.status >= 0) {
    // What the deck shows now, as far as the command's end tells.
    const int after = status_after(make_, t, last_.status);
    last_.status = after;
    last_.running = after == (make_ == Make::kSony ? 6 : 8);
  }
  if (r == -1) throw DeckError(name() + " did not take " + transport_name(t) + ": no deck answers");
  if (r == -2) throw DeckError(std::string(transport_name(t)) + " is not a command of the table");
  if (r == -3 || r == -13)
    throw DeckError(name() + " did not " + transport_name(t) + " within " + (r == -3 ? "88 telegrams" : "87 passes"));
  if (r > 0 && on_command_) on_command_(t, r);
  return r;
}

Reading Deck::wait_for(int32_t fields) {
  wait_until(fields);
  const Reading after = read();
  if (after.fields < fields)
    throw DeckError(name() + " did not reach " + std::to_string(fields) + " fields: it stands at " +
                    std::to_string(after.fields) + "; is the deck running?");
  return after;
}

void Deck::wait_until(int32_t fields) {
  const int32_t r = rate();
  // The whole second the library's wait counts from.
  const int64_t second = floor_div(fields, r) * r;
  // A wait straight after a command to another deck can end early; a
  // status query of this deck first gives it the deck's own bus rhythm.
  Reading s = read();
  check_shows(fields, "the time to wait for");
  for (;;) {
    interruption_point();
    if (s.fields < fields && !tape_runs(s)) {
      const std::string words = status_words(s.make, s.status);
      throw DeckError(name() + " did not reach " + std::to_string(fields) + " fields: it stands at " +
                      std::to_string(s.fields) + (words.empty() ? "" : " (" + words + ")") +
                      " and does not run; is the deck running?");
    }
    if (second - s.fields <= static_cast<int64_t>(kLastWaitSeconds) * r) break;
    // A whole second on the way, at least a second ahead of the reading and
    // far enough before the target's that the last wait begins in time.
    const int64_t step = std::min<int64_t>(s.fields + static_cast<int64_t>(kStepSeconds + 1) * r,
                                           second - static_cast<int64_t>(kStepSeconds) * r);
    const auto on_the_way = static_cast<int32_t>(floor_div(step, r) * r);
    Warte_exact(channel_, on_the_way);
    check("waiting for the time code");
    s = read();
    if (s.fields < on_the_way)
      throw DeckError(name() + " did not reach " + std::to_string(on_the_way) + " fields on its way to " +
                      std::to_string(fields) + ": it stands at " + std::to_string(s.fields) +
                      "; is the deck running?");
  }
  Warte_exact(channel_, fields);
  check("waiting for the time code");
}

void Deck::wait_telegrams(int32_t n) {
  // Counted a share at a time: a call that comes in the gap after the
  // last counts on from the next telegram, so the shares add up.
  while (n > 0) {
    interruption_point();
    const int32_t now = std::min(n, kTelegramsAtOnce);
    KEL_Warte_Telegramme(now);
    check("waiting for telegrams");
    n -= now;
  }
}

int64_t Deck::next_edge() {
  int64_t ns = 0;
  KEL_Telegrammanfang(&ns);
  check("waiting for the start of a telegram");
  return ns;
}

// A wait to field n returns in the gap after the telegram of field n + 2
// (the telegram of its whole second and r + 1 more): the next telegram is
// that of field n + 3.
constexpr int32_t kFieldAfterWait = 3;

Deck::FieldStart Deck::wait_for_field_start(int32_t fields) {
  wait_until(fields);
  return {fields + kFieldAfterWait, next_edge()};
}

Deck::FieldStart Deck::next_field_start() {
  const int32_t r = rate();
  const int64_t second = (floor_div(static_cast<int64_t>(read().fields) + r, r) + 1) * r;
  if (second > INT32_MAX - kFieldAfterWait) throw DeckError(name() + ": the counter is at its end");
  const auto target = static_cast<int32_t>(second);
  check_shows(target, "the time to wait for");
  Warte_exact(channel_, target);
  check("waiting for the time code");
  return {target + kFieldAfterWait, next_edge()};
}

int32_t Deck::roll() { return command(Transport::kPlay); }

std::string Deck::can_reach(int32_t fields) const {
  const int32_t r = rate();
  if (fields < 0) return "it lies before the start of the tape (0:00:00:00)";
  // The Panasonic bus carries the hours in four bits.
  if (!counter_shows(make_, fields, r)) return "a Panasonic deck shows hours 0 to 15 only";
  return "";
}

void Deck::measure_bus(int32_t probes) {
  // The measurement works on the channel selected last: a reading selects it.
  if (read().make != Make::kSony) throw DeckError(name() + " is no Sony deck: its bus needs no measurement");
  const int32_t r = KEL_UART_Feinmessung(probes);
  check("measuring the bus");
  if (r != 1) throw DeckError(name() + ": the bus measurement found no Sony telegrams");
}

CueResult Deck::cue(int32_t target, const CueOptions& o) {
  const int32_t r = rate();
  CueResult result;
  result.goal = target - o.preroll;
  const int32_t creep_min = least_creep(result.goal, r, o.creep_min);
  int32_t creep_max = std::max(o.creep_max > 0 ? o.creep_max : 8 * r, creep_min + 2 * r);
  // Half way into the span a wind may end in.
  int32_t aim = result.goal - (creep_min + creep_max) / 2;
  if (result.goal - creep_max < kStartMarginSeconds * r && result.goal - creep_min >= 2 * kStartMarginSeconds * r) {
    // Near the start of the tape (0:00:00:00), which a tape cannot wind
    // back beyond: a wind aims half way between it and the creep's start,
    // and the creep plays from wherever the tape stands after it.
    creep_max = result.goal;
    aim = (result.goal - creep_min) / 2;
  }

  Reading s = read();
  if (o.progress) o.progress(s);
  check_shows(result.goal, "the cue point");
  check_shows(target, "the target");
  for (int creeps = 0;; ++creeps) {
    wind_into(result, s, aim, creep_min, creep_max, o);

    // Creep: play, and pause when the counter is the lead short of the goal.
    interruption_point();
    command(Transport::kPlay);
    const int32_t lead = std::min(std::max(wait_lead(), 0), r);
    wait_until(result.goal - lead);
    const int32_t used = command(Transport::kPause);
    s = read();
    if (o.progress) o.progress(s);
    result.reached = s.fields;
    result.pause_lead = lead;
    result.creeps = creeps + 1;
    // The counter shows whole frames: a reading r stands for the field r or
    // r + 1. What the deck adds after a wait (its base lag) therefore lies
    // in a span of two; spans from cues of either parity meet in one value.
    // A pause that took more telegrams than the fewest seen ran on by them.
    if (used > 0) pause_telegrams_ = pause_telegrams_ < 0 ? used : std::min(pause_telegrams_, used);
    const int32_t extra = used > 0 ? used - pause_telegrams_ : 0;
    const int32_t lo = result.error() + lead - extra;
    if (base_lo_ > base_hi_) {
      base_lo_ = lo;
      base_hi_ = lo + 1;
    } else if (lo + 1 < base_lo_ || lo > base_hi_) {
      // Spans that do not meet: a deck whose waits end on whole frames
      // answers a lead changed by one with two fields. Meet half way.
      base_lo_ = (base_lo_ + lo) / 2;
      base_hi_ = base_lo_ + 1;
    } else {
      base_lo_ = std::max(base_lo_, lo);
      base_hi_ = std::min(base_hi_, lo + 1);
    }
    // The pause was sent the lead short of the goal; the deck ran on by its
    // lag and by the telegrams the pause took beyond the fewest.
    result.landed = lag_known() ? result.goal - lead + base_lo_ + extra : result.reached;
    if (std::abs(result.error()) <= o.tolerance) return result;
    if (creeps + 1 == o.max_creeps)
      throw DeckError(name() + " paused " + std::to_string(result.error()) + " fields from the cue point " +
                      std::to_string(result.goal) + " in " + std::to_string(o.max_creeps) + " tries");
  }
}

void Deck::wind_into(CueResult& result, Reading& s, int32_t aim, int32_t creep_min, int32_t creep_max,
                     const CueOptions& o) {
  for (;;) {
    const int64_t ahead = static_cast<int64_t>(result.goal) - s.fields;
    if (ahead >= creep_min && ahead <= creep_max) return;
    if (result.winds == o.max_wind_rounds)
      throw DeckError(name() + " did not come within " + std::to_string(creep_max) + " fields before the cue point in " +
                      std::to_string(o.max_wind_rounds) + " winds (it stands at " + std::to_string(s.fields) +
                      " fields, the cue point is " + std::to_string(result.goal) + ")");
    ++result.winds;
    const bool forward = aim > s.fields;
    command(forward ? Transport::kForward : Transport::kRewind);
    int32_t last = s.fields, step = 0;
    int stalls = 0;
    bool far_before = false;  // the reading before was refused as far off
    int32_t far = 0;          // and showed this
    for (int reads = 0;; ++reads) {
      if (reads == kMaxWindReads) {
        command(Transport::kStop);
        throw DeckError(name() + " wound for " + std::to_string(kMaxWindReads) + " readings without reaching the cue point");
      }
      interruption_point();
      s = read();
      if (o.progress) o.progress(s);
      const int64_t bound = 8 * std::max<int64_t>(step, kWindReadingSpan);
      auto ahead_of = [&](int32_t from) {
        return forward ? static_cast<int64_t>(s.fields) - from : static_cast<int64_t>(from) - s.fields;
      };
      // A reading that took long (a command measured again, readings made
      // again) lets the tape run far; two readings in a row that agree
      // with each other are a position however far they lie.
      if (far_before && ahead_of(far) >= 0 && ahead_of(far) <= bound) last = far;
      far_before = false;
      const int64_t moved = ahead_of(last);
      // A Panasonic counter is put together from two kinds of telegram; while
      // the tape winds they can disagree, and a reading then jumps far off.
      // Such a reading is not a position: wait for the next.
      if (moved < 0 || moved > bound) {
        far_before = true;
        far = s.fields;
        if (++stalls == kStallReads) {
          command(Transport::kStop);
          throw DeckError(name() + " gives no steady counter while winding (last " + std::to_string(s.fields) +
                          " fields after " + std::to_string(last) + ")");
        }
        continue;
      }
      last = s.fields;
      if (moved == 0) {
        if (++stalls == kStallReads) {
          command(Transport::kStop);
          throw DeckError(name() + " does not " + (forward ? "wind forward" : "rewind") + ": the counter stands at " +
                          std::to_string(s.fields));
        }
      } else {
        stalls = 0;
        step = std::max<int32_t>(step, static_cast<int32_t>(std::min<int64_t>(moved, INT32_MAX)));
      }
      const int64_t remaining = forward ? static_cast<int64_t>(aim) - s.fields : static_cast<int64_t>(s.fields) - aim;
      // Stop a reading and a half early: the stop itself takes about a reading.
      if (remaining <= step + step / 2) break;
    }
    // Straight after the loop's reading: a second one would let the tape
    // wind on for its length.
    send(Transport::kStop, true);
    s = read();
    if (o.progress) o.progress(s);
  }
}

}  // namespace kel::control
