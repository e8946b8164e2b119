// Takes the picture of the demo window for the documentation: opens the
// window on the library beside this program, learns once (on the virtual
// box when KEL_PORT says so) and saves the window as a PNG file. It learns
// without optimising, so that the picture shows the whole captured signal.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <cstdio>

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    auto window = kel_demo::create_main_window(QCoreApplication::applicationDirPath());
    if (!window) return 1;
    window->show();
    window->activateWindow();
    settle(300);
    window->P_IR_Lernen->click();
    settle(300);
    if (!window->grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
