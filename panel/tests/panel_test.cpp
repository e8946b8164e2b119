// SPDX-License-Identifier: GPL-2.0-or-later
// The deck panel on the virtual box, offscreen: what its rows show against
// what the virtual decks logged, its keys, "go to", a deck that goes
// quiet, and a window that never waits for the library.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "panel.h"

using kel_panel::DeckView;
using kel_panel::PanelWindow;
using kel_panel::WorkerOptions;

namespace {

struct Logged {
  int status = -1;
  long long fields = 0;
};

// The telegrams of channel ch in the deck log, oldest first.
std::vector<Logged> logged(const QString& log, int ch) {
  std::ifstream in(log.toStdString());
  const std::string tag = " ch=" + std::to_string(ch) + " ";
  std::vector<Logged> out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("t=", 0) != 0 || line.find(tag) == std::string::npos) continue;
    const auto s = line.find(" status="), f = line.find(" fields=");
    if (s == std::string::npos || f == std::string::npos) continue;
    out.push_back({std::stoi(line.substr(s + 8)), std::stoll(line.substr(f + 8))});
  }
  return out;
}

Logged last_logged(const QString& log, int ch) {
  const auto all = logged(log, ch);
  return all.empty() ? Logged{} : all.back();
}

// No dialog of any kind is open.
bool no_dialog() {
  if (QApplication::activeModalWidget() != nullptr) return false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QDialog*>(w) != nullptr) return false;
  return true;
}

}  // namespace

class PanelTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString log_;

  // A panel on a virtual box with the given decks. pace: the share of the
  // bus time the worker waits after each call (1: the tape at its speed).
  std::unique_ptr<PanelWindow> open(const QString& decks, double pace,
                                    kel::control::TimeCodeForm form = kel::control::TimeCodeForm::kDot) {
    dir_ = std::make_unique<QTemporaryDir>();
    log_ = dir_->filePath("decks.log");
    WorkerOptions o;
    o.form = form;
    o.port = ("sim:" + decks + ",deck_log=" + log_).toStdString();
    o.virtual_box = true;
    o.pace = pace;
    o.settings_path = dir_->filePath("settings-sim").toStdString();
    auto w = std::make_unique<PanelWindow>(o);
    w->show();
    return w;
  }

  static QString words(const PanelWindow& w, int ch) { return w.row(ch).status->text(); }

 private slots:
  // The counter of a playing deck runs in the window, and every reading
  // it shows is the time code of one of the deck's last two telegrams at
  // the moment it was read.
  void counterRunsLiveAndMatchesTheDeckLog() {
    auto w = open("deck1=sony,deck1_time=0:10:00:00,deck1_status=6,deck2=panasonic,deck2_status=8", 1.0);
    struct Seen {
      long long shown;
      std::vector<Logged> log_tail;
    };
    std::mutex m;
    std::vector<Seen> seen;
    // Runs on the worker's thread, between two library calls: the log
    // stands as it stood when the reading was made.
    connect(&w->worker(), &kel_panel::DeckWorker::reading, this,
            [&](const DeckView& v) {
              if (v.channel != 1 || !v.present) return;
              auto all = logged(log_, 1);
              std::vector<Logged> tail(all.end() - std::min<std::size_t>(all.size(), 2), all.end());
              std::lock_guard<std::mutex> lock(m);
              seen.push_back({v.fields, tail});
            },
            Qt::DirectConnection);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(1).last.present, 10000);
    const int32_t first = w->row(1).last.fields;
    const QString first_text = w->row(1).time_code->text();
    // Two seconds of tape, at about its own speed.
    QTRY_VERIFY_WITH_TIMEOUT(w->row(1).last.fields >= first + 100, 20000);
    QVERIFY(w->row(1).time_code->text() != first_text);
    QCOMPARE(w->row(1).time_code->text(), w->row(1).last.time_code);
    QVERIFY(w->row(1).running->text().contains("RUN"));
    QVERIFY(words(*w, 1).startsWith("play (06)"));
    QVERIFY(words(*w, 2).startsWith("play (08)"));
    std::lock_guard<std::mutex> lock(m);
    QVERIFY(seen.size() >= 5);
    for (const Seen& s : seen) {
      bool match = false;
      for (const Logged& l : s.log_tail) match = match || l.fields == s.shown;
      QVERIFY2(match, qPrintable(QString("shown %1, logged last %2").arg(s.shown).arg(
                          s.log_tail.empty() ? -1 : s.log_tail.back().fields)));
    }
  }

  // Transport keys, by button and by keyboard, on both makes: the deck's
  // log shows the status and the row says it in words.
  void transportKeysChangeTheDeckAndTheRow_data() {
    QTest::addColumn<int>("channel");
    QTest::newRow("sony") << 1;
    QTest::newRow("panasonic") << 2;
  }
  void transportKeysChangeTheDeckAndTheRow() {
    QFETCH(int, channel);
    auto w = open("deck1=sony,deck1_time=0:05:00:00,deck1_status=2,deck2=panasonic,deck2_time=0:05:00:00", 0.05);
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTRY_VERIFY_WITH_TIMEOUT(w->row(channel).last.present, 10000);
    const kel_panel::Row& r = w->row(channel);
    r.select->click();
    const bool sony = channel == 1;
    struct Step {
      const char* name;
      QPushButton* button;  // or a key
      Qt::Key key;
      int status;  // Sony: the status byte; Panasonic: its low four bits
      const char* words;
    };
    const Step steps[] = {
        {"play button", r.play, Qt::Key_unknown, sony ? 6 : 8, "play"},
        {"K", nullptr, Qt::Key_K, sony ? 2 : 0, "stop"},
        {"L", nullptr, Qt::Key_L, 3, "fast forward"},
        {"stop button", r.stop, Qt::Key_unknown, sony ? 2 : 0, "stop"},
        {"J", nullptr, Qt::Key_J, sony ? 131 : 2, "rewind"},
        {"space", nullptr, Qt::Key_Space, sony ? 6 : 8, "play"},
        {"space again", nullptr, Qt::Key_Space, sony ? 7 : 9, "pause"},
        {"forward button", r.forward, Qt::Key_unknown, 3, "fast forward"},
        {"rewind button", r.rewind, Qt::Key_unknown, sony ? 131 : 2, "rewind"},
    };
    for (const Step& s : steps) {
      if (s.button != nullptr)
        QTest::mouseClick(s.button, Qt::LeftButton);
      else
        QTest::keyClick(w.get(), s.key);
      QTRY_VERIFY2_WITH_TIMEOUT(words(*w, channel).startsWith(s.words),
                                qPrintable(QString("%1: the row shows \"%2\"").arg(s.name, words(*w, channel))), 20000);
      const int logged_status = last_logged(log_, channel).status;
      QVERIFY2((sony ? logged_status : logged_status & 0x0F) == s.status,
               qPrintable(QString("%1: the deck logs status %2").arg(s.name).arg(logged_status)));
    }
    QVERIFY(no_dialog());
    if (sony) {
      // The bus was measured before the first command, and kept where the
      // tool keeps the virtual box's settings.
      std::ifstream in(dir_->filePath("settings-sim").toStdString());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      QVERIFY2(text.find("Bitversatz_1 =") != std::string::npos, text.c_str());
    }
  }

  // Record asks for a second press, unless the key is held.
  void recordAsksUnlessHeld() {
    auto w = open("deck2=panasonic,deck2_time=0:05:00:00", 0.05);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(2).last.present, 10000);
    QPushButton* rec = w->row(2).record;
    // The worker reads the deck after whatever the press asked of it (its
    // requests run in order): three readings after the press (one may have
    // been on its way, one under way), a command would have gone out.
    int readings = 0;
    connect(&w->worker(), &kel_panel::DeckWorker::reading, this,
            [&readings](const DeckView& v) { readings += v.channel == 2; });
    QTest::mouseClick(rec, Qt::LeftButton);
    QTRY_VERIFY(w->row(2).message->text().contains("again"));
    readings = 0;
    QTRY_VERIFY_WITH_TIMEOUT(readings >= 3, 20000);
    QCOMPARE(last_logged(log_, 2).status & 0x0F, 0);
    QVERIFY(no_dialog());
    QTest::mouseClick(rec, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(words(*w, 2).startsWith("record"), 20000);
    QCOMPARE(last_logged(log_, 2).status & 0x0F, 10);
    QTest::mouseClick(w->row(2).stop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(words(*w, 2).startsWith("stop"), 20000);
    QTest::mousePress(rec, Qt::LeftButton);
    QTest::qWait(PanelWindow::kRecordHoldMs + 300);
    QTest::mouseRelease(rec, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(words(*w, 2).startsWith("record"), 20000);
    QCOMPARE(last_logged(log_, 2).status & 0x0F, 10);
  }

  // "go to" cues the deck with no pre-roll: it stands paused within a
  // field of the target, from behind (a wind forward) and from ahead.
  void goToEndsWithinAFieldOfTheTarget_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("fields");
    QTest::newRow("sony forward") << 1 << "0:02:10.10" << (130 * 50 + 20);
    QTest::newRow("sony back") << 1 << "0:00:40.05" << (40 * 50 + 10);
    QTest::newRow("panasonic forward") << 2 << "0:02:10.10" << (130 * 50 + 20);
    QTest::newRow("panasonic back") << 2 << "0:00:40.05" << (40 * 50 + 10);
    // The form of edit decision lists: its frames count as well.
    QTest::newRow("sony back, colon form") << 1 << "00:00:40:05" << (40 * 50 + 10);
  }
  void goToEndsWithinAFieldOfTheTarget() {
    QFETCH(int, channel);
    QFETCH(QString, target);
    QFETCH(int, fields);
    auto w = open("deck1=sony,deck1_time=0:01:00:00,deck1_status=2,deck2=panasonic,deck2_time=0:01:00:00", 0.02);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(channel).last.present, 10000);
    w->row(channel).go_to_field->setText(target);
    QTest::mouseClick(w->row(channel).go_to, Qt::LeftButton);
    QTRY_VERIFY(w->row(channel).busy->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!w->row(channel).busy->isVisible(), 120000);
    QVERIFY2(w->row(channel).message->text().startsWith("at "), qPrintable(w->row(channel).message->text()));
    const Logged l = last_logged(log_, channel);
    QVERIFY2(std::abs(l.fields - fields) <= 1, qPrintable(QString("the deck stands at %1").arg(l.fields)));
    QVERIFY(words(*w, channel).startsWith("pause"));
    // The row's counter comes from the deck: the same place.
    QTRY_VERIFY(std::abs(w->row(channel).last.fields - l.fields) <= 1);
    // "Mark" copies it into the field.
    QTest::mouseClick(w->row(channel).mark, Qt::LeftButton);
    QCOMPARE(w->row(channel).go_to_field->text(), w->row(channel).last.time_code.trimmed());
  }

  // A "go to" broken off while the deck winds: by a transport key, which
  // the deck then obeys where it stands, or by closing the window, which
  // stops the deck before the window goes.
  void goToBrokenOffLeavesNoDeckWinding_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("stop key") << false;
    QTest::newRow("window closed") << true;
  }
  void goToBrokenOffLeavesNoDeckWinding() {
    QFETCH(bool, close);
    auto w = open("deck2=panasonic,deck2_time=0:01:00:00", 0.05);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(2).last.present, 10000);
    w->row(2).go_to_field->setText("0:09:00.00");
    QTest::mouseClick(w->row(2).go_to, Qt::LeftButton);
    // Winding forward (fast forward is 3 on both makes).
    QTRY_VERIFY_WITH_TIMEOUT(last_logged(log_, 2).status == 3, 20000);
    if (close) {
      w.reset();
      KEL_set_Port("");  // the box writes out the last lines of its log
    } else {
      QTest::mouseClick(w->row(2).stop, Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(words(*w, 2).startsWith("stop"), 20000);
      QTRY_VERIFY_WITH_TIMEOUT(!w->row(2).busy->isVisible(), 20000);
      QVERIFY2(w->row(2).message->text().contains("stop"), qPrintable(w->row(2).message->text()));
    }
    const Logged l = last_logged(log_, 2);
    QCOMPARE(l.status & 0x0F, 0);
    // Stopped on the way, not at the target.
    QVERIFY2(l.fields < 9 * 60 * 50 - 500, qPrintable(QString("the deck stands at %1").arg(l.fields)));
  }

  // "go to" a time that a Panasonic counter cannot show (its hours are
  // 0 to 15) says so in the row and moves no tape.
  void goToATimeTheDeckCannotShowIsRefused() {
    auto w = open("deck2=panasonic,deck2_time=15:59:00:00", 0.02);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(2).last.present, 10000);
    w->row(2).go_to_field->setText("16:00:10.00");
    QTest::mouseClick(w->row(2).go_to, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(2).message->text().contains("hours 0 to 15"), 20000);
    QVERIFY2(w->row(2).message->text().contains("cannot show"), qPrintable(w->row(2).message->text()));
    const Logged l = last_logged(log_, 2);
    QCOMPARE(l.fields, (15LL * 60 + 59) * 60 * 50);
    QCOMPARE(l.status & 0x0F, 0);
    QVERIFY(no_dialog());
  }

  // A time code that is none, or names a frame the rate does not have, is
  // refused in the row and moves no tape; with the colon form the rows
  // show their counters as edit decision lists write them.
  void goToRefusesWhatIsNoTimeCodeAndShowsTheChosenForm() {
    auto w = open("deck1=sony,deck1_time=0:01:00:00,deck1_status=2", 0.02, kel::control::TimeCodeForm::kColon);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(1).last.present, 10000);
    QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d$").match(w->row(1).time_code->text()).hasMatch(),
             qPrintable(w->row(1).time_code->text()));
    for (const char* bad : {"0:00:40:25", "1:2:3:4:5", "soon"}) {
      w->row(1).go_to_field->setText(bad);
      QTest::mouseClick(w->row(1).go_to, Qt::LeftButton);
      QTRY_VERIFY2(w->row(1).message->text().startsWith(QStringLiteral("\"%1\"").arg(bad)),
                   qPrintable(w->row(1).message->text()));
    }
    QVERIFY(w->row(1).message->text().contains("holds no time code"));
    QCOMPARE(last_logged(log_, 1).status, 2);  // never moved
    // "Mark" takes the counter in the colon form, and go to reads it back.
    QTest::mouseClick(w->row(1).mark, Qt::LeftButton);
    QVERIFY(w->row(1).go_to_field->text().contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d$")));
  }

  // A deck that stops answering shows "no deck" in its row, with no
  // dialog; the row finds it again when a deck answers.
  void quietDeckShowsNoDeckAndComesBack() {
    auto w = open("deck1=sony,deck1_status=6,deck1_quiet_ms=3000", 0.2);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(1).last.present, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(1).make->text() == "no deck", 30000);
    QVERIFY(!w->row(1).last.present);
    QVERIFY(!w->row(1).play->isEnabled());
    QVERIFY(w->status_line()->text().contains("deck 1"));
    QVERIFY(no_dialog());
    // Still looking: a deck on the channel again is found.
    w->worker().set_port(("sim:deck1=sony,deck1_status=6,deck_log=" + log_).toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(w->row(1).last.present, 10000);
    QCOMPARE(w->row(1).make->text(), QString("Sony"));
    QVERIFY(w->row(1).play->isEnabled());
    QVERIFY(no_dialog());
  }

  // Every control has an accessible name, Tab walks row by row, and the
  // counters grow with the window.
  void controlsAreNamedInTabOrderAndScale() {
    auto w = open("deck1=sony", 0.05);
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Every control that Tab reaches is named, or is part of a named one
    // (the text field inside a spin box).
    for (QWidget* c : w->findChildren<QWidget*>()) {
      if ((c->focusPolicy() & Qt::TabFocus) == 0 || !c->isVisibleTo(w.get())) continue;
      const QString name = c->accessibleName().isEmpty() && c->parentWidget() != nullptr
                               ? c->parentWidget()->accessibleName()
                               : c->accessibleName();
      QVERIFY2(!name.isEmpty(), qPrintable(QString("a %1 without an accessible name").arg(c->metaObject()->className())));
    }
    // From row 1's select key, Tab passes all of row 1 before row 2.
    QWidget* at = w->row(1).select;
    at->setFocus();
    QList<int> channels;
    for (int i = 0; i < 30 && at != nullptr; ++i) {
      channels << at->property("kel_channel").toInt();
      at = at->nextInFocusChain();
      while (at != nullptr && (at->focusPolicy() & Qt::TabFocus) == 0) at = at->nextInFocusChain();
    }
    int before = 1;
    for (int c : channels) {
      if (c == 0) break;  // past the rows
      QVERIFY2(c >= before, "Tab leaves a row and comes back to it");
      before = c;
    }
    QCOMPARE(before, 3);
    QCOMPARE(w->row(2).play->accessibleName(), QString("Play deck 2"));
    const int small = w->row(1).time_code->font().pixelSize();
    w->resize(1600, 900);
    QTRY_VERIFY(w->row(1).time_code->font().pixelSize() > small);
  }

  // While a long cue runs on the worker, the window's own timer goes on
  // ticking: the cue never runs on the window's thread. (How late the
  // timer fires is measured by build/bench/panel_responsiveness.)
  void windowStaysResponsiveDuringALongCue() {
    auto w = open("deck2=panasonic,deck2_time=0:01:00:00", 0.1);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(2).last.present, 10000);
    w->row(2).go_to_field->setText("0:06:00.00");
    QElapsedTimer clock;
    qint64 last = 0, busy_ms = 0;
    int busy_ticks = 0;
    QTimer tick;
    tick.setInterval(10);
    connect(&tick, &QTimer::timeout, this, [&] {
      const qint64 now = clock.elapsed();
      if (w->row(2).busy->isVisible()) {
        busy_ms += now - last;
        ++busy_ticks;
      }
      last = now;
    });
    clock.start();
    tick.start();
    QTest::mouseClick(w->row(2).go_to, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w->row(2).busy->isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!w->row(2).busy->isVisible(), 120000);
    tick.stop();
    QVERIFY2(w->row(2).message->text().startsWith("at "), qPrintable(w->row(2).message->text()));
    qInfo("cue ran %lld ms; the window's timer ticked %d times meanwhile", busy_ms, busy_ticks);
    QVERIFY2(busy_ms >= 1000, "the cue was too short to show anything");
    // A cue on the window's thread would hold the timer for all of it.
    QVERIFY2(busy_ticks >= 10, qPrintable(QString("the timer ticked %1 times in %2 ms").arg(busy_ticks).arg(busy_ms)));
  }
};

QTEST_MAIN(PanelTest)
#include "panel_test.moc"
