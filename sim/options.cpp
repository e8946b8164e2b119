// SPDX-License-Identifier: GPL-2.0-or-later
// KEL_PORT=sim:key=value,... and the handset signal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "../control/timecode_text.h"  // time codes as people write them
#include "errors.h"
#include "sim.h"

namespace kel::sim {
namespace {

[[noreturn]] void bad(const std::string& key, const std::string& why) {
    port_error("KEL_PORT=sim: option \"" + key + "\": " + why);
}

// A share in percent, 0 to 100, with up to three decimals ("0.1").
double percent(const std::string& key, const std::string& value) {
    const std::string range = "a percentage from 0 to 100 with up to three decimals";
    const size_t dot = value.find('.');
    const std::string whole = value.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : value.substr(dot + 1);
    auto digits = [](const std::string& t) {
        for (char c : t)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    if (whole.empty() || whole.size() > 3 || frac.size() > 3 || !digits(whole) || !digits(frac) ||
        (dot != std::string::npos && frac.empty()))
        bad(key, "\"" + value + "\" is not " + range);
    const double v = std::stod(whole) + (frac.empty() ? 0.0 : std::stod(frac) / std::pow(10.0, frac.size()));
    if (v > 100) bad(key, "\"" + value + "\" is not " + range);
    return v;
}

int64_t number(const std::string& key, const std::string& value, int64_t lo, int64_t hi) {
    const std::string range = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (value.empty() || value.size() > 18)
        bad(key, "\"" + value + "\" is not " + range);
    int64_t v = 0;
    for (char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c))) bad(key, "\"" + value + "\" is not " + range);
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) bad(key, "\"" + value + "\" is not " + range);
    return v;
}

// Exactly `digits` hexadecimal digits.
int hex_value(const std::string& key, const std::string& value, size_t digits) {
    const std::string want = "\"" + value + "\" is not " + std::to_string(digits) + " hexadecimal digits";
    if (value.size() != digits) bad(key, want);
    int v = 0;
    for (char c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) bad(key, want);
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    return v;
}

// A whole number from -limit to limit.
int64_t signed_number(const std::string& key, const std::string& value, int64_t limit) {
    const bool minus = !value.empty() && value[0] == '-';
    const int64_t v = number(key, minus ? value.substr(1) : value, 0, limit);
    return minus ? -v : v;
}

// Kinds joined by '+', each a number from 0 to 255 (checked against the
// make later).
std::vector<int> kind_list(const std::string& key, const std::string& value) {
    std::vector<int> kinds;
    size_t pos = 0;
    for (;;) {
        const size_t plus = value.find('+', pos);
        const std::string one = value.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
        if (kinds.size() == 16) bad(key, "more than 16 kinds");
        kinds.push_back(static_cast<int>(number(key, one, 0, 255)));
        if (plus == std::string::npos) break;
        pos = plus + 1;
    }
    return kinds;
}

// MS[*N][+MS[*N]...]: presses at those milliseconds of virtual time, N
// each (1 to 1000, default 1), the times ascending; 32 entries at most.
std::vector<Options::PressAt> press_times(const std::string& key, const std::string& value) {
    std::vector<Options::PressAt> out;
    size_t pos = 0;
    for (;;) {
        const size_t plus = value.find('+', pos);
        const std::string one = value.substr(pos, plus == std::string::npos ? std::string::npos : plus - pos);
        const size_t star = one.find('*');
        Options::PressAt p;
        p.at_ms = number(key, one.substr(0, star), 0, 1'000'000'000);
        if (star != std::string::npos) p.count = number(key, one.substr(star + 1), 1, 1000);
        if (!out.empty() && p.at_ms <= out.back().at_ms)
            bad(key, "the times must rise: " + std::to_string(p.at_ms) + " after " + std::to_string(out.back().at_ms));
        if (out.size() == 32) bad(key, "more than 32 times");
        out.push_back(p);
        if (plus == std::string::npos) break;
        pos = plus + 1;
    }
    return out;
}

// A deck's start time code, in either notation a person writes
// (H:MM:SS.FF or HH:MM:SS:FF); its frame is checked against the deck's
// rate later, when every option is known.
kel::control::TimeCodeParts time_code(const std::string& key, const std::string& value) {
    std::string error;
    const auto parts = kel::control::read_time_code(value, &error);
    if (!parts) bad(key, error);
    // A deck's telegram carries two digits of hours.
    if (parts->hours > 99) bad(key, "\"" + value + "\": a deck counts hours up to 99");
    return *parts;
}

// The handset file, whole. Only a regular file of at most kMaxSignalFile
// bytes is read: a pipe or a device could block the caller for ever or
// never end. It is opened without waiting, so that a pipe with no writer
// is refused rather than waited for.
std::string read_signal_file(const std::string& path) {
    const std::string name = "\"" + path + "\"";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) bad("ir_in", "cannot read " + name + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) bad("ir_in", "cannot read " + name + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) bad("ir_in", name + " is not a regular file");
    if (st.st_size > kMaxSignalFile)
        bad("ir_in", name + " is larger than " + std::to_string(kMaxSignalFile) + " bytes");
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) bad("ir_in", "cannot read " + name + ": " + std::strerror(errno));
        if (got == 0) break;
        // The file may grow while it is read.
        if (content.size() + static_cast<size_t>(got) > static_cast<size_t>(kMaxSignalFile))
            bad("ir_in", name + " is larger than " + std::to_string(kMaxSignalFile) + " bytes");
        content.append(buf, static_cast<size_t>(got));
    }
    return content;
}

}  // namespace

