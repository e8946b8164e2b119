/* SPDX-License-Identifier: GPL-2.0-or-later */
// Where a deck's tape is at any moment, from its readings.
//
// A reading of the bus takes a quarter of a second and tells the counter
// of a telegram a few fields before it returned; a master asks every
// field. The tracker keeps a line through the recent readings of one run
// of the deck (one state: playing, standing, winding), so that the
// position at any later moment is that line's value. A reading far off
// the line is held back until the next one agrees with it: a reading made
// across a second's boundary can show the wrong second, and a tape that
// really jumped shows it again in the next reading.
#pragma once

#include <cstdint>
#include <deque>

#include "protocol.h"

namespace kel::ninepin {

class Tracker {
 public:
  explicit Tracker(int rate);

  // A reading of the deck: its mode, and the tape at `fields` (fractional:
  // the counter and how far it lies behind) at `at_ns`.
  void observe(Mode mode, double fields, int64_t at_ns);
  // The deck obeyed a command and shows `mode` since `switched_ns`: the
  // tape went on as before up to then and moves as the mode says from
  // there; `at_ns` is when that became known.
  void commanded(Mode mode, int64_t switched_ns, int64_t at_ns);
  // No deck answers (from at_ns): the counter stands where it was.
  void lost(int64_t at_ns);

  // The newest run: what the worker goes by.
  bool present() const { return present_; }
  Mode mode() const { return mode_; }
  // Fields per field of the newest run (signed).
  double speed() const { return speed_; }
  // The tape at now_ns, in fields, by the newest run.
  double fields_at(int64_t now_ns) const;

  // What a master is told at now_ns. On the virtual box a reading can
  // become known before real time has reached the moment it stands for
  // (when the worker is asked for something else meanwhile): until then
  // the run before it holds.
  struct State {
    bool present = false;
    Mode mode = Mode::kUnknown;
    double fields = 0;
    double speed = 0;
  };
  State state_at(int64_t now_ns) const;
  int rate() const { return rate_; }

  // Fields per field of a mode whose speed is known (play, still); the
  // winding speed learned for a wind.
  double nominal_speed(Mode m) const;

 private:
  struct Point {
    int64_t t;
    double fields;
  };
  // Starts a run of mode at a first point.
  void begin(Mode mode, Point p);
  // Fits the run's line through its points.
  void fit();
  double tolerance() const;
  bool winding() const { return mode_ == Mode::kForward || mode_ == Mode::kRewind; }

  // A run's line as it ended, kept for the moments before the next began.
  struct Line {
    int64_t from = 0;  // when the run began
    bool present = false;
    Mode mode = Mode::kUnknown;
    double fields0 = 0;
    int64_t t0 = 0;
    double speed = 0;
  };
  // Keeps the present run's line before a new one begins at from_ns.
  void keep_line(int64_t from_ns);

  int rate_;
  double field_ns_;
  int64_t from_ = 0;  // when the present run began
  std::deque<Line> before_;  // earlier runs, oldest first
  bool present_ = false;
  Mode mode_ = Mode::kUnknown;
  std::deque<Point> points_;
  bool held_ = false;  // a reading off the line waits for the next
  Point held_point_{};
  bool predicted_ = false;  // the run holds only a command's prediction
  // The line: fields0_ at t0_, speed_ fields per field.
  double fields0_ = 0;
  int64_t t0_ = 0;
  double speed_ = 0;
  double wind_forward_ = 10, wind_back_ = 10;  // learned winding speeds
};

}  // namespace kel::ninepin
