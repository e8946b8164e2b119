// SPDX-License-Identifier: GPL-2.0-or-later
// How late the deck panel's own timer fires while a long cue runs on its
// worker thread: the panel never waits for the library, so a 10 ms timer
// of the window should be held up by no more than 50 ms at any tick.
//
// The panel runs offscreen on the virtual box; each round cues the
// Panasonic deck on channel 2 five minutes ahead ("go to") and records the
// lateness of every tick of a 10 ms timer while the row shows the cue
// running. Prints each round and the rounds together against the target.
//
// Usage: panel_responsiveness [ROUNDS]   (default 3)
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "panel.h"

namespace {

constexpr int kTickMs = 10;
constexpr int kTargetMs = 50;

struct Round {
  qint64 cue_ms = 0;
  std::vector<qint64> late_ms;  // one per tick while the cue ran
  bool arrived = false;
};

// Waits, with the window's events running, until done() or timeout_ms.
template <class Done>
bool wait_for(Done done, int timeout_ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

Round one_round() {
  QTemporaryDir dir;
  kel_panel::WorkerOptions o;
  o.port = "sim:deck2=panasonic,deck2_time=0:01:00:00";
  o.virtual_box = true;
  o.pace = 0.1;
  o.settings_path = dir.filePath("settings-sim").toStdString();
  kel_panel::PanelWindow w(o);
  w.show();
  Round r;
  const auto& row = w.row(2);
  if (!wait_for([&] { return row.last.present; }, 10000)) return r;
  row.go_to_field->setText("0:06:00.00");

  QElapsedTimer clock;
  qint64 last = 0;
  QTimer tick;
  tick.setInterval(kTickMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (row.busy->isVisible()) {
      r.late_ms.push_back(std::max<qint64>(0, now - last - kTickMs));
      r.cue_ms += now - last;
    }
    last = now;
  });
  clock.start();
  tick.start();
  row.go_to->click();
  if (wait_for([&] { return row.busy->isVisible(); }, 5000))
    wait_for([&] { return !row.busy->isVisible(); }, 120000);
  tick.stop();
  r.arrived = row.message->text().startsWith("at ");
  return r;
}

qint64 percentile(std::vector<qint64> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void print_row(const char* what, qint64 cue_ms, const std::vector<qint64>& late) {
  const qint64 worst = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
  const auto over = std::count_if(late.begin(), late.end(), [](qint64 l) { return l > kTargetMs; });
  std::printf("| %-5s | %6lld | %5zu | %6lld | %6lld | %6lld | %8.2f %% | %-6s |\n", what, static_cast<long long>(cue_ms),
              late.size(), static_cast<long long>(percentile(late, 0.5)), static_cast<long long>(percentile(late, 0.99)),
              static_cast<long long>(worst), late.empty() ? 0.0 : 100.0 * static_cast<double>(over) / late.size(),
              worst <= kTargetMs ? "met" : "missed");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's notes of the offscreen platform would come between the rows.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  std::printf("The window's %d ms timer during a long cue on the worker, lateness in ms (target: never more than %d ms)\n\n",
              kTickMs, kTargetMs);
  std::printf("| round | cue ms | ticks | median | 99 %%   | worst  | over %d ms | target |\n", kTargetMs);
  std::printf("|-------|--------|-------|--------|--------|--------|------------|--------|\n");
  std::vector<qint64> all;
  qint64 all_ms = 0;
  int failed = 0;
  for (int i = 1; i <= rounds; ++i) {
    const Round r = one_round();
    if (!r.arrived) ++failed;
    char name[16];
    std::snprintf(name, sizeof name, "%d", i);
    print_row(name, r.cue_ms, r.late_ms);
    all.insert(all.end(), r.late_ms.begin(), r.late_ms.end());
    all_ms += r.cue_ms;
  }
  print_row("all", all_ms, all);
  if (failed) std::printf("\n%d cue(s) did not arrive: the figures above are not of whole cues\n", failed);
  return failed ? 1 : 0;
}
