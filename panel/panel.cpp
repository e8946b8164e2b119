// SPDX-License-Identifier: GPL-2.0-or-later
#include "panel.h"

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QVBoxLayout>

namespace kel_panel {

using kel::control::Transport;

namespace {

// How long a message stays in its row.
constexpr int kRowMessageMs = 8000;

QString status_text(const DeckView& v) {
  const QString code = QStringLiteral("%1").arg(v.status < 0 ? 0 : v.status, 2, 16, QLatin1Char('0')).toUpper();
  QString words = v.words;
  if (words.isEmpty()) words = v.symbol.trimmed().isEmpty() ? QStringLiteral("status") : v.symbol.trimmed();
  return QStringLiteral("%1 (%2)").arg(words, code);
}

QPushButton* key_button(const QString& text, const QString& accessible, const QString& tip) {
  auto* b = new QPushButton(text);
  b->setAccessibleName(accessible);
  b->setToolTip(tip);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  b->setMinimumWidth(44);
  return b;
}

}  // namespace

PanelWindow::PanelWindow(WorkerOptions options, QWidget* parent)
    : QMainWindow(parent), worker_(std::make_unique<DeckWorker>(std::move(options))) {
  setWindowTitle(QStringLiteral("kel_panel: decks"));
  auto* central = new QWidget;
  auto* outer = new QVBoxLayout(central);

  auto* decks = new QGroupBox(QStringLiteral("Decks"));
  auto* grid = new QGridLayout(decks);
  auto* group = new QButtonGroup(this);
  for (int ch = 1; ch <= kChannels; ++ch) {
    build_row(ch, grid, 2 * (ch - 1));
    group->addButton(rows_[ch - 1]->select, ch);
  }
  grid->setColumnStretch(2, 3);
  grid->setColumnStretch(5, 4);
  rows_[0]->select->setChecked(true);
  outer->addWidget(decks, 1);

  auto* settings = new QGroupBox(QStringLiteral("Settings"));
  auto* line = new QHBoxLayout(settings);
  auto* com_label = new QLabel(QStringLiteral("&COM port"));
  com_ = new QSpinBox;
  com_->setRange(1, 8);
  com_->setAccessibleName(QStringLiteral("COM port"));
  com_label->setBuddy(com_);
  auto* rate_label = new QLabel(QStringLiteral("&Field rate"));
  rate_ = new QComboBox;
  rate_->addItem(QStringLiteral("50 fields/s"), 50);
  rate_->addItem(QStringLiteral("60 fields/s"), 60);
  rate_->setAccessibleName(QStringLiteral("Field rate"));
  rate_label->setBuddy(rate_);
  measure_ = new QPushButton(QStringLiteral("&Measure bus"));
  measure_->setAccessibleName(QStringLiteral("Measure bus"));
  measure_->setToolTip(QStringLiteral("Measure where a command byte lands on the selected row's Sony deck, and keep it"));
  settings_note_ = new QLabel;
  settings_note_->setAccessibleName(QStringLiteral("Bus delays"));
  line->addWidget(com_label);
  line->addWidget(com_);
  line->addSpacing(12);
  line->addWidget(rate_label);
  line->addWidget(rate_);
  line->addSpacing(12);
  line->addWidget(measure_);
  line->addWidget(settings_note_, 1);
  outer->addWidget(settings);
  setCentralWidget(central);

  status_line_ = new QLabel;
  status_line_->setAccessibleName(QStringLiteral("Status line"));
  statusBar()->addWidget(status_line_, 1);

  // Tab order: row by row, left to right, then the settings.
  QWidget* previous = nullptr;
  for (auto& r : rows_) {
    for (QWidget* w : std::initializer_list<QWidget*>{r->select, r->rewind, r->play, r->pause, r->stop, r->forward,
                                                      r->record, r->go_to_field, r->go_to, r->mark}) {
      if (previous != nullptr) setTabOrder(previous, w);
      previous = w;
    }
  }
  setTabOrder(previous, com_);
  setTabOrder(com_, rate_);
  setTabOrder(rate_, measure_);

  connect(com_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int com) {
    if (!showing_settings_) worker_->set_com(com);
  });
  connect(rate_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) {
    if (!showing_settings_) worker_->set_rate(rate_->currentData().toInt());
  });
  connect(measure_, &QPushButton::clicked, this, [this] { worker_->measure_bus(selected()); });

  // The keyboard works on the selected row. A text field keeps the keys
  // it types.
  const auto shortcut = [this](QKeySequence k, std::function<void()> f) {
    auto* s = new QShortcut(k, this);
    connect(s, &QShortcut::activated, this, std::move(f));
  };
  shortcut(QKeySequence(Qt::Key_Space), [this] { play_or_pause(selected()); });
  shortcut(QKeySequence(Qt::Key_J), [this] { key(selected(), Transport::kRewind); });
  shortcut(QKeySequence(Qt::Key_K), [this] { key(selected(), Transport::kStop); });
  shortcut(QKeySequence(Qt::Key_L), [this] { key(selected(), Transport::kForward); });
  shortcut(QKeySequence(Qt::Key_G), [this] { go_to(selected()); });
  // Focus in a row selects it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    for (auto& r : rows_)
      if (now != nullptr && now != r->select && r->select->parentWidget() != nullptr &&
          now->property("kel_channel").toInt() == r->channel)
        r->select->setChecked(true);
  });

  connect(worker_.get(), &DeckWorker::reading, this, &PanelWindow::show_reading);
  connect(worker_.get(), &DeckWorker::busy, this, &PanelWindow::show_busy);
  connect(worker_.get(), &DeckWorker::idle, this, &PanelWindow::show_idle);
  connect(worker_.get(), &DeckWorker::message, this, &PanelWindow::show_message);
  connect(worker_.get(), &DeckWorker::settings, this, &PanelWindow::show_settings);
  status_line_->setText(QStringLiteral("looking for decks"));
  resize(960, 420);
  worker_->start();
}

