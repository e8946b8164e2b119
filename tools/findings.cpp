// SPDX-License-Identifier: GPL-2.0-or-later
#include "findings.h"

#include <algorithm>
#include <utility>

namespace kel_tool {

namespace {

struct Known {
    const char* german;
    const char* english;
    bool may_fail;
};

// Every German text the library's learning and calibration hand back.
const Known kKnown[] = {
    {"* IR Befehl zu lang *", "more than 800 edges: the signal is too long for an IR command", true},
    {"*Ueberlauf*", "the capture overflowed (1397 edges): later edges were lost", true},
    {"*Timeout*", "no signal came within the waiting time (about 15 s)", true},
    {"*Impulse zu kurz*", "a pulse or pause shorter than 100 us: noise, or a handset too far away", true},
    {"*falsche # IR Impulse",
     "an even number of lengths: the capture does not end with a pulse", true},
    {"unruhiger Verlauf",
     "fewer than 3 pulse-and-pause pairs near the shortest: no clear time unit (learning mode 2)", false},
    {"Impuls zu kurz",
     "a pulse no longer than twice the pulse correction (learning mode 1)", true},
    {"*Wiederhlg teilweise*",
     "the capture is not made of whole repetitions of one frame (learning mode 1)", true},
    {"* Aufsetzpunkt falsch*", "the gaps between the repetitions are unevenly spaced (learning mode 1)", false},
    {"*bereinigter Befehl verworfen*",
     "the cleaned command would not reproduce the capture, so the raw capture was kept", false},
    {"Befehl nicht sauber", "the command is the raw capture, not cleaned", false},
    {"** Achtung: Iterationen < 3 **",
     "fewer than 3 measuring runs: the measured values are uncertain", false},
    {"*COM ?", "no working UART at this port: its transmitter never became ready", false},
};

}  // namespace

std::vector<Meaning> explain(std::string_view text) {
    std::vector<std::pair<size_t, Meaning>> found;
    for (const Known& k : kKnown) {
        const size_t at = text.find(k.german);
        if (at != std::string_view::npos) found.push_back({at, {k.german, k.english, k.may_fail}});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Meaning> out;
    for (auto& f : found) out.push_back(std::move(f.second));
    return out;
}

}  // namespace kel_tool
