/* SPDX-License-Identifier: GPL-2.0-or-later */
// kel deck ... and kel settings ...: the wire-bus decks and the kept
// settings record.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "cli_common.h"

namespace kel_tool {

// Adds the "deck" and "settings" commands to app. A chosen command stores
// its body in run. Returns the two command groups, so that the caller can
// tell a group given without its command.
struct DeckCommands {
    CLI::App* deck = nullptr;
    CLI::App* settings = nullptr;
};
DeckCommands add_deck_commands(CLI::App& app, const Globals& g, std::function<int()>& run);

// A transport command by name (play, stop, ...) or number; -1 when the
// text is neither a known name nor a whole number.
int32_t deck_command_number(const std::string& text);

}  // namespace kel_tool
