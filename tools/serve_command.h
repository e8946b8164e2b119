/* SPDX-License-Identifier: GPL-2.0-or-later */
// kel serve ...: the decks of the box for programs that speak another
// protocol (ninepin: as 9-pin VTRs).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "cli_common.h"

namespace kel_tool {

// Adds the "serve" command group to app; a chosen command stores its body
// in run. Returns the group, so that the caller can tell it given without
// its command.
CLI::App* add_serve_commands(CLI::App& app, const Globals& g, std::function<int()>& run);

}  // namespace kel_tool
