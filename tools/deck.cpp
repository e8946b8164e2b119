// SPDX-License-Identifier: GPL-2.0-or-later
#include "deck.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../control/deck.h"  // the deck control layer's, beside this folder's deck.h
#include "cp1252.h"
#include "kel_dll.h"
#include "settings_file.h"

namespace kel_tool {
namespace {

// The transport commands that have a name; the others of the library's
// table (7 to 9 and 12 to 14) are given by number.
struct NamedCommand {
    const char* name;
    int32_t number;
};
constexpr NamedCommand kNamedCommands[] = {
    {"play", 1}, {"stop", 2}, {"pause", 3}, {"rew", 4}, {"ff", 5}, {"rec", 6},
};

// The commands of the library's table: 1 to 9 and 12 to 14.
bool is_command_number(int32_t n) { return (n >= 1 && n <= 9) || (n >= 12 && n <= 14); }

struct DeckStatus {
    std::string make;     // "Sony", "Panasonic" or empty
    TZeit time{};         // as decoded
    std::string text;     // the status text, "??" without a deck
    bool running = false;
};

// The status byte at the end of a status text (two hex digits), or -1.
int status_code(const std::string& text) {
    if (text.size() < 2) return -1;
    int v = 0;
    const char* first = text.data() + text.size() - 2;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), v, 16);
    return (ec == std::errc() && end == text.data() + text.size()) ? v : -1;
}

// What a status byte means (empty for a status without a known meaning).
std::string status_words(const std::string& make, int code) {
    using kel::control::Make;
    return kel::control::status_words(make == "Sony" ? Make::kSony : make == "Panasonic" ? Make::kPanasonic : Make::kNone,
                                      code);
}

// A reading the deck's bus spoiled is a finding (exit 1), told plainly:
// the deck stopped mid-telegram, or the system interrupted the capture.
void reading_failure(int32_t channel) {
    char message[1024];
    if (KEL_get_Fehler(message, sizeof message) != KEL_ERR_PORT) return;
    const std::string m = message;
    if (m.find("the deck went quiet") != std::string::npos)
        throw Failure{"channel " + std::to_string(channel) +
                          ": the deck went quiet in the middle of its telegram; no status was read",
                      kExitFindings};
    if (m.find("give no whole time code") != std::string::npos)
        throw Failure{"channel " + std::to_string(channel) + ": the deck's telegrams " +
                          m.substr(m.find("give no whole time code")) + "; no status was read",
                      kExitFindings};
    if (m.find("telegram was damaged") != std::string::npos)
        throw Failure{"the deck's telegram was damaged (the system interrupted the reading); try again",
                      kExitFindings};
}

// One status query of the deck on channel: Update_Zaehler.
DeckStatus query(int32_t channel) {
    DeckStatus s;
    ZClear(&s.time);
    check("ZClear");
    char make[64] = {}, text[64] = {};
    uint8_t running = 0;
    Update_Zaehler(channel, &s.time, make, sizeof make, text, sizeof text, &running);
    reading_failure(channel);
    check("Update_Zaehler");
    s.make = make;
    s.text = text;
    s.running = running != 0;
    return s;
}

int32_t fields_of(const TZeit& z) {
    const int32_t f = Z2Zint(&z);
    check("Z2Zint");
    return f;
}

// The deck's time code as the status shows it, in the form of --tc; in
// the dot form with the sign column of the library's full form.
std::string time_text(const Globals& g, const TZeit& z) { return time_code_out(g, fields_of(z), true); }

// A time code for a sentence.
std::string time_words(const Globals& g, int32_t fields) { return time_code_out(g, fields); }

