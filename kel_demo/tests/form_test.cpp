// SPDX-License-Identifier: GPL-2.0-or-later
// The main window against a fake library: layout, start-up state, what
// each handler hands the library, the list warning and failure boxes.
#include <QFontInfo>
#include <QSignalSpy>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "box_closer.h"
#include "demo.h"

using kel_demo::IR_Puffer;
using kel_demo::TF_Kel_Demo;

namespace {

// ---- The fake library -------------------------------------------------------

struct Call {
    std::string name;
    int32_t arg;
    bool operator==(const Call&) const = default;
};

std::vector<Call> calls;
std::string fail_in;           // name of the function that fails
int32_t last_error = 0;        // what KEL_get_Fehler reports
std::vector<int32_t> learned;  // what a learn call writes, slot 0 first
std::array<int32_t, KEL_IR_SLOTS> sent{};
Qt::CursorShape cursor_in_learn = Qt::ArrowCursor;
int boxes_before_send = -1;
BoxCloser* closer = nullptr;

void record(const char* name, int32_t arg) {
    calls.push_back({name, arg});
    last_error = (fail_in == name) ? KEL_ERR_RANGE : KEL_OK;
}

int32_t fake_init() {
    record("KEL_Init", 0);
    return 1;
}
int32_t fake_set_com(const int32_t* com) {
    record("KEL_set_Com", *com);
    return 1;
}
int32_t fake_set_channel(int32_t k) {
    record("KEL_set_IR_Sendekanal", k);
    return 1;
}
int32_t learn(const char* name, int32_t* a) {
    record(name, 0);
    cursor_in_learn =
        QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor;
    std::fill(a, a + KEL_IR_SLOTS, 0);
    std::copy(learned.begin(), learned.end(), a);
    return 1;
}
int32_t fake_learn_pur(int32_t* a) { return learn("KEL_IR_Lernen_pur", a); }
int32_t fake_learn_pfiffig(int32_t* a) { return learn("KEL_IR_Lernen_pfiffig", a); }
int32_t fake_send(const int32_t* a) {
    record("KEL_IR_Senden", 0);
    std::copy(a, a + KEL_IR_SLOTS, sent.begin());
    boxes_before_send = closer ? static_cast<int>(closer->boxes().size()) : -1;
    return 1;
}
// The first run of digits of the text (n is always 1 here).
int32_t fake_str2i(const char* text, int32_t n) {
    record("Str2I", n);
    int32_t v = 0;
    const char* p = text;
    while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
}
int32_t fake_get_fehler(char* out, int32_t size) {
    const std::string msg = last_error ? "range error: " + fail_in + " failed" : "";
    if (out != nullptr && size > 0) {
        const size_t n = std::min<size_t>(msg.size(), static_cast<size_t>(size) - 1);
        msg.copy(out, n);
        out[n] = '\0';
    }
    return last_error;
}

kel_demo::KelBinding fake_binding() {
    kel_demo::KelBinding b;
    b.KEL_Init = fake_init;
    b.KEL_set_Com = fake_set_com;
    b.KEL_set_IR_Sendekanal = fake_set_channel;
    b.KEL_IR_Lernen_pur = fake_learn_pur;
    b.KEL_IR_Lernen_pfiffig = fake_learn_pfiffig;
    b.KEL_IR_Senden = fake_send;
    b.Str2I = fake_str2i;
    b.KEL_get_Fehler = fake_get_fehler;
    return b;
}

// The calls of the library other than Str2I.
std::vector<Call> main_calls() {
    std::vector<Call> r;
    for (const Call& c : calls)
        if (c.name != "Str2I") r.push_back(c);
    return r;
}

// Clicks the middle of a radio button's area, which its text may not
// reach.
void click_item(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

QString numbered_lines(int n) {
    QStringList l;
    for (int i = 0; i < n; ++i) l << QString::number(i + 1);
    return l.join('\n');
}

}  // namespace

class FormTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        calls.clear();
        fail_in.clear();
        last_error = 0;
        learned.clear();
        sent.fill(-1);
        boxes_before_send = -1;
        std::fill(std::begin(IR_Puffer), std::end(IR_Puffer), 0);
    }

    void components_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("KEL_Rahmen") << "KEL_Rahmen" << "F_Kel_Demo" << QRect(8, 8, 129, 113) << "KEL";
        QTest::newRow("COM_NRx") << "COM_NRx" << "KEL_Rahmen" << QRect(8, 16, 105, 81) << "COM_Nr";
        QTest::newRow("Infrarot") << "Infrarot" << "F_Kel_Demo" << QRect(152, 8, 217, 329) << "Infrarot";
        QTest::newRow("P_IR_Lernen") << "P_IR_Lernen" << "Infrarot" << QRect(16, 72, 65, 57) << "IR_Lernen";
        QTest::newRow("Xx_Befehl") << "Xx_Befehl" << "Infrarot" << QRect(96, 24, 105, 289) << "";
        QTest::newRow("P_IR_Senden") << "P_IR_Senden" << "Infrarot" << QRect(16, 144, 65, 65) << "IR_Senden";
        QTest::newRow("optimieren") << "optimieren" << "Infrarot" << QRect(16, 32, 73, 17) << "optimieren";
        QTest::newRow("Ende") << "Ende" << "F_Kel_Demo" << QRect(8, 280, 129, 57) << "Ende";
        QTest::newRow("Infraroteinheit") << "Infraroteinheit" << "F_Kel_Demo" << QRect(8, 136, 129, 81)
                                         << "Infraroteinheit";
    }
    void components() {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        TF_Kel_Demo form(fake_binding());
        auto* w = form.findChild<QWidget*>(name);
        QVERIFY(w != nullptr);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        if (auto* box = qobject_cast<QGroupBox*>(w)) QCOMPARE(box->title(), caption);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) QCOMPARE(button->text(), caption);
    }

    // Every caption shows whole in the size its component has: the text
    // of each button, check box and radio item beside its indicator, and
    // each group's title.
    void every_caption_shows_whole() {
        TF_Kel_Demo form(fake_binding());
        form.show();
        // Each caption's text against the room its style draws it into.
        for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
            QStyle::SubElement room = QStyle::SE_PushButtonContents;
            QStyleOptionButton o;
            o.initFrom(b);
            o.text = b->text();
            if (qobject_cast<QCheckBox*>(b) != nullptr) room = QStyle::SE_CheckBoxContents;
            if (qobject_cast<QRadioButton*>(b) != nullptr) room = QStyle::SE_RadioButtonContents;
            if (room != QStyle::SE_PushButtonContents) o.iconSize = b->iconSize();
            const int has = b->style()->subElementRect(room, &o, b).width();
            const int needs = b->fontMetrics().horizontalAdvance(b->text());
            QVERIFY2(needs <= has,
                     qPrintable(QString("\"%1\" needs %2 pixels, has %3").arg(b->text()).arg(needs).arg(has)));
        }
        for (QGroupBox* g : form.findChildren<QGroupBox*>()) {
            QStyleOptionGroupBox o;
            o.initFrom(g);
            o.text = g->title();
            o.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect label = g->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g);
            QVERIFY2(label.right() < g->width() && g->fontMetrics().horizontalAdvance(g->title()) <= label.width(),
                     qPrintable(g->title()));
        }
    }

    void window_frame_font_and_hint() {
        TF_Kel_Demo form(fake_binding());
        QCOMPARE(form.objectName(), QString("F_Kel_Demo"));
        QCOMPARE(form.pos(), QPoint(253, 185));
        QCOMPARE(form.size(), QSize(390, 378));
        QCOMPARE(form.font().families().value(0), QString("MS Sans Serif"));
        QCOMPARE(form.font().styleHint(), QFont::SansSerif);
        QCOMPARE(QFontInfo(form.font()).pixelSize(), 11);
        QCOMPARE(QFontInfo(form.Xx_Befehl->font()).pixelSize(), 11);
        QCOMPARE(form.Xx_Befehl->toolTip(),
                 QString("Position 0 = Anzahl Wiederholungen, dann abwechselnd IR Pulse und Pause"));
        QCOMPARE(form.Xx_Befehl->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    // Items fill the first column before the second, and the buttons of
    // a group are one choice.
    void radio_groups() {
        TF_Kel_Demo form(fake_binding());
        form.show();
        kel_demo::RadioGroup* com = form.COM_NRx;
        QCOMPARE(com->count(), 8);
        for (int i = 0; i < 8; ++i) QCOMPARE(com->button(i)->text(), QString::number(i + 1));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(com->button(i)->x(), com->button(0)->x());
            QCOMPARE(com->button(i + 4)->y(), com->button(i)->y());
            QVERIFY(com->button(i + 4)->x() > com->button(i)->x());
            if (i > 0) QVERIFY(com->button(i)->y() > com->button(i - 1)->y());
        }
        QCOMPARE(com->itemIndex(), 1);

        click_item(com->button(6));
        QCOMPARE(com->itemIndex(), 6);
        QVERIFY(!com->button(1)->isChecked());

        kel_demo::RadioGroup* ir = form.Infraroteinheit;
        QCOMPARE(ir->button(0)->text(), QString("Norka"));
        QCOMPARE(ir->button(1)->text(), QString("Telvo"));
        QCOMPARE(ir->button(0)->x(), ir->button(1)->x());
        QVERIFY(ir->button(1)->y() > ir->button(0)->y());
        QCOMPARE(ir->itemIndex(), 1);
        click_item(ir->button(0));
        QVERIFY(!ir->button(1)->isChecked());
    }

    void tab_order() {
        TF_Kel_Demo form(fake_binding());
        const QList<QWidget*> expected = {form.COM_NRx->button(0), form.P_IR_Lernen, form.Xx_Befehl,
                                          form.P_IR_Senden,        form.optimieren,  form.Ende,
                                          form.Infraroteinheit->button(0)};
        QList<QWidget*> chain;
        QWidget* w = expected.first();
        do {
            if (expected.contains(w)) chain << w;
            w = w->nextInFocusChain();
        } while (w != expected.first());
        QCOMPARE(chain, expected);
        QVERIFY(form.Xx_Befehl->tabChangesFocus());
    }

    void state_after_start() {
        TF_Kel_Demo form(fake_binding());
        const std::vector<Call> expected = {
            {"KEL_Init", 0}, {"KEL_set_Com", 2}, {"KEL_set_IR_Sendekanal", 0}, {"KEL_set_IR_Sendekanal", 3}};
        QVERIFY(calls == expected);
        QVERIFY(form.optimieren->isChecked());
        QCOMPARE(form.lines(), QStringList{"Xx_Befehl"});
        QCOMPARE(form.windowTitle(), QString("F_Kel_Demo"));

        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QCOMPARE(form.windowTitle(), QString("KEL Demo (DLL), 09-Jun-01, kel-project@example.org"));
    }

    // A failing library call at start shows its message and applies nothing
    // after it.
    void start_failure() {
        fail_in = "KEL_Init";
        BoxCloser boxes;
        TF_Kel_Demo form(fake_binding());
        QCOMPARE(boxes.texts(), QStringList{"range error: KEL_Init failed"});
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(calls.size(), size_t(1));
    }

    void com_click_data() {
        QTest::addColumn<int>("item");
        for (int i = 0; i < 8; ++i) QTest::newRow(qPrintable(QString("COM%1").arg(i + 1))) << i;
    }
    void com_click() {
        QFETCH(int, item);
        TF_Kel_Demo form(fake_binding());
        form.show();
        calls.clear();
        click_item(form.COM_NRx->button(item));
        QVERIFY((calls == std::vector<Call>{{"KEL_set_Com", item + 1}}));
    }

    void ir_unit_click() {
        TF_Kel_Demo form(fake_binding());
        form.show();
        calls.clear();
        click_item(form.Infraroteinheit->button(0));
        QVERIFY((calls == std::vector<Call>{{"KEL_set_IR_Sendekanal", 0}}));
        calls.clear();
        click_item(form.Infraroteinheit->button(1));
        QVERIFY((calls == std::vector<Call>{{"KEL_set_IR_Sendekanal", 0}, {"KEL_set_IR_Sendekanal", 3}}));
    }

    void learn_lists_slots_up_to_first_zero_data() {
        QTest::addColumn<bool>("optimise");
        QTest::addColumn<QString>("function");
        QTest::newRow("optimieren ticked") << true << "KEL_IR_Lernen_pfiffig";
        QTest::newRow("optimieren not ticked") << false << "KEL_IR_Lernen_pur";
    }
    void learn_lists_slots_up_to_first_zero() {
        QFETCH(bool, optimise);
        QFETCH(QString, function);
        TF_Kel_Demo form(fake_binding());
        form.show();
        form.optimieren->setChecked(optimise);
        learned = {3, 920, 600, 1200, -7, 0, 555, 0};
        calls.clear();
        QTest::mouseClick(form.P_IR_Lernen, Qt::LeftButton);
        QVERIFY((calls == std::vector<Call>{{function.toStdString(), 0}}));
        QCOMPARE(cursor_in_learn, Qt::WaitCursor);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QCOMPARE(form.lines(),
                 (QStringList{"3 - 0", "920 - 1", "600 - 2", "1200 - 3", "-7 - 4"}));
    }

    // Learning that fills every slot still ends the listing at the last
    // slot.
    void learn_of_full_array() {
        TF_Kel_Demo form(fake_binding());
        learned.assign(KEL_IR_SLOTS, 5);
        form.P_IR_LernenClick();
        QCOMPARE(form.lines().size(), KEL_IR_SLOTS);
        QCOMPARE(form.lines().last(), QString("5 - 800"));
    }

    void learn_failure_keeps_list_and_restores_cursor() {
        TF_Kel_Demo form(fake_binding());
        form.Xx_Befehl->setPlainText("edited");
        fail_in = "KEL_IR_Lernen_pfiffig";
        learned = {1, 500, 0};
        BoxCloser boxes;
        form.P_IR_LernenClick();
        QCOMPARE(boxes.texts(), QStringList{"range error: KEL_IR_Lernen_pfiffig failed"});
        QCOMPARE(boxes.boxes().first().icon, QMessageBox::Critical);
        QCOMPARE(form.lines(), QStringList{"edited"});
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }

    void send_reads_first_number_of_each_line() {
        TF_Kel_Demo form(fake_binding());
        form.show();
        std::fill(std::begin(IR_Puffer), std::end(IR_Puffer), 77);
        form.Xx_Befehl->setPlainText("2 - 0\n920 - 1\n  600\n1200 - 3\n");
        calls.clear();
        QTest::mouseClick(form.P_IR_Senden, Qt::LeftButton);
        QVERIFY(calls.back() == (Call{"KEL_IR_Senden", 0}));
        QCOMPARE(std::count(calls.begin(), calls.end(), Call{"Str2I", 1}), 4);
        QCOMPARE(sent[0], 2);
        QCOMPARE(sent[1], 920);
        QCOMPARE(sent[2], 600);
        QCOMPARE(sent[3], 1200);
        QVERIFY(std::all_of(sent.begin() + 4, sent.end(), [](int32_t v) { return v == 0; }));
    }

    // Before any learning the list holds "Xx_Befehl", which has no digit:
    // an array of zeros goes out.
    void send_before_learning() {
        TF_Kel_Demo form(fake_binding());
        form.P_IR_SendenClick();
        QVERIFY(std::all_of(sent.begin(), sent.end(), [](int32_t v) { return v == 0; }));
    }

    void list_size_warning_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("warned");
        QTest::newRow("799 lines") << 799 << false;
        QTest::newRow("800 lines") << 800 << true;
        QTest::newRow("1000 lines") << 1000 << true;
    }
    void list_size_warning() {
        QFETCH(int, lines);
        QFETCH(bool, warned);
        TF_Kel_Demo form(fake_binding());
        form.Xx_Befehl->setPlainText(numbered_lines(lines));
        BoxCloser boxes;
        closer = &boxes;
        form.P_IR_SendenClick();
        closer = nullptr;

        if (warned) {
            QCOMPARE(boxes.texts(), QStringList{QString::fromUtf8("zu viele Einträge, trotzdem versuchen")});
            QCOMPARE(boxes.boxes().first().buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
            QCOMPARE(boxes_before_send, 1);  // the warning came first
        } else {
            QVERIFY(boxes.boxes().isEmpty());
        }
        const int used = std::min(lines, 800);
        QCOMPARE(std::count(calls.begin(), calls.end(), Call{"Str2I", 1}), used);
        for (int i = 0; i < used; ++i) QCOMPARE(sent[i], i + 1);
        QVERIFY(std::all_of(sent.begin() + used, sent.end(), [](int32_t v) { return v == 0; }));
    }

    void send_failure_shows_library_message() {
        TF_Kel_Demo form(fake_binding());
        form.Xx_Befehl->setPlainText("1\n600\n600");
        fail_in = "KEL_IR_Senden";
        BoxCloser boxes;
        form.P_IR_SendenClick();
        QCOMPARE(boxes.texts(), QStringList{"range error: KEL_IR_Senden failed"});
        QCOMPARE(form.lines(), (QStringList{"1", "600", "600"}));
    }

    // A failing Str2I stops the handler before anything is sent.
    void send_stops_at_failing_conversion() {
        TF_Kel_Demo form(fake_binding());
        form.Xx_Befehl->setPlainText("1\n600\n600");
        fail_in = "Str2I";
        BoxCloser boxes;
        calls.clear();
        form.P_IR_SendenClick();
        QCOMPARE(boxes.boxes().size(), 1);
        QVERIFY(main_calls().empty());
    }

    void lines_as_a_list_counts_them_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("one") << "5" << QStringList{"5"};
        QTest::newRow("break at end") << "5\n6\n" << QStringList{"5", "6"};
        QTest::newRow("empty line inside") << "5\n\n6" << QStringList{"5", "", "6"};
        QTest::newRow("only a break") << "\n" << QStringList{""};
    }
    void lines_as_a_list_counts_them() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        TF_Kel_Demo form(fake_binding());
        form.Xx_Befehl->setPlainText(text);
        QCOMPARE(form.lines(), lines);
    }

    void ende_closes_window() {
        TF_Kel_Demo form(fake_binding());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.Ende, Qt::LeftButton);
        QVERIFY(!form.isVisible());
    }
};

QTEST_MAIN(FormTest)
#include "form_test.moc"
