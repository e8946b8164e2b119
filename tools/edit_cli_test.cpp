// SPDX-License-Identifier: GPL-2.0-or-later
// kel edit as a user runs it, on two virtual decks.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorded_fields.h"
#include "tool_test_run.h"

namespace fs = std::filesystem;

namespace {

using namespace kel_tool_test;

// Field counts at 50 fields a second of "hh:mm:ss:ff".
constexpr int64_t tc(int h, int m, int s, int f) { return ((h * 3600LL + m * 60 + s) * 25 + f) * 2; }

struct Telegram {
  long long t = 0;
  int channel = 0, status = -1;
  long long fields = 0;
  std::string host;
};

// The telegrams of the deck log, oldest first ("rec" lines left out).
std::vector<Telegram> telegrams(const fs::path& log) {
  std::ifstream in(log);
  std::vector<Telegram> out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("t=", 0) != 0) continue;
    Telegram g;
    g.t = std::stoll(line.substr(2));
    g.channel = std::stoi(line.substr(line.find(" ch=") + 4));
    g.status = std::stoi(line.substr(line.find(" status=") + 8));
    g.fields = std::stoll(line.substr(line.find(" fields=") + 8));
    g.host = line.substr(line.find(" host=") + 6);
    out.push_back(g);
  }
  return out;
}

Telegram last_telegram(const fs::path& log, int channel) {
  Telegram last;
  for (const Telegram& g : telegrams(log))
    if (g.channel == channel) last = g;
  return last;
}

// The virtual time in ms at which the recorder first recorded field `field`.
long long recorded_at_ms(const fs::path& log, int64_t field) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("rec ", 0) != 0) continue;
    if (std::stoll(line.substr(line.find(" field=") + 7)) == field) return std::stoll(line.substr(6)) / 1'000'000;
  }
  return -1;
}

