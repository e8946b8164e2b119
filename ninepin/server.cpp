// SPDX-License-Identifier: GPL-2.0-or-later
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "deck.h"
#include "kel_dll.h"

namespace kel::ninepin {

using control::DeckError;
using control::Make;
using control::Reading;
using control::Transport;

namespace {

// Thrown through a running cue when its deck was asked for something else
// or the server stops.
struct Cancelled {};

// A reading on the virtual box made known this much later than real time
// caught up with it moves the box's clock on instead: the machine was
// busy, and the decks appear to have stood for that long.
constexpr int64_t kLateNs = 20'000'000;
// How often a channel where no deck answers is read again.
constexpr int64_t kAbsentPollNs = 1'000'000'000;
// Failed readings in a row (the telegrams came damaged) before the deck
// counts as gone; a channel where no deck answers counts at once.
constexpr int kFailuresGone = 2;
// The make detection of a reading that found nothing: its time on the bus.
constexpr int64_t kDetectionNs = 50'000'000;

// What a reading's status means in the protocol's terms.
Mode mode_of(Make make, int status) {
  if (make == Make::kSony) {
    switch (status) {
      case 2: return Mode::kStop;
      case 3: return Mode::kForward;
      case 4: return Mode::kRecord;
      case 6:
      case 103: return Mode::kPlay;  // "+ ": forward at play speed
      case 7: return Mode::kPause;
      case 20: return Mode::kRecordPause;
      case 119: return Mode::kReverse;
      case 131: return Mode::kRewind;
    }
    return Mode::kUnknown;
  }
  if (make == Make::kPanasonic) {
    switch (status & 0x0F) {
      case 0: return Mode::kStop;
      case 2: return Mode::kRewind;
      case 3: return Mode::kForward;
      case 8: return Mode::kPlay;
      case 9: return Mode::kPause;
      case 10: return Mode::kRecord;
      case 11: return Mode::kRecordPause;
    }
  }
  return Mode::kUnknown;
}

bool winding(Mode m) { return m == Mode::kForward || m == Mode::kRewind; }
bool moving(Mode m) { return m == Mode::kPlay || m == Mode::kRecord || m == Mode::kReverse || winding(m); }

// Where the tape is, against a reading's counter, at the first edge of
// the next telegram after it (Sony; Panasonic after one more telegram):
// the counter shows whole frames of a telegram some fields back, which of
// two telegrams depending on where the reading fell among the telegrams'
// kinds. Measured on the box against its log: in play the next telegram's
// field is two or three (Panasonic three or four) above the counter, in a
// wind one or two (two or three) telegrams' steps; the middle is taken.
double lead_at_edge(Make make, Mode mode, double speed) {
  const bool sony = make == Make::kSony;
  if (winding(mode)) return (sony ? 1.5 : 2.5) * speed;
  return 0.5 + (sony ? 2.0 : 3.0) * speed;
}

// The same at the end of a reading, where a cue reports it: on Sony half a
// field before the edge, on Panasonic (without the telegram more) one
// telegram before it.
double lead_after_reading(Make make, Mode mode, double speed) {
  return lead_at_edge(make, mode, speed) - (make == Make::kSony ? 0.5 : 1.0) * speed;
}

// The bus time of one reading: the make detection, then on Sony a 50-byte
// capture and four telegrams, on Panasonic a 340-run sampling.
int64_t reading_ns(Make make, int rate) {
  const double field = 1e9 / rate;
  return kDetectionNs + static_cast<int64_t>((make == Make::kSony ? 9.5 : 3.0) * field);
}

// The state a command leaves, from the one before it.
Mode mode_after(Transport t, Mode before) {
  switch (t) {
    case Transport::kPlay: return Mode::kPlay;
    case Transport::kStop: return Mode::kStop;
    case Transport::kRecord: return Mode::kRecord;
    case Transport::kForward: return Mode::kForward;
    case Transport::kRewind: return Mode::kRewind;
    case Transport::kPause:
      switch (before) {
        case Mode::kPlay: return Mode::kPause;
        case Mode::kRecord: return Mode::kRecordPause;
        case Mode::kPause: return Mode::kPlay;
        case Mode::kRecordPause: return Mode::kRecord;
        default: break;
      }
  }
  return before;
}

std::string errno_text() { return std::strerror(errno); }

std::string timecode_text(int64_t frames, int fps) {
  const auto b = bcd_time(frames, fps);
  char text[16];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X", b[3], b[2], b[1], b[0]);
  return text;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- One deck ---------------------------------------------------------------

struct Server::Deck {
  Deck(const DeckLink& l, int rate, bool marked)
      : link(l), control(l.channel), tracker(rate), pty_rx(marked), tcp_rx(marked), marked(marked) {}

  DeckLink link;
  std::string name() const { return "channel " + std::to_string(link.channel); }

  // Worker thread.
  control::Deck control;
  Make make = Make::kNone;
  bool moved = false;   // the server set it moving
  std::atomic<bool> in_cue{false};  // read by the I/O thread too
  int failures = 0;     // failed readings in a row
  bool answered = false;  // the last poll found it
  bool told_gone = false;  // the user was told that it does not answer
  int64_t next_poll = 0;  // while no deck answers: when to read again
  std::atomic<bool> cancel{false};

  // Under the server's mutex.
  Tracker tracker;
  bool cue_complete = false;

  // I/O thread.
  int master = -1, slave = -1;
  std::string slave_name;
  bool link_made = false;
  int listen_fd = -1, client = -1;
  Receiver pty_rx, tcp_rx;
  bool marked;
};

// ---- Setting up -------------------------------------------------------------

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
  if (worker_.joinable() || io_thread_.joinable()) stop();
  for (auto& d : decks_) {
    if (d->link_made) ::unlink(d->link.pty_path.c_str());
    close_fd(d->master);
    close_fd(d->slave);
    close_fd(d->listen_fd);
    close_fd(d->client);
  }
  close_fd(wake_fd_);
}

int64_t Server::now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Whether a link path may be made: nothing there, or a link into /dev/pts
// whose terminal is gone (left by a server that did not end cleanly).
void check_link_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw ServerError(path + ": " + errno_text());
  }
  if (!S_ISLNK(st.st_mode)) throw ServerError(path + ": exists and is not a link to a pseudo-terminal; name another path");
  char target[512];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) throw ServerError(path + ": " + errno_text());
  target[n] = '\0';
  const std::string t = target;
  struct stat ts {};
  if (!t.starts_with("/dev/pts/"))
    throw ServerError(path + ": exists (a link to " + t + ") and is no link to a pseudo-terminal; name another path");
  if (::stat(t.c_str(), &ts) == 0)
    throw ServerError(path + ": is a link to " + t + ", a pseudo-terminal in use (another server?)");
}

