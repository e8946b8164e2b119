// SPDX-License-Identifier: GPL-2.0-or-later
// How fast and how true kel serve ninepin answers: a 9-pin master polls
// status and time sense every 20 ms for a minute against the virtual box
// paced to real time, while transport commands and a cue come, for one
// deck of each make, over the pseudo-terminal and over TCP. It prints
// the answers' latency, from the command's last byte to the answer's last
// byte, and the time sense's error in frames against the deck log (the
// telegram the deck was sending when the master asked; in a wind, where a
// telegram's counter is five frames from the next one's, the tape between
// the two), by what the deck was doing.
//
// Beside each latency stands that of the bare link at the same moments:
// a second master asks an echo that answers at once over a link of the
// same kind, so that what the machine's scheduling adds is seen apart
// from what the server adds.
//
//   build/bench/ninepin_latency [--seconds N] [--make sony|panasonic] [--link pty|tcp]
//
// The server runs in this process (as in kel serve ninepin), so that the
// box's clock against real time, which the worker sets, is known here.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "deck_log.h"
#include "kel_dll.h"
#include "master.h"
#include "server.h"

namespace fs = std::filesystem;
using ninepin_master::Answer;
using ninepin_master::clock_ns;
using ninepin_master::Master;

namespace {

constexpr int kFps = 25;
constexpr int64_t kPollNs = 20'000'000;

struct Step {
  double at_s;  // in a minute's run
  std::vector<uint8_t> command;
};

// The master's minute: plays, stills, winds both ways and cues (30 s
// ahead of the counter), with the polling going on throughout.
const Step kSchedule[] = {
    {2, {0x20, 0x01}},  {12, {0x21, 0x11, 0x00}}, {15, {0x20, 0x01}}, {22, {0x20, 0x00}},
    {25, {0x20, 0x10}}, {28, {0x20, 0x00}},       {31, {0x20, 0x20}}, {33, {0x20, 0x00}},
    {35, {0x24, 0x31}}, {54, {0x20, 0x01}},       {58, {0x20, 0x00}},
};

struct Sample {
  int64_t sent_ns, last_ns;
  bool time;      // a time sense (else a status sense or a command)
  bool answered;
  int64_t frames;  // the time sense's answer
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t k = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, k == 0 ? 0 : k - 1)];
}

