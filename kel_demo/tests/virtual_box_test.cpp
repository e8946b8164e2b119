// SPDX-License-Identifier: GPL-2.0-or-later
// The window on the real library and the virtual interface box: learning
// fills the list, an edited list reaches the IR transmitter, the list size
// warning and the library's failure box, and the channel the IR unit
// choice selects.
//
// The library reads KEL_PORT once per process, and the box writes its
// access trace out only when the process ends. So the trace cases run the
// window in a child process (this program, started again with
// KEL_DEMO_CHILD set) and read the trace after it has exited.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "box_closer.h"
#include "start.h"

using kel_demo::IR_Puffer;
using kel_demo::TF_Kel_Demo;

namespace {

struct Mode2 {
    QString kind;  // "pulse" or "space"
    int us;
};

// The mode2 lines of a file.
QList<Mode2> read_mode2(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<Mode2> out;
    static const QRegularExpression line(R"(^\s*(pulse|space)\s+(\d+)\s*$)");
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const auto m = line.match(QString::fromLatin1(raw));
        if (m.hasMatch()) out.append({m.captured(1), m.captured(2).toInt()});
    }
    return out;
}

// How many entries of the transmitter's file stay as they are when more is
// sent: all but a closing space, which the next send replaces by the real
// gap.
qsizetype settled_entries(const QString& path) {
    const QList<Mode2> all = read_mode2(path);
    return (!all.isEmpty() && all.last().kind == "space") ? all.size() - 1 : all.size();
}

// The pulses and spaces sent since settled_entries() gave `from`, without
// the spaces before the first pulse and after the last one.
QList<Mode2> sent_since(const QString& path, qsizetype from) {
    QList<Mode2> got = read_mode2(path).mid(from);
    while (!got.isEmpty() && got.first().kind == "space") got.removeFirst();
    while (!got.isEmpty() && got.last().kind == "space") got.removeLast();
    return got;
}

QString lines_of(const QList<int>& values) {
    QStringList l;
    for (int v : values) l << QString::number(v);
    return l.join('\n');
}

// ---- Child: one send with a given IR unit and COM port ----------------------

// KEL_DEMO_CHILD = "<IR unit item> <COM item> <list, lines joined by ;>".
int run_child(const QString& job) {
    const QStringList parts = job.split(' ');
    if (parts.size() != 3) return 10;
    auto window = kel_demo::create_main_window(KEL_BIN_DIR);
    if (!window) return 11;
    window->show();
    BoxCloser boxes;
    // An item of -1 leaves the choice as it was at start.
    if (const int unit = parts[0].toInt(); unit >= 0) window->Infraroteinheit->button(unit)->click();
    if (const int com = parts[1].toInt(); com >= 0) window->COM_NRx->button(com)->click();
    window->Xx_Befehl->setPlainText(parts[2].split(';').join('\n'));
    window->P_IR_Senden->click();
    for (const QString& t : boxes.texts()) std::printf("box: %s\n", qPrintable(t));
    return boxes.boxes().isEmpty() ? 0 : 12;
}

}  // namespace

class VirtualBoxTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString ir_out_;
    std::unique_ptr<TF_Kel_Demo> form_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        ir_out_ = dir_.filePath("ir_out.mode2");
        // A realistic receiver module: stretched and jittered pulses.
        qputenv("KEL_PORT", QString("sim:stretch=60,jitter=20,seed=7,ir_out=%1").arg(ir_out_).toLocal8Bit());
        BoxCloser boxes;
        form_ = kel_demo::create_main_window(KEL_BIN_DIR);
        QVERIFY2(form_ != nullptr, qPrintable(boxes.texts().join('\n')));
        form_->show();
    }

    void cleanupTestCase() { form_.reset(); }

    void learning_fills_the_list_data() {
        QTest::addColumn<bool>("optimise");
        QTest::newRow("optimieren ticked") << true;
        QTest::newRow("optimieren not ticked") << false;
    }
    void learning_fills_the_list() {
        QFETCH(bool, optimise);
        form_->optimieren->setChecked(optimise);
        BoxCloser boxes;
        QTest::mouseClick(form_->P_IR_Lernen, Qt::LeftButton);
        QVERIFY2(boxes.boxes().isEmpty(), qPrintable(boxes.texts().join('\n')));

        int k = 0;
        while (IR_Puffer[k] != 0) ++k;
        const QStringList lines = form_->lines();
        QCOMPARE(lines.size(), k);
        QVERIFY2(k >= 2, qPrintable(lines.join(' ')));  // repetitions and at least one length
        QVERIFY(IR_Puffer[0] >= 1);
        for (int i = 0; i < k; ++i) QCOMPARE(lines[i], QString("%1 - %2").arg(IR_Puffer[i]).arg(i));
    }

    // A learned list, edited by hand (repetitions, length, a stray second
    // number in a line), comes out of the IR transmitter as edited.
    void edited_list_is_sent() {
        form_->optimieren->setChecked(false);
        form_->P_IR_LernenClick();
        QStringList lines = form_->lines();
        QVERIFY2(lines.size() >= 7, qPrintable(lines.join(' ')));
        // Repetitions 2, the first three pulse-pause pairs, then a gap.
        lines = lines.mid(0, 7);
        lines[0] = "2 - 0";
        lines[1] = lines[1].section(' ', 0, 0) + " 99 - 1";
        lines[6] = "20000";
        form_->Xx_Befehl->setPlainText(lines.join('\n'));
        QList<int> lengths;
        for (int i = 1; i < lines.size(); ++i) lengths << lines[i].section(' ', 0, 0).toInt();

        const qsizetype before = settled_entries(ir_out_);
        BoxCloser boxes;
        QTest::mouseClick(form_->P_IR_Senden, Qt::LeftButton);
        QVERIFY2(boxes.boxes().isEmpty(), qPrintable(boxes.texts().join('\n')));

        // Two repetitions; the gap behind the last pulse is not seen, as
        // no pulse follows it.
        const QList<Mode2> got = sent_since(ir_out_, before);
        QCOMPARE(got.size(), 2 * lengths.size() - 1);
        for (int i = 0; i < got.size(); ++i) {
            const int want = lengths[i % lengths.size()];
            QCOMPARE(got[i].kind, QString(i % 2 == 0 ? "pulse" : "space"));
            // Pulses go out as whole carrier periods of 26 us.
            QVERIFY2(std::abs(got[i].us - want) <= 40,
                     qPrintable(QString("entry %1: sent %2, listed %3").arg(i).arg(got[i].us).arg(want)));
        }
        QCOMPARE(IR_Puffer[0], 2);
    }

    void list_size_warning_and_failure_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("refused");
        QList<int> ones(1000, 1);
        QTest::newRow("799 lines") << lines_of(ones.mid(0, 799)) << false << false;
        QTest::newRow("800 lines, no end mark") << lines_of(ones.mid(0, 800)) << true << true;
        QList<int> marked = ones;
        marked[3] = 0;
        QTest::newRow("1000 lines with an end mark") << lines_of(marked) << true << false;
        QTest::newRow("1000 lines, end mark after line 800")
            << lines_of(ones.mid(0, 900) + QList<int>{0} + ones.mid(0, 99)) << true << true;
    }
    void list_size_warning_and_failure() {
        QFETCH(QString, list);
        QFETCH(bool, warned);
        QFETCH(bool, refused);
        form_->Xx_Befehl->setPlainText(list);
        BoxCloser boxes;
        form_->P_IR_SendenClick();

        QList<SeenBox> seen = boxes.boxes();
        if (warned) {
            QVERIFY(!seen.isEmpty());
            QCOMPARE(seen.first().text, QString::fromUtf8("zu viele Einträge, trotzdem versuchen"));
            seen.removeFirst();
        }
        if (refused) {
            QCOMPARE(seen.size(), 1);
            QCOMPARE(seen.first().icon, QMessageBox::Critical);
            QVERIFY2(seen.first().text.contains("range"), qPrintable(seen.first().text));
        } else {
            QVERIFY2(seen.isEmpty(), qPrintable(boxes.texts().join('\n')));
        }
        QCOMPARE(form_->lines().join('\n'), list);  // the list is kept as it was
    }

    void ir_unit_selects_send_channel_data() {
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("com_item");
        QTest::addColumn<int>("mcr");
        QTest::addColumn<int>("channel");
        QTest::newRow("as started: Telvo on COM2") << -1 << -1 << 0x2FC << 3;
        QTest::newRow("Norka on COM2") << 0 << 1 << 0x2FC << 0;
        QTest::newRow("Telvo on COM2") << 1 << 1 << 0x2FC << 3;
        QTest::newRow("Norka on COM3") << 0 << 2 << 0x3EC << 0;
    }
    void ir_unit_selects_send_channel() {
        QFETCH(int, unit);
        QFETCH(int, com_item);
        QFETCH(int, mcr);
        QFETCH(int, channel);
        const QString trace = dir_.filePath(QString("trace_%1_%2.txt").arg(unit + 1).arg(com_item + 1));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KEL_PORT", "sim:trace=" + trace);
        env.insert("KEL_DEMO_CHILD", QString("%1 %2 1;600;600;600;0").arg(unit).arg(com_item));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(child.readAll()));

        // Every write to the modem-control register of the chosen port
        // during the send selects the unit's channel.
        QFile f(trace);
        QVERIFY(f.open(QIODevice::ReadOnly));
        static const QRegularExpression out(R"(^\d+ out 0x([0-9A-Fa-f]+) 0x([0-9A-Fa-f]+))");
        int writes = 0;
        while (!f.atEnd()) {
            const auto m = out.match(QString::fromLatin1(f.readLine()));
            if (!m.hasMatch() || m.captured(1).toInt(nullptr, 16) != mcr) continue;
            ++writes;
            QCOMPARE(m.captured(2).toInt(nullptr, 16) & 3, channel);
        }
        QVERIFY(writes > 0);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("KEL_DEMO_CHILD")) return run_child(qEnvironmentVariable("KEL_DEMO_CHILD"));
    VirtualBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "virtual_box_test.moc"