int listen_on(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = address + " port " + std::to_string(port);
  if (int e = ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found); e != 0)
    throw ServerError("--bind " + address + ": not an IP address (" + ::gai_strerror(e) + ")");
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::freeaddrinfo(found);
    throw ServerError(where + ": " + errno_text());
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool ok = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 1) == 0;
  const int err = errno;
  ::freeaddrinfo(found);
  if (!ok) {
    ::close(fd);
    throw ServerError("TCP " + where + ": cannot listen: " + std::strerror(err));
  }
  return fd;
}

// A pseudo-terminal whose slave reads and writes bytes as they are, at
// the protocol's line settings (a program sets its own when it opens it).
void open_pty(int& master, int& slave, std::string& name) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    throw ServerError(std::string("cannot open a pseudo-terminal: ") + errno_text());
  char n[128];
  if (::ptsname_r(master, n, sizeof n) != 0) throw ServerError(std::string("cannot name the pseudo-terminal: ") + errno_text());
  name = n;
  // Held open by the server, so that the master side never sees the slave
  // hang up when a program closes it.
  slave = ::open(n, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw ServerError(name + ": " + errno_text());
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  t.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
  ::cfsetispeed(&t, B38400);
  ::cfsetospeed(&t, B38400);
  ::tcsetattr(slave, TCSANOW, &t);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
}

}  // namespace

