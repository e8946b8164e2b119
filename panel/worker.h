/* SPDX-License-Identifier: GPL-2.0-or-later */
// The deck panel's worker: one thread that makes every library call, in
// the order the window asked for them (the library takes one call at a
// time). When nothing is asked it reads the decks by turns, so that their
// counters run live; the window only ever sees what it reports.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "deck.h"
#include "timecode_text.h"

namespace kel_panel {

inline constexpr int kChannels = 3;

// One reading of a channel, ready to show.
struct DeckView {
  int channel = 0;
  bool present = false;      // a deck answered
  QString make;              // "Sony", "Panasonic"
  int32_t fields = 0;        // the counter in fields
  QString time_code;         // the counter as text, " h:mm:ss.ff" (or "hh:mm:ss:ff")
  QString symbol;            // the library's status symbol ("> ", "II", ...)
  int status = -1;           // the status byte
  QString words;             // the status in words ("play"), empty when unknown
  bool running = false;
};

// How the worker starts and paces itself.
struct WorkerOptions {
  // The port text for KEL_set_Port ("sim:..."), or empty for KEL_PORT /
  // the hardware.
  std::string port;
  // Whether the port is the virtual box: its decks run in virtual time,
  // which goes on only while the library works.
  bool virtual_box = false;
  // On the virtual box: the share of a call's bus time that the worker
  // waits after it, so that the tape runs at about its real speed (1) or
  // faster (less). Unused on the hardware, where a call takes its time.
  double pace = 1.0;
  // The settings file (empty: none is loaded or kept).
  std::string settings_path;
  // The form the time codes are shown in; go to reads either.
  kel::control::TimeCodeForm form = kel::control::TimeCodeForm::kDot;
};

class DeckWorker : public QObject {
  Q_OBJECT
 public:
  explicit DeckWorker(WorkerOptions options, QObject* parent = nullptr);
  ~DeckWorker() override;

  // Starts the thread: it opens the port, loads the settings and begins
  // reading the decks.
  void start();
  // Ends the running step where it can (a deck that a "go to" winds or
  // plays is stopped first) and joins the thread.
  void stop();
  kel::control::TimeCodeForm form() const { return options_.form; }

  // Requests, all queued in order behind what is running. A transport
  // key, a cue and the bus measurement name a channel; a step already
  // queued or running for a channel is cancelled by the next transport
  // key of that channel.
  void transport(int channel, kel::control::Transport t);
  void go_to(int channel, const QString& time_code);
  void measure_bus(int channel);
  void set_com(int com);
  void set_rate(int rate);
  // Opens another port (KEL_set_Port), as at the start.
  void set_port(const std::string& port);
  // Stops the deck's running cue at its next reading.
  void cancel(int channel);
  // Whether the worker reads the decks when nothing else is asked.
  void set_polling(bool on);

 signals:
  void reading(const kel_panel::DeckView& view);
  // The channel's step began (what: "play", "cueing to ...") or ended.
  void busy(int channel, const QString& what);
  void idle(int channel);
  // A message for the channel's row (channel 0: the whole panel), and
  // whether it reports a failure.
  void message(int channel, const QString& text, bool error);
  // The settings in force after the start or a change.
  void settings(int com, int rate, int bitversatz_1, int bitversatz_2);

 private:
  struct Job {
    int channel = 0;
    std::function<void()> run;
    bool transport = false;  // a transport key: cancels an older step of its channel
  };
  void post(Job job);
  void loop();
  void open_port();
  void poll(int channel);
  void do_transport(int channel, kel::control::Transport t);
  void do_go_to(int channel, const std::string& text);
  void do_measure(int channel);
  // Stops the deck (bounded), for a step broken off by the window closing.
  void stop_deck(kel::control::Deck& deck);
  // Measures the bus of the Sony deck on channel; false (and says why)
  // when it could not.
  bool measure(int channel);
  // Before a command to a deck of make: on a Sony deck without kept bus
  // delays, measures the bus first, then shows the row busy with `then`
  // again. False when the measurement failed (and said why).
  bool bus_ready(int channel, kel::control::Make make, const QString& then);
  void keep_settings(unsigned mask);
  DeckView view_of(int channel, const kel::control::Reading& r);
  void report(int channel, const kel::control::Reading& r);
  void say_failure(int channel, const QString& what, const QString& why);
  // After a call that kept the bus virtual_ms (of virtual time): on the
  // virtual box, waits the pace's share of it less what the call took.
  void pace(double virtual_ms, std::chrono::steady_clock::time_point since);
  double read_cost_ms(kel::control::Make m) const;
  // Whether the step of channel was cancelled; clears the mark.
  bool take_cancel(int channel);

  WorkerOptions options_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool polling_ = true;
  std::atomic<bool> cancel_[kChannels + 1] = {};
  std::atomic<bool> stop_now_{false};  // the window closes: break off at the next step
  // Worker thread only.
  kel::control::Deck decks_[kChannels] = {kel::control::Deck(1), kel::control::Deck(2), kel::control::Deck(3)};
  bool ready_ = false;  // the port is open and set up
  int next_poll_ = 1;
  int rate_ = 50;
};

}  // namespace kel_panel

Q_DECLARE_METATYPE(kel_panel::DeckView)
