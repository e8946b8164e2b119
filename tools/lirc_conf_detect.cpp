// SPDX-License-Identifier: GPL-2.0-or-later
// Telling a LIRC configuration from an IR command file.
#include <sstream>

#include "lirc_remote.h"

namespace kel_tool {

bool looks_like_lircd_conf(const std::string& text) {
    std::istringstream in(text);
    std::string line, word, second;
    while (std::getline(in, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        if (!(words >> word)) continue;
        if (word.starts_with("\xEF\xBB\xBF")) word.erase(0, 3);
        return word == "begin" && words >> second && second == "remote";
    }
    return false;
}

std::string lircd_conf_hint(const std::string& path, const std::string& command) {
    return path + ": a LIRC configuration: name one of its keys with 'kel ir " + command + " --remote " +
           path + " KEY' ('kel ir list --remote " + path + "' lists them)";
}

}  // namespace kel_tool