void Server::open() {
  TWerte w{};
  KEL_get_values(&w);
  rate_ = w.Halbbildrate > 0 ? w.Halbbildrate : 50;
  identity_.device_type = options_.device_type ? *options_.device_type : default_device_type(rate_);
  for (size_t i = 0; i < options_.decks.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      if (options_.decks[i].channel == options_.decks[j].channel)
        throw ServerError("channel " + std::to_string(options_.decks[i].channel) + " is named twice");
      if (!options_.decks[i].pty_path.empty() && options_.decks[i].pty_path == options_.decks[j].pty_path)
        throw ServerError(options_.decks[i].pty_path + ": named for two decks");
    }
  for (const DeckLink& l : options_.decks) {
    decks_.push_back(std::make_unique<Deck>(l, rate_, options_.marked));
    if (!l.pty_path.empty()) check_link_path(l.pty_path);
  }
  try {
    for (auto& d : decks_)
      if (d->link.tcp_port > 0) d->listen_fd = listen_on(options_.bind, d->link.tcp_port);
    for (auto& d : decks_) {
      if (d->link.pty_path.empty()) continue;
      open_pty(d->master, d->slave, d->slave_name);
      // A dangling link into /dev/pts passed the check: it goes.
      struct stat st {};
      if (::lstat(d->link.pty_path.c_str(), &st) == 0) ::unlink(d->link.pty_path.c_str());
      if (::symlink(d->slave_name.c_str(), d->link.pty_path.c_str()) != 0)
        throw ServerError(d->link.pty_path + ": cannot make the link: " + errno_text());
      d->link_made = true;
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) throw ServerError(std::string("eventfd: ") + errno_text());
  } catch (...) {
    for (auto& d : decks_) {
      if (d->link_made) ::unlink(d->link.pty_path.c_str());
      d->link_made = false;
      close_fd(d->master);
      close_fd(d->slave);
      close_fd(d->listen_fd);
    }
    throw;
  }
}

std::string Server::pty_name(size_t i) const { return i < decks_.size() ? decks_[i]->slave_name : std::string(); }

void Server::start() {
  for (size_t d = 0; d < decks_.size(); ++d) {
    // A cue's long waits and winds end at their next step when the deck
    // is asked for something else or the server stops.
    Deck* deck = decks_[d].get();
    deck->control.set_interrupt([this, deck] { return deck->in_cue && (deck->cancel || stopping_); });
    decks_[d]->control.on_command([this, d](Transport t, int32_t) {
      Deck& k = *decks_[d];
      // The deck shows the new state since the telegram before the one
      // that told the library so; the command returns in the gap after
      // that, and the next edge is a field later.
      const int64_t at = server_time(k.control.next_edge());
      pace_until(at);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const Mode after = mode_after(t, k.tracker.mode());
        const int64_t field = static_cast<int64_t>(1e9 / rate_);
        k.tracker.commanded(after, at - field - field / 2, at);
        k.cue_complete = false;
      }
      if (k.in_cue && (k.cancel || stopping_)) throw Cancelled{};
    });
  }
  worker_ = std::thread([this] { work(); });
  io_thread_ = std::thread([this] { io(); });
}

bool Server::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  for (auto& d : decks_) d->cancel = true;
  jobs_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (io_thread_.joinable()) io_thread_.join();
  for (auto& d : decks_) {
    if (d->link_made) {
      // Only the link this server made: someone may have put another there.
      char target[512];
      const ssize_t n = ::readlink(d->link.pty_path.c_str(), target, sizeof target - 1);
      if (n >= 0 && std::string(target, static_cast<size_t>(n)) == d->slave_name) ::unlink(d->link.pty_path.c_str());
      d->link_made = false;
    }
    close_fd(d->client);
    close_fd(d->listen_fd);
    close_fd(d->slave);
    close_fd(d->master);
  }
  return parked_ok_;
}

std::vector<ClockStep> Server::clock_steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

void Server::say(const std::string& text) const {
  if (options_.say) options_.say(text);
}

// ---- The deck's live state --------------------------------------------------

DeckView Server::view(size_t d, int64_t now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Deck& k = *decks_[d];
  const Tracker::State s = k.tracker.state_at(now);
  DeckView v;
  v.present = s.present;
  v.mode = s.mode;
  v.cue_complete = k.cue_complete && s.mode == k.tracker.mode();
  v.fields = s.fields;
  v.speed = s.speed;
  v.rate = rate_;
  return v;
}