void print_status(const Globals& g, const DeckStatus& s, int32_t channel, bool json = false) {
    const int code = status_code(s.text);
    const std::string words = status_words(s.make, code);
    if (json) {
        nlohmann::ordered_json j;
        j["channel"] = channel;
        j["make"] = s.make.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.make);
        if (!s.make.empty()) {
            j["time_code"] = time_text(g, s.time);
            j["fields"] = fields_of(s.time);
            j["status_text"] = kel::control::cp1252_to_utf8(s.text);
            j["status_code"] = code < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(code);
            j["status"] = words.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(words);
            j["running"] = s.running;
        }
        std::cout << j.dump() << '\n';
        std::cout.flush();
        return;
    }
    std::cout << "channel: " << channel << '\n'
              << "make: " << (s.make.empty() ? "none" : s.make) << '\n';
    if (!s.make.empty()) {
        std::cout << "time code: " << time_text(g, s.time) << '\n'
                  << "status: " << kel::control::cp1252_to_utf8(s.text) << (words.empty() ? "" : " (" + words + ")") << '\n'
                  << "running: " << (s.running ? "yes" : "no") << '\n';
    }
    std::cout.flush();
}

// Every deck command sets the port up once (the wire-bus calls read the
// port through the addresses of the last set-up) and then reads the deck,
// which also measures the bus rhythm that waits and commands rely on.
DeckStatus open_deck(const Globals& g, int32_t channel) {
    start_library(g);
    Setup_9600();
    check("Setup_9600");
    return query(channel);
}

[[noreturn]] void no_deck(int32_t channel) {
    throw Failure{"no deck answers on channel " + std::to_string(channel)};
}

int deck_status(const Globals& g, int32_t channel, bool json) {
    const DeckStatus s = open_deck(g, channel);
    print_status(g, s, channel, json);
    if (s.make.empty()) {
        std::cerr << "kel: no deck answers on channel " << channel << '\n';
        return kExitFindings;
    }
    return kExitOk;
}

// Waits with Warte_exact, again and again while the deck plays and the
// tape has not reached the target: one call ends after at most about 500
// telegrams, about ten seconds of tape. Every round must move the tape
// on, so the wait ends.
int deck_wait(const Globals& g, int32_t channel, const std::string& target_text) {
    start_library(g);
    const int32_t target = time_code_argument(target_text);
    const std::string target_shown = time_words(g, target);
    Setup_9600();
    check("Setup_9600");
    DeckStatus now = query(channel);
    if (now.make.empty()) no_deck(channel);
    // A time the deck's counter cannot show is never reached.
    TWerte w{};
    KEL_get_values(&w);
    if (!kel::control::counter_shows(now.make == "Panasonic" ? kel::control::Make::kPanasonic : kel::control::Make::kSony,
                                     target, w.Halbbildrate))
        throw Failure{"the " + now.make + " deck on channel " + std::to_string(channel) + " cannot show " +
                      target_text + ": its counter has hours 0 to 15 (-15:59:59 to 15:59:59)"};
    int32_t at = fields_of(now.time);
    if (at > target) {
        print_status(g, now, channel);
        note(g, "already past: the tape stands at " + time_words(g, fields_of(now.time)) + ", beyond " + target_shown);
        return kExitOk;
    }
    const bool show = g.verbosity >= 0 && isatty(STDERR_FILENO) == 1;
    while (at < target) {
        if (!now.running) {
            if (show) std::cerr << "\r" << std::string(40, ' ') << "\r";
            print_status(g, now, channel);
            std::cerr << "kel: the deck stopped at " << time_words(g, fields_of(now.time)) << ", short of "
                      << target_shown << '\n';
            return kExitFindings;
        }
        Warte_exact(channel, target);
        check("Warte_exact");
        const int32_t before = at;
        now = query(channel);
        if (now.make.empty()) {
            if (show) std::cerr << '\n';
            throw Failure{"the deck on channel " + std::to_string(channel) + " no longer answers",
                          kExitFindings};
        }
        at = fields_of(now.time);
        if (show) std::cerr << "\rwaiting for " << target_shown << ": " << time_words(g, fields_of(now.time)) << std::flush;
        if (at < target && now.running && at <= before) {
            if (show) std::cerr << '\n';
            print_status(g, now, channel);
            std::cerr << "kel: the tape does not move towards " << target_shown << ": it stands at "
                      << time_words(g, fields_of(now.time)) << '\n';
            return kExitFindings;
        }
    }
    if (show) std::cerr << "\r" << std::string(40, ' ') << "\r" << std::flush;
    print_status(g, now, channel);
    return kExitOk;
}

constexpr int32_t kDefaultProbes = 240;

