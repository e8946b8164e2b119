// SPDX-License-Identifier: GPL-2.0-or-later
// kel serve ninepin as a 9-pin program meets it: the tool runs on the
// virtual box, paced to real time, and a master (master.h, written from the
// protocol's description) talks to it through the pseudo-terminal's link
// or TCP. The deck log is the truth for what the decks did.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "deck_log.h"
#include "master.h"
#include "tool_test_run.h"

namespace fs = std::filesystem;
using ninepin_master::Answer;
using ninepin_master::clock_ns;
using ninepin_master::Master;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The tool serving decks, as a child process with its output in files.
class Served {
 public:
  Served(const fs::path& dir, const std::vector<std::string>& args) : dir_(dir) {
    fs::remove(dir / "out.txt");
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(126);
      const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      unsetenv("KEL_PORT");
      setenv("HOME", dir.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(KEL_TOOL)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KEL_TOOL, argv.data());
      _exit(127);
    }
  }
  ~Served() { end(SIGKILL); }

  // Waits until the tool printed `lines` lines (one per deck: it serves)
  // or ended; false when it ended or took longer than 30 s.
  bool started(size_t lines = 1) {
    for (int i = 0; i < 3000; ++i) {
      if (exited()) return false;
      const std::string o = out();
      if (static_cast<size_t>(std::count(o.begin(), o.end(), '\n')) >= lines) return true;
      sleep_ms(10);
    }
    return false;
  }
  // Sends sig and waits for the end; the exit status (-1: killed), and in
  // *seconds how long the end took.
  int end(int sig, double* seconds = nullptr) {
    if (pid_ <= 0) return status_;
    const int64_t t0 = clock_ns();
    kill(pid_, sig);
    for (int i = 0; i < 1000 && !exited(); ++i) sleep_ms(10);
    if (!exited()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &wstatus_, 0);
      status_ = -1;
      pid_ = 0;
    }
    if (seconds) *seconds = (clock_ns() - t0) / 1e9;
    return status_;
  }
  // Whether the tool has ended (by itself); its status is then kept.
  bool exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &wstatus_, WNOHANG) == pid_) {
      status_ = kel_tool_test::exit_status(wstatus_);
      pid_ = 0;
      return true;
    }
    return false;
  }
  int status() const { return status_; }
  std::string out() const { return kel_tool_test::slurp(dir_ / "out.txt"); }
  std::string err() const { return kel_tool_test::slurp(dir_ / "err.txt"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int wstatus_ = 0;
  int status_ = -1;
};

struct Make {
  const char* name;
  const char* deck;      // the deck's make on the box
  int stopped, playing;  // status bytes to start from
  int record;            // the status of recording (Sony: the byte; Panasonic: the low four bits)
};

void PrintTo(const Make& m, std::ostream* out) { *out << m.name; }

const Make kMakes[] = {
    {"sony", "sony", 2, 6, 4},
    {"panasonic", "panasonic", 0, 8, 10},
};

// Status bits of the status sense (byte, mask).
constexpr std::pair<int, uint8_t> kPlayBit{1, 0x01}, kRecordBit{1, 0x02}, kForwardBit{1, 0x04}, kRewindBit{1, 0x08},
    kStopBit{1, 0x20}, kCueCompleteBit{2, 0x01}, kStillBit{2, 0x02}, kTapeOutBit{0, 0x20}, kLocalBit{0, 0x01};

class Ninepin : public ::testing::TestWithParam<Make> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kel_ninepin_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(std::hash<std::string>{}(
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  const Make& make() const { return GetParam(); }
  std::string link(int n = 1) const { return (dir_ / ("vtr" + std::to_string(n))).string(); }
  std::string log() const { return (dir_ / "decks.log").string(); }

  // Serves deck 1 of this make, starting at status (and extra box options).
  Master serve(int status, const std::string& extra = "", const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--sim=deck1=" + std::string(make().deck) + ",deck1_time=0:10:00:00,deck1_status=" +
                                      std::to_string(status) + ",deck_log=" + log() + extra,
                                  "serve", "ninepin", "--channel", "1", "--pty", link()};
    args.insert(args.end(), more.begin(), more.end());
    server_ = std::make_unique<Served>(dir_, args);
    EXPECT_TRUE(server_->started()) << server_->err();
    Master m = Master::serial(link());
    // The first reading has been made when the tool prints its lines.
    EXPECT_FALSE(m.status().empty());
    return m;
  }

  // Polls the status every 20 ms until bit is set (or clear), at most ms.
  static bool until(Master& m, std::pair<int, uint8_t> bit, bool set = true, int ms = 5000) {
    for (int waited = 0; waited <= ms; waited += 20) {
      const auto s = m.status();
      if (!s.empty() && ((s[static_cast<size_t>(bit.first)] & bit.second) != 0) == set) return true;
      sleep_ms(20);
    }
    return false;
  }
  static bool has(const std::vector<uint8_t>& s, std::pair<int, uint8_t> bit) {
    return !s.empty() && (s[static_cast<size_t>(bit.first)] & bit.second) != 0;
  }

  // The deck's last logged telegram.
  kel::test::Telegram last_telegram(int channel = 1) const {
    kel::test::Telegram last;
    for (const auto& t : kel::test::read_deck_log(log()))
      if (t.channel == channel) last = t;
    return last;
  }
  int logged_state(int channel = 1) const {
    const int s = last_telegram(channel).status;
    return std::string(make().deck) == "sony" ? s : s & 0x0F;
  }

  fs::path dir_;
  std::unique_ptr<Served> server_;
};

TEST_P(Ninepin, DeviceTypeAnswersWithTheRatesType) {
  Master m = serve(make().stopped);
  const Answer a = m.ask({0x00, 0x11});
  ASSERT_TRUE(a.sums());
  EXPECT_TRUE(a.is(0x12, 0x11));
  // 25 frames a second: the PAL model of the type.
  EXPECT_EQ(a.data(0), 0x81);
  EXPECT_EQ(a.data(1), 0x12);
  EXPECT_TRUE(m.ask({0x00, 0x0C}).ack());  // local disable
  EXPECT_TRUE(m.ask({0x00, 0x1D}).ack());  // local enable
}

TEST_P(Ninepin, PlayAdvancesTheTimeSenseFieldByFieldAndStopHoldsIt) {
  Master m = serve(make().stopped);
  EXPECT_TRUE(has(m.status(), kStopBit));
  const auto before = m.time_frames(25);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before / 25 / 60, 10) << "the deck starts at 0:10:00:00";

  ASSERT_TRUE(m.ask({0x20, 0x01}).ack());
  ASSERT_TRUE(until(m, kPlayBit)) << server_->err();
  sleep_ms(300);  // the first readings of the run
  // Every 20 ms for two seconds: a field's time apart, the answers move on
  // by a frame every other field, never back, never by more.
  std::vector<std::pair<int64_t, int64_t>> seen;
  for (int i = 0; i < 100; ++i) {
    Answer raw;
    const auto f = m.time_frames(25, &raw);
    ASSERT_TRUE(f) << "answer " << i;
    seen.push_back({raw.last_ns, *f});
    sleep_ms(20);
  }
  for (size_t i = 1; i < seen.size(); ++i) {
    const int64_t step = seen[i].second - seen[i - 1].second;
    const double ms = (seen[i].first - seen[i - 1].first) / 1e6;
    EXPECT_GE(step, 0) << "answer " << i;
    EXPECT_LE(step, static_cast<int64_t>(ms / 40) + 1) << "answer " << i << " after " << ms << " ms";
  }
  const double rate = (seen.back().second - seen.front().second) * 1e9 / (seen.back().first - seen.front().first);
  EXPECT_NEAR(rate, 25, 3) << "frames a second of real time";
  EXPECT_EQ(logged_state(), make().playing);

  ASSERT_TRUE(m.ask({0x20, 0x00}).ack());
  ASSERT_TRUE(until(m, kStopBit));
  sleep_ms(500);
  const auto a = m.time_frames(25);
  sleep_ms(400);
  const auto b = m.time_frames(25);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b) << "a stopped tape stands";
  EXPECT_FALSE(has(m.status(), kPlayBit));
  EXPECT_EQ(logged_state(), make().stopped);
  // Where it stands is where the deck's telegrams say, to the frame.
  const auto t = last_telegram();
  EXPECT_NEAR(static_cast<double>(*b), ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 25.0 + t.frames, 1);
}

