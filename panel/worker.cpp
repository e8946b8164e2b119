// SPDX-License-Identifier: GPL-2.0-or-later
#include "worker.h"

#include <algorithm>
#include <chrono>

#include "kel_dll.h"
#include "settings_file.h"

namespace kel_panel {

using kel::control::CueOptions;
using kel::control::Deck;
using kel::control::DeckError;
using kel::control::Make;
using kel::control::Reading;
using kel::control::Transport;
using Clock = std::chrono::steady_clock;

namespace {

// Thrown through a running cue when its row asked for something else.
struct Cancelled {};

// Test bytes of the finer bus measurement: the tool's default.
constexpr int32_t kMeasureProbes = 240;

// The library's message of the last call on this thread, with its code.
QString library_error(int32_t* code = nullptr) {
  char text[1024] = {};
  const int32_t c = KEL_get_Fehler(text, static_cast<int32_t>(sizeof text));
  if (code != nullptr) *code = c;
  return QString::fromLatin1(text);
}

void store_values(const TWerte& w) {
  KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, w.Lernmodus, w.Bitversatz_1,
                 w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
}

unsigned slot_bit(const char* name) { return 1u << kel_tool::settings_slot(name); }

}  // namespace

DeckWorker::DeckWorker(WorkerOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
  qRegisterMetaType<kel_panel::DeckView>();
  for (Deck& d : decks_) d.set_interrupt([this] { return stop_now_.load(); });
}

DeckWorker::~DeckWorker() { stop(); }

void DeckWorker::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { loop(); });
}

void DeckWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  // A running cue breaks off at its next step and stops its deck first.
  stop_now_ = true;
  for (auto& c : cancel_) c = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DeckWorker::post(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (job.transport) {
      // A transport key replaces what its row still had waiting, and
      // stops a cue of that row at its next reading.
      jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.channel == job.channel; }),
                  jobs_.end());
      cancel_[job.channel] = true;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void DeckWorker::transport(int channel, Transport t) {
  post({channel, [this, channel, t] { do_transport(channel, t); }, true});
}

void DeckWorker::go_to(int channel, const QString& time_code) {
  const std::string text = time_code.toStdString();
  post({channel, [this, channel, text] { do_go_to(channel, text); }, false});
}

void DeckWorker::measure_bus(int channel) {
  post({channel, [this, channel] { do_measure(channel); }, false});
}

void DeckWorker::set_com(int com) {
  post({0, [this, com] {
          if (!ready_) open_port();
          const int32_t c = com;
          KEL_set_Com(&c);
          Setup_9600();
          int32_t code = 0;
          const QString why = library_error(&code);
          if (code != KEL_OK) {
            emit message(0, QStringLiteral("COM%1 cannot be used: %2").arg(com).arg(why), true);
            return;
          }
          keep_settings(slot_bit("Com"));
          emit message(0, QStringLiteral("COM%1 in use").arg(com), false);
        },
        false});
}

void DeckWorker::set_rate(int rate) {
  post({0, [this, rate] {
          TWerte w{};
          KEL_get_values(&w);
          w.Halbbildrate = rate;
          store_values(w);
          rate_ = rate;
          keep_settings(slot_bit("Halbbildrate"));
          emit message(0, QStringLiteral("field rate %1 fields a second").arg(rate), false);
        },
        false});
}

void DeckWorker::set_port(const std::string& port) {
  post({0, [this, port] {
          options_.port = port;
          open_port();
        },
        false});
}

void DeckWorker::cancel(int channel) {
  if (channel >= 1 && channel <= kChannels) cancel_[channel] = true;
}

void DeckWorker::set_polling(bool on) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    polling_ = on;
  }
  wake_.notify_all();
}

bool DeckWorker::take_cancel(int channel) { return cancel_[channel].exchange(false); }

void DeckWorker::loop() {
  open_port();
  for (;;) {
    Job job;
    bool poll_now = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty() || polling_; });
      if (stopping_) return;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      } else {
        poll_now = true;
      }
    }
    if (poll_now) {
      const int ch = next_poll_;
      next_poll_ = next_poll_ % kChannels + 1;
      poll(ch);
      continue;
    }
    if (job.channel > 0) {
      cancel_[job.channel] = false;
      emit busy(job.channel, QString());
    }
    try {
      if (job.channel > 0 && !ready_) open_port();
      job.run();
    } catch (const Cancelled&) {
      emit message(job.channel, QStringLiteral("cue broken off"), false);
    }
    if (job.channel > 0) emit idle(job.channel);
  }
}