std::vector<int32_t> parse_mode2(const std::string& text, std::string& error) {
    // A minute per length and 100000 lengths are far beyond any handset.
    constexpr int64_t kMaxLength = 60'000'000;
    constexpr size_t kMaxLengths = 100'000;
    std::vector<int32_t> out;
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    bool last_pulse = false;
    while (std::getline(in, line)) {
        ++line_no;
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r\v\f") == std::string::npos) continue;  // blank or comment
        std::istringstream words(line);
        std::string kind, value, extra;
        if (!(words >> kind)) continue;  // blank or comment
        const bool pulse = kind == "pulse";
        if (!pulse && kind != "space" && kind != "timeout") {
            error = "line " + std::to_string(line_no) + ": \"" + kind +
                    "\" is neither \"pulse\" nor \"space\"";
            return {};
        }
        int64_t us = -1;
        if (words >> value && !(words >> extra) && value.size() <= 10 &&
            value.find_first_not_of("0123456789") == std::string::npos)
            us = std::stoll(value);
        if (us < 0 || us > kMaxLength) {
            error = "line " + std::to_string(line_no) + ": expected \"" + kind +
                    " N\" with N a whole number of microseconds up to " + std::to_string(kMaxLength);
            return {};
        }
        if (us == 0) continue;
        if (out.empty() && !pulse) continue;  // a leading space is ignored
        if (!out.empty() && pulse == last_pulse) {
            // Two lines of the same kind in a row make one length.
            const int64_t sum = static_cast<int64_t>(out.back()) + us;
            if (sum > kMaxLength) {
                error = "line " + std::to_string(line_no) + ": length too long";
                return {};
            }
            out.back() = static_cast<int32_t>(sum);
        } else {
            if (out.size() == kMaxLengths) {
                error = "more than " + std::to_string(kMaxLengths) + " lengths";
                return {};
            }
            out.push_back(static_cast<int32_t>(us));
        }
        last_pulse = pulse;
    }
    if (!out.empty() && !last_pulse) out.pop_back();  // and so is a trailing one
    if (out.empty()) error = "no pulse in the signal";
    return out;
}

std::vector<int32_t> sample_signal() {
    // A pulse-distance code: a 3.4 ms / 1.7 ms header, 32 bits (address,
    // its complement, command, its complement, least significant bit
    // first; 560 us pulses, spaces of 560 us for 0 and 1690 us for 1), a
    // stop pulse; the frame is sent three times, 108 ms apart. The header
    // is short enough that learning with cleaning keeps the whole frame.
    std::vector<int32_t> s;
    const uint8_t bytes[4] = {0x20, 0xDF, 0x10, 0xEF};
    int32_t frame = 0;
    for (int r = 0; r < 3; ++r) {
        if (r > 0) s.push_back(108000 - frame);
        s.push_back(3400);
        s.push_back(1700);
        frame = 3400 + 1700;
        for (uint8_t b : bytes)
            for (int i = 0; i < 8; ++i) {
                const int32_t space = ((b >> i) & 1) ? 1690 : 560;
                s.push_back(560);
                s.push_back(space);
                frame += 560 + space;
            }
        s.push_back(560);
        frame += 560;
    }
    return s;
}

