// SPDX-License-Identifier: GPL-2.0-or-later
#include "radio_group.h"

#include <QEvent>
#include <QFontMetrics>

namespace kel_demo {
namespace {

// A radio button that takes a click anywhere on its area, not only on
// its indicator and text.
class GroupButton : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns,
                       QWidget* parent)
    : QGroupBox(caption, parent), group_(this), columns_(columns < 1 ? 1 : columns) {
    group_.setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new GroupButton(items.at(i), this);
        buttons_.append(b);
        group_.addButton(b, i);
    }
    connect(&group_, &QButtonGroup::idClicked, this, [this](int) { emit clicked(); });
    arrange();
}

int RadioGroup::itemIndex() const { return group_.checkedId(); }

void RadioGroup::setItemIndex(int index) {
    if (index >= 0 && index < count()) {
        buttons_.at(index)->setChecked(true);
    } else if (QAbstractButton* b = group_.checkedButton()) {
        group_.setExclusive(false);
        b->setChecked(false);
        group_.setExclusive(true);
    }
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrange();
}

void RadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) arrange();
}

// The items fill the columns one after the other, top to bottom (with 8
// items in 2 columns, "1" to "4" on the left, "5" to "8" on the right).
// The space below the caption line is shared out evenly between the rows.
void RadioGroup::arrange() {
    if (buttons_.isEmpty()) return;
    const int n = count();
    const int per_column = (n + columns_ - 1) / columns_;
    const int text_height = QFontMetrics(font()).height();
    const int button_width = (width() - 10) / columns_;
    const int rows_height = height() - text_height - 5;
    const int button_height = rows_height / per_column;
    const int top = text_height + 1 + (rows_height % per_column) / 2;
    for (int i = 0; i < n; ++i) {
        buttons_.at(i)->setGeometry((i / per_column) * button_width + 8,
                                    (i % per_column) * button_height + top, button_width,
                                    button_height);
    }
}

}  // namespace kel_demo
