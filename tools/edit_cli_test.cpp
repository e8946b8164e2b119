// SPDX-License-Identifier: GPL-2.0-or-later
// kel edit as a user runs it, on two virtual decks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_run.h"

namespace fs = std::filesystem;

namespace {

using namespace kel_tool_test;

class KelEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kel_edit_cli_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "list.edl") << "TITLE: two cuts\nFCM: NON-DROP FRAME\n"
                                        "001  A001 V C 00:10:00:00 00:10:02:00 01:01:00:00 01:01:02:00\n"
                                        "* FROM CLIP NAME: first.mov\n"
                                        "002  A001 V C 00:03:00:00 00:03:01:10 01:01:02:00 01:01:03:10\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in the test's folder with a home and settings of its
  // own; args are words apart by blanks.
  Result kel(const std::string& args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    return run_in(dir_, KEL_TOOL, words);
  }
  std::string decks(const std::string& extra = "") {
    return "--sim=deck1=panasonic,deck1_time=0:05:00:00,deck2=panasonic,deck2_time=1:00:00:00,deck2_input=deck1,"
           "deck_log=decks.log" + extra;
  }
  fs::path dir_;
};

TEST_F(KelEdit, RecordsTheListAndPrintsTheErrors) {
  const Result r = kel(decks() + " edit list.edl --player 1 --recorder 2");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("event 1: recorded 01:01:00:00-01:01:02:00 from 00:10:00:00; errors in fields: record-in"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("summary: 2 events recorded"), std::string::npos) << r.out;
  // The recorder's log holds the fields of both events: 100 and 70.
  const std::string log = slurp(dir_ / "decks.log");
  EXPECT_NE(log.find("rec t="), std::string::npos);
}

TEST_F(KelEdit, DryRunMovesNoTape) {
  const Result r = kel(decks() + " edit list.edl --dry-run");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("event 1: would record 01:01:00:00-01:01:02:00 from 00:10:00:00 (reel A001, first.mov)"),
            std::string::npos) << r.out;
  // No deck read a command from the host.
  std::istringstream log(slurp(dir_ / "decks.log"));
  int telegrams = 0;
  for (std::string line; std::getline(log, line);) {
    ++telegrams;
    EXPECT_NE(line.find("host=-"), std::string::npos) << line;
  }
  EXPECT_GT(telegrams, 0);
}

TEST_F(KelEdit, RefusedListsNameTheLine) {
  std::ofstream(dir_ / "bad.edl") << "TITLE: x\n001 AX V D 030 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n";
  Result r = kel(decks() + " edit bad.edl");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.edl: line 2: event 001: a dissolve of 30 frames"), std::string::npos) << r.err;
  r = kel(decks() + " edit missing.edl");
  EXPECT_EQ(r.status, 2);
  r = kel(decks() + " edit list.edl --player 1 --recorder 1");
  EXPECT_EQ(r.status, 2);
}

TEST_F(KelEdit, QuietPlayerStopsTheListWithTheRecorderOutOfRecord) {
  // The player falls silent during the second event.
  const Result r = kel(decks(",deck1_quiet_ms=60000") + " edit list.edl");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("resume with --from"), std::string::npos) << r.err;
  // The recorder's last telegram does not show record.
  std::istringstream log(slurp(dir_ / "decks.log"));
  std::string last;
  for (std::string line; std::getline(log, line);)
    if (line.find(" ch=2 ") != std::string::npos && line.rfind("rec ", 0) != 0) last = line;
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.find(" status=10 "), std::string::npos) << last;
}

}  // namespace