PanelWindow::~PanelWindow() { worker_->stop(); }

void PanelWindow::build_row(int channel, QGridLayout* grid, int line) {
  auto r = std::make_unique<Row>();
  r->channel = channel;
  const QString deck = QStringLiteral("deck %1").arg(channel);
  r->select = new QRadioButton(QStringLiteral("&%1").arg(channel));
  r->select->setAccessibleName(QStringLiteral("Select %1").arg(deck));
  r->select->setToolTip(QStringLiteral("The selected deck takes the keys space, J, K, L and G"));
  r->make = new QLabel(QStringLiteral("no deck"));
  r->make->setAccessibleName(QStringLiteral("Make of %1").arg(deck));
  r->time_code = new QLabel(no_time_code());
  r->time_code->setAccessibleName(QStringLiteral("Time code of %1").arg(deck));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setBold(true);
  mono.setPixelSize(28);
  r->time_code->setFont(mono);
  r->time_code->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  r->status = new QLabel(QStringLiteral("looking"));
  r->status->setAccessibleName(QStringLiteral("Status of %1").arg(deck));
  r->status->setMinimumWidth(120);
  r->running = new QLabel;
  r->running->setAccessibleName(QStringLiteral("Running mark of %1").arg(deck));
  r->running->setMinimumWidth(40);
  r->running->setAlignment(Qt::AlignCenter);
  r->rewind = key_button(QStringLiteral("<<"), QStringLiteral("Rewind %1").arg(deck), QStringLiteral("Rewind (J)"));
  r->play = key_button(QStringLiteral(">"), QStringLiteral("Play %1").arg(deck), QStringLiteral("Play (space)"));
  r->pause = key_button(QStringLiteral("II"), QStringLiteral("Pause %1").arg(deck), QStringLiteral("Pause (space)"));
  r->stop = key_button(QStringLiteral("Stop"), QStringLiteral("Stop %1").arg(deck), QStringLiteral("Stop (K)"));
  r->forward = key_button(QStringLiteral(">>"), QStringLiteral("Fast forward %1").arg(deck),
                          QStringLiteral("Fast forward (L)"));
  r->record = key_button(QStringLiteral("Rec"), QStringLiteral("Record %1").arg(deck),
                         QStringLiteral("Record: press twice, or hold"));
  r->go_to_field = new QLineEdit;
  r->go_to_field->setPlaceholderText(QStringLiteral("h:mm:ss.ff"));
  r->go_to_field->setAccessibleName(QStringLiteral("Go to time code of %1").arg(deck));
  r->go_to_field->setMinimumWidth(90);
  r->go_to = key_button(QStringLiteral("Go to"), QStringLiteral("Go to %1").arg(deck),
                        QStringLiteral("Cue the deck to the time code (G)"));
  r->mark = key_button(QStringLiteral("Mark"), QStringLiteral("Mark %1").arg(deck),
                       QStringLiteral("Copy the present counter into the field"));
  r->busy = new QProgressBar;
  r->busy->setRange(0, 0);
  r->busy->setMaximumWidth(60);
  r->busy->setTextVisible(false);
  r->busy->setAccessibleName(QStringLiteral("%1 busy").arg(deck));
  r->busy->setVisible(false);
  r->message = new QLabel;
  r->message->setAccessibleName(QStringLiteral("Message of %1").arg(deck));
  r->message->setWordWrap(true);

  auto* keys = new QHBoxLayout;
  for (QPushButton* b : {r->rewind, r->play, r->pause, r->stop, r->forward, r->record}) keys->addWidget(b);
  auto* go = new QHBoxLayout;
  go->addWidget(r->go_to_field, 1);
  go->addWidget(r->go_to);
  go->addWidget(r->mark);
  go->addWidget(r->busy);

  for (QWidget* w : std::initializer_list<QWidget*>{r->select, r->make, r->time_code, r->status, r->running, r->rewind,
                                                    r->play, r->pause, r->stop, r->forward, r->record, r->go_to_field,
                                                    r->go_to, r->mark, r->busy, r->message})
    w->setProperty("kel_channel", channel);

  grid->addWidget(r->select, line, 0);
  grid->addWidget(r->make, line, 1);
  grid->addWidget(r->time_code, line, 2);
  grid->addWidget(r->status, line, 3);
  grid->addWidget(r->running, line, 4);
  grid->addLayout(keys, line, 5);
  grid->addLayout(go, line, 6);
  grid->addWidget(r->message, line + 1, 1, 1, 6);

  Row* row = r.get();
  connect(r->rewind, &QPushButton::clicked, this, [this, channel] { key(channel, Transport::kRewind); });
  connect(r->play, &QPushButton::clicked, this, [this, channel] { key(channel, Transport::kPlay); });
  connect(r->pause, &QPushButton::clicked, this, [this, channel] { key(channel, Transport::kPause); });
  connect(r->stop, &QPushButton::clicked, this, [this, channel] { key(channel, Transport::kStop); });
  connect(r->forward, &QPushButton::clicked, this, [this, channel] { key(channel, Transport::kForward); });
  connect(r->record, &QPushButton::pressed, this, [this, channel] { record_pressed(channel); });
  connect(r->record, &QPushButton::released, this, [this, channel] { record_released(channel); });
  connect(r->go_to, &QPushButton::clicked, this, [this, channel] { go_to(channel); });
  connect(r->go_to_field, &QLineEdit::returnPressed, this, [this, channel] { go_to(channel); });
  connect(r->mark, &QPushButton::clicked, this, [this, channel] { mark(channel); });
  r->record_hold.setSingleShot(true);
  r->record_hold.setInterval(kRecordHoldMs);
  connect(&r->record_hold, &QTimer::timeout, this, [this, row, channel] {
    // Held long enough: that is the confirmation.
    row->record_held = true;
    row->record_armed = false;
    row->record->setText(QStringLiteral("Rec"));
    key(channel, Transport::kRecord);
  });
  r->record_disarm.setSingleShot(true);
  r->record_disarm.setInterval(kRecordConfirmMs);
  connect(&r->record_disarm, &QTimer::timeout, this, [row] {
    row->record_armed = false;
    row->record->setText(QStringLiteral("Rec"));
  });
  rows_[channel - 1] = std::move(r);
  set_enabled(*row);
}

