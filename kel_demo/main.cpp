// SPDX-License-Identifier: GPL-2.0-or-later
// kel_demo: the demo window of libkel_dll.so.
#include <QApplication>

#include "start.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto window = kel_demo::create_main_window(QCoreApplication::applicationDirPath());
    if (!window) return 1;
    window->show();
    return app.exec();
}