void DeckWorker::open_port() {
  ready_ = false;
  KEL_Init();
  if (!options_.port.empty()) {
    if (KEL_set_Port(options_.port.c_str()) != 1) {
      emit message(0, QStringLiteral("the port cannot be opened: %1").arg(library_error()), true);
      return;
    }
  }
  if (!options_.settings_path.empty()) {
    try {
      if (const auto file = kel_tool::load_settings(options_.settings_path)) {
        TWerte w{};
        KEL_get_values(&w);
        store_values(kel_tool::apply_settings(*file, w));
      }
    } catch (const kel_tool::SettingsFileError& e) {
      emit message(0, QStringLiteral("settings file %1: the defaults apply").arg(QString::fromStdString(e.what())),
                   true);
    }
  }
  Setup_9600();
  int32_t code = 0;
  const QString why = library_error(&code);
  TWerte w{};
  KEL_get_values(&w);
  rate_ = w.Halbbildrate > 0 ? w.Halbbildrate : 50;
  emit settings(w.Com, w.Halbbildrate, w.Bitversatz_1, w.Bitversatz_2);
  if (code != KEL_OK) {
    emit message(0, QStringLiteral("COM%1 cannot be used: %2").arg(w.Com).arg(why), true);
    return;
  }
  ready_ = true;
}

double DeckWorker::read_cost_ms(Make m) const {
  // The make detection (about 50 ms), then on Sony a 50-byte capture and
  // four telegrams, on Panasonic a 340-run sampling.
  const double telegram = 1000.0 / rate_;
  switch (m) {
    case Make::kSony: return 50 + 10.5 * telegram;
    case Make::kPanasonic: return 50 + 3 * telegram;
    case Make::kNone: break;
  }
  return 50;
}

void DeckWorker::pace(double virtual_ms, Clock::time_point since) {
  // The virtual box's decks move only while the library works: without a
  // wait the tape would run hundreds of times too fast. The hardware's
  // calls take their own time.
  std::unique_lock<std::mutex> lock(mutex_);
  if (!options_.virtual_box) {
    // A short breath between readings, for the requests of the window.
    return;
  }
  const auto until = since + std::chrono::microseconds(static_cast<int64_t>(virtual_ms * options_.pace * 1000));
  wake_.wait_until(lock, until, [&] { return stopping_ || !jobs_.empty(); });
}

void DeckWorker::poll(int channel) {
  const auto start = Clock::now();
  if (!ready_) {
    open_port();
    if (!ready_) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || !jobs_.empty(); });
      return;
    }
  }
  Deck& deck = decks_[channel - 1];
  Make make = Make::kNone;
  try {
    const Reading r = deck.read();
    make = r.make;
    report(channel, r);
  } catch (const DeckError& e) {
    int32_t code = 0;
    library_error(&code);
    if (code == KEL_OK) {
      // Nobody answered: the row says so and the next round looks again.
      DeckView v;
      v.channel = channel;
      emit reading(v);
    } else {
      // A reading that failed (a damaged telegram, a deck that went quiet
      // in the middle of one): the row keeps its last counter and says
      // why; the next round reads again.
      emit message(channel, QString::fromStdString(e.what()), true);
    }
  }
  pace(read_cost_ms(make), start);
}

DeckView DeckWorker::view_of(int channel, const Reading& r) {
  DeckView v;
  v.channel = channel;
  v.present = r.make != Make::kNone;
  v.make = QString::fromLatin1(kel::control::make_name(r.make));
  v.fields = r.fields;
  v.time_code = QString::fromStdString(kel::control::time_code_text(r.fields, rate_, options_.form, true));
  v.symbol = QString::fromLatin1(r.symbol.c_str());
  v.status = r.status;
  v.words = QString::fromLatin1(kel::control::status_words(r.make, r.status));
  v.running = r.running;
  return v;
}

void DeckWorker::report(int channel, const Reading& r) { emit reading(view_of(channel, r)); }

void DeckWorker::say_failure(int channel, const QString& what, const QString& why) {
  emit message(channel, what + QStringLiteral(": ") + why, true);
}

bool DeckWorker::measure(int channel) {
  emit busy(channel, QStringLiteral("measuring the bus"));
  const auto start = Clock::now();
  const int32_t result = KEL_UART_Feinmessung(kMeasureProbes);
  int32_t code = 0;
  const QString why = library_error(&code);
  pace(kMeasureProbes * 2 * 1000.0 / rate_, start);
  if (result != 1) {
    say_failure(channel, QStringLiteral("the bus measurement failed"),
                code == KEL_OK ? QStringLiteral("no Sony deck answers") : why);
    return false;
  }
  keep_settings(slot_bit("Bitversatz_1") | slot_bit("Bitversatz_2"));
  TWerte w{};
  KEL_get_values(&w);
  emit settings(w.Com, w.Halbbildrate, w.Bitversatz_1, w.Bitversatz_2);
  emit message(channel, QStringLiteral("bus measured: delays %1 and %2 loop turns").arg(w.Bitversatz_1).arg(w.Bitversatz_2),
               false);
  return true;
}

