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

class Edit : public ::testing::TestWithParam<Pair> {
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
  fs::path dir_;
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

}  // namespace
