// SPDX-License-Identifier: GPL-2.0-or-later
#include "tracker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kel::ninepin {

namespace {

// Readings a run's line is fitted through at the most: a few seconds, so
// that a deck whose clock runs a little off ours stays on the line.
constexpr size_t kPoints = 16;
// How far a reading may lie off the line of a run whose speed is known:
// a reading shows whole frames and lies a field or two behind.
constexpr double kTolerance = 3;

double median(std::vector<double>& v) {
  const size_t m = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m), v.end());
  double hi = v[m];
  if (v.size() % 2 == 1) return hi;
  return (hi + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m))) / 2;
}

}  // namespace

Tracker::Tracker(int rate) : rate_(rate > 0 ? rate : 50), field_ns_(1e9 / (rate > 0 ? rate : 50)) {}

double Tracker::nominal_speed(Mode m) const {
  switch (m) {
    case Mode::kPlay:
    case Mode::kRecord: return 1;
    case Mode::kReverse: return -1;
    case Mode::kForward: return wind_forward_;
    case Mode::kRewind: return -wind_back_;
    case Mode::kStop:
    case Mode::kPause:
    case Mode::kRecordPause:
    case Mode::kUnknown: break;
  }
  return 0;
}

double Tracker::tolerance() const {
  return winding() ? kTolerance + 3 * std::fabs(nominal_speed(mode_)) : kTolerance;
}

double Tracker::fields_at(int64_t now_ns) const {
  return fields0_ + speed_ * static_cast<double>(now_ns - t0_) / field_ns_;
}

Tracker::State Tracker::state_at(int64_t now_ns) const {
  if (now_ns >= from_ || before_.empty()) return {present_, mode_, fields_at(now_ns), speed_};
  for (auto it = before_.rbegin(); it != before_.rend(); ++it)
    if (now_ns >= it->from || std::next(it) == before_.rend())
      return {it->present, it->mode, it->fields0 + it->speed * static_cast<double>(now_ns - it->t0) / field_ns_,
              it->speed};
  return {};
}

void Tracker::keep_line(int64_t from_ns) {
  before_.push_back({from_, present_, mode_, fields0_, t0_, speed_});
  // Runs that began before the present one can no longer be asked for.
  while (before_.size() > 4) before_.pop_front();
  from_ = from_ns;
}

void Tracker::begin(Mode mode, Point p) {
  keep_line(p.t);
  present_ = true;
  mode_ = mode;
  points_.assign(1, p);
  held_ = false;
  predicted_ = false;
  fit();
}

void Tracker::fit() {
  const Point& last = points_.back();
  t0_ = last.t;
  if (winding() && points_.size() >= 2 && last.t - points_.front().t >= field_ns_) {
    // The speed of a wind is the deck's own: the median of the slopes
    // between the readings, which a reading that mixed two telegrams of
    // the wind (their seconds and frames a wind's step apart) does not move.
    std::vector<double> slopes;
    for (size_t i = 0; i < points_.size(); ++i)
      for (size_t j = i + 1; j < points_.size(); ++j)
        if (points_[j].t - points_[i].t >= field_ns_)
          slopes.push_back((points_[j].fields - points_[i].fields) * field_ns_ / static_cast<double>(points_[j].t - points_[i].t));
    speed_ = median(slopes);
    if (points_.size() >= 3 && last.t - points_.front().t >= 25 * field_ns_)
      (mode_ == Mode::kForward ? wind_forward_ : wind_back_) = std::fabs(speed_);
  } else {
    speed_ = nominal_speed(mode_);
  }
  // Where the line stands at the last reading: the median of every
  // reading carried there along the line.
  std::vector<double> at_last;
  for (const Point& q : points_) at_last.push_back(q.fields + speed_ * static_cast<double>(t0_ - q.t) / field_ns_);
  fields0_ = median(at_last);
}

void Tracker::observe(Mode mode, double fields, int64_t at_ns) {
  const Point p{at_ns, fields};
  if (!present_ || mode != mode_) {
    begin(mode, p);
    return;
  }
  const double tol = tolerance();
  // The first readings of a wind tell its speed: they are taken as they
  // come, and the median slope through them and the later ones holds.
  const bool learning = winding() && points_.size() < 3 && !predicted_;
  if (learning || std::fabs(fields - fields_at(at_ns)) <= tol) {
    points_.push_back(p);
    if (points_.size() > kPoints) points_.pop_front();
    held_ = false;
    predicted_ = false;
    fit();
    return;
  }
  if (predicted_) {
    // A command's prediction that the first reading of the run does not
    // confirm: the reading knows better.
    begin(mode, p);
    return;
  }
  if (held_) {
    const double along = held_point_.fields + speed_ * static_cast<double>(at_ns - held_point_.t) / field_ns_;
    if (std::fabs(fields - along) <= tol) {
      // Two readings in a row agree: the tape is there.
      begin(mode, held_point_);
      points_.push_back(p);
      fit();
      return;
    }
  }
  held_ = true;
  held_point_ = p;
}

void Tracker::commanded(Mode mode, int64_t switched_ns, int64_t at_ns) {
  const double from = present_ ? fields_at(switched_ns) : fields0_;
  const double speed = nominal_speed(mode);
  begin(mode, {at_ns, from + speed * static_cast<double>(at_ns - switched_ns) / field_ns_});
  from_ = switched_ns;
  predicted_ = true;
}

void Tracker::lost(int64_t at_ns) {
  if (!present_) return;
  keep_line(at_ns);
  if (present_) fields0_ = fields_at(at_ns);
  t0_ = at_ns;
  present_ = false;
  speed_ = 0;
  points_.clear();
  held_ = false;
  predicted_ = false;
}

}  // namespace kel::ninepin