TEST_P(Ninepin, FastForwardAndRewindMoveTheTapeFast) {
  Master m = serve(make().stopped);
  const auto start = m.time_frames(25);
  ASSERT_TRUE(m.ask({0x20, 0x10}).ack());
  ASSERT_TRUE(until(m, kForwardBit));
  sleep_ms(1000);
  const auto wound = m.time_frames(25);
  ASSERT_TRUE(start && wound);
  EXPECT_GT(*wound - *start, 5 * 25) << "a second of winding goes more than five seconds on";
  ASSERT_TRUE(m.ask({0x20, 0x20}).ack());
  ASSERT_TRUE(until(m, kRewindBit));
  const auto turned = m.time_frames(25);
  sleep_ms(1000);
  const auto back = m.time_frames(25);
  ASSERT_TRUE(turned && back);
  EXPECT_GT(*turned, *wound) << "it wound on until the rewind came";
  EXPECT_LT(*back, *turned - 5 * 25);
  const auto s = m.status();
  EXPECT_TRUE(has(s, {2, 0x04})) << "rewind runs in reverse";
  ASSERT_TRUE(m.ask({0x20, 0x00}).ack());
  ASSERT_TRUE(until(m, kStopBit));
  // Shuttle and jog are carried out as the deck can: forward at play
  // speed is play, at speed 0 still, fast backwards a rewind.
  ASSERT_TRUE(m.ask({0x21, 0x13, 0x40}).ack());
  EXPECT_TRUE(until(m, kPlayBit));
  ASSERT_TRUE(m.ask({0x21, 0x11, 0x00}).ack());
  EXPECT_TRUE(until(m, kStillBit));
  ASSERT_TRUE(m.ask({0x21, 0x23, 0x60}).ack());
  EXPECT_TRUE(until(m, kRewindBit));
  ASSERT_TRUE(m.ask({0x20, 0x00}).ack());
  EXPECT_TRUE(until(m, kStopBit));
}