void Server::publish(size_t d, Mode mode, double fields, int64_t at) {
  std::lock_guard<std::mutex> lock(mutex_);
  Deck& k = *decks_[d];
  k.tracker.observe(mode, fields, at);
  if (mode != Mode::kPause) k.cue_complete = false;
}

void Server::publish_lost(size_t d) {
  std::lock_guard<std::mutex> lock(mutex_);
  decks_[d]->tracker.lost(now_ns());
  decks_[d]->cue_complete = false;
}

int64_t Server::server_time(int64_t counter_ns) {
  const int64_t now = now_ns();
  if (!options_.virtual_box) return now;
  last_counter_ns_ = counter_ns;
  int64_t t = counter_ns + offset_ns_;
  if (!clock_set_ || t < now - kLateNs) {
    offset_ns_ = now - counter_ns;
    clock_set_ = true;
    t = now;
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back({now, offset_ns_});
  }
  return t;
}

void Server::pace_until(int64_t t) {
  if (!options_.virtual_box) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
  // Inside a step of a deck (a command, a cue) only the stop or a newer
  // request of that deck cuts the wait short; between steps any request.
  jobs_cv_.wait_until(lock, until, [&] {
    if (stopping_) return true;
    return running_ < decks_.size() ? decks_[running_]->cancel.load() : !jobs_.empty();
  });
}

// ---- Requests ----------------------------------------------------------------

void Server::post(size_t d, const Request& r) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // The newest request of a deck replaces one still waiting and breaks a
    // running cue off: a master that turns a jog wheel sends one a field.
    jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.deck == d; }), jobs_.end());
    jobs_.push_back({d, r});
    if (decks_[d]->in_cue) decks_[d]->cancel = true;
  }
  jobs_cv_.notify_all();
}

// ---- The worker --------------------------------------------------------------

void Server::work() {
  first_reading();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    first_done_ = true;
  }
  ready_cv_.notify_all();
  for (;;) {
    Job job;
    bool have = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) break;
      if (!jobs_.empty()) {
        job = jobs_.front();
        jobs_.pop_front();
        have = true;
      }
    }
    if (have) {
      running_ = job.deck;
      run(job);
      running_ = kNoDeck;
      continue;
    }
    // The next deck due for a reading; when none is (no deck answers
    // anywhere), wait for the first one that will be.
    const int64_t now = now_ns();
    int64_t soonest = INT64_MAX;
    size_t due = decks_.size();
    for (size_t i = 0; i < decks_.size(); ++i) {
      const size_t d = (next_poll_ + i) % decks_.size();
      if (decks_[d]->next_poll <= now) {
        due = d;
        break;
      }
      soonest = std::min(soonest, decks_[d]->next_poll);
    }
    if (due == decks_.size()) {
      std::unique_lock<std::mutex> lock(mutex_);
      jobs_cv_.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(soonest)),
                          [&] { return stopping_ || !jobs_.empty(); });
      continue;
    }
    next_poll_ = (due + 1) % decks_.size();
    poll(due);
  }
  park();
}

void Server::first_reading() {
  // Each deck's make, and on a Sony deck the bus delays its commands need,
  // before the box's clock is tied to real time: on the virtual box the
  // measurement then costs no waiting.
  for (size_t d = 0; d < decks_.size(); ++d) {
    Deck& k = *decks_[d];
    try {
      k.make = k.control.read().make;
      bus_delays_ready(d);
    } catch (const DeckError&) {
    }
    poll(d);
  }
}

bool Server::wait_ready(int64_t timeout_ns) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ready_cv_.wait_for(lock, std::chrono::nanoseconds(timeout_ns), [&] { return first_done_ || stopping_.load(); }) &&
         first_done_;
}

bool Server::bus_delays_ready(size_t d) {
  Deck& k = *decks_[d];
  if (k.make != Make::kSony) return true;
  TWerte w{};
  KEL_get_values(&w);
  if (w.Bitversatz_1 != 0 || w.Bitversatz_2 != 0) return true;
  // A Sony command byte must leave at a measured delay after its slot's
  // start; without one it lands in the wrong bits.
  say(k.name() + ": no bus delays kept yet; measuring the bus (about 5 s)");
  try {
    k.control.measure_bus();
  } catch (const DeckError& e) {
    say(std::string(e.what()) + "; its transport commands are not carried out");
    return false;
  }
  if (options_.keep_bus_delays) {
    try {
      options_.keep_bus_delays();
    } catch (const std::exception& e) {
      say(std::string("the bus delays are not kept: ") + e.what());
    }
  }
  return true;
}

