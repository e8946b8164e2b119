// SPDX-License-Identifier: GPL-2.0-or-later
#include "demo.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMessageBox>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <vector>

namespace kel_demo {

TIR_Befehl IR_Puffer{};

namespace {

// Slots the send handler may fill from the list; the last slot stays 0.
constexpr int kListSlots = KEL_IR_SLOTS - 1;

const char* const kMessageTitle = "kel_demo";

// "MS Sans Serif" of 11 pixels where it is installed (or its TrueType
// twin), else a sans-serif face of the same pixel size. DejaVu Sans
// Condensed comes first among the fallbacks: it is about as wide as the
// original, so the captions fit the fixed component sizes.
QFont window_font() {
    QFont f;
    f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                   QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Sans Serif")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

// The gap between a check box and its caption, narrowed by `shrink`
// pixels (to 2 at the least).
class NarrowLabelGap : public QProxyStyle {
public:
    explicit NarrowLabelGap(int shrink) : shrink_(shrink) {}
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const int v = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_CheckBoxLabelSpacing ? std::max(2, v - shrink_) : v;
    }

private:
    int shrink_;
};

// A check box keeps its size, and its caption shows whole: where the
// font found leaves the caption short of the room beside the box, the gap
// between them gives way, and then, for a font wider than the window's
// own, the caption's letters move closer.
void fit_caption(QCheckBox* box) {
    auto short_by = [box] {
        QStyleOptionButton o;
        o.initFrom(box);
        o.text = box->text();
        return box->fontMetrics().horizontalAdvance(box->text()) -
               box->style()->subElementRect(QStyle::SE_CheckBoxContents, &o, box).width();
    };
    const int shortfall = short_by();
    if (shortfall <= 0) return;
    auto* style = new NarrowLabelGap(shortfall);
    style->setParent(box);
    box->setStyle(style);
    QFont f = box->font();
    for (double spacing = -0.25; short_by() > 0 && spacing >= -1.0; spacing -= 0.25) {
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
        box->setFont(f);
    }
}

// The hourglass for as long as it lives.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The warning before sending a list that does not fit the array.
QString too_many_lines_text() { return QString::fromUtf8("zu viele Eintr\u00e4ge, trotzdem versuchen"); }

}  // namespace

TF_Kel_Demo::TF_Kel_Demo(const KelBinding& binding, QWidget* parent)
    : QWidget(parent), lib_(binding) {
    setObjectName(QStringLiteral("F_Kel_Demo"));
    setWindowTitle(QStringLiteral("F_Kel_Demo"));
    setFont(window_font());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    move(253, 185);
    resize(390, 378);

    KEL_Rahmen = new QGroupBox(QStringLiteral("KEL"), this);
    KEL_Rahmen->setObjectName(QStringLiteral("KEL_Rahmen"));
    KEL_Rahmen->setGeometry(8, 8, 129, 113);

    COM_NRx = new RadioGroup(QStringLiteral("COM_Nr"),
                             {"1", "2", "3", "4", "5", "6", "7", "8"}, 2, KEL_Rahmen);
    COM_NRx->setObjectName(QStringLiteral("COM_NRx"));
    COM_NRx->setGeometry(8, 16, 105, 81);
    COM_NRx->setItemIndex(1);

    Infrarot = new QGroupBox(QStringLiteral("Infrarot"), this);
    Infrarot->setObjectName(QStringLiteral("Infrarot"));
    Infrarot->setGeometry(152, 8, 217, 329);

    P_IR_Lernen = new QPushButton(QStringLiteral("IR_Lernen"), Infrarot);
    P_IR_Lernen->setObjectName(QStringLiteral("P_IR_Lernen"));
    P_IR_Lernen->setGeometry(16, 72, 65, 57);

    Xx_Befehl = new QPlainTextEdit(Infrarot);
    Xx_Befehl->setObjectName(QStringLiteral("Xx_Befehl"));
    Xx_Befehl->setGeometry(96, 24, 105, 289);
    Xx_Befehl->setPlainText(QStringLiteral("Xx_Befehl"));
    Xx_Befehl->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Xx_Befehl->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Xx_Befehl->setTabChangesFocus(true);
    Xx_Befehl->setToolTip(QStringLiteral(
        "Position 0 = Anzahl Wiederholungen, dann abwechselnd IR Pulse und Pause"));

    P_IR_Senden = new QPushButton(QStringLiteral("IR_Senden"), Infrarot);
    P_IR_Senden->setObjectName(QStringLiteral("P_IR_Senden"));
    P_IR_Senden->setGeometry(16, 144, 65, 65);

    optimieren = new QCheckBox(QStringLiteral("optimieren"), Infrarot);
    optimieren->setObjectName(QStringLiteral("optimieren"));
    optimieren->setGeometry(16, 32, 73, 17);
    optimieren->setChecked(true);
    fit_caption(optimieren);

    Ende = new QPushButton(QStringLiteral("Ende"), this);
    Ende->setObjectName(QStringLiteral("Ende"));
    Ende->setGeometry(8, 280, 129, 57);

    Infraroteinheit = new RadioGroup(QStringLiteral("Infraroteinheit"), {"Norka", "Telvo"}, 1, this);
    Infraroteinheit->setObjectName(QStringLiteral("Infraroteinheit"));
    Infraroteinheit->setGeometry(8, 136, 129, 81);
    Infraroteinheit->setItemIndex(1);

    // Tab order: the window's components, and within the Infrarot box
    // its own, in the order they are listed here.
    const std::vector<QWidget*> tab_order = {
        COM_NRx->button(0), COM_NRx->button(1), COM_NRx->button(2), COM_NRx->button(3),
        COM_NRx->button(4), COM_NRx->button(5), COM_NRx->button(6), COM_NRx->button(7),
        P_IR_Lernen, Xx_Befehl, P_IR_Senden, optimieren, Ende,
        Infraroteinheit->button(0), Infraroteinheit->button(1)};
    for (size_t i = 1; i < tab_order.size(); ++i) setTabOrder(tab_order[i - 1], tab_order[i]);

    connect(COM_NRx, &RadioGroup::clicked, this, &TF_Kel_Demo::COM_NRxClick);
    connect(Infraroteinheit, &RadioGroup::clicked, this, &TF_Kel_Demo::InfraroteinheitClick);
    connect(P_IR_Lernen, &QPushButton::clicked, this, &TF_Kel_Demo::P_IR_LernenClick);
    connect(P_IR_Senden, &QPushButton::clicked, this, &TF_Kel_Demo::P_IR_SendenClick);
    connect(Ende, &QPushButton::clicked, this, &TF_Kel_Demo::EndeClick);

    FormCreate();
}

bool TF_Kel_Demo::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) FormActivate();
    return QWidget::event(e);
}