struct Latency {
  std::vector<double> ms;
  std::string text() const {
    char s[64];
    std::snprintf(s, sizeof s, "%.2f / %.2f / %.2f", percentile(ms, 50), percentile(ms, 99),
                  ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    return s;
  }
};

int64_t frames_of(const kel::test::Telegram& t) {
  const int64_t f = ((int64_t{t.hours} * 60 + t.minutes) * 60 + t.seconds) * kFps + t.frames;
  return t.negative ? -f : f;
}

enum class State { kPlay, kStill, kWind };

State state_of(const kel::test::Telegram& t) {
  const int s = t.sony ? t.status : t.status & 0x0F;
  if (t.sony ? (s == 6 || s == 4) : (s == 8 || s == 10)) return State::kPlay;
  if (t.sony ? (s == 3 || s == 131) : (s == 3 || s == 2)) return State::kWind;
  return State::kStill;
}

struct Errors {
  int n = 0, within = 0;
  int64_t worst = 0;
  void add(int64_t e) {
    ++n;
    within += std::llabs(e) <= 1;
    worst = std::max<int64_t>(worst, std::llabs(e));
  }
  std::string text() const {
    char s[64];
    std::snprintf(s, sizeof s, "%.1f %% (%d, max %lld)", n ? 100.0 * within / n : 100.0, n, static_cast<long long>(worst));
    return s;
  }
};

// An echo that answers every command block with a time data block at
// once: the bare link, for the baseline.
class Echo {
 public:
  explicit Echo(bool tcp) {
    if (tcp) {
      listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(listen_, 1);
      socklen_t n = sizeof a;
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
      port_ = ntohs(a.sin_port);
    } else {
      fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ::grantpt(fd_);
      ::unlockpt(fd_);
      char n[64];
      ::ptsname_r(fd_, n, sizeof n);
      name_ = n;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Echo() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (listen_ >= 0) ::close(listen_);
  }
  Master master() { return name_.empty() ? Master::tcp(port_) : Master::serial(name_); }

 private:
  void serve() {
    int fd = fd_;
    if (listen_ >= 0) {
      pollfd p{listen_, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 100) <= 0) {
      }
      if (stop_) return;
      fd = ::accept(listen_, nullptr, nullptr);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::vector<uint8_t> block;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t b[64];
      const ssize_t n = ::read(fd, b, sizeof b);
      for (ssize_t i = 0; i < n; ++i) {
        block.push_back(b[i]);
        if (block.size() == 3u + (block[0] & 0x0Fu)) {
          const uint8_t reply[] = {0x74, 0x04, 0x00, 0x00, 0x10, 0x00, 0x88};
          [[maybe_unused]] ssize_t w = ::write(fd, reply, sizeof reply);
          block.clear();
        }
      }
    }
    if (fd != fd_) ::close(fd);
  }
  int fd_ = -1, listen_ = -1, port_ = 0;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

int run(const std::string& make, const std::string& link, double seconds) {
  const fs::path dir = fs::temp_directory_path() / ("kel_ninepin_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string log = (dir / "decks.log").string(), pty = (dir / "vtr").string();
  KEL_Init();
  const std::string port = "sim:deck1=" + make + ",deck1_time=0:10:00:00,deck1_status=" + (make == "sony" ? "2" : "0") +
                           ",deck_log=" + log;
  if (KEL_set_Port(port.c_str()) != 1) {
    std::fprintf(stderr, "cannot open the virtual box\n");
    return 2;
  }
  Setup_9600();
  kel::ninepin::ServerOptions o;
  const bool tcp = link == "tcp";
  const int tcp_port = tcp ? free_port() : 0;
  o.decks.push_back({1, tcp ? std::string() : pty, tcp_port});
  o.virtual_box = true;
  kel::ninepin::Server server(o);
  try {
    server.open();
  } catch (const kel::ninepin::ServerError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  server.start();
  if (!server.wait_ready(60'000'000'000)) return 2;
  Master m = tcp ? Master::tcp(tcp_port) : Master::serial(pty);

  // The bare link, asked at the same moments from a thread of its own.
  Echo echo(tcp);
  Latency bare;
  std::atomic<bool> done{false};
  std::thread baseline([&] {
    Master b = echo.master();
    while (!done) {
      const Answer a = b.ask({0x61, 0x0C, 0x01});
      if (a.whole()) bare.ms.push_back((a.last_ns - a.sent_ns) / 1e6);
      std::this_thread::sleep_for(std::chrono::nanoseconds(kPollNs));
    }
  });

  std::vector<Sample> samples;
  size_t next = 0;
  const int64_t t0 = clock_ns();
  int64_t tick = t0;
  while (clock_ns() - t0 < static_cast<int64_t>(seconds * 1e9)) {
    const double minute_s = (clock_ns() - t0) / 1e9 * 60 / seconds;
    if (next < std::size(kSchedule) && minute_s >= kSchedule[next].at_s) {
      std::vector<uint8_t> c = kSchedule[next].command;
      if (c[0] == 0x24) {
        const auto at = m.time_frames(kFps);
        const int64_t target = (at ? *at : 15000) + 30 * kFps + 7;
        for (uint8_t b : Master::bcd_of(static_cast<int>(target / kFps / 3600), static_cast<int>(target / kFps / 60 % 60),
                                        static_cast<int>(target / kFps % 60), static_cast<int>(target % kFps)))
          c.push_back(b);
      }
      const Answer a = m.ask(c);
      samples.push_back({a.sent_ns, a.last_ns, false, a.ack(), 0});
      ++next;
    }
    const Answer st = m.ask({0x61, 0x20, 0x0A});
    samples.push_back({st.sent_ns, st.last_ns, false, st.sums(), 0});
    Answer tc;
    const auto f = m.time_frames(kFps, &tc);
    samples.push_back({tc.sent_ns, tc.last_ns, true, f.has_value(), f ? *f : 0});
    tick += kPollNs;
    const int64_t wait = tick - clock_ns();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
  done = true;
  baseline.join();
  const auto steps = server.clock_steps();
  server.stop();
  KEL_set_Port("");

  // The truth: what the deck was sending when the master asked, in the
  // box's time by the clock steps the worker took.
  const auto telegrams = kel::test::read_deck_log(log);
  auto offset_at = [&](int64_t t) {
    int64_t off = steps.empty() ? 0 : steps.front().offset_ns;
    for (const auto& s : steps)
      if (s.from_ns <= t) off = s.offset_ns;
    return off;
  };
  Latency served;
  int unanswered = 0;
  Errors all, play, still, wind;
  for (const Sample& s : samples) {
    if (!s.answered) {
      ++unanswered;
      continue;
    }
    served.ms.push_back((s.last_ns - s.sent_ns) / 1e6);
    if (!s.time) continue;
    const int64_t asked = (s.sent_ns + s.last_ns) / 2;
    const int64_t v = asked - offset_at(asked);
    auto it = std::upper_bound(telegrams.begin(), telegrams.end(), v,
                               [](int64_t x, const kel::test::Telegram& t) { return x < t.t_ns; });
    if (it == telegrams.begin()) continue;
    const kel::test::Telegram& truth = *(it - 1);
    const State state = state_of(truth);
    int64_t truth_frames = frames_of(truth);
    if (state == State::kWind && it != telegrams.end()) {
      const double share = static_cast<double>(v - truth.t_ns) / static_cast<double>(it->t_ns - truth.t_ns);
      truth_frames = static_cast<int64_t>(std::floor(truth_frames + share * (frames_of(*it) - truth_frames)));
    }
    const int64_t e = s.frames - truth_frames;
    all.add(e);
    (state == State::kPlay ? play : state == State::kWind ? wind : still).add(e);
  }
  std::printf("| %s | %s | %zu | %d | %s | %s | %s | %s | %s | %s | %zu |\n", make.c_str(), link.c_str(),
              served.ms.size(), unanswered, served.text().c_str(), bare.text().c_str(), all.text().c_str(),
              play.text().c_str(), still.text().c_str(), wind.text().c_str(), steps.size());
  std::fflush(stdout);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::vector<std::string> makes = {"sony", "panasonic"}, links = {"pty", "tcp"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--make" && i + 1 < argc) {
      makes = {argv[++i]};
    } else if (a == "--link" && i + 1 < argc) {
      links = {argv[++i]};
    } else {
      std::fprintf(stderr, "usage: ninepin_latency [--seconds N] [--make sony|panasonic] [--link pty|tcp]\n");
      return 2;
    }
  }
  std::printf("Goals: p99 <= 5 ms, max <= 9 ms; time sense within 1 frame on 100 %% of answers.\n"
              "Latency in ms, median / p99 / max; time sense: the share within a frame (answers, largest error in "
              "frames).\n\n");
  std::printf("| make | link | answers | unanswered | latency | bare link | time sense | in play | standing | winding | "
              "clock steps |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& m : makes)
    for (const std::string& l : links)
      if (int r = run(m, l, seconds); r != 0) return r;
  return 0;
}