void Server::poll(size_t d) {
  Deck& k = *decks_[d];
  try {
    const Reading r = k.control.read();
    k.make = r.make;
    // A Panasonic reading may end inside a telegram; after the rest of it
    // the next edge is a telegram's first.
    if (r.make == Make::kPanasonic) k.control.wait_telegrams(1);
    const int64_t at = server_time(k.control.next_edge());
    const Mode mode = mode_of(r.make, r.status);
    double speed = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      speed = k.tracker.present() && k.tracker.mode() == mode ? k.tracker.speed() : k.tracker.nominal_speed(mode);
    }
    pace_until(at);
    publish(d, mode, r.fields + lead_at_edge(r.make, mode, speed), at);
    if (!k.answered && k.told_gone) say(k.name() + ": a " + std::string(control::make_name(r.make)) + " deck answers again");
    k.answered = true;
    k.told_gone = false;
    k.failures = 0;
    k.next_poll = 0;
  } catch (const DeckError& e) {
    char message[8];
    const bool nobody = KEL_get_Fehler(message, sizeof message) == KEL_OK;
    if (nobody || ++k.failures >= kFailuresGone) {
      if (k.answered || !k.told_gone)
        say(std::string(e.what()) + ": its status shows tape out and local until it answers again");
      k.told_gone = true;
      publish_lost(d);
      k.answered = false;
      k.next_poll = now_ns() + kAbsentPollNs;
    }
    pace_until(now_ns() + kDetectionNs);
  }
}

void Server::run(const Job& job) {
  Deck& k = *decks_[job.deck];
  k.cancel = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!k.tracker.present()) return;
  }
  try {
    if (job.request.kind == Request::Kind::kTransport) transport(job.deck, job.request.mode);
    if (job.request.kind == Request::Kind::kCue) cue(job.deck, job.request.frames);
  } catch (const Cancelled&) {
  }
  poll(job.deck);
}

void Server::transport(size_t d, Mode m) {
  Deck& k = *decks_[d];
  Mode before;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    before = k.tracker.mode();
    k.cue_complete = false;
  }
  Transport t = Transport::kStop;
  switch (m) {
    case Mode::kPlay: t = Transport::kPlay; break;
    case Mode::kRecord: t = Transport::kRecord; break;
    case Mode::kForward: t = Transport::kForward; break;
    case Mode::kRewind: t = Transport::kRewind; break;
    case Mode::kPause:
      // Still: pause toggles, so it is sent only to a deck that plays or
      // records; a wind is stopped; a deck that stands stays.
      if (before == Mode::kPlay || before == Mode::kRecord)
        t = Transport::kPause;
      else if (moving(before))
        t = Transport::kStop;
      else
        return;
      break;
    default: t = Transport::kStop; break;
  }
  if (!bus_delays_ready(d)) return;
  k.moved = t == Transport::kPlay || t == Transport::kRecord || t == Transport::kForward || t == Transport::kRewind;
  try {
    k.control.command(t);
  } catch (const DeckError& e) {
    say(k.name() + ": " + control::transport_name(t) + ": " + e.what());
  }
}

void Server::cue(size_t d, int64_t frames) {
  Deck& k = *decks_[d];
  if (!bus_delays_ready(d)) return;
  const int fps = rate_ / 2;
  const std::string where = timecode_text(frames, fps);
  k.in_cue = true;
  k.moved = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    k.cue_complete = false;
  }
  control::CueOptions o;
  o.preroll = 0;
  o.progress = [&](const Reading& s) {
    // A reading on the way: on the virtual box its time is the last known
    // one plus what a reading takes on the bus.
    const Mode mode = mode_of(s.make, s.status);
    const int64_t at = options_.virtual_box ? server_time(last_counter_ns_ + reading_ns(s.make, rate_)) : now_ns();
    double speed = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      speed = k.tracker.mode() == mode ? k.tracker.speed() : k.tracker.nominal_speed(mode);
    }
    pace_until(at);
    publish(d, mode, s.fields + lead_after_reading(s.make, mode, speed), at);
    if (k.cancel || stopping_) throw Cancelled{};
  };
  try {
    k.control.cue(static_cast<int32_t>(frames * 2), o);
    std::lock_guard<std::mutex> lock(mutex_);
    k.cue_complete = true;
    k.moved = false;
  } catch (const control::Interrupted&) {
  } catch (const DeckError& e) {
    say(k.name() + ": cue up to " + where + ": " + e.what());
  } catch (const Cancelled&) {
  }
  k.in_cue = false;
}

