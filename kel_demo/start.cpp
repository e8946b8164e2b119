// SPDX-License-Identifier: GPL-2.0-or-later
#include "start.h"

#include <QFile>
#include <QMessageBox>

namespace kel_demo {

std::unique_ptr<TF_Kel_Demo> create_main_window(const QString& program_dir) {
    try {
        const KelBinding binding = load_kel_library(QFile::encodeName(program_dir).toStdString());
        return std::make_unique<TF_Kel_Demo>(binding);
    } catch (const BindingError& e) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("kel_demo"),
                        QString::fromStdString(e.what()), QMessageBox::Ok);
        box.exec();
        return nullptr;
    }
}

}  // namespace kel_demo
