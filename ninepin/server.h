/* SPDX-License-Identifier: GPL-2.0-or-later */
// The decks of the box as 9-pin VTRs.
//
// One worker thread makes every library call (the library takes one at a
// time): it reads the decks by turns and keeps each one's state live,
// and it carries out the transport commands and cues in the order they
// came. One I/O thread serves the masters: each deck on a pseudo-terminal
// (a symbolic link at a chosen path names its slave side) and, if asked,
// on a TCP port, one client at a time. Senses are answered at once from
// the deck's live state, never waiting for the bus.
//
// On the virtual box the decks move only while the library works, so the
// worker paces the box to real time: a reading is made known only when
// real time has caught up with the virtual time at which it was made,
// exactly as on the hardware, where a reading takes its time.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"
#include "tracker.h"

namespace kel::ninepin {

class ServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How one deck is reached.
struct DeckLink {
  int channel = 1;
  std::string pty_path;  // the link to create (empty: no pseudo-terminal)
  int tcp_port = 0;      // 0: no TCP port
};

struct ServerOptions {
  std::vector<DeckLink> decks;
  std::string bind = "127.0.0.1";  // the address of the TCP ports
  bool virtual_box = false;        // pace the box's virtual time to real time
  bool marked = false;             // line errors come marked in the stream (PARMRK)
  // The device type answer; empty: default_device_type of the field rate.
  std::optional<std::array<uint8_t, 2>> device_type;
  // Run on the worker thread after a bus measurement changed the delays,
  // to keep them (the settings file). May throw std::exception: said, not fatal.
  std::function<void()> keep_bus_delays;
  // A line for the user (a deck went quiet, a command failed); from any thread.
  std::function<void(const std::string&)> say;
};

// One step of the box's clock against the server's: from server time
// `from_ns` on, a counter time v (ns) stands for server time v + offset_ns.
struct ClockStep {
  int64_t from_ns = 0;
  int64_t offset_ns = 0;
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens every pseudo-terminal with its link and every TCP port. Throws
  // ServerError naming what could not be opened, leaving nothing behind:
  // a link path that exists (other than a dangling link into /dev/pts),
  // a port in use, an address that is not one.
  void open();
  // Starts the worker and the I/O thread. The caller has readied the
  // library (KEL_Init, the settings, Setup_9600) and makes no library call
  // until stop() returns.
  void start();
  // Breaks a running cue off, stops every deck that the server set moving
  // and that still moves, then closes everything and removes the links.
  // Returns false when such a deck could not be stopped.
  bool stop();

  // The slave device of deck i's pseudo-terminal ("" without one).
  std::string pty_name(size_t i) const;
  // Waits until every deck was read once (its make known, a Sony deck's
  // bus measured when no delays were kept); false after timeout_ns.
  bool wait_ready(int64_t timeout_ns);
  // True once the I/O thread met an error it cannot go on from.
  bool failed() const { return failed_; }
  // Server time (steady clock, ns).
  static int64_t now_ns();
  // The box's clock against server time so far (the virtual box only).
  std::vector<ClockStep> clock_steps() const;

 private:
  struct Deck;
  struct Job {
    size_t deck = 0;
    Request request;
  };

  void post(size_t deck, const Request& r);
  void work();
  void io();
  void first_reading();
  void poll(size_t d);
  void run(const Job& job);
  void transport(size_t d, Mode m);
  void cue(size_t d, int64_t frames);
  void park();
  // Waits until server time t on the virtual box (cut short by a job or
  // the stop); returns at once on the hardware.
  void pace_until(int64_t t);
  // Server time of a counter time of the library (a telegram's edge).
  int64_t server_time(int64_t counter_ns);
  void publish(size_t d, Mode mode, double fields, int64_t at);
  void publish_lost(size_t d);
  void say(const std::string& text) const;
  DeckView view(size_t d, int64_t now) const;
  bool bus_delays_ready(size_t d);

  ServerOptions options_;
  int rate_ = 50;
  Identity identity_;
  std::vector<std::unique_ptr<Deck>> decks_;

  std::thread worker_, io_thread_;
  int wake_fd_ = -1;  // wakes the I/O thread to end

  mutable std::mutex mutex_;  // the decks' live state, the jobs, the clock steps
  std::condition_variable jobs_cv_, ready_cv_;
  std::deque<Job> jobs_;
  std::atomic<bool> stopping_{false};
  bool first_done_ = false;
  static constexpr size_t kNoDeck = SIZE_MAX;
  size_t running_ = kNoDeck;  // the deck whose request the worker carries out (worker thread)
  std::atomic<bool> failed_{false};
  bool parked_ok_ = true;

  // The box's clock (worker thread; the steps also under mutex_).
  bool clock_set_ = false;
  int64_t offset_ns_ = 0;
  int64_t last_counter_ns_ = 0;  // the last counter time known
  std::vector<ClockStep> steps_;
  size_t next_poll_ = 0;
};

}  // namespace kel::ninepin
