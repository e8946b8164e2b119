// SPDX-License-Identifier: GPL-2.0-or-later
// Opening the library and binding its functions by name, and the start
// of the program when the library or a function is missing.
#include <dlfcn.h>
#include <link.h>

#include <QTemporaryDir>
#include <QTest>

#include "box_closer.h"
#include "start.h"

using kel_demo::BindingError;
using kel_demo::KelBinding;

class BindingTest : public QObject {
    Q_OBJECT

private slots:
    // Runs first, before any stand-in is loaded into the process. The
    // test runs without the dynamic loader's cache (kel_demo/CMakeLists.txt),
    // so a kel installed into /usr/local is out of its sight; only a copy in
    // the loader's own folders (/usr/lib ...) could still be found.
    void start_without_library() {
        if (void* installed = dlopen(kel_demo::kLibraryName, RTLD_NOW | RTLD_LOCAL)) {
            link_map* map = nullptr;
            dlinfo(installed, RTLD_DI_LINKMAP, &map);
            const QString where = map != nullptr ? map->l_name : kel_demo::kLibraryName;
            dlclose(installed);
            QSKIP(qPrintable("a library the program would take is installed in a system folder: " + where));
        }
        QTemporaryDir empty;
        BoxCloser boxes;
        auto window = kel_demo::create_main_window(empty.path());
        QVERIFY(window == nullptr);
        QCOMPARE(boxes.boxes().size(), 1);
        QVERIFY2(boxes.texts().first().contains("libkel_dll.so"), qPrintable(boxes.texts().first()));
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
    }

    void start_with_function_missing() {
        BoxCloser boxes;
        auto window = kel_demo::create_main_window(STUB_INCOMPLETE_DIR);
        QVERIFY(window == nullptr);
        QCOMPARE(boxes.boxes().size(), 1);
        const QString text = boxes.texts().first();
        QVERIFY2(text.contains("KEL_IR_Senden"), qPrintable(text));
        QVERIFY2(text.contains(STUB_INCOMPLETE_DIR), qPrintable(text));
        QVERIFY2(!text.contains("Str2I"), qPrintable(text));
    }

    // The library beside the program is found and all eight functions are
    // bound to it.
    void start_with_library_beside_program() {
        BoxCloser boxes;
        auto window = kel_demo::create_main_window(STUB_COMPLETE_DIR);
        QVERIFY(window != nullptr);
        QVERIFY(boxes.boxes().isEmpty());
        QCOMPARE(window->windowTitle(), QString("F_Kel_Demo"));
    }

    void load_binds_every_function() {
        const KelBinding b = KelBinding::load(STUB_COMPLETE_DIR "/libkel_dll.so");
        QCOMPARE(b.KEL_Init(), 1);
        const int32_t com = 2;
        QCOMPARE(b.KEL_set_Com(&com), 1);
        QCOMPARE(b.KEL_set_IR_Sendekanal(3), 1);
        TIR_Befehl a{};
        QCOMPARE(b.KEL_IR_Lernen_pur(a), 1);
        QCOMPARE(b.KEL_IR_Lernen_pfiffig(a), 1);
        QCOMPARE(b.KEL_IR_Senden(a), 1);
        QCOMPARE(b.Str2I("x", 1), 4001);  // the stand-in's own answer
        char msg[8] = "x";
        QCOMPARE(b.KEL_get_Fehler(msg, sizeof msg), 0);
        QCOMPARE(msg[0], '\0');
    }

    void load_errors_name_what_is_missing() {
        try {
            KelBinding::load("/nonexistent/libkel_dll.so");
            QFAIL("no error");
        } catch (const BindingError& e) {
            QVERIFY2(QString(e.what()).contains("/nonexistent/libkel_dll.so"), e.what());
        }
        try {
            KelBinding::load(STUB_INCOMPLETE_DIR "/libkel_dll.so");
            QFAIL("no error");
        } catch (const BindingError& e) {
            QVERIFY2(QString(e.what()).contains("lacks the function KEL_IR_Senden."), e.what());
        }
    }
};

QTEST_MAIN(BindingTest)
#include "binding_test.moc"
