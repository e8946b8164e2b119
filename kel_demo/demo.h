/* SPDX-License-Identifier: GPL-2.0-or-later */
// The demo's main window: pick the COM port and the kind of infrared unit,
// learn a handset's signal into a list of numbers, edit the list and send
// it again. The library does all the work; the window lends it IR_Puffer
// and shows its contents as text.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "binding.h"
#include "radio_group.h"

namespace kel_demo {

// The program's one IR command array: slot 0 the repetitions, then pulse
// and pause lengths in microseconds, ended by the first 0. Lent to the
// library for a learn or send call only.
extern TIR_Befehl IR_Puffer;

// The caption the window takes when it is first activated.
inline constexpr const char* kCaption = "KEL Demo (DLL), 09-Jun-01, kel-project@example.org";

// A library call that failed, with the library's message.
class LibraryFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TF_Kel_Demo : public QWidget {
    Q_OBJECT

public:
    // Builds the window and runs FormCreate. All eight functions of
    // binding must be set.
    explicit TF_Kel_Demo(const KelBinding& binding, QWidget* parent = nullptr);

    // The lines of Xx_Befehl as a list control counts them: an empty text
    // has none, and a line break at the very end opens no new line.
    QStringList lines() const;

    QGroupBox* KEL_Rahmen;
    RadioGroup* COM_NRx;
    QGroupBox* Infrarot;
    QPushButton* P_IR_Lernen;
    QPlainTextEdit* Xx_Befehl;
    QPushButton* P_IR_Senden;
    QCheckBox* optimieren;
    QPushButton* Ende;
    RadioGroup* Infraroteinheit;

public slots:
    void FormCreate();
    void FormActivate();
    void COM_NRxClick();
    void InfraroteinheitClick();
    void P_IR_LernenClick();
    void P_IR_SendenClick();
    void EndeClick();

protected:
    bool event(QEvent* event) override;

private:
    // Runs a handler body; a failed library call ends it and is shown in
    // an error box.
    template <class Body>
    void handle(Body&& body);
    void apply_com();
    void apply_ir_channel();
    // Throws LibraryFailure when the last library call failed.
    void check_library();
    void show_error(const QString& text);

    KelBinding lib_;
};

}  // namespace kel_demo
