// SPDX-License-Identifier: GPL-2.0-or-later
// kel_panel: the decks on the interface box in a window.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>

#include "options.h"
#include "panel.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