TEST_P(Ninepin, CueUpWithDataEndsWithinAFrameOfThePoint) {
  Master m = serve(make().stopped);
  // 30 s ahead of the deck's 0:10:00:00 (and the seconds the start took).
  const auto now = m.time_frames(25);
  ASSERT_TRUE(now);
  const int64_t target = (*now / 25 + 30) * 25 + 7;
  const int h = static_cast<int>(target / 25 / 3600), mi = static_cast<int>(target / 25 / 60 % 60),
            s = static_cast<int>(target / 25 % 60);
  std::vector<uint8_t> cue{0x24, 0x31};
  for (uint8_t b : Master::bcd_of(h, mi, s, 7)) cue.push_back(b);
  ASSERT_TRUE(m.ask(cue).ack());
  ASSERT_TRUE(until(m, kCueCompleteBit, true, 60000)) << server_->err();
  const auto status = m.status();
  EXPECT_TRUE(has(status, kStillBit));
  const auto at = m.time_frames(25);
  ASSERT_TRUE(at);
  EXPECT_LE(std::abs(*at - target), 1) << "time sense " << *at << ", the point " << target;
  const auto t = last_telegram();
  EXPECT_LE(std::abs(((t.hours * 60 + t.minutes) * 60 + t.seconds) * 25 + t.frames - target), 1)
      << "the deck stands at " << t.hours << ":" << t.minutes << ":" << t.seconds << ":" << t.frames;
  // A transport command clears it.
  ASSERT_TRUE(m.ask({0x20, 0x00}).ack());
  EXPECT_TRUE(until(m, kCueCompleteBit, false));
}

TEST_P(Ninepin, RecordRecords) {
  Master m = serve(make().stopped);
  ASSERT_TRUE(m.ask({0x20, 0x02}).ack());
  ASSERT_TRUE(until(m, kRecordBit));
  EXPECT_FALSE(has(m.status(), kPlayBit));
  EXPECT_EQ(logged_state(), make().record);
  ASSERT_TRUE(m.ask({0x20, 0x00}).ack());
  EXPECT_TRUE(until(m, kStopBit));
}

