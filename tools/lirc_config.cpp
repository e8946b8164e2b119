// SPDX-License-Identifier: GPL-2.0-or-later
#include "lirc_config.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

namespace kel_tool {

bool is_lirc_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && c != '#';
    });
}

Frame first_frame(const IrCommand& cmd) {
    const int n = count_lengths(cmd);
    int32_t longest_pulse = 0, shortest_pause = std::numeric_limits<int32_t>::max();
    for (int i = 1; i <= n; ++i) {
        if (i % 2 == 1) longest_pulse = std::max(longest_pulse, cmd[i]);
        else if (i < n) shortest_pause = std::min(shortest_pause, cmd[i]);
    }
    if (shortest_pause == std::numeric_limits<int32_t>::max()) shortest_pause = 0;
    const int64_t limit = 3 * (int64_t{longest_pulse} + shortest_pause);

    Frame f;
    for (int i = 1; i <= n; ++i) {
        const bool pause = i % 2 == 0;
        if (pause && (cmd[i] > limit || i == n)) {
            f.gap = cmd[i];
            break;
        }
        f.lengths.push_back(cmd[i]);
    }
    return f;
}

void write_lirc_config(std::ostream& out, const std::string& remote, const std::vector<LircKey>& keys) {
    std::vector<Frame> frames;
    // 64 bits: twice a 32-bit pause does not fit 32.
    int64_t gap = std::numeric_limits<int64_t>::max(), longest_pause = 0;
    for (const LircKey& k : keys) {
        frames.push_back(first_frame(k.command));
        const Frame& f = frames.back();
        if (f.gap > 0) gap = std::min<int64_t>(gap, f.gap);
        for (size_t i = 0; i < f.lengths.size(); ++i) {
            if (f.lengths[i] > kLircMaxLength)
                throw LircConfigError("key " + k.name + ": a " + (i % 2 == 0 ? "pulse" : "pause") + " of " +
                                      std::to_string(f.lengths[i]) + " us inside its frame; LIRC holds at most " +
                                      std::to_string(kLircMaxLength) + " us");
            if (i % 2 == 1) longest_pause = std::max<int64_t>(longest_pause, f.lengths[i]);
        }
    }
    // Keys that end with a pulse are followed by the box going dark; a gap
    // well above every pause inside a frame keeps their frames whole.
    if (gap == std::numeric_limits<int64_t>::max()) gap = std::max<int64_t>(10000, 2 * longest_pause);
    // A gap beyond what LIRC holds is cut to the most it holds, which must
    // stay above the pauses inside the frames.
    if (gap > kLircMaxLength) gap = kLircMaxLength;
    if (gap == kLircMaxLength && gap <= longest_pause)
        throw LircConfigError("a pause of " + std::to_string(longest_pause) +
                              " us inside a frame needs a longer gap after the frames than the " +
                              std::to_string(kLircMaxLength) + " us LIRC holds");

    out << "# " << remote << ": " << keys.size() << (keys.size() == 1 ? " key" : " keys")
        << " learned with the kel interface box, as raw codes (microseconds)\n"
        << "begin remote\n\n"
        << "  name  " << remote << "\n"
        << "  flags RAW_CODES\n"
        << "  eps            30\n"
        << "  aeps          100\n"
        << "  frequency   " << kBoxCarrierHz << "\n"
        << "  gap         " << gap << "\n\n"
        << "      begin raw_codes\n";
    for (size_t k = 0; k < keys.size(); ++k) {
        out << "\n          name " << keys[k].name << "\n";
        const auto& lengths = frames[k].lengths;
        for (size_t i = 0; i < lengths.size(); ++i) {
            char cell[16];
            std::snprintf(cell, sizeof cell, " %7d", lengths[i]);
            if (i % 6 == 0) out << "            ";
            out << cell;
            if (i % 6 == 5 || i + 1 == lengths.size()) out << '\n';
        }
    }
    out << "\n      end raw_codes\n\n"
        << "end remote\n";
}

}  // namespace kel_tool
