// SPDX-License-Identifier: GPL-2.0-or-later
// The deck control layer on the virtual box, through the C interface only.
#include "deck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>

#include "kel_dll.h"

namespace fs = std::filesystem;
using kel::control::CueOptions;
using kel::control::Deck;
using kel::control::DeckError;
using kel::control::Make;
using kel::control::Transport;

namespace {

// The field count of the newest telegram the deck on channel 1 logged: what
// the tape really shows, whatever the library read.
int64_t logged_fields(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (line.find(" ch=1 ") != std::string::npos) last = line;
  const auto at = last.find(" fields=");
  if (at == std::string::npos) return INT64_MIN;
  return std::stoll(last.substr(at + 8));
}

struct Case {
  const char* name;
  const char* deck;  // the deck1 options
  int rate;
  Make make;
};
// gtest shows a case by its name (in the list of tests and in failures).
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ControlDeck : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kel_control_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    KEL_set_Port("");
    fs::remove_all(dir_);
  }

  // Opens the box with one deck and readies the library as a host would.
  Deck open(const std::string& deck_options, int rate) {
    KEL_Init();
    const std::string port = "sim:" + deck_options + ",deck_log=" + (dir_ / "decks.log").string();
    EXPECT_EQ(KEL_set_Port(port.c_str()), 1);
    TWerte w{};
    KEL_get_values(&w);
    KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, w.Lernmodus, w.Bitversatz_1,
                   w.Bitversatz_2, rate, w.IR_Sendekanal);
    Setup_9600();
    Deck d(1);
    d.read();
    if (d.make() == Make::kSony) {
      EXPECT_EQ(UART_Messroutine(5), 1);
    }
    return d;
  }

  fs::path dir_;
};

// Cueing from either side lands within a field of the target minus the
// pre-roll, and a second cue (with the measured lead) too.
TEST_P(ControlDeck, CueLandsOnTheGoalFromEitherSide) {
  const Case& c = GetParam();
  Deck d = open(c.deck, c.rate);
  EXPECT_EQ(d.make(), c.make);
  const int32_t second = c.rate;
  // Far ahead (a wind forward), then behind (a rewind), then just behind.
  const int32_t targets[] = {3 * 60 * second + 10, 60 * second + 4, 60 * second + 40};
  for (int32_t target : targets) {
    CueOptions o;
    o.preroll = 5 * second;
    const auto r = d.cue(target, o);
    EXPECT_EQ(r.goal, target - 5 * second);
    EXPECT_LE(std::abs(r.error()), 1) << c.name << " target " << target << " reached " << r.reached;
    const auto after = d.read();
    EXPECT_EQ(after.fields, r.reached);
    EXPECT_EQ(logged_fields(dir_ / "decks.log"), r.reached);
    EXPECT_FALSE(after.running);
  }
}

INSTANTIATE_TEST_SUITE_P(Makes, ControlDeck,
                         ::testing::Values(Case{"sony", "deck1=sony,deck1_time=0:02:00:00,deck1_status=6", 50, Make::kSony},
                                           Case{"panasonic", "deck1=panasonic,deck1_time=0:02:00:00,deck1_status=8", 50,
                                                Make::kPanasonic},
                                           Case{"sony60", "deck1=sony,deck1_rate=60,deck1_time=0:02:00:00", 60, Make::kSony}),
                         [](const auto& info) { return std::string(info.param.name); });

// The edge after a wait to field n is the start of field n + 3, on both
// makes, whichever kind of telegram comes first and for targets of either
// parity: the deck log holds a telegram of that field starting there.
class FieldStart : public ControlDeck {};

TEST_P(FieldStart, TheEdgeAfterAWaitStartsTheFieldItNames) {
  const Case& c = GetParam();
  Deck d = open(c.deck, c.rate);
  // Each target's whole second lies ahead of the deck when its wait begins.
  const int32_t from = (d.read().fields / c.rate + 2) * c.rate;
  // The last lies 35 s on: more than one exact wait reaches.
  for (int32_t target : {from + 10, from + 61, from + 110, from + 163, from + 211, from + 211 + 35 * c.rate + 7}) {
    const Deck::FieldStart f = d.wait_for_field_start(target);
    EXPECT_EQ(f.field, target + 3);
    d.read();  // the deck logs a telegram at its end
    std::ifstream in(dir_ / "decks.log");
    long long best_t = -1, best_fields = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("t=", 0) != 0 || line.find(" ch=1 ") == std::string::npos) continue;
      const long long t = std::atoll(line.c_str() + 2);
      if (best_t < 0 || std::llabs(t - f.ns) < std::llabs(best_t - f.ns)) {
        best_t = t;
        best_fields = std::stoll(line.substr(line.find(" fields=") + 8));
      }
    }
    EXPECT_LT(std::llabs(best_t - f.ns), 200'000) << c.name << " target " << target;
    EXPECT_EQ(best_fields, f.field - f.field % 2) << c.name << " target " << target;
  }
}