// How the bus is measured: the finer measurement (KEL_UART_Feinmessung)
// with `probes` test bytes, or the sweep (UART_Messroutine) over `sweep`
// landing positions.
struct Measurement {
    int32_t sweep = 0;  // 0: the finer measurement
    int32_t probes = kDefaultProbes;
};

// The commands whose Sony byte starts at bit position 1 (its lowest 1
// bit): 0x32, 0x36, 0x3A, 0x62, 0x5E, 0x52.
constexpr int32_t kBitPosition1[] = {3, 4, 6, 8, 12, 13};

bool at_bit_position_1(int32_t number) {
    for (int32_t n : kBitPosition1)
        if (n == number) return true;
    return false;
}

// A negative Bitversatz_1: the bus's latency (plus half its jitter) is
// above a bit, and a byte at bit position 1 would have to leave before its
// slot's start edge is seen. Empty when the delays allow it.
std::string bit_position_1_limit(const TWerte& w) {
    if (w.Bitversatz_1 >= 0 || w.Drehungen <= 0) return "";
    const double late_us = -1000.0 * w.Bitversatz_1 / w.Drehungen;
    char text[96];
    std::snprintf(text, sizeof text, "%.0f us", late_us);
    return std::string("the byte starts at bit position 1 and would have to leave ") + text +
           " before its slot's start edge is seen (the bus's latency plus half its jitter is above a bit, "
           "about 100 us), so it goes out late and lands a bit off in a good share of the telegrams";
}

std::string microseconds(double turns, int32_t drehungen) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", drehungen > 0 ? 1000.0 * turns / drehungen : 0.0);
    return text;
}

// Measures the bus of the Sony deck on channel (already selected and read)
// and keeps the settings. Prints the delays. A measurement that failed
// keeps the old delays and ends with status 1 when the deck did not
// answer as it should, 2 for any other failure.
void measure_bus(const Globals& g, int32_t channel, const Measurement& how) {
    int32_t result = 0, error = 0;
    std::vector<char> message(1024);
    TFeinmessung fine{};
    const char* function = how.sweep ? "UART_Messroutine" : "KEL_UART_Feinmessung";
    // The sweep waits for up to a thousand telegrams, two or three a step;
    // the finer measurement for one telegram and a gap per test byte.
    run_with_progress("measuring the bus", how.sweep ? 0 : how.probes / 40, [&] {
        result = how.sweep ? UART_Messroutine(how.sweep) : KEL_UART_Feinmessung(how.probes);
        error = KEL_get_Fehler(message.data(), static_cast<int32_t>(message.size()));
        if (error == KEL_OK && !how.sweep) KEL_get_Feinmessung(&fine);
    });
    if (error != KEL_OK)
        throw Failure{std::string(function) + " failed (error " + std::to_string(error) +
                          "): " + library_message(kel::control::cp1252_to_utf8(message.data())) + "; the kept delays stay as they were",
                      error == KEL_ERR_PORT ? kExitFindings : kExitFailure};
    if (result != 1) throw Failure{"no Sony deck answers on channel " + std::to_string(channel)};
    TWerte after{};
    KEL_get_values(&after);
    check("KEL_get_values");
    std::string spread;
    if (!how.sweep)
        spread = " +- " + std::to_string(fine.Streuung) + " turns (" + microseconds(after.Bitversatz_1, after.Drehungen) +
                 " +- " + microseconds(fine.Streuung, after.Drehungen) + ")";
    std::cout << "Bitversatz_1: " << after.Bitversatz_1 << " turns (bit position 1)"
              << (how.sweep ? "" : spread) << '\n';
    if (!how.sweep)
        spread = " +- " + std::to_string(fine.Streuung) + " turns (" + microseconds(after.Bitversatz_2, after.Drehungen) +
                 " +- " + microseconds(fine.Streuung, after.Drehungen) + ")";
    std::cout << "Bitversatz_2: " << after.Bitversatz_2 << " turns (bit position 2)"
              << (how.sweep ? "" : spread) << '\n';
    if (!how.sweep)
        std::cout << "test bytes: " << fine.Gelandet << " of " << fine.Proben << " back on a known bit position; "
                  << "one bit: " << fine.Bit_frei << " +- " << fine.Bit_frei_Streuung << " turns on the bus, "
                  << fine.Bit << " by Drehungen\n";
    std::cout.flush();
    store_settings(g, (1u << settings_slot("Bitversatz_1")) | (1u << settings_slot("Bitversatz_2")));
    std::cout << "kept in " << settings_file_label(g) << '\n';
    const std::string limit = bit_position_1_limit(after);
    if (!limit.empty())
        std::cerr << "kel: on this bus commands 3, 4, 6, 8, 12 and 13 cannot land reliably: " << limit << '\n';
}