QStringList TF_Kel_Demo::lines() const {
    const QString text = Xx_Befehl->toPlainText();
    if (text.isEmpty()) return {};
    QStringList result = text.split(QLatin1Char('\n'));
    if (result.last().isEmpty()) result.removeLast();
    return result;
}

template <class Body>
void TF_Kel_Demo::handle(Body&& body) {
    try {
        body();
    } catch (const LibraryFailure& e) {
        show_error(QString::fromLatin1(e.what()));
    }
}

void TF_Kel_Demo::check_library() {
    char message[512] = {};
    const int32_t code = lib_.KEL_get_Fehler(message, sizeof message);
    if (code == KEL_OK) return;
    std::string text = message;
    if (text.empty()) text = "library call failed with error " + std::to_string(code);
    throw LibraryFailure(text);
}

void TF_Kel_Demo::show_error(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kMessageTitle), text,
                    QMessageBox::Ok, this);
    box.exec();
}

void TF_Kel_Demo::FormCreate() {
    handle([&] {
        lib_.KEL_Init();
        check_library();
        apply_com();
        apply_ir_channel();
    });
}

void TF_Kel_Demo::FormActivate() { setWindowTitle(QString::fromLatin1(kCaption)); }

void TF_Kel_Demo::COM_NRxClick() {
    handle([&] { apply_com(); });
}

void TF_Kel_Demo::InfraroteinheitClick() {
    handle([&] { apply_ir_channel(); });
}

// Item "1" is COM1, ..., item "8" COM8.
void TF_Kel_Demo::apply_com() {
    const int32_t com = COM_NRx->itemIndex() + 1;
    lib_.KEL_set_Com(&com);
    check_library();
}

// "Norka" sends on channel 0, "Telvo" on channel 3.
void TF_Kel_Demo::apply_ir_channel() {
    lib_.KEL_set_IR_Sendekanal(0);
    check_library();
    if (Infraroteinheit->itemIndex() == 1) {
        lib_.KEL_set_IR_Sendekanal(3);
        check_library();
    }
}

void TF_Kel_Demo::P_IR_LernenClick() {
    handle([&] {
        {
            WaitCursor wait;
            if (optimieren->isChecked()) {
                lib_.KEL_IR_Lernen_pfiffig(IR_Puffer);
            } else {
                lib_.KEL_IR_Lernen_pur(IR_Puffer);
            }
        }
        check_library();
        // One line per slot up to the first 0: "value - index".
        QStringList listing;
        for (int i = 0; i < KEL_IR_SLOTS && IR_Puffer[i] != 0; ++i) {
            listing << QString::number(IR_Puffer[i]) + QStringLiteral(" - ") + QString::number(i);
        }
        Xx_Befehl->setPlainText(listing.join(QLatin1Char('\n')));
    });
}

void TF_Kel_Demo::P_IR_SendenClick() {
    handle([&] {
        const QStringList list = lines();
        if (list.size() >= kListSlots) {
            QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kMessageTitle),
                            too_many_lines_text(), QMessageBox::Ok, this);
            box.exec();
        }
        for (int32_t& slot : IR_Puffer) slot = 0;
        // Only the first number of each line counts; lines beyond the
        // array's room are left out.
        for (int i = 0; i < list.size() && i < kListSlots; ++i) {
            const QByteArray line = list.at(i).toLatin1();
            IR_Puffer[i] = lib_.Str2I(line.constData(), 1);
            check_library();
        }
        IR_Puffer[kListSlots] = 0;
        lib_.KEL_IR_Senden(IR_Puffer);
        check_library();
    });
}

void TF_Kel_Demo::EndeClick() { close(); }

}  // namespace kel_demo