int PanelWindow::selected() const {
  for (const auto& r : rows_)
    if (r->select->isChecked()) return r->channel;
  return 1;
}

void PanelWindow::set_enabled(Row& r) {
  const bool on = r.last.present;
  for (QWidget* w : std::initializer_list<QWidget*>{r.rewind, r.play, r.pause, r.stop, r.forward, r.record, r.go_to,
                                                    r.mark})
    w->setEnabled(on);
}

void PanelWindow::show_reading(const DeckView& v) {
  if (v.channel < 1 || v.channel > kChannels) return;
  Row& r = *rows_[v.channel - 1];
  const bool was = r.last.present;
  r.last = v;
  if (!v.present) {
    r.make->setText(QStringLiteral("no deck"));
    r.time_code->setText(no_time_code());
    r.status->setText(QStringLiteral("no deck (looking)"));
    r.running->clear();
    r.running->setAccessibleDescription(QStringLiteral("not running"));
    if (was) status_line_->setText(QStringLiteral("deck %1 no longer answers; looking for it").arg(v.channel));
  } else {
    r.make->setText(v.make);
    r.time_code->setText(v.time_code);
    r.status->setText(status_text(v));
    r.running->setText(v.running ? QStringLiteral("RUN") : QString());
    r.running->setStyleSheet(v.running ? QStringLiteral("background: #2a2; color: white; font-weight: bold;")
                                       : QString());
    r.running->setAccessibleDescription(v.running ? QStringLiteral("running") : QStringLiteral("not running"));
    if (!was) status_line_->setText(QStringLiteral("deck %1: %2").arg(v.channel).arg(v.make));
  }
  if (was != v.present) set_enabled(r);
}