// What a result of Sende_Draht_Befehl means.
std::string result_meaning(int32_t r, const std::string& make) {
    const bool sony = make == "Sony";
    const char* unit = sony ? (r == 1 ? "telegram" : "telegrams") : (r == 1 ? "pass" : "passes");
    switch (r) {
        case -1: return "no deck answers on the channel";
        case -2: return "not a command of the table";
        case -3: return "the deck did not show the awaited status within 88 telegrams";
        case -13: return "the deck did not show the awaited status within 87 passes";
        case 0:
            return sony ? "nothing sent: the deck already showed the awaited status, or no telegram "
                          "rhythm was found"
                        : "nothing sent: the deck already showed the awaited status";
        default:
            return "sent; " + std::to_string(r) + " " + unit + " used";
    }
}

int deck_cmd(const Globals& g, int32_t channel, const std::string& command) {
    const int32_t number = deck_command_number(command);
    if (number < 0)
        throw Failure{"\"" + command +
                      "\" is not a deck command (play, stop, pause, rew, ff, rec, or a number 1 to 9 or 12 to 14)"};
    const DeckStatus before = open_deck(g, channel);
    if (before.make.empty()) no_deck(channel);
    if (before.make == "Sony") {
        // A Sony command byte must start at a measured delay after its slot
        // begins; without one it lands in the wrong bits.
        TWerte w{};
        KEL_get_values(&w);
        check("KEL_get_values");
        if (w.Bitversatz_1 == 0 && w.Bitversatz_2 == 0) {
            note(g, "no bus delays kept yet; measuring the bus first (kel deck measure)");
            measure_bus(g, channel, Measurement{});
            KEL_get_values(&w);
            check("KEL_get_values");
        }
        const std::string limit = bit_position_1_limit(w);
        if (at_bit_position_1(number) && !limit.empty())
            std::cerr << "kel: command " << number << " cannot land reliably on this bus: " << limit << '\n';
    }
    const int32_t r = Sende_Draht_Befehl(channel, number);
    check("Sende_Draht_Befehl");
    std::cout << "command: " << number << '\n'
              << "result: " << r << " (" << result_meaning(r, before.make) << ")\n";
    if (r == -1 || r == -2) {
        std::cout.flush();
        throw Failure{"command " + std::to_string(number) + ": " + result_meaning(r, before.make)};
    }
    print_status(g, query(channel), channel);
    return (r == -3 || r == -13) ? kExitFindings : kExitOk;
}

int deck_measure(const Globals& g, int32_t channel, const Measurement& how) {
    const DeckStatus s = open_deck(g, channel);
    if (s.make != "Sony")
        throw Failure{"the bus measurement needs a Sony deck; channel " + std::to_string(channel) +
                      (s.make.empty() ? " has none" : " has a " + s.make + " deck")};
    measure_bus(g, channel, how);
    return kExitOk;
}

int settings_show(const Globals& g) {
    const std::string path = settings_file(g);
    start_library(g);
    TWerte w{};
    KEL_get_values(&w);
    check("KEL_get_values");
    std::error_code ec;
    if (path.empty())
        std::cout << "# no settings file (neither XDG_CONFIG_HOME nor HOME is set)\n";
    else if (std::filesystem::exists(path, ec))
        std::cout << "# from " << settings_file_label(g) << '\n';
    else
        std::cout << "# defaults: no settings file at " << settings_file_label(g) << '\n';
    // Each line with what its slot means as a comment, so that the output
    // still reads as a settings file.
    for (size_t k = 0; k < kSettingsSlots; ++k) {
        std::string line = std::string(kSettingsNames[k]) + " = " + std::to_string(settings_value(w, k));
        line.resize(std::max<size_t>(line.size() + 1, 26), ' ');
        std::cout << line << "# " << kSettingsInfo[k].meaning << " (" << setting_values_text(k) << ")\n";
    }
    std::cout.flush();
    return kExitOk;
}