bool DeckWorker::bus_ready(int channel, Make make, const QString& then) {
  if (make != Make::kSony) return true;
  TWerte w{};
  KEL_get_values(&w);
  if (w.Bitversatz_1 != 0 || w.Bitversatz_2 != 0) return true;
  // A Sony command byte must leave at a measured delay after its slot's
  // start; without one it lands in the wrong bits.
  emit message(channel, QStringLiteral("no bus delays kept yet: measuring the bus first"), false);
  if (!measure(channel)) return false;
  emit busy(channel, then);
  return true;
}

void DeckWorker::do_measure(int channel) {
  Deck& deck = decks_[channel - 1];
  try {
    const Reading r = deck.read();
    report(channel, r);
    if (r.make != Make::kSony) {
      emit message(channel, QStringLiteral("the bus measurement needs a Sony deck; this one is a %1").arg(
                                QString::fromLatin1(kel::control::make_name(r.make))),
                   true);
      return;
    }
    measure(channel);
  } catch (const DeckError& e) {
    say_failure(channel, QStringLiteral("the bus measurement"), QString::fromStdString(e.what()));
  }
}

void DeckWorker::do_transport(int channel, Transport t) {
  Deck& deck = decks_[channel - 1];
  const QString name = QString::fromLatin1(kel::control::transport_name(t));
  emit busy(channel, name);
  try {
    const Reading before = deck.read();
    report(channel, before);
    if (!bus_ready(channel, before.make, name)) return;
    const auto start = Clock::now();
    const int32_t used = deck.command(t);
    pace(50 + (std::max(used, 0) + 3) * 1000.0 / rate_, start);
    const auto read_start = Clock::now();
    const Reading after = deck.read();
    report(channel, after);
    pace(read_cost_ms(after.make), read_start);
    emit message(channel, used == 0 ? name + QStringLiteral(": the deck was there already") : name, false);
  } catch (const DeckError& e) {
    say_failure(channel, name, QString::fromStdString(e.what()));
  }
}

void DeckWorker::do_go_to(int channel, const std::string& text) {
  // Either notation, as the tool's deck wait reads it.
  std::string error;
  const auto fields = kel::control::read_time_code_fields(text, rate_, &error);
  if (!fields) {
    emit message(channel, QString::fromStdString(error), true);
    return;
  }
  const int32_t target = *fields;
  const QString target_shown = QString::fromStdString(kel::control::time_code_text(target, rate_, options_.form));
  emit busy(channel, QStringLiteral("going to %1").arg(target_shown));
  Deck& deck = decks_[channel - 1];
  try {
    const Reading r = deck.read();
    report(channel, r);
    if (!bus_ready(channel, r.make, QStringLiteral("going to %1").arg(target_shown))) return;
    CueOptions o;
    o.preroll = 0;
    Make make = r.make;
    auto last = Clock::now();
    o.progress = [&](const Reading& step) {
      report(channel, step);
      pace(read_cost_ms(make), last);
      last = Clock::now();
      if (take_cancel(channel)) throw Cancelled{};
    };
    try {
      const auto result = deck.cue(target, o);
      emit message(channel,
                   result.error() == 0
                       ? QStringLiteral("at %1").arg(target_shown)
                       : QStringLiteral("at %1, %2 field(s) off").arg(target_shown).arg(result.error()),
                   false);
    } catch (const Cancelled&) {
      // A transport key of the row commands the deck next; a window that
      // closes must not leave it winding.
      if (!stop_now_) throw;
      stop_deck(deck);
    } catch (const kel::control::Interrupted&) {
      stop_deck(deck);
    }
  } catch (const DeckError& e) {
    say_failure(channel, QStringLiteral("go to %1").arg(target_shown), QString::fromStdString(e.what()));
  }
}

void DeckWorker::stop_deck(Deck& deck) {
  // Bounded by the command's budget; a deck that does not answer is left.
  try {
    deck.command(Transport::kStop);
  } catch (const DeckError&) {
  }
}

void DeckWorker::keep_settings(unsigned mask) {
  if (options_.settings_path.empty()) return;
  TWerte w{};
  KEL_get_values(&w);
  try {
    kel_tool::update_settings(options_.settings_path, w, mask);
  } catch (const kel_tool::SettingsFileError& e) {
    emit message(0, QStringLiteral("the settings are not kept: %1").arg(QString::fromStdString(e.what())), true);
  }
}

}  // namespace kel_panel