TEST_P(Ninepin, BadBlocksGetANakAndTheNextCommandAnswers) {
  Master m = serve(make().stopped);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;  // sent as they are
    int nak;
  };
  const Case cases[] = {
      {"play with a wrong checksum", {0x20, 0x01, 0x22}, 0x04},
      {"an unknown command", {0x20, 0x77, 0x97}, 0x01},
      {"time sense with data no deck has (user bits only)", {0x61, 0x0C, 0x10, 0x7D}, 0x01},
      {"cue up to a time code with a frame digit out of range", {0x24, 0x31, 0x3A, 0x00, 0x10, 0x00, 0x9F}, 0x01},
      {"eject, which neither make's command table has", {0x20, 0x0F, 0x2F}, 0x01},
  };
  for (const Case& c : cases) {
    const Answer a = m.send(c.bytes);
    EXPECT_TRUE(a.sums()) << c.what;
    EXPECT_EQ(a.nak(), c.nak) << c.what;
    sleep_ms(15);  // the protocol's pause after a NAK
    EXPECT_TRUE(m.ask({0x00, 0x11}).is(0x12, 0x11)) << "after " << c.what;
  }
  // A block broken off: the NAK says time-out, and the next one answers.
  ASSERT_TRUE(m.write_only({0x61, 0x0C}));
  const Answer late = m.wait_answer(100);
  EXPECT_EQ(late.nak(), 0x80);
  EXPECT_GE(late.last_ns - late.sent_ns, 9'000'000);
  EXPECT_TRUE(m.ask({0x00, 0x11}).is(0x12, 0x11));
  // Nothing of it moved the deck.
  sleep_ms(300);
  EXPECT_TRUE(has(m.status(), kStopBit));
  EXPECT_EQ(logged_state(), make().stopped);
}

TEST_P(Ninepin, MarkedLineErrorsGetANak) {
  Master m = serve(make().stopped, "", {"--marked-errors"});
  // A byte the line marked (0xFF 0x00 X): a parity error; a break: framing.
  const Answer parity = m.send({0xFF, 0x00, 0x61});
  EXPECT_EQ(parity.nak(), 0x10);
  sleep_ms(15);
  const Answer brk = m.send({0xFF, 0x00, 0x00});
  EXPECT_EQ(brk.nak(), 0x40);
  sleep_ms(15);
  // A data byte 0xFF comes doubled: 61 0C 92 with its checksum FF asks for
  // VITC time.
  const Answer vitc = m.send({0x61, 0x0C, 0x92, 0xFF, 0xFF});
  EXPECT_TRUE(vitc.is(0x74, 0x06)) << vitc.bytes.size();
}

TEST_P(Ninepin, SigtermEndsAtOnceStoppingWhatTheServerMoved) {
  struct Case {
    bool server_moves;  // the master plays the deck, or it played already
  };
  for (const Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.server_moves ? "played by the server" : "playing before");
    Master m = serve(c.server_moves ? make().stopped : make().playing);
    if (c.server_moves) {
      ASSERT_TRUE(m.ask({0x20, 0x01}).ack());
      ASSERT_TRUE(until(m, kPlayBit));
    }
    double seconds = 0;
    EXPECT_EQ(server_->end(SIGTERM, &seconds), 0) << server_->err();
    EXPECT_LT(seconds, 2.0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "the link is gone";
    EXPECT_EQ(logged_state(), c.server_moves ? make().stopped : make().playing);
    server_.reset();
  }
}

TEST_P(Ninepin, ADeckThatGoesQuietShowsTapeOutAndRefusesTransport) {
  // The start reads the deck and measures a Sony bus (some seconds of the
  // box's time): the deck falls silent soon after.
  Master m = serve(make().stopped, ",deck1_quiet_ms=8000");
  ASSERT_TRUE(until(m, kTapeOutBit, true, 20000)) << server_->err();
  EXPECT_TRUE(has(m.status(), kLocalBit));
  EXPECT_GE(m.ask({0x20, 0x01}).nak(), 0);
  EXPECT_TRUE(m.ask({0x00, 0x11}).is(0x12, 0x11));
  EXPECT_TRUE(m.time_frames(25).has_value());
}

