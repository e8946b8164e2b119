// SPDX-License-Identifier: GPL-2.0-or-later
// The tracker between readings: where the tape is at any moment.
#include "tracker.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kel::ninepin {
namespace {

constexpr int64_t kField = 20'000'000;  // ns at 50 fields a second
constexpr int64_t kRound = 12 * kField;  // a Sony reading and its edge

// A tape moving at speed fields per field from f0 at time 0.
struct Tape {
  double f0, speed;
  double at(int64_t t) const { return f0 + speed * static_cast<double>(t) / kField; }
};

// The largest distance between the tracker and the tape over [from, to),
// looked at every millisecond.
double worst(const Tracker& k, const Tape& tape, int64_t from, int64_t to) {
  double w = 0;
  for (int64_t t = from; t < to; t += 1'000'000) w = std::max(w, std::fabs(k.fields_at(t) - tape.at(t)));
  return w;
}

TEST(NinepinTracker, PlayBetweenReadingsStaysWithinAField) {
  Tracker k(50);
  const Tape tape{30000, 1};
  // Each reading is off by the half field that whole frames leave, by turns.
  for (int i = 0; i < 40; ++i) {
    const int64_t t = i * kRound;
    k.observe(Mode::kPlay, tape.at(t) + (i % 2 ? 0.5 : -0.5), t);
    if (i >= 1) {
      EXPECT_LE(worst(k, tape, t, t + kRound), 1.0) << "after reading " << i;
    }
  }
  EXPECT_DOUBLE_EQ(k.speed(), 1);
}

TEST(NinepinTracker, AReadingASecondOffWaitsForTheNext) {
  struct Case {
    const char* what;
    double second_off;  // the reading after the outlier: also off (the tape jumped), or back on the line
    bool jumped;
  };
  for (const Case c : {Case{"a reading that mixed two seconds", 0, false}, Case{"a tape that really jumped", 50, true}}) {
    Tracker k(50);
    const Tape tape{30000, 1};
    int64_t t = 0;
    for (int i = 0; i < 5; ++i, t += kRound) k.observe(Mode::kPlay, tape.at(t), t);
    k.observe(Mode::kPlay, tape.at(t) + 50, t);
    EXPECT_LE(std::fabs(k.fields_at(t + kField) - tape.at(t + kField)), 1.0) << c.what << ": the line holds";
    t += kRound;
    k.observe(Mode::kPlay, tape.at(t) + c.second_off, t);
    EXPECT_NEAR(k.fields_at(t + kField), tape.at(t + kField) + (c.jumped ? 50 : 0), 1.0) << c.what;
  }
}

TEST(NinepinTracker, AWindFollowsTheMedianSlope) {
  Tracker k(50);
  const Tape tape{30000, 10};
  // Every fifth reading mixes the seconds of one telegram with the frames
  // of another: 50 fields off.
  for (int i = 0; i < 16; ++i) {
    const int64_t t = i * kRound;
    k.observe(Mode::kForward, tape.at(t) + (i % 5 == 3 ? 50 : 0), t);
  }
  EXPECT_NEAR(k.speed(), 10, 0.1);
  EXPECT_LE(worst(k, tape, 15 * kRound, 16 * kRound), 3.0);
  // A wind learned this deck's speed: the next one starts with it.
  Tracker fast(50);
  const Tape quick{0, 30};
  for (int i = 0; i < 8; ++i) fast.observe(Mode::kRewind, quick.at(i * kRound) * -1, i * kRound);
  fast.observe(Mode::kStop, -quick.at(8 * kRound), 8 * kRound);
  fast.commanded(Mode::kRewind, 9 * kRound, 9 * kRound + kField);
  EXPECT_NEAR(fast.speed(), -30, 0.5);
}

TEST(NinepinTracker, ACommandIsTakenUntilAReadingSaysOtherwise) {
  Tracker k(50);
  k.observe(Mode::kStop, 30000.5, 0);
  // Played from 100 ms on: the tracker runs from there at once.
  k.commanded(Mode::kPlay, 100'000'000, 130'000'000);
  EXPECT_EQ(k.mode(), Mode::kPlay);
  EXPECT_NEAR(k.fields_at(300'000'000), 30000.5 + 10, 1e-6);
  // A reading that agrees joins the line; one far off replaces the guess.
  k.observe(Mode::kPlay, 30000.5 + 14.5, 380'000'000);
  EXPECT_NEAR(k.fields_at(400'000'000), 30000.5 + 15, 1.0);
  Tracker wrong(50);
  wrong.observe(Mode::kStop, 30000.5, 0);
  wrong.commanded(Mode::kPlay, 100'000'000, 130'000'000);
  wrong.observe(Mode::kPlay, 31000, 380'000'000);
  EXPECT_NEAR(wrong.fields_at(400'000'000), 31001, 1e-6);
}

TEST(NinepinTracker, ALostDeckStandsWhereItWasAndComesBack) {
  Tracker k(50);
  k.observe(Mode::kPlay, 30000, 0);
  k.lost(10 * kField);
  EXPECT_FALSE(k.present());
  EXPECT_DOUBLE_EQ(k.fields_at(10 * kField), 30010);
  EXPECT_DOUBLE_EQ(k.fields_at(100 * kField), 30010);
  k.observe(Mode::kStop, 40000, 200 * kField);
  EXPECT_TRUE(k.present());
  EXPECT_DOUBLE_EQ(k.fields_at(300 * kField), 40000);
}

}  // namespace
}  // namespace kel::ninepin
