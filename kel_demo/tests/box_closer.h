/* SPDX-License-Identifier: GPL-2.0-or-later */
// Presses OK on every message box that opens while a BoxCloser lives and
// keeps what each box said, so that tests can drive handlers that stop
// at a modal box.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

struct SeenBox {
    QString text;
    QMessageBox::Icon icon;
    QList<QMessageBox::StandardButton> buttons;
};

class BoxCloser : public QObject {
public:
    BoxCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            SeenBox seen{box->text(), box->icon(), {}};
            for (QAbstractButton* b : box->buttons()) seen.buttons << box->standardButton(b);
            boxes_ << seen;
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                ok->click();
            } else {
                box->reject();
            }
        });
        timer_.start(5);
    }

    const QList<SeenBox>& boxes() const { return boxes_; }
    QStringList texts() const {
        QStringList t;
        for (const SeenBox& b : boxes_) t << b.text;
        return t;
    }

private:
    QTimer timer_;
    QList<SeenBox> boxes_;
};