INSTANTIATE_TEST_SUITE_P(Makes, Ninepin, ::testing::ValuesIn(kMakes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Two decks, TCP, refusals --------------------------------------------------

class NinepinBox : public Ninepin {};

TEST_F(NinepinBox, TwoDecksAtOnceEachOnItsOwnLink) {
  server_ = std::make_unique<Served>(
      dir_, std::vector<std::string>{"--sim=deck1=sony,deck1_status=2,deck2=panasonic,deck2_status=0,deck_log=" + log(),
                                     "serve", "ninepin", "--channel", "1", "--pty", link(1), "--channel", "2", "--pty",
                                     link(2)});
  ASSERT_TRUE(server_->started(2)) << server_->err();
  Master one = Master::serial(link(1)), two = Master::serial(link(2));
  EXPECT_TRUE(one.ask({0x00, 0x11}).is(0x12, 0x11));
  EXPECT_TRUE(two.ask({0x00, 0x11}).is(0x12, 0x11));
  ASSERT_TRUE(two.ask({0x20, 0x01}).ack());
  EXPECT_TRUE(until(two, kPlayBit));
  EXPECT_TRUE(has(one.status(), kStopBit));
  EXPECT_EQ(last_telegram(2).status & 0x0F, 8);
  EXPECT_EQ(last_telegram(1).status, 2);
  EXPECT_EQ(server_->end(SIGINT), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link(1))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link(2))));
  EXPECT_EQ(last_telegram(2).status & 0x0F, 0) << "deck 2 was stopped at the end";
}

// A port nobody listens on now (taken, then let go).
int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

TEST_F(NinepinBox, TcpServesOneClientAtATime) {
  const int port = free_port();
  server_ = std::make_unique<Served>(dir_, std::vector<std::string>{"--sim=deck1=sony,deck1_status=2", "serve",
                                                                    "ninepin", "--channel", "1", "--tcp",
                                                                    std::to_string(port)});
  ASSERT_TRUE(server_->started()) << server_->err();
  EXPECT_NE(server_->out().find("TCP 127.0.0.1:" + std::to_string(port)), std::string::npos) << server_->out();
  Master first = Master::tcp(port);
  EXPECT_TRUE(first.ask({0x00, 0x11}).is(0x12, 0x11));
  Master second = Master::tcp(port);
  EXPECT_TRUE(second.ask({0x00, 0x11}).bytes.empty()) << "a second client is turned away";
  EXPECT_TRUE(first.ask({0x61, 0x20, 0x03}).sums());
}

TEST_F(NinepinBox, RefusesBeforeAnythingStarts) {
  const int port = free_port();
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  kel_tool_test::spit(dir_ / "file", "a user's file\n");
  fs::create_symlink("/etc/hostname", dir_ / "other_link");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  };
  const std::string sim = "--sim=deck1=sony";
  const Case cases[] = {
      {"a path that is a file", {sim, "serve", "ninepin", "--channel", "1", "--pty", (dir_ / "file").string()}, "exists"},
      {"a path that is another link", {sim, "serve", "ninepin", "--channel", "1", "--pty", (dir_ / "other_link").string()}, "exists"},
      {"a port in use", {sim, "serve", "ninepin", "--channel", "1", "--pty", link(), "--tcp", std::to_string(port)}, "in use"},
      {"a channel beyond 3", {sim, "serve", "ninepin", "--channel", "4", "--pty", link()}, "--channel"},
      {"a path short", {sim, "serve", "ninepin", "--channel", "1", "--channel", "2", "--pty", link()}, "one --pty"},
      {"nothing to serve on", {sim, "serve", "ninepin", "--channel", "1"}, "nothing to serve"},
      {"the same channel twice", {sim, "serve", "ninepin", "--channel", "1", "--channel", "1", "--tcp", "4000"}, "twice"},
      {"a device type that is no hex", {sim, "serve", "ninepin", "--channel", "1", "--pty", link(), "--device-type", "81x2"}, "four hex"},
      {"an address that is none", {sim, "serve", "ninepin", "--channel", "1", "--tcp", std::to_string(port + 1), "--bind", "localhost"}, "not an IP"},
  };
  for (const Case& c : cases) {
    const auto r = kel_tool_test::run_in(dir_, KEL_TOOL, c.args, "", 30);
    EXPECT_EQ(r.status, 2) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << c.what << ": no link is left";
  }
  EXPECT_EQ(kel_tool_test::slurp(dir_ / "file"), "a user's file\n");
  EXPECT_EQ(fs::read_symlink(dir_ / "other_link"), "/etc/hostname");
  close(taken);
}

}  // namespace
