/* SPDX-License-Identifier: GPL-2.0-or-later */
// The deck panel's command line.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "worker.h"

namespace kel_panel {

// The virtual box's decks when --sim names none: a Sony deck playing, a
// Panasonic deck playing and a Sony deck stopped.
inline constexpr const char* kDefaultSimDecks =
    "deck1=sony,deck1_time=0:10:00:00,deck1_status=6,"
    "deck2=panasonic,deck2_time=0:20:00:00,deck2_status=8,"
    "deck3=sony,deck3_time=1:00:00:00,deck3_status=2";

struct Options {
  WorkerOptions worker;
  QString screenshot;  // --screenshot FILE: the window's picture, then quit
  int after_ms = 4000; // --after MS: when the picture is taken
};

// The port text of --sim[=OPTIONS]: the options, with the three default
// decks unless they name a deck of their own.
std::string sim_port(const QString& options);

// Parses the arguments (without the program name). Returns the options,
// or nothing with *exit_text set (the help, or what was wrong) and
// *exit_status (0 for --help, 2 for a usage error).
std::optional<Options> parse_options(const QStringList& args, QString* exit_text, int* exit_status);

}  // namespace kel_panel
