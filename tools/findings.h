/* SPDX-License-Identifier: GPL-2.0-or-later */
// English meanings of the library's German texts of findings, hints and
// warnings, for the tool's output. The library's texts stay as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel_tool {

struct Meaning {
    std::string german;   // the text as the library writes it, without surrounding blanks
    std::string english;  // what it means
    // Whether the finding says that a command learned with it may not
    // work when sent: a capture cut short or damaged, a pulse too short,
    // incomplete repetitions. The others only say why the raw capture was
    // kept in place of a cleaned command.
    bool may_fail = false;
};

// The known texts that occur in text, in the order they stand there.
std::vector<Meaning> explain(std::string_view text);

}  // namespace kel_tool