INSTANTIATE_TEST_SUITE_P(
    KindOrders, FieldStart,
    ::testing::Values(Case{"sony_seconds_first", "deck1=sony,deck1_time=0:02:00:00,deck1_status=6,deck1_kinds=3+4", 50,
                           Make::kSony},
                      Case{"sony_frames_first", "deck1=sony,deck1_time=0:02:00:00,deck1_status=6,deck1_kinds=4+3", 50,
                           Make::kSony},
                      Case{"panasonic_seconds_first",
                           "deck1=panasonic,deck1_time=0:02:00:00,deck1_status=8,deck1_kinds=32+96", 50, Make::kPanasonic},
                      Case{"panasonic_frames_first",
                           "deck1=panasonic,deck1_time=0:02:00:00,deck1_status=8,deck1_kinds=96+32", 50, Make::kPanasonic}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait on a deck that stands fails at once with the reason, and a wind
// whose counter does not move stops the deck before it fails.
TEST_F(ControlDeck, AStandingDeckOrAStalledWindFailsWithTheDeckStopped) {
  Deck d = open("deck1=panasonic,deck1_time=0:02:00:00,deck1_status=0", 50);
  try {
    d.wait_until(120 * 50 + 30 * 50);
    FAIL() << "a wait on a stopped deck returned";
  } catch (const DeckError& e) {
    EXPECT_NE(std::string(e.what()).find("and does not run; is the deck running?"), std::string::npos) << e.what();
  }
  // This deck's telegrams carry no time: its counter stands whatever the
  // tape does.
  KEL_set_Port("");
  d = open("deck1=panasonic,deck1_kinds=0,deck1_time=0:02:00:00", 50);
  try {
    d.cue(5000);
    FAIL() << "a cue with a counter that stands returned";
  } catch (const DeckError& e) {
    EXPECT_NE(std::string(e.what()).find(": the counter stands at "), std::string::npos) << e.what();
  }
  std::ifstream in(dir_ / "decks.log");
  std::string line, last;
  while (std::getline(in, line))
    if (line.rfind("t=", 0) == 0) last = line;
  EXPECT_NE(last.find(" status=0 "), std::string::npos) << "the deck was left winding: " << last;
}

// A Panasonic deck's counter has hours 0 to 15: a cue or a wait for a time
// beyond is refused, saying so, before any tape moves. A Sony deck shows
// such hours.
TEST_F(ControlDeck, TargetsTheCounterCannotShowAreRefusedBeforeTheTapeMoves) {
  const int32_t hour = 3600 * 50;
  Deck d = open("deck1=panasonic,deck1_time=15:59:00:00,deck1_status=16", 50);
  EXPECT_TRUE(d.shows(16 * hour - 1));
  EXPECT_TRUE(d.shows(-16 * hour + 1));
  const auto moved = [&] {
    std::ifstream in(dir_ / "decks.log");
    for (std::string line; std::getline(in, line);)
      if (line.find(" host=-") == std::string::npos) return true;
    return false;
  };
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"cue", [&] { d.cue(16 * hour + 50); }},
      {"cue below zero", [&] { d.cue(-16 * hour - 2); }},
      {"cue whose pre-roll lies below", [&] {
         CueOptions o;
         o.preroll = 10 * 50;
         d.cue(-16 * hour + 5 * 50, o);
       }},
      {"wait", [&] { d.wait_until(16 * hour); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "not refused";
    } catch (const DeckError& e) {
      EXPECT_NE(std::string(e.what()).find("hours 0 to 15"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(moved()) << "a command reached the deck";
  EXPECT_EQ(logged_fields(dir_ / "decks.log"), (15 * 60 + 59) * 60 * 50);

  Deck sony = open("deck1=sony,deck1_time=16:00:05:00,deck1_status=6", 50);
  EXPECT_TRUE(sony.shows(20 * hour));
  EXPECT_NO_THROW(sony.wait_until(16 * hour));
}

TEST(ControlDeckErrors, NoDeckAndBadChannelAreNamed) {
  EXPECT_THROW(Deck(0), DeckError);
  EXPECT_THROW(Deck(4), DeckError);
  KEL_Init();
  ASSERT_EQ(KEL_set_Port("sim"), 1);
  Setup_9600();
  Deck d(2);
  try {
    d.read();
    FAIL() << "a reading without a deck";
  } catch (const DeckError& e) {
    EXPECT_NE(std::string(e.what()).find("channel 2"), std::string::npos) << e.what();
  }
  KEL_set_Port("");
}

}  // namespace
