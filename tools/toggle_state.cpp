// SPDX-License-Identifier: GPL-2.0-or-later
#include "toggle_state.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "atomic_file.h"
#include "lirc_config.h"

namespace kel_tool {
namespace {

constexpr const char* kHeader = "# kel toggle states";
// A name a line: far more remotes than anyone keeps fit.
constexpr std::size_t kMaxBytes = 1 << 20;
constexpr std::size_t kMaxName = 128;

using States = std::map<std::string, bool>;

// The states a file holds; throws for a text that is not a toggle file.
States parse(const std::string& path, const std::string& text) {
    States states;
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string name, value, extra;
        if (!(words >> name)) continue;
        if (!(words >> value) || (value != "0" && value != "1") || (words >> extra) || !is_toggle_name(name))
            throw ToggleStateError(path + ": line " + std::to_string(line_no) +
                                   ": not \"NAME 0|1\": not a kel toggle state file (left as it is)");
        states[name] = value == "1";
    }
    return states;
}

std::string format(const States& states) {
    std::string out = std::string(kHeader) +
                      ": the toggle bit of the last press of each remote, 1 set, 0 clear;\n"
                      "# the next press sends the other. Kept by kel ir send and the lircd plugin kel.\n";
    for (const auto& [name, toggle] : states) out += name + (toggle ? " 1\n" : " 0\n");
    return out;
}

States load(const std::string& path) {
    try {
        const auto text = read_small_file(path, kMaxBytes, "kel toggle state file");
        return text ? parse(path, *text) : States{};
    } catch (const SmallFileError& e) {
        throw ToggleStateError(e.what());
    }
}

void check_name(const std::string& name) {
    if (!is_toggle_name(name))
        throw ToggleStateError("'" + name + "': a toggle is kept for names of 1 to " + std::to_string(kMaxName) +
                               " printable characters without blanks");
}

}  // namespace

std::string default_toggle_path(bool virtual_box) {
    const std::string file = virtual_box ? "/kel/toggles-sim" : "/kel/toggles";
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return x + file;
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state" + file;
    return {};
}

bool is_toggle_name(std::string_view name) {
    return name.size() <= kMaxName && is_lirc_name(name);
}

bool peek_toggle(const std::string& path, const std::string& name) {
    check_name(name);
    const States states = load(path);
    const auto it = states.find(name);
    return it == states.end() || !it->second;
}

bool next_toggle(const std::string& path, const std::string& name) {
    check_name(name);
    namespace fs = std::filesystem;
    const fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw ToggleStateError(path + ": cannot create its folder: " + ec.message());
    }
    std::optional<FileLock> lock;
    try {
        lock.emplace(path + ".lock");
    } catch (const SmallFileError& e) {
        throw ToggleStateError(e.what());
    }
    // What the file holds now: another program may have pressed meanwhile.
    States states = load(path);
    const auto it = states.find(name);
    const bool toggle = it == states.end() || !it->second;
    states[name] = toggle;
    try {
        write_file_atomically(path, format(states));
    } catch (const AtomicWriteError& e) {
        throw ToggleStateError(path + ": " + e.what() + ": " + std::strerror(e.err()));
    }
    return toggle;
}

}  // namespace kel_tool