Options parse_options(const std::string& text) {
    Options o;
    std::set<std::string> seen;
    kel::control::TimeCodeParts deck_time[3];
    std::string deck_time_text[3];
    size_t pos = 0;
    while (!text.empty() && pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(pos, comma - pos);
        pos = comma + 1;
        const auto eq = item.find('=');
        if (item.empty()) port_error("KEL_PORT=sim: empty option in \"" + text + "\"");
        if (eq == std::string::npos) bad(item, "expected key=value");
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (!seen.insert(key).second) bad(key, "given twice");
        if (key == "ir_in") {
            if (value.empty()) bad(key, "needs a file name");
            o.ir_in = value;
        } else if (key == "ir_out") {
            if (value.empty()) bad(key, "needs a file name");
            o.ir_out = value;
        } else if (key == "trace") {
            if (value.empty()) bad(key, "needs a file name");
            o.trace = value;
        } else if (key == "stretch") {
            o.stretch_us = number(key, value, 0, 100000);
        } else if (key == "jitter") {
            o.jitter_us = number(key, value, 0, 100000);
        } else if (key == "seed") {
            o.seed = static_cast<uint64_t>(number(key, value, 0, 999999999999999999));
        } else if (key == "presses") {
            o.presses = number(key, value, 0, 1000);
        } else if (key == "press_gap_ms") {
            o.press_gap_ms = number(key, value, 0, 3600000);
        } else if (key == "press_at") {
            o.press_at = press_times(key, value);
        } else if (key == "realtime") {
            o.realtime = number(key, value, 0, 1) == 1;
        } else if (key == "ir_idle") {
            o.ir_idle = static_cast<int>(number(key, value, 0, 1));
        } else if (key == "reads_per_s") {
            o.reads_per_s = number(key, value, 1000, 1000000000);
        } else if (key == "turns_per_ms") {
            o.turns_per_ms = number(key, value, 1000, 1000000000);
        } else if (key == "tx_stuck") {
            o.tx_stuck = number(key, value, 0, 1) != 0;
        } else if (key == "baud_phase_reset") {
            o.baud_phase_reset = number(key, value, 0, 1) != 0;
        } else if (key == "os_jitter") {
            o.os_jitter = percent(key, value);
        } else if (key == "os_jitter_irq") {
            o.os_jitter_irq = percent(key, value);
        } else if (key == "com") {
            o.com = static_cast<int>(number(key, value, 1, 8));
        } else if (key == "deck_jitter_us") {
            o.deck_jitter_us = number(key, value, 0, 50);
        } else if (key == "sony_slot_us") {
            o.sony_slot_us = number(key, value, 1100, 1600);
        } else if (key == "bus_latency_us") {
            o.bus_latency_us = number(key, value, 0, 10000);
        } else if (key == "bus_jitter_us") {
            o.bus_jitter_us = number(key, value, 0, 1000);
        } else if (key == "deck_phase_us") {
            o.deck_phase_us = number(key, value, 0, 20000);
        } else if (key == "pana_cts_early") {
            o.pana_cts_early = number(key, value, 0, 1) != 0;
        } else if (key == "pana_cts_skew_us") {
            o.pana_cts_skew_us = signed_number(key, value, 50);
        } else if (key == "pana_cts_bounce_us") {
            o.pana_cts_bounce_us = number(key, value, 0, 50);
        } else if (key == "deck_log") {
            if (value.empty()) bad(key, "needs a file name");
            o.deck_log = value;
        } else if (key.size() >= 5 && key.compare(0, 4, "deck") == 0 && key[4] >= '1' && key[4] <= '3' &&
                   (key.size() == 5 || key[5] == '_')) {
            DeckOptions& d = o.deck[key[4] - '1'];
            const std::string what = key.substr(5);
            if (what.empty()) {
                if (value == "sony")
                    d.make = DeckOptions::kSony;
                else if (value == "panasonic")
                    d.make = DeckOptions::kPanasonic;
                else if (value == "none")
                    d.make = DeckOptions::kNone;
                else
                    bad(key, "\"" + value + "\" is not sony, panasonic or none");
            } else if (what == "_time") {
                deck_time[key[4] - '1'] = time_code(key, value);
                deck_time_text[key[4] - '1'] = value;
            } else if (what == "_status") {
                d.status = static_cast<int>(number(key, value, 0, 255));
            } else if (what == "_rate") {
                if (value != "50" && value != "60") bad(key, "\"" + value + "\" is not 50 or 60");
                d.rate = value == "50" ? 50 : 60;
            } else if (what == "_quiet_ms") {
                d.quiet_ms = number(key, value, 0, 1000000000);
            } else if (what == "_accept") {
                d.accept = static_cast<int>(number(key, value, 1, 100));
            } else if (what == "_ppm") {
                d.ppm = static_cast<int>(signed_number(key, value, 1000));
            } else if (what == "_kinds") {
                d.kinds = kind_list(key, value);
            } else if (what == "_user") {
                d.user = hex_value(key, value, 4);
            } else if (what == "_head") {
                d.head = hex_value(key, value, 6);
            } else if (what == "_spare") {
                d.spare = number(key, value, 0, 1) != 0;
            } else if (what == "_gap_us") {
                d.gap_us = number(key, value, 1000, 1000000);
            } else if (what == "_react") {
                d.react = static_cast<int>(number(key, value, 0, 50));
            } else if (what == "_react_jitter") {
                d.react_jitter = static_cast<int>(number(key, value, 0, 10));
            } else if (what == "_lock_ms") {
                d.lock_ms = static_cast<int>(number(key, value, 0, 5000));
            } else if (what == "_wind") {
                d.wind = static_cast<int>(number(key, value, 1, 100));
            } else if (what == "_input") {
                if (value.size() != 5 || value.compare(0, 4, "deck") != 0 || value[4] < '1' || value[4] > '3' ||
                    value[4] == key[4])
                    bad(key, "\"" + value + "\" is not another deck (deck1, deck2 or deck3)");
                d.input = value[4] - '0';
            } else {
                bad(key, "unknown option (a deck knows deckN, deckN_time, deckN_status, deckN_rate, "
                         "deckN_quiet_ms, deckN_accept, deckN_ppm, deckN_kinds, deckN_user, deckN_head, "
                         "deckN_spare, deckN_gap_us, deckN_react, deckN_react_jitter, deckN_lock_ms, "
                         "deckN_wind, deckN_input)");
            }
        } else {
            bad(key, "unknown option (known: ir_in, ir_out, trace, stretch, jitter, seed, presses, "
                     "press_gap_ms, press_at, realtime, ir_idle, reads_per_s, turns_per_ms, tx_stuck, baud_phase_reset, os_jitter, os_jitter_irq, com, "
                     "deck1, deck2, deck3, deckN_time, deckN_status, deckN_rate, deckN_quiet_ms, "
                     "deckN_accept, deckN_ppm, deckN_kinds, deckN_user, deckN_head, deckN_spare, deckN_gap_us, "
                     "deckN_react, deckN_react_jitter, deckN_lock_ms, deckN_wind, deckN_input, "
                     "deck_jitter_us, deck_phase_us, sony_slot_us, deck_log, bus_latency_us, bus_jitter_us, "
                     "pana_cts_early, pana_cts_skew_us, pana_cts_bounce_us)");
        }
        if (comma == text.size()) break;
    }

    if (!o.press_at.empty() && seen.count("presses"))
        bad("presses", "goes with press_at only as a count of presses: press_at=MS*N");

    for (int n = 0; n < 3; ++n) {
        DeckOptions& d = o.deck[n];
        const std::string prefix = "deck" + std::to_string(n + 1);
        if (d.make == DeckOptions::kNone) {
            // Settings for a deck that is not there are a mistake, not a no-op.
            for (const char* k : {"_time", "_status", "_rate", "_quiet_ms", "_accept", "_ppm", "_kinds", "_user",
                                  "_head", "_spare", "_gap_us", "_react", "_react_jitter", "_lock_ms", "_wind",
                                  "_input"})
                if (seen.count(prefix + k))
                    bad(prefix + k, "there is no deck on channel " + std::to_string(n + 1) + " (give " +
                                        prefix + "=sony or " + prefix + "=panasonic)");
            continue;
        }
        const bool sony = d.make == DeckOptions::kSony;
        for (int k : d.kinds)
            if (sony ? k > 15 : (k & ~0x60) != 0)
                bad(prefix + "_kinds", std::to_string(k) + " is not a kind of a " +
                                           (sony ? "Sony telegram (0 to 15)" : "Panasonic telegram (0, 32, 64 or 96)"));
        if (sony && seen.count(prefix + "_head"))
            bad(prefix + "_head", "only a Panasonic telegram has bytes 1 to 3 of its own");
        std::string error;
        const auto fields = kel::control::time_code_fields(deck_time[n], d.rate, deck_time_text[n], &error);
        if (!fields) bad(prefix + "_time", error);
        d.fields = *fields;
        if (d.input > 0 && o.deck[d.input - 1].make == DeckOptions::kNone)
            bad(prefix + "_input", "there is no deck on channel " + std::to_string(d.input));
    }

    if (o.ir_in.empty()) {
        o.signal = sample_signal();
    } else {
        std::string error;
        o.signal = parse_mode2(read_signal_file(o.ir_in), error);
        if (!error.empty()) bad("ir_in", "\"" + o.ir_in + "\": " + error);
    }
    return o;
}

}  // namespace kel::sim
