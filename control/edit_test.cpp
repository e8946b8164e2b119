// SPDX-License-Identifier: GPL-2.0-or-later
// Assemble edits on two virtual decks, checked against the recorder's log
// of which source field landed on which tape field.
#include "edit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "recorded_fields.h"

namespace fs = std::filesystem;
using namespace kel::control;

namespace {

struct Pair {
  const char* name;
  const char* options;
};
// gtest shows a case by its name (in the list of tests and in failures).
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

// A virtual box with its deck log in a folder of the test's own.
class EditBox : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kel_edit_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    KEL_set_Port("");
    fs::remove_all(dir_);
  }
  fs::path log() const { return dir_ / "decks.log"; }

  void open(const std::string& options) {
    KEL_Init();
    const std::string port = "sim:" + options + ",deck_log=" + log().string();
    ASSERT_EQ(KEL_set_Port(port.c_str()), 1);
    Setup_9600();
  }
  fs::path dir_;
};

class Edit : public EditBox, public ::testing::WithParamInterface<Pair> {
 protected:
  // Three events, played from deck 1 onto deck 2: every event records its
  // record range exactly, from its source-in exactly, although the two
  // decks run on clocks of their own (which source field meets a recorder
  // field depends on where in its field the other deck is).
  void three_events(const Pair& p) {
    open(p.options);
    Deck player(1), recorder(2);
    player.read();
    const bool sony = recorder.read().make == Make::kSony || player.make() == Make::kSony;
    if (sony) (player.make() == Make::kSony ? player : recorder).measure_bus();  // as `kel deck measure` does
    std::istringstream list(
        "TITLE: three cuts\nFCM: NON-DROP FRAME\n"
        "001  A001 V C 00:10:00:00 00:10:04:00 01:01:00:00 01:01:04:00\n"
        "002  A001 V C 00:02:00:10 00:02:03:00 01:01:04:00 01:01:06:15\n"
        "003  A001 B C 00:12:30:24 00:12:32:00 01:01:06:15 01:01:07:16\n");
    const Edl edl = read_edl(list, 50);
    Editor editor(player, recorder, EditOptions{});
    for (std::size_t i = 0; i < edl.events.size(); ++i) {
      const EdlEvent& ev = edl.events[i];
      const auto from = static_cast<std::streamoff>(fs::file_size(log()));
      const EventResult r = editor.run(ev, i + 1 < edl.events.size() ? &edl.events[i + 1] : nullptr);
      const RecordedRun truth = last_recorded_run(log().string(), from);
      ASSERT_TRUE(truth.any) << "event " << ev.number << " recorded nothing";
      EXPECT_EQ(truth.first_field, ev.record_in) << p.name << " event " << ev.number;
      EXPECT_EQ(truth.first_src, ev.source_in) << p.name << " event " << ev.number;
      EXPECT_EQ(truth.last_src - truth.first_src, truth.last_field - truth.first_field) << "a field skipped";
      EXPECT_EQ(r.record_in_error, truth.first_field - ev.record_in) << "the printed error is the log's";
      EXPECT_EQ(r.record_out_error, truth.last_field + 1 - ev.record_out) << "the printed error is the log's";
      // A record-out may come late only where the next event records over it.
      if (!r.out_recorded_over) {
        EXPECT_EQ(r.record_out_error, 0) << p.name << " event " << ev.number;
      }
    }
    // The finished tape holds every event exactly, and nothing beyond.
    const auto tape = finished_tape(log().string());
    for (const EdlEvent& ev : edl.events)
      EXPECT_TRUE(holds_exactly(tape, ev.record_in, ev.source_in, ev.length())) << p.name << " event " << ev.number;
  }
};

