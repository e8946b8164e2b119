/* SPDX-License-Identifier: GPL-2.0-or-later */
// A group box with a set of radio buttons that act as one choice, laid
// out in columns: the classic "radio group" control.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QList>
#include <QRadioButton>
#include <QStringList>

namespace kel_demo {

class RadioGroup : public QGroupBox {
    Q_OBJECT

public:
    RadioGroup(const QString& caption, const QStringList& items, int columns,
               QWidget* parent = nullptr);

    // The selected item, -1 for none.
    int itemIndex() const;
    // Selects an item without emitting clicked().
    void setItemIndex(int index);

    int count() const { return static_cast<int>(buttons_.size()); }
    int columns() const { return columns_; }
    QRadioButton* button(int index) const { return buttons_.at(index); }

signals:
    // The user picked an item (by mouse or keyboard).
    void clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void arrange();

    QButtonGroup group_;
    QList<QRadioButton*> buttons_;
    int columns_;
};

}  // namespace kel_demo
