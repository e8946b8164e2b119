// SPDX-License-Identifier: GPL-2.0-or-later
// kel_panel: the decks on the interface box in a window.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "../control/window_start.h"
#include "options.h"
#include "panel.h"

int main(int argc, char** argv) {
  // The help needs no window.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      QString text;
      int status = 0;
      kel_panel::parse_options({QStringLiteral("--help")}, &text, &status);
      std::fputs(text.toLocal8Bit().constData(), stdout);
      return 0;
    }
  // Without a display, say so and how to run it, rather than abort.
  kel::window_start::require_display("kel_panel", "scripts/panel.sh", argc, argv);
  kel::window_start::watch_start();
  QApplication app(argc, argv);
  kel::window_start::end_watch();
  QString text;
  int status = 0;
  const auto options = kel_panel::parse_options(QCoreApplication::arguments().mid(1), &text, &status);
  if (!options) {
    std::fputs(text.toLocal8Bit().constData(), status == 0 ? stdout : stderr);
    return status;
  }
  kel_panel::PanelWindow window(options->worker);
  window.show();
  if (!options->screenshot.isEmpty()) {
    // Without a person at it: the picture and what the rows show.
    QTimer::singleShot(options->after_ms, &window, [&] {
      const bool saved = window.grab().save(options->screenshot);
      for (int ch = 1; ch <= kel_panel::kChannels; ++ch) {
        const auto& r = window.row(ch);
        std::printf("deck %d: %s %s %s%s\n", ch, qPrintable(r.make->text()), qPrintable(r.time_code->text()),
                    qPrintable(r.status->text()), r.last.running ? " running" : "");
      }
      std::fflush(stdout);
      if (!saved) std::fprintf(stderr, "kel_panel: cannot write %s\n", qPrintable(options->screenshot));
      app.exit(saved ? 0 : 2);
    });
  }
  return app.exec();
}
