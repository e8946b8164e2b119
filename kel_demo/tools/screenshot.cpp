// SPDX-License-Identifier: GPL-2.0-or-later
// Runs the demo window without a person at it: opens the window on the
// library beside this program, presses "IR_Lernen" once (on the virtual
// box when KEL_PORT says so), with --send also "IR_Senden", and saves the
// window as a PNG file; with --list it prints the learned list. It serves
// the picture of the documentation (scripts/demo_screenshot.sh) and the
// demo on a machine without a display (scripts/demo.sh).
//
// A message box of the window (a failed library call) would wait for a
// click that never comes: it is closed, its text printed, and the program
// ends with status 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "start.h"

namespace {

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bool send = false, list = false;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--send") == 0) {
            send = true;
        } else if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (output == nullptr && argv[i][0] != '-') {
            output = argv[i];
        } else {
            output = nullptr;
            break;
        }
    }
    if (output == nullptr) {
        std::fprintf(stderr, "usage: %s [--send] [--list] OUTPUT.png\n", argv[0]);
        return 2;
    }

    bool box_shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "the window showed a message: %s\n", box->text().toLocal8Bit().constData());
            box_shown = true;
            box->done(QMessageBox::Ok);
        }
    });
    watch.start(100);

    auto window = kel_demo::create_main_window(QCoreApplication::applicationDirPath());
    if (!window) return 1;
    window->show();
    window->activateWindow();
    settle(300);
    window->P_IR_Lernen->click();
    settle(300);
    if (send && !box_shown) {
        window->P_IR_Senden->click();
        settle(300);
    }
    if (box_shown) return 1;
    if (!window->grab().save(QString::fromLocal8Bit(output))) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    if (list) {
        for (const QString& line : window->lines()) std::printf("%s\n", line.toLocal8Bit().constData());
    }
    return 0;
}
