/* SPDX-License-Identifier: GPL-2.0-or-later */
// Shell completion of the kel tool, made from its own commands and
// options, so that it always completes the tool it came from.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kel_tool {

// A bash completion script for the commands and options of app:
// commands, options (the global ones at every level), the values of
// options that have a fixed set, setting names and deck commands, and
// file names where a file belongs.
std::string bash_completion(const CLI::App& app);

}  // namespace kel_tool