void PanelWindow::show_busy(int channel, const QString& what) {
  if (channel < 1 || channel > kChannels) return;
  Row& r = *rows_[channel - 1];
  r.busy->setVisible(true);
  if (!what.isEmpty()) {
    r.busy->setToolTip(what);
    r.busy->setAccessibleDescription(what);
    status_line_->setText(QStringLiteral("deck %1: %2").arg(channel).arg(what));
  }
}

void PanelWindow::show_idle(int channel) {
  if (channel < 1 || channel > kChannels) return;
  rows_[channel - 1]->busy->setVisible(false);
}

void PanelWindow::show_message(int channel, const QString& text, bool error) {
  status_line_->setText(channel > 0 ? QStringLiteral("deck %1: %2").arg(channel).arg(text) : text);
  status_line_->setStyleSheet(error ? QStringLiteral("color: #b00;") : QString());
  if (channel < 1 || channel > kChannels) return;
  Row& r = *rows_[channel - 1];
  r.message->setText(text);
  r.message->setStyleSheet(error ? QStringLiteral("color: #b00;") : QString());
  // A message is of the moment: it goes after a while unless another
  // took its place.
  QLabel* label = r.message;
  QTimer::singleShot(kRowMessageMs, label, [label, text] {
    if (label->text() == text) label->clear();
  });
}

void PanelWindow::show_settings(int com, int rate, int b1, int b2) {
  showing_settings_ = true;
  com_->setValue(com >= 1 && com <= 8 ? com : 1);
  rate_->setCurrentIndex(rate == 60 ? 1 : 0);
  showing_settings_ = false;
  settings_note_->setText(b1 == 0 && b2 == 0 ? QStringLiteral("bus not measured")
                                             : QStringLiteral("bus delays %1, %2 turns").arg(b1).arg(b2));
}

void PanelWindow::key(int channel, Transport t) {
  if (channel < 1 || channel > kChannels) return;
  Row& r = *rows_[channel - 1];
  if (!r.last.present) {
    status_line_->setText(QStringLiteral("deck %1: no deck answers").arg(channel));
    return;
  }
  r.busy->setVisible(true);
  worker_->transport(channel, t);
}

void PanelWindow::play_or_pause(int channel) {
  const Row& r = *rows_[channel - 1];
  key(channel, r.last.running ? Transport::kPause : Transport::kPlay);
}

void PanelWindow::go_to(int channel) {
  Row& r = *rows_[channel - 1];
  if (!r.last.present) {
    status_line_->setText(QStringLiteral("deck %1: no deck answers").arg(channel));
    return;
  }
  const QString text = r.go_to_field->text().trimmed();
  if (text.isEmpty()) {
    r.go_to_field->setFocus();
    show_message(channel, QStringLiteral("type a time code (H:MM:SS.FF or HH:MM:SS:FF) to go to"), false);
    return;
  }
  r.busy->setVisible(true);
  worker_->go_to(channel, text);
}

QString PanelWindow::no_time_code() const {
  return worker_->form() == kel::control::TimeCodeForm::kColon ? QStringLiteral("--:--:--:--")
                                                               : QStringLiteral("--:--:--.--");
}

void PanelWindow::mark(int channel) {
  Row& r = *rows_[channel - 1];
  if (!r.last.present) return;
  r.go_to_field->setText(r.last.time_code.trimmed());
}

void PanelWindow::record_pressed(int channel) {
  Row& r = *rows_[channel - 1];
  r.record_held = false;
  r.record_hold.start();
}

void PanelWindow::record_released(int channel) {
  Row& r = *rows_[channel - 1];
  r.record_hold.stop();
  if (r.record_held || !r.record->isEnabled()) return;
  if (r.record_armed) {
    r.record_armed = false;
    r.record_disarm.stop();
    r.record->setText(QStringLiteral("Rec"));
    key(channel, Transport::kRecord);
    return;
  }
  r.record_armed = true;
  r.record->setText(QStringLiteral("Rec?"));
  r.record_disarm.start();
  show_message(channel, QStringLiteral("press record again to record, or hold the key"), false);
}

void PanelWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The counters grow with the window.
  const int px = std::clamp(std::min(event->size().height() / 12, event->size().width() / 30), 16, 96);
  for (auto& r : rows_) {
    QFont f = r->time_code->font();
    if (f.pixelSize() != px) {
      f.setPixelSize(px);
      r->time_code->setFont(f);
    }
  }
}

}  // namespace kel_panel