TEST_P(Edit, EventsRecordTheListedRanges) { three_events(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Decks, Edit,
    ::testing::Values(Pair{"panasonic", "deck1=panasonic,deck1_time=0:05:00:00,deck2=panasonic,deck2_time=1:00:00:00,"
                                        "deck2_input=deck1"},
                      Pair{"servo", "deck1=panasonic,deck1_time=0:05:00:00,deck1_lock_ms=500,deck1_react=2,"
                                    "deck2=panasonic,deck2_time=1:00:00:00,deck2_input=deck1,deck2_lock_ms=700,deck2_react=3"},
                      Pair{"sony", "deck1=sony,deck1_time=0:05:00:00,deck2=sony,deck2_time=1:00:00:00,deck2_input=deck1"},
                      Pair{"sony_to_panasonic", "seed=3,deck1=sony,deck1_time=0:05:00:00,deck1_lock_ms=500,deck1_react=1,"
                                                "deck2=panasonic,deck2_time=1:00:00:00,deck2_input=deck1,deck2_react=2"},
                      Pair{"panasonic_to_sony", "seed=4,deck1=panasonic,deck1_time=0:05:00:00,deck2=sony,"
                                                "deck2_time=1:00:00:00,deck2_input=deck1,deck2_lock_ms=500,deck2_react=2"},
                      // Every command's reaction varies by a telegram: events
                      // are rolled and recorded again until they land.
                      Pair{"reaction_jitter", "seed=5,deck1=panasonic,deck1_time=0:05:00:00,deck1_react=1,"
                                              "deck1_react_jitter=1,deck1_lock_ms=500,deck2=panasonic,deck2_time=1:00:00:00,"
                                              "deck2_input=deck1,deck2_react=2,deck2_react_jitter=1,deck2_lock_ms=500"}),
    [](const auto& info) { return std::string(info.param.name); });

// Long events and long pre-rolls: every wait of the edit reaches its point
// however far it lies, so each event holds exactly its source on the
// finished tape and nothing is recorded outside the list's record ranges.
struct Long {
  const char* name;
  const char* decks;
  const char* list;
  int32_t preroll_s;
};

class LongEdit : public EditBox, public ::testing::WithParamInterface<Long> {};

TEST_P(LongEdit, EveryEventLandsWholeWhateverItsLengthAndPreroll) {
  const Long& c = GetParam();
  open(c.decks);
  Deck player(1), recorder(2);
  player.read();
  recorder.read();
  std::istringstream list(c.list);
  const Edl edl = read_edl(list, 50);
  EditOptions o;
  o.preroll = c.preroll_s * 50;
  Editor editor(player, recorder, o);
  for (std::size_t i = 0; i < edl.events.size(); ++i) {
    const EventResult r = editor.run(edl.events[i], i + 1 < edl.events.size() ? &edl.events[i + 1] : nullptr);
    EXPECT_EQ(r.record_in_error, 0) << c.name << " event " << r.number;
    EXPECT_TRUE(r.record_out_error == 0 || r.out_recorded_over) << c.name << " event " << r.number;
  }
  const auto tape = finished_tape(log().string());
  for (const EdlEvent& ev : edl.events)
    EXPECT_TRUE(holds_exactly(tape, ev.record_in, ev.source_in, ev.length())) << c.name << " event " << ev.number;
  const int32_t first = edl.events.front().record_in, last = edl.events.back().record_out;
  EXPECT_EQ(tape.begin()->first, first) << c.name << ": recorded before the list's first record-in";
  EXPECT_EQ(tape.rbegin()->first, last - 1) << c.name << ": recorded beyond the list's last record-out";
}

constexpr const char* kPanasonicPair =
    "deck1=panasonic,deck1_time=0:05:00:00,deck2=panasonic,deck2_time=1:00:00:00,deck2_input=deck1";
constexpr const char* kThree =
    "001  A001 V C 00:10:00:00 00:10:04:00 01:01:00:00 01:01:04:00\n"
    "002  A001 V C 00:02:00:10 00:02:03:00 01:01:04:00 01:01:06:15\n"
    "003  A001 B C 00:12:30:24 00:12:32:00 01:01:06:15 01:01:07:16\n";

INSTANTIATE_TEST_SUITE_P(
    Waits, LongEdit,
    ::testing::Values(
        Long{"thirty_seconds", kPanasonicPair, "001  A001 V C 00:10:00:00 00:10:30:00 01:01:00:00 01:01:30:00\n", 8},
        Long{"preroll_20", kPanasonicPair, kThree, 20},
        Long{"preroll_60_sony", "deck1=sony,deck1_time=0:05:00:00,deck2=sony,deck2_time=1:00:00:00,deck2_input=deck1",
             "001  A001 V C 00:10:00:00 00:10:12:00 01:02:00:00 01:02:12:00\n", 60}),
    [](const auto& info) { return std::string(info.param.name); });

// Broken off while the recorder records: the recorder is taken out of
// record and the player stopped before the edit says so.
TEST_F(EditBox, AnInterruptionStopsBothDecksAndSaysWhereRecordingBegan) {
  open(kPanasonicPair);
  Deck player(1), recorder(2);
  player.read();
  recorder.read();
  std::istringstream list("001  A001 V C 00:10:00:00 00:11:00:00 01:01:00:00 01:02:00:00\n");
  const Edl edl = read_edl(list, 50);
  EditOptions o;
  bool recording = false;
  o.say = [&](const std::string& line) { recording = recording || line.find("recording from") != std::string::npos; };
  o.interrupted = [&] { return recording; };
  Editor editor(player, recorder, o);
  try {
    editor.run(edl.events[0]);
    FAIL() << "the edit was not broken off";
  } catch (const EditError& e) {
    EXPECT_TRUE(e.interrupted());
    EXPECT_EQ(e.event(), 1);
    EXPECT_STREQ(e.what(),
                 "event 1 interrupted; it was recording from 01:01:00:00 and is not whole; the recorder is out of "
                 "record (it shows stop); the player shows stop; resume with --from 1");
  }
  // The decks' own telegrams show both stopped, a few fields into the event.
  std::ifstream in(log());
  int last[3] = {-1, -1, -1};
  for (std::string line; std::getline(in, line);)
    if (line.rfind("t=", 0) == 0)
      last[std::stoi(line.substr(line.find(" ch=") + 4))] = std::stoi(line.substr(line.find(" status=") + 8));
  EXPECT_EQ(last[1] & 0x0F, 0);
  EXPECT_EQ(last[2] & 0x0F, 0);
  const auto tape = finished_tape(log().string());
  ASSERT_FALSE(tape.empty());
  EXPECT_LT(tape.rbegin()->first, 183000 + 50 * 5);
}

// With one roll an event and a reaction that varies by up to three
// telegrams, events land off their points: such an event fails, and every
// event that returns holds exactly its range.
TEST_F(EditBox, AnEventStillOffItsPointsFails) {
  open("seed=7,deck1=panasonic,deck1_time=0:05:00:00,deck1_react_jitter=3,deck2=panasonic,deck2_time=1:00:00:00,"
       "deck2_input=deck1,deck2_react=2,deck2_react_jitter=3");
  Deck player(1), recorder(2);
  player.read();
  recorder.read();
  std::istringstream list(
      "001  A001 V C 00:10:00:00 00:10:02:00 01:01:00:00 01:01:02:00\n"
      "002  A001 V C 00:02:00:10 00:02:03:00 01:01:04:00 01:01:06:15\n"
      "003  A001 V C 00:12:30:24 00:12:32:00 01:01:08:15 01:01:09:16\n"
      "004  A001 V C 00:06:00:00 00:06:01:00 01:01:12:00 01:01:13:00\n");
  const Edl edl = read_edl(list, 50);
  EditOptions o;
  o.max_rolls = 1;
  Editor editor(player, recorder, o);
  int failed = 0;
  for (const EdlEvent& ev : edl.events) {
    const auto from = static_cast<std::streamoff>(fs::file_size(log()));
    try {
      editor.run(ev);
    } catch (const EditError& e) {
      ++failed;
      EXPECT_NE(std::string(e.what()).find("recorded off its points in 1 rolls"), std::string::npos) << e.what();
      continue;
    }
    const RecordedRun truth = last_recorded_run(log().string(), from);
    EXPECT_EQ(truth.first_field, ev.record_in) << "event " << ev.number;
    EXPECT_EQ(truth.first_src, ev.source_in) << "event " << ev.number;
    EXPECT_EQ(truth.last_field + 1, ev.record_out) << "event " << ev.number;
  }
  EXPECT_GT(failed, 0) << "no event landed off its points: the case shows nothing";
}

// The plan keeps every cue on the tape: near its start the pre-roll is
// shortened, down to the least; below that the event is refused with the
// reason, as is a Panasonic point beyond hour 15.
TEST_F(EditBox, ThePlanKeepsEveryPointOnTheTape) {
  open("deck1=panasonic,deck1_time=0:00:30:00,deck2=panasonic,deck2_time=0:00:30:00");
  Deck player(1), recorder(2);
  player.read();
  recorder.read();
  Editor editor(player, recorder, EditOptions{});
  struct Case {
    const char* line;
    bool shortened;
    const char* refused;  // a part of the reason; empty: planned
  };
  const Case cases[] = {
      {"001  A001 V C 00:10:00:00 00:10:01:00 01:01:00:00 01:01:01:00", false, ""},
      {"001  A001 V C 00:00:16:00 00:00:17:00 01:01:00:00 01:01:01:00", true, ""},
      {"001  A001 V C 00:00:10:00 00:00:11:00 01:01:00:00 01:01:01:00", false, "the source-in 00:00:10:00 lies too near"},
      {"001  A001 V C 00:10:00:00 00:10:01:00 00:00:14:00 00:00:15:00", true, ""},
      {"001  A001 V C 00:10:00:00 00:10:01:00 00:00:05:00 00:00:06:00", false, "the record-in 00:00:05:00 lies too near"},
      {"001  A001 V C 00:10:00:00 00:10:01:00 15:59:58:00 15:59:59:00", false, "hours 0 to 15 only"},
      {"001  A001 V C 15:59:59:00 15:59:59:24 01:00:00:00 01:00:00:24", false, "the player would have to run to"},
  };
  for (const Case& c : cases) {
    std::istringstream list(c.line);
    const EdlEvent ev = read_edl(list, 50).events.at(0);
    const EventPlan p = editor.plan(ev);
    if (*c.refused != '\0') {
      EXPECT_NE(p.refused.find(c.refused), std::string::npos) << c.line << ": " << p.refused;
      continue;
    }
    EXPECT_EQ(p.refused, "") << c.line;
    EXPECT_EQ(p.shortened, c.shortened) << c.line;
    EXPECT_EQ(p.preroll % 2, 0) << c.line;
    EXPECT_GE(p.preroll, kLeastPrerollSeconds * 50) << c.line;
    EXPECT_LE(p.preroll, 8 * 50) << c.line;
    EXPECT_EQ(p.recorder_cue, ev.record_in - p.preroll) << c.line;
    EXPECT_LT(p.player_cue, ev.source_in - p.preroll) << c.line;
    // Each cue has its lead-in of tape from 0:00:00:00 on.
    EXPECT_GE(p.player_cue - cue_lead_in(p.player_cue, 50), 0) << c.line;
    EXPECT_GE(p.recorder_cue - 1 - cue_lead_in(p.recorder_cue - 1, 50), 0) << c.line;
  }
}

// The time code of an edit's messages: a half frame shows as its frame,
// below zero too.
TEST(EditText, FieldsShowAsTheirFrame) {
  struct Case {
    int64_t fields;
    int rate;
    const char* text;
  };
  for (const Case& c : {Case{183000, 50, "01:01:00:00"}, Case{183001, 50, "01:01:00:00"}, Case{183049, 50, "01:01:00:24"},
                        Case{183059, 60, "00:50:50:29"}, Case{-3, 50, "-00:00:00:01"}, Case{1, 50, "00:00:00:00"}})
    EXPECT_EQ(frame_text(c.fields, c.rate), c.text) << c.fields;
  EXPECT_EQ(seconds_text(350, 50), "7 s");
  EXPECT_EQ(seconds_text(375, 50), "7.5 s");
}

}  // namespace
