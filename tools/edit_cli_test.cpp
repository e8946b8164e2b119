// SPDX-License-Identifier: GPL-2.0-or-later
// kel edit as a user runs it, on two virtual decks.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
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
  // As kel(), with a terminal as standard input that has input typed
  // ahead: the prompt at a change of reel reads it.
  Result kel_at_terminal(const std::string& args, const std::string& typed) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(master);
      ::dup2(slave, 0);
      if (::chdir(dir_.c_str()) != 0) _exit(126);
      const int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::unsetenv("KEL_PORT");
      ::setenv("XDG_CONFIG_HOME", (fs::absolute(dir_) / ".config").c_str(), 1);
      ::setenv("HOME", fs::absolute(dir_).c_str(), 1);
      ::alarm(120);
      std::vector<char*> argv{const_cast<char*>(KEL_TOOL)};
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(KEL_TOOL, argv.data());
      _exit(127);
    }
    ::close(slave);
    if (!typed.empty() && ::write(master, typed.data(), typed.size()) < 0) ADD_FAILURE() << "typing failed";
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ::close(master);
    return {exit_status(wstatus), slurp(dir_ / ".stdout"), slurp(dir_ / ".stderr")};
  }
  // The fields the recorder recorded, from the deck log.
  int recorded_fields() {
    std::istringstream log(slurp(dir_ / "decks.log"));
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line.rfind("rec ", 0) == 0 ? 1 : 0;
    return n;
  }
  // The lowest and highest counter of the recorder playing after the last
  // field it recorded (a review), from the deck log; {0, 0} when none.
  std::pair<int, int> played_after_recording() {
    std::istringstream log(slurp(dir_ / "decks.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::size_t last_rec = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind("rec ", 0) == 0) last_rec = i;
    int lowest = 0, highest = 0;
    for (std::size_t i = last_rec + 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.find(" ch=2 ") == std::string::npos || l.find(" status=8 ") == std::string::npos) continue;
      const int f = std::stoi(l.substr(l.find(" fields=") + 8));
      lowest = lowest == 0 ? f : std::min(lowest, f);
      highest = std::max(highest, f);
    }
    return {lowest, highest};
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

// Two reels: off a terminal the edit stops before the second with both
// decks paused and the point to resume from; at a terminal it waits for
// Enter (q stops); --one-tape plays both from the tape in the player.
TEST_F(KelEdit, ReelChangesPauseAndAskOrStop) {
  std::ofstream(dir_ / "reels.edl") << "TITLE: two reels\n"
                                       "001  A001 V C 00:10:00:00 00:10:02:00 01:01:00:00 01:01:02:00\n"
                                       "002  B002 V C 00:03:00:00 00:03:01:10 01:01:02:00 01:01:03:10\n";
  Result r = kel(decks() + " edit reels.edl --dry-run");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("reels in the order they are needed: A001, B002"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  put reel B002 in"), std::string::npos) << r.out;

  r = kel(decks() + " edit reels.edl");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("event 2 needs reel B002"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("resume with --from 2"), std::string::npos) << r.err;
  EXPECT_EQ(recorded_fields(), 100);  // event 1 alone
  // The recorder's last telegram shows pause, not record.
  std::istringstream log(slurp(dir_ / "decks.log"));
  std::string last;
  for (std::string line; std::getline(log, line);)
    if (line.find(" ch=2 ") != std::string::npos && line.rfind("rec ", 0) != 0) last = line;
  EXPECT_NE(last.find(" status=9 "), std::string::npos) << last;

  fs::remove(dir_ / "decks.log");
  r = kel_at_terminal(decks() + " edit reels.edl", "q\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Put reel B002 in"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stopped before event 2 (reel B002); resume with --from 2"), std::string::npos) << r.err;

  fs::remove(dir_ / "decks.log");
  r = kel_at_terminal(decks() + " edit reels.edl", "\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("summary: 2 events recorded"), std::string::npos) << r.out;
  EXPECT_EQ(recorded_fields(), 170);

  fs::remove(dir_ / "decks.log");
  r = kel(decks() + " edit reels.edl --one-tape");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("all are played from"), std::string::npos) << r.out;
  EXPECT_EQ(recorded_fields(), 170);
}

// A preview rolls both decks as the edit would and records nothing; a
// review plays each recorded event back over its range and two seconds
// either side.
TEST_F(KelEdit, PreviewRecordsNothingAndReviewPlaysEachEventBack) {
  Result r = kel(decks() + " edit list.edl --preview");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("event 1: preview 01:01:00:00-01:01:02:00 from 00:10:00:00: recording would have begun at "
                       "record-in 0 (source-in 0) and ended at record-out 0 fields"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("preview: 2 events run, nothing recorded"), std::string::npos) << r.out;
  EXPECT_EQ(recorded_fields(), 0);
  const std::string preview_log = slurp(dir_ / "decks.log");
  EXPECT_NE(preview_log.find(" ch=2 make=panasonic status=8 "), std::string::npos);  // the recorder rolled

  fs::remove(dir_ / "decks.log");
  r = kel(decks() + " edit list.edl --review");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("event 1: reviewed 01:00:58:00-01:01:04:00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event 2: reviewed 01:01:00:00-01:01:05:10"), std::string::npos) << r.out;
  // After the last recorded field the recorder plays from before event
  // 1's record-in (183000 fields) to beyond event 2's record-out plus two
  // seconds (183170 + 100).
  const auto [lowest, highest] = played_after_recording();
  ASSERT_GT(highest, 0);
  EXPECT_LE(lowest, 183000 - 90);
  EXPECT_GE(highest, 183170 + 100);
  EXPECT_EQ(kel(decks() + " edit list.edl --review --preview").status, 2);
}

// An event longer than one exact wait reaches is played back to its end
// and two seconds beyond.
TEST_F(KelEdit, ReviewPlaysALongEventToItsEnd) {
  std::ofstream(dir_ / "long.edl") << "001  A001 V C 00:10:00:00 00:10:14:00 01:01:00:00 01:01:14:00\n";
  const Result r = kel(decks() + " edit long.edl --review");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_GE(played_after_recording().second, 183700 + 100);  // record-out 01:01:14:00 and two seconds
}

// The options a list's kinds need, end to end: a dissolve laid as a cut
// and a black slug left out, in the dry run's plan.
TEST_F(KelEdit, TransitionsAndBlackInTheDryRun) {
  std::ofstream(dir_ / "fx.edl") << "TITLE: fx\nFCM: NON-DROP FRAME\n"
                                    "001  A001 V C 00:10:00:00 00:10:02:00 01:01:00:00 01:01:02:00\n"
                                    "002  A001 V C 00:10:02:00 00:10:02:00 01:01:02:00 01:01:02:00\n"
                                    "002  B002 V D 020 00:03:00:00 00:03:02:00 01:01:02:00 01:01:04:00\n"
                                    "003  BL   V C 00:00:00:00 00:00:01:00 01:01:04:00 01:01:05:00\n";
  Result r = kel(decks() + " edit fx.edl --dry-run");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("fx.edl: line 5: event 002: a dissolve of 20 frames (D 020, lines 4-5)"), std::string::npos)
      << r.err;
  r = kel(decks() + " edit fx.edl --dry-run --transitions-as-cuts --skip-black-aux --one-tape");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("event 1: would record 01:01:00:00-01:01:02:10 from 00:10:00:00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event 2: would record 01:01:02:10-01:01:04:00 from 00:03:00:10 (reel B002)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("event 3: left out: reel BL (black) (01:01:04:00-01:01:05:00)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("note: event 002: a dissolve of 20 frames laid as a cut at 01:01:02:10"), std::string::npos)
      << r.out;
}

}  // namespace
