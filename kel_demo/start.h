/* SPDX-License-Identifier: GPL-2.0-or-later */
// Program start: bind the library, then build the main window.
#pragma once

#include <QString>
#include <memory>

#include "demo.h"

namespace kel_demo {

// Loads libkel_dll.so (beside the program in program_dir first, then from
// the system's search path) and creates the main window. When the library
// or one of its functions is missing, shows a message box that names it
// and returns nullptr: the program must not start.
std::unique_ptr<TF_Kel_Demo> create_main_window(const QString& program_dir);

}  // namespace kel_demo
