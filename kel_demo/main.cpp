// SPDX-License-Identifier: GPL-2.0-or-later
// kel_demo: the demo window of libkel_dll.so.
#include <QApplication>

#include "../control/window_start.h"
#include "start.h"

int main(int argc, char** argv) {
    // Without a display, say so and how to run it, rather than abort.
    kel::window_start::require_display("kel_demo", "scripts/demo.sh", argc, argv);
    kel::window_start::watch_start();
    QApplication app(argc, argv);
    kel::window_start::end_watch();
    auto window = kel_demo::create_main_window(QCoreApplication::applicationDirPath());
    if (!window) return 1;
    window->show();
    return app.exec();
}