// The slots and what they mean, for the help of settings set.
std::string settings_table() {
    std::string out = "Settings (NAME in any case; VALUE as given):\n";
    for (size_t k = 0; k < kSettingsSlots; ++k) {
        std::string name = std::string("  ") + kSettingsNames[k];
        name.resize(19, ' ');
        out += name + kSettingsInfo[k].meaning + "; " + setting_values_text(k) + "\n";
    }
    return out;
}

std::string settings_path_or_fail(const Globals& g) {
    const std::string path = settings_file(g);
    if (path.empty()) throw Failure{"no settings file: neither XDG_CONFIG_HOME nor HOME is set; use --settings FILE"};
    return path;
}

// Removes the settings file, but only one that reads as a settings file:
// --settings may name any file, and a slip must not delete it.
int settings_reset(const Globals& g) {
    const std::string path = settings_path_or_fail(g);
    std::optional<std::string> text;
    try {
        text = read_settings_text(path);
    } catch (const SettingsFileError& e) {
        throw Failure{std::string(e.what()) + ": left as it is"};
    }
    if (!text) {
        std::cout << "no settings file at " << settings_file_label(g) << '\n';
        return kExitOk;
    }
    if (!is_settings_text(*text))
        throw Failure{path + ": does not read as a kel settings file: left as it is"};
    std::error_code ec;
    if (!std::filesystem::remove(path, ec) && ec) throw Failure{path + ": cannot remove: " + ec.message()};
    std::cout << "removed " << settings_file_label(g) << '\n';
    return kExitOk;
}

int settings_set(const Globals& g, const std::string& name, const std::string& value) {
    const int k = settings_slot(name);
    if (k < 0) {
        std::vector<std::string> all(kSettingsNames.begin(), kSettingsNames.end());
        std::string names;
        for (const char* n : kSettingsNames) names += std::string(names.empty() ? "" : ", ") + n;
        const std::string near = closest_name(name, all);
        throw Failure{"\"" + name + "\" is not a setting" + (near.empty() ? "" : "; did you mean " + near + "?") +
                      " (" + names + ")"};
    }
    const std::string slot = kSettingsNames[k];
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
        throw Failure{slot + ": \"" + value + "\" is not a whole number from -2147483648 to 2147483647"};
    if (const std::string why = setting_refusal(static_cast<size_t>(k), v); !why.empty())
        throw Failure{slot + ": " + why + " (" + kSettingsInfo[k].meaning + "); nothing was kept"};
    const std::string path = settings_path_or_fail(g);
    TWerte w{};
    settings_value(w, static_cast<size_t>(k)) = v;
    try {
        update_settings(path, w, 1u << k);
    } catch (const SettingsFileError& e) {
        throw Failure{std::string("settings file ") + e.what()};
    }
    std::cout << slot << " = " << v << '\n' << "kept in " << settings_file_label(g) << '\n';
    return kExitOk;
}

}  // namespace

int32_t deck_command_number(const std::string& text) {
    for (const auto& c : kNamedCommands)
        if (text == c.name) return c.number;
    int32_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !is_command_number(v)) return -1;
    return v;
}

