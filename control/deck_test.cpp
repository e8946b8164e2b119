// SPDX-License-Identifier: GPL-2.0-or-later
// The deck control layer on the virtual box, through the C interface only.
#include "deck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
