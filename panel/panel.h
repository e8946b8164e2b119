/* SPDX-License-Identifier: GPL-2.0-or-later */
// The deck panel's window: a row per channel of the box, with the deck's
// live counter, its status and its transport keys, and the settings of
// the port below. Every library call goes to the worker; the window only
// shows what the worker reports, so it never waits for a deck.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>

#include <array>
#include <memory>

#include "worker.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kel_panel {

// What a row shows and holds.
struct Row {
  int channel = 0;
  QRadioButton* select = nullptr;  // the selected row takes the keyboard's keys
  QLabel* make = nullptr;
  QLabel* time_code = nullptr;
  QLabel* status = nullptr;   // in words, with the status byte
  QLabel* running = nullptr;  // the running mark
  QPushButton* rewind = nullptr;
  QPushButton* play = nullptr;
  QPushButton* pause = nullptr;
  QPushButton* stop = nullptr;
  QPushButton* forward = nullptr;
  QPushButton* record = nullptr;
  QLineEdit* go_to_field = nullptr;
  QPushButton* go_to = nullptr;
  QPushButton* mark = nullptr;
  QProgressBar* busy = nullptr;
  QLabel* message = nullptr;
  DeckView last;            // the last reading
  bool record_armed = false;  // the record key was pressed once: the next press records
  bool record_held = false;   // the record key was held: its release does nothing more
  QTimer record_hold;         // fires while the key is held long enough
  QTimer record_disarm;       // the confirmation runs out
};

class PanelWindow : public QMainWindow {
  Q_OBJECT
 public:
  // How long the record key must be held to record without confirmation,
  // and how long the confirmation waits for the second press.
  static constexpr int kRecordHoldMs = 700;
  static constexpr int kRecordConfirmMs = 4000;

  explicit PanelWindow(WorkerOptions options, QWidget* parent = nullptr);
  ~PanelWindow() override;

  DeckWorker& worker() { return *worker_; }
  const Row& row(int channel) const { return *rows_[channel - 1]; }
  int selected() const;
  QLabel* status_line() const { return status_line_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build_row(int channel, QGridLayout* grid, int line);
  void show_reading(const DeckView& v);
  void show_busy(int channel, const QString& what);
  void show_idle(int channel);
  void show_message(int channel, const QString& text, bool error);
  void show_settings(int com, int rate, int b1, int b2);
  void key(int channel, kel::control::Transport t);
  void play_or_pause(int channel);
  void go_to(int channel);
  void mark(int channel);
  // What a row shows while it has no counter, in the form of its time codes.
  QString no_time_code() const;
  void record_pressed(int channel);
  void record_released(int channel);
  void set_enabled(Row& r);

  std::unique_ptr<DeckWorker> worker_;
  std::array<std::unique_ptr<Row>, kChannels> rows_;
  QSpinBox* com_ = nullptr;
  QComboBox* rate_ = nullptr;
  QPushButton* measure_ = nullptr;
  QLabel* settings_note_ = nullptr;
  QLabel* status_line_ = nullptr;
  bool showing_settings_ = false;  // the worker's settings are being shown: no request back
};

}  // namespace kel_panel
