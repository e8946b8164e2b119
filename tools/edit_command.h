/* SPDX-License-Identifier: GPL-2.0-or-later */
// kel edit ...: assemble editing between two decks from an edit decision list.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "cli_common.h"

namespace kel_tool {

// Adds the "edit" command to app; when chosen it stores its body in run.
void add_edit_command(CLI::App& app, const Globals& g, std::function<int()>& run);

}  // namespace kel_tool