void Server::park() {
  for (auto& kp : decks_) {
    Deck& k = *kp;
    if (!k.moved) continue;
    try {
      const Reading r = k.control.read();
      if (moving(mode_of(r.make, r.status))) k.control.command(Transport::kStop);
    } catch (const DeckError& e) {
      say(k.name() + ": left as it was: " + e.what());
      parked_ok_ = false;
    }
  }
}

// ---- The I/O thread -------------------------------------------------------

void Server::io() {
  std::vector<pollfd> fds;
  std::vector<std::pair<size_t, int>> owners;  // deck, 0 pty, 1 listener, 2 client
  std::vector<Receiver::Event> events;
  uint8_t buffer[512];
  auto answer_events = [&](size_t d, int fd) {
    for (const Receiver::Event& e : events) {
      std::vector<uint8_t> reply;
      if (e.error) {
        reply = nak(e.bits);
      } else {
        Request r;
        reply = answer(e.block, view(d, now_ns()), identity_, &r);
        if (r.kind == Request::Kind::kTransport || r.kind == Request::Kind::kCue) post(d, r);
      }
      // A master that does not read its answers loses them, not the server.
      [[maybe_unused]] ssize_t n = ::write(fd, reply.data(), reply.size());
    }
    events.clear();
  };
  for (;;) {
    fds.clear();
    owners.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    owners.push_back({0, -1});
    int64_t deadline = INT64_MAX;
    for (size_t d = 0; d < decks_.size(); ++d) {
      Deck& k = *decks_[d];
      if (k.master >= 0) {
        fds.push_back({k.master, POLLIN, 0});
        owners.push_back({d, 0});
        deadline = std::min(deadline, k.pty_rx.deadline());
      }
      if (k.listen_fd >= 0) {
        fds.push_back({k.listen_fd, POLLIN, 0});
        owners.push_back({d, 1});
      }
      if (k.client >= 0) {
        fds.push_back({k.client, POLLIN, 0});
        owners.push_back({d, 2});
        deadline = std::min(deadline, k.tcp_rx.deadline());
      }
    }
    timespec wait{};
    timespec* timeout = nullptr;
    if (deadline != INT64_MAX) {
      const int64_t left = std::max<int64_t>(0, deadline - now_ns());
      wait.tv_sec = left / 1'000'000'000;
      wait.tv_nsec = left % 1'000'000'000;
      timeout = &wait;
    }
    if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
      say(std::string("the server cannot wait for its masters: ") + errno_text());
      failed_ = true;
      return;
    }
    if (fds[0].revents != 0) return;
    const int64_t now = now_ns();
    for (size_t i = 1; i < fds.size(); ++i) {
      const auto [d, what] = owners[i];
      Deck& k = *decks_[d];
      if (what == 1) {
        if ((fds[i].revents & POLLIN) == 0) continue;
        const int c = ::accept4(k.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) continue;
        if (k.client >= 0) {
          // One master at a time per deck.
          ::close(c);
          say(k.name() + ": a second TCP client was turned away: one is connected");
          continue;
        }
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        k.client = c;
        k.tcp_rx = Receiver(k.marked);
        continue;
      }
      Receiver& rx = what == 0 ? k.pty_rx : k.tcp_rx;
      const int fd = what == 0 ? k.master : k.client;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          rx.feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), now, events);
          answer_events(d, fd);
        } else if (what == 2 && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
          close_fd(k.client);
          continue;
        }
      }
      rx.tick(now, events);
      answer_events(d, fd);
    }
  }
}

}  // namespace kel::ninepin