DeckCommands add_deck_commands(CLI::App& app, const Globals& g, std::function<int()>& run) {
    DeckCommands out;
    out.deck = app.add_subcommand("deck", "Wire-bus decks: status, wait, cmd, measure");
    out.deck->footer(command_footer(""));

    // Each command keeps its options in its own static slot: CLI11 holds
    // references to them until the command runs.
    static int32_t channel = 1;
    auto add_channel = [](CLI::App* sub) {
        sub->add_option("--channel", channel, "Box channel of the deck, 1 to 3 (default 1)")
            ->type_name("N")
            ->check(CLI::Range(1, 3));
    };

    static bool json = false;
    auto* status = out.deck->add_subcommand(
        "status", "Read the deck's make, time code, status and whether it plays (Update_Zaehler)");
    add_channel(status);
    status->add_flag("--json", json, "Print one JSON object (channel, make, time_code, fields, status_text, "
                                     "status_code, status, running)");
    status->footer(command_footer("0 a deck answered; 1 no deck answers on the channel; 2 usage error or failed call"));
    status->callback([&] { run = [&] { return deck_status(g, channel, json); }; });

    static std::string target;
    auto* wait = out.deck->add_subcommand(
        "wait", "Wait until the playing tape reaches a time code, to the field (Warte_exact, called "
                "again until the tape gets there)");
    wait->add_option("TIMECODE", target, "Target time code, H:MM:SS.FF or HH:MM:SS:FF (0:10:00.00 or 00:10:00:00)")->type_name("")->required();
    add_channel(wait);
    wait->footer(command_footer(
        "0 the tape reached the time code, or already stood beyond it (a note says so); 1 the deck stopped "
        "short of it, or no longer answers; 2 usage error, a text without a time code, no deck, or a failed call"));
    wait->callback([&] { run = [&] { return deck_wait(g, channel, target); }; });

    static std::string command;
    auto* cmd = out.deck->add_subcommand(
        "cmd", "Send a transport command until the deck shows its state (Sende_Draht_Befehl)");
    cmd->add_option("COMMAND", command,
                    "play, stop, pause, rew, ff, rec, or a number of the command table (1 to 9, 12 "
                    "to 14)")
        ->type_name("")
        ->required();
    add_channel(cmd);
    cmd->footer(command_footer(
        "0 sent; 1 the deck did not show the awaited state within its repetitions; 2 usage error, unknown "
        "command, no deck or a failed call"));
    cmd->callback([&] { run = [&] { return deck_cmd(g, channel, command); }; });

    static Measurement how;
    auto* measure = out.deck->add_subcommand(
        "measure", "Measure when a byte sent into a Sony telegram must start and keep the delays "
                   "Bitversatz_1/_2 in the settings file (KEL_UART_Feinmessung; --sweep: UART_Messroutine)");
    measure->add_option("--probes", how.probes, "Test bytes of the finer measurement, 16 to 10000 (default 240)")
        ->type_name("N")
        ->check(CLI::Range(16, 10000));
    auto* sweep = measure->add_option("--sweep", how.sweep,
                                      "Sweep the delay instead (UART_Messroutine) over K landing positions, 1 "
                                      "to 11 (5 is usual)")
                      ->type_name("K")
                      ->check(CLI::Range(1, 11));
    measure->get_option("--probes")->excludes(sweep);
    add_channel(measure);
    measure->footer(command_footer("0 measured and kept; 1 the measurement got nothing to measure (the kept "
                                   "delays stay); 2 usage error, no Sony deck, a failed call or a settings file "
                                   "that cannot be written"));
    measure->callback([&] { run = [&] { return deck_measure(g, channel, how); }; });

    out.settings = app.add_subcommand("settings", "The kept settings record: show, set, reset");
    out.settings->footer(command_footer(""));
    const std::string settings_exit = "0 done; 2 usage error or a settings file that cannot be read, written or removed";
    auto* show = out.settings->add_subcommand("show", "Print the settings every command starts with");
    show->callback([&] { run = [&] { return settings_show(g); }; });
    static std::string set_name, set_value;
    auto* set = out.settings->add_subcommand(
        "set", "Keep one slot in the settings file; its other lines stay as they are");
    set->add_option("NAME", set_name, "Slot name (the settings below)")->type_name("")->required();
    set->add_option("VALUE", set_value, "Whole number, one the slot may hold")->type_name("")->required();
    set->footer(settings_table() + "\n" + command_footer(settings_exit));
    show->footer(settings_table() + "\n" + command_footer(settings_exit));
    set->callback([&] { run = [&] { return settings_set(g, set_name, set_value); }; });
    auto* reset = out.settings->add_subcommand(
        "reset", "Remove the settings file, so that the defaults apply; a file that does not read as a "
                 "kel settings file is left as it is");
    reset->footer(command_footer("0 removed, or there was none; 2 the file is not a settings file, or "
                                 "cannot be read or removed"));
    reset->callback([&] { run = [&] { return settings_reset(g); }; });
    return out;
}

}  // namespace kel_tool