// Fields of the finished tape that lie outside every [in, out) range.
int64_t recorded_outside(const std::map<int64_t, int64_t>& tape, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  int64_t n = 0;
  for (const auto& [field, src] : tape) {
    bool inside = false;
    for (const auto& [in, out] : ranges) inside = inside || (field >= in && field < out);
    n += inside ? 0 : 1;
  }
  return n;
}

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

  static std::vector<std::string> split(const std::string& args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
  }
  // Runs the tool in the test's folder with a home and settings of its
  // own; args are words apart by blanks. Time codes are printed as the
  // lists write them (--tc colon), so that the output reads against them.
  Result kel(const std::string& args) { return run_in(dir_, KEL_TOOL, split("--tc colon " + args), "", 300); }
  std::string decks(const std::string& extra = "") {
    return "--sim=deck1=panasonic,deck1_time=0:05:00:00,deck2=panasonic,deck2_time=1:00:00:00,deck2_input=deck1,"
           "deck_log=decks.log" + extra;
  }
  fs::path log() const { return dir_ / "decks.log"; }
  // As kel(), with a terminal as standard input that has input typed
  // ahead: the prompt at a change of reel reads it.
  Result kel_at_terminal(const std::string& args, const std::string& typed) {
    std::vector<std::string> words;
    std::istringstream in("--tc colon " + args);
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
  // Each event on a line of its own, with the errors the log shows: none.
  for (const char* line : {"event 1: recorded 01:01:00:00-01:01:02:00 from 00:10:00:00; errors in fields: record-in 0, "
                           "source-in 0, record-out 0 (",
                           "event 2: recorded 01:01:02:00-01:01:03:10 from 00:03:00:00; errors in fields: record-in 0, "
                           "source-in 0, record-out 0 ("}) {
    EXPECT_NE(r.out.find(std::string("\n") + line), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find("\nsummary: 2 events recorded, 2 on their points, largest error 0 fields\n"), std::string::npos)
      << r.out;
  const auto tape = kel::control::finished_tape(log().string());
  EXPECT_TRUE(kel::control::holds_exactly(tape, tc(1, 1, 0, 0), tc(0, 10, 0, 0), 100));
  EXPECT_TRUE(kel::control::holds_exactly(tape, tc(1, 1, 2, 0), tc(0, 3, 0, 0), 70));
  EXPECT_EQ(recorded_outside(tape, {{tc(1, 1, 0, 0), tc(1, 1, 3, 10)}}), 0);
}

// Without --tc the edit prints its time codes as every kel command does,
// H:MM:SS.FF, the deck control's messages included.
TEST_F(KelEdit, PrintsTimeCodesInTheDotFormByDefault) {
  const Result r = run_in(dir_, KEL_TOOL, split(decks() + " edit list.edl --dry-run --preroll 7"), "", 300);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("event 1: would record 1:01:00.00-1:01:02.00 from 0:10:00.00 (reel A001, first.mov); "
                       "length 0:00:02.00, pre-roll 7 s: the player cued to 0:09:50.00, the recorder to "
                       "1:00:53.00\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("01:01:00:00"), std::string::npos) << r.out;
}

TEST_F(KelEdit, DryRunPrintsThePlanAndMovesNoTape) {
  const Result r = kel(decks() + " edit list.edl --dry-run --preroll 7");
  ASSERT_EQ(r.status, 0) << r.err;
  // The cue points: the recorder the pre-roll before record-in, the player
  // three seconds further back so that it runs at speed first.
  EXPECT_NE(r.out.find("event 1: would record 01:01:00:00-01:01:02:00 from 00:10:00:00 (reel A001, first.mov); "
                       "length 00:00:02:00, pre-roll 7 s: the player cued to 00:09:50:00, the recorder to "
                       "01:00:53:00\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("dry run: 2 events ready to record, 00:00:03:10 in all"), std::string::npos) << r.out;
  const auto all = telegrams(log());
  ASSERT_FALSE(all.empty());
  for (const Telegram& g : all) EXPECT_EQ(g.host, "-") << "a deck read a command at t=" << g.t;
}

// --from starts at the event of that number and goes on in the list's
// order; --preroll sets where the recorder rolls from.
TEST_F(KelEdit, FromResumesByPositionAndPrerollIsKept) {
  std::ofstream(dir_ / "order.edl") << "TITLE: out of order\n"
                                       "001  A001 V C 00:10:00:00 00:10:01:00 01:01:00:00 01:01:01:00\n"
                                       "003  A001 V C 00:11:00:00 00:11:01:00 01:01:01:00 01:01:02:00\n"
                                       "002  A001 V C 00:12:00:00 00:12:01:00 01:01:02:00 01:01:03:00\n";
  const Result r = kel(decks() + " edit order.edl --from 3 --preroll 7");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("event 1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event 3: recorded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("event 2: recorded"), std::string::npos) << r.out;
  const auto tape = kel::control::finished_tape(log().string());
  EXPECT_EQ(tape.count(tc(1, 1, 0, 0)), 0u) << "event 1 was recorded";
  EXPECT_TRUE(kel::control::holds_exactly(tape, tc(1, 1, 1, 0), tc(0, 11, 0, 0), 50));
  EXPECT_TRUE(kel::control::holds_exactly(tape, tc(1, 1, 2, 0), tc(0, 12, 0, 0), 50));
  // The recorder's last pause before it rolled into event 3 stood seven
  // seconds before its record-in (a cue lands within a tenth of a second).
  const auto all = telegrams(log());
  long long paused_at = -1;
  for (const Telegram& g : all) {
    if (g.channel != 2) continue;
    if ((g.status & 0x0F) == 9) paused_at = g.fields;
    if ((g.status & 0x0F) == 10) break;  // record
  }
  EXPECT_NEAR(paused_at, tc(1, 1, 1, 0) - 350, 5);
}

// Wrong options and lists with nothing to edit end with status 2 and a
// plain message before any tape moves.
TEST_F(KelEdit, RefusalsArePlainAndMoveNoTape) {
  std::ofstream(dir_ / "bad.edl") << "TITLE: x\n001 AX V D 030 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n";
  std::ofstream(dir_ / "empty.edl") << "TITLE: nothing\nFCM: NON-DROP FRAME\n";
  std::ofstream(dir_ / "sound.edl") << "TITLE: sound\n"
                                       "001  A001 V C 00:10:00:00 00:10:01:00 01:01:00:00 01:01:01:00\n"
                                       "002  A001 A C 00:11:00:00 00:11:01:00 01:01:01:00 01:01:02:00\n";
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"edit bad.edl", "bad.edl: line 2: event 001: a dissolve of 30 frames"},
      {"edit missing.edl", "missing.edl"},
      {"edit list.edl --player 1 --recorder 1", "same channel"},
      {"edit list.edl --from -3", "an event number of the list (1 to 999999), not -3"},
      {"edit list.edl --from 0", "an event number of the list (1 to 999999), not 0"},
      {"edit list.edl --from 7", "the list has no event 7 to start from"},
      {"edit list.edl --preroll nan", "--preroll must lie between 6 and 60 seconds"},
      {"edit list.edl --preroll 5", "--preroll must lie between 6 and 60 seconds"},
      {"edit list.edl --preroll 61", "--preroll must lie between 6 and 60 seconds"},
      {"edit empty.edl", "empty.edl: the list holds no events"},
      {"edit sound.edl --from 2", "nothing to edit: every event from event 2 on is left out (event 2: sound only"},
      {"edit sound.edl --from 2 --dry-run", "nothing to edit"},
  };
  for (const Case& c : cases) {
    fs::remove(log());
    const Result r = kel(decks() + " " + c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_LT(r.err.size(), 300u) << c.args << ": " << r.err;
    EXPECT_FALSE(std::regex_search(r.err, std::regex("[0-9]{12}"))) << c.args << ": " << r.err;
    for (const Telegram& g : telegrams(log())) EXPECT_EQ(g.host, "-") << c.args << ": a deck read a command";
  }
}

// Points the decks cannot reach: a source-in too near the tape's start is
// refused with the reason, one a little further on rolls a shorter
// pre-roll, and a Panasonic recorder cannot run to hour 16; all before any
// tape moves, in the dry run too.
TEST_F(KelEdit, PointsNearTheTapeStartOrBeyondTheDeckAreCheckedFirst) {
  std::ofstream(dir_ / "start.edl") << "TITLE: start\n"
                                       "001  A001 V C 00:00:10:00 00:00:11:00 01:01:00:00 01:01:01:00\n";
  std::ofstream(dir_ / "late.edl") << "TITLE: late\n"
                                      "001  A001 V C 00:10:00:00 00:10:01:00 16:00:10:00 16:00:11:00\n";
  for (const char* args : {"edit start.edl", "edit start.edl --dry-run", "edit late.edl --dry-run", "edit late.edl"}) {
    fs::remove(log());
    const Result r = kel(decks() + " " + args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("event 1: cannot be edited: "), std::string::npos) << args << ": " << r.out;
    EXPECT_NE(r.err.find("no tape was moved"), std::string::npos) << args << ": " << r.err;
    for (const Telegram& g : telegrams(log())) EXPECT_EQ(g.host, "-") << args << ": a deck read a command";
  }
  EXPECT_NE(kel(decks() + " edit start.edl").out.find("the source-in 00:00:10:00 lies too near the start of the "
                                                       "player's tape"),
            std::string::npos);
  EXPECT_NE(kel(decks() + " edit late.edl --dry-run").out.find("a Panasonic deck shows hours 0 to 15 only"),
            std::string::npos);

  std::ofstream(dir_ / "near.edl") << "TITLE: near\n"
                                      "001  A001 V C 00:00:16:00 00:00:18:00 01:01:00:00 01:01:02:00\n";
  const Result r = kel("--sim=deck1=panasonic,deck1_time=0:00:20:00,deck2=panasonic,deck2_time=1:00:00:00,"
                       "deck2_input=deck1,deck_log=decks.log edit near.edl");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("event 1: note: the pre-roll is shortened to "), std::string::npos) << r.out;
  const auto tape = kel::control::finished_tape(log().string());
  EXPECT_TRUE(kel::control::holds_exactly(tape, tc(1, 1, 0, 0), tc(0, 0, 16, 0), 100));
  // The player never stood before the tape's start.
  for (const Telegram& g : telegrams(log()))
    if (g.channel == 1) {
      EXPECT_GE(g.fields, 0);
    }
}

// A deck that falls silent while the list records: the list stops with
// status 1, the recorder out of record, and the message says what each
// deck showed last; the resume hint names the event.
TEST_F(KelEdit, ADeckFallingSilentStopsTheListAndTheReportSaysWhatWasSeen) {
  // Where the first run records the middle of event 2: the second run
  // ends the deck's telegrams there.
  ASSERT_EQ(kel(decks() + " edit list.edl").status, 0);
  const long long during = recorded_at_ms(log(), tc(1, 1, 2, 0) + 30);
  ASSERT_GT(during, 0);
  struct Case {
    int deck;
    const char* says;
  };
  const Case cases[] = {
      {1, "the recorder is out of record (it shows stop); the player does not answer; it last showed "},
      {2, "the recorder could not be confirmed out of record: it does not answer, and it last showed record; "},
  };
  for (const Case& c : cases) {
    const Result r = kel(decks(",deck" + std::to_string(c.deck) + "_quiet_ms=" + std::to_string(during)) +
                         " edit list.edl");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("event 1: recorded"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("summary: 1 events recorded"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("kel: event 2 failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; resume with --from 2\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the recorder is stopped"), std::string::npos) << r.err;
    if (c.deck == 1) {
      // The recorder answers: its last telegram shows stop.
      EXPECT_EQ(last_telegram(log(), 2).status & 0x0F, 0);
    }
  }
}

// SIGINT or SIGTERM while the recorder records: the edit takes it out of
// record, stops the player, prints what it did and how to resume, and
// ends with 128 plus the signal.
TEST_F(KelEdit, ASignalStopsBothDecksAndNamesTheResumePoint) {
  std::ofstream(dir_ / "long.edl") << "TITLE: long\n"
                                      "001  A001 V C 00:10:00:00 00:10:01:00 01:01:00:00 01:01:01:00\n"
                                      "002  A001 V C 00:02:00:00 00:12:00:00 01:01:01:00 01:11:01:00\n";
  for (const int signo : {SIGINT, SIGTERM}) {
    fs::remove(log());
    const std::vector<std::string> args = split("--tc colon " + decks() + " edit long.edl");
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int out = ::open((dir_ / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((dir_ / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      unsetenv("KEL_PORT");
      setenv("XDG_CONFIG_HOME", (dir_ / ".config").c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      alarm(300);
      std::vector<char*> argv{const_cast<char*>(KEL_TOOL)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KEL_TOOL, argv.data());
      _exit(127);
    }
    // Until the log shows the recorder recording event 2 (written in
    // blocks: some fields in).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (recorded_at_ms(log(), tc(1, 1, 1, 0) + 10) < 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, signo);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    const std::string out = slurp(dir_ / ".stdout"), err = slurp(dir_ / ".stderr");
    ASSERT_TRUE(WIFEXITED(wstatus)) << "signal " << signo << " ended the process\n" << out << err;
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + signo) << out << err;
    EXPECT_NE(out.find("event 1: recorded"), std::string::npos) << out;
    EXPECT_NE(out.find("summary: 1 events recorded"), std::string::npos) << out;
    EXPECT_NE(err.find(std::string("kel: ") + (signo == SIGINT ? "SIGINT" : "SIGTERM") + ": event 2 interrupted; it was "
                       "recording from 01:01:01:00 and is not whole; the recorder is out of record (it shows stop); "
                       "the player shows stop; resume with --from 2\n"),
              std::string::npos)
        << err;
    // Both decks stand, well before the event's end.
    EXPECT_EQ(last_telegram(log(), 1).status & 0x0F, 0);
    EXPECT_EQ(last_telegram(log(), 2).status & 0x0F, 0);
    EXPECT_LT(kel::control::finished_tape(log().string()).rbegin()->first, tc(1, 2, 1, 0));
  }
}

// A late record-out is left where the next event records over it, and the
// tool says so; the finished tape holds every event.
TEST_F(KelEdit, ALateRecordOutThatTheNextEventRecordsOverIsNamed) {
  std::ostringstream list;
  list << "TITLE: six\n";
  for (int i = 0; i < 6; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%03d  A001 V C 00:%02d:00:00 00:%02d:01:05 01:01:%02d:%02d 01:01:%02d:%02d\n", i + 1,
                  2 + i, 2 + i, (i * 30) / 25, (i * 30) % 25, ((i + 1) * 30) / 25, ((i + 1) * 30) % 25);
    list << line;
  }
  spit(dir_ / "six.edl", list.str());
  const Result r = kel("--sim=seed=5,deck1=panasonic,deck1_time=0:01:00:00,deck1_react=1,deck1_react_jitter=1,"
                       "deck1_lock_ms=500,deck2=panasonic,deck2_time=1:00:00:00,deck2_input=deck1,deck2_react=2,"
                       "deck2_react_jitter=1,deck2_lock_ms=500,deck_log=decks.log edit six.edl");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(event ([1-5]): recorded [^\n]*record-out \+1 \(the next event records over it\))")))
      << r.out;
  // The last event has no next event to record over it.
  const std::size_t last = r.out.find("event 6: recorded");
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(last, r.out.find('\n', last) - last).find("records over it"), std::string::npos) << r.out;
  const auto tape = kel::control::finished_tape(log().string());
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(kel::control::holds_exactly(tape, tc(1, 1, 0, 0) + 60 * i, tc(0, 2 + i, 0, 0), 60)) << "event " << i + 1;
  EXPECT_EQ(recorded_outside(tape, {{tc(1, 1, 0, 0), tc(1, 1, 0, 0) + 360}}), 0);
}

// A Sony deck whose bus delays were never measured is measured on first
// need, in the dry run too, and the delays are kept.
TEST_F(KelEdit, SonyBusIsMeasuredOnFirstNeed) {
  const std::string sony = "--sim=deck1=panasonic,deck1_time=0:05:00:00,deck2=sony,deck2_time=1:00:00:00,"
                           "deck2_input=deck1,deck_log=decks.log";
  Result r = kel(sony + " edit list.edl --dry-run");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("no bus delays kept yet for the Sony deck on channel 2; measuring the bus first"),
            std::string::npos)
      << r.err;
  const std::string kept = slurp(dir_ / ".config" / "kel" / "settings-sim");
  EXPECT_NE(kept.find("Bitversatz_1 ="), std::string::npos) << kept;
  // The transport never moved in the dry run (the measurement's test
  // bytes are no transport command).
  for (const Telegram& g : telegrams(log())) EXPECT_TRUE(g.channel != 2 || g.status == 0) << g.status;
  r = kel(sony + " edit list.edl");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("measuring the bus first"), std::string::npos) << "measured again: " << r.err;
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
