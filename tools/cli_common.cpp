// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli_common.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "cp1252.h"
#include "kel_dll.h"
#include "settings_file.h"

namespace kel_tool {

std::string library_message(std::string text) {
    const std::string env_hint = "set KEL_PORT=sim";
    for (auto at = text.find(env_hint); at != std::string::npos; at = text.find(env_hint, at))
        text.replace(at, env_hint.size(), "run kel --sim");
    return text;
}

void check(const char* function) {
    char message[1024];
    int32_t code = KEL_get_Fehler(message, sizeof message);
    if (code == KEL_OK) return;
    throw Failure{std::string(function) + " failed (error " + std::to_string(code) +
                  "): " + library_message(kel::control::cp1252_to_utf8(message))};
}

CLI::Validator setting_validator(const char* name) {
    const int k = settings_slot(name);
    return CLI::Validator(
        [k](std::string& text) -> std::string {
            int32_t v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size())
                return "\"" + text + "\" is not a whole number";
            return setting_refusal(static_cast<size_t>(k), v);
        },
        setting_values_text(static_cast<size_t>(k)), name);
}

namespace {

// Edits (a letter left out, added, changed, or two swapped) that make a of b.
size_t edits(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string lower(std::string t) {
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

}  // namespace

std::string closest_name(const std::string& text, const std::vector<std::string>& names) {
    const std::string typed = lower(text);
    if (typed.empty()) return {};
    std::string best, start;
    size_t best_edits = typed.size() < 4 ? 1 : 2, starts = 0;
    bool tie = false;
    for (const std::string& name : names) {
        const std::string n = lower(name);
        if (n.starts_with(typed)) {
            start = name;
            ++starts;
        }
        const size_t e = edits(typed, n);
        if (e < best_edits || (e == best_edits && best.empty())) {
            tie = !best.empty() && e == best_edits;
            best = name;
            best_edits = e;
        } else if (e == best_edits) {
            tie = true;
        }
    }
    if (starts == 1) return start;
    return tie ? std::string() : best;
}

int32_t field_rate() {
    TWerte w{};
    KEL_get_values(&w);
    check("KEL_get_values");
    return w.Halbbildrate;
}

int32_t time_code_argument(const std::string& text) {
    std::string error;
    const auto fields = kel::control::read_time_code_fields(text, field_rate(), &error);
    if (!fields) throw Failure{error};
    return *fields;
}

std::string time_code_out(const Globals& g, int64_t fields, bool sign_column) {
    return kel::control::time_code_text(fields, field_rate(), g.tc_form, sign_column);
}

void set_values(const TWerte& w) {
    KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, w.Lernmodus,
                   w.Bitversatz_1, w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
    check("KEL_set_values");
}

std::string text_result(const char* function, const std::function<int32_t(char*, int32_t)>& fn) {
    std::string buf(128, '\0');
    int32_t len = fn(buf.data(), static_cast<int32_t>(buf.size()));
    check(function);
    if (len >= static_cast<int32_t>(buf.size())) {
        buf.assign(static_cast<size_t>(len) + 1, '\0');
        len = fn(buf.data(), static_cast<int32_t>(buf.size()));
        check(function);
    }
    buf.resize(static_cast<size_t>(len < 0 ? 0 : len));
    return buf;
}

bool on_virtual_box(const Globals& g) {
    if (g.sim != nullptr && g.sim->count() > 0) return true;
    const char* port = std::getenv("KEL_PORT");
    if (port == nullptr) return false;
    const std::string p = port;
    return p == "sim" || p.starts_with("sim:");
}

std::string settings_file(const Globals& g) {
    if (!g.settings_path.empty()) return g.settings_path;
    const std::string path = default_settings_path();
    if (path.empty() || !on_virtual_box(g)) return path;
    return path + "-sim";
}

std::string settings_file_label(const Globals& g) {
    const std::string path = settings_file(g);
    if (g.settings_path.empty() && on_virtual_box(g))
        return path + " (the virtual box's own; the hardware settings file is not touched)";
    return path;
}

void note(const Globals& g, const std::string& text) {
    if (g.verbosity >= 0) std::cerr << "kel: " << text << '\n';
}

namespace {
// -q of the running command, for the progress display.
bool quiet_now = false;
}  // namespace

void start_library(const Globals& g) {
    quiet_now = g.verbosity < 0;
    if (g.sim->count() > 0) {
        std::string port = g.sim_options.empty() ? "sim" : "sim:" + g.sim_options;
        setenv("KEL_PORT", port.c_str(), 1);
    }
    KEL_Init();
    check("KEL_Init");
    const std::string path = settings_file(g);
    bool loaded = false;
    if (!path.empty()) {
        try {
            if (const auto file = load_settings(path)) {
                // The slots the file does not name keep KEL_Init's values.
                TWerte w{};
                KEL_get_values(&w);
                check("KEL_get_values");
                w = apply_settings(*file, w);
                loaded = (file->given & (1u << settings_slot("Com"))) != 0;
                set_values(w);
                if (g.verbosity > 0) note(g, "settings loaded from " + settings_file_label(g));
            } else if (g.verbosity > 0) {
                note(g, "no settings file at " + path + ": the defaults apply");
            }
        } catch (const SettingsFileError& e) {
            throw Failure{std::string("settings file ") + e.what() +
                          " (fix it, or remove it with 'kel settings reset')"};
        }
    }
    // --com wins over the file; without either the port is COM1.
    if (!loaded || (g.com_option != nullptr && g.com_option->count() > 0)) {
        KEL_set_Com(&g.com);
        check("KEL_set_Com");
    }
    // --rate holds for this command only; it is never kept.
    if (g.rate_option != nullptr && g.rate_option->count() > 0) {
        TWerte w{};
        KEL_get_values(&w);
        check("KEL_get_values");
        w.Halbbildrate = g.rate;
        set_values(w);
    }
}

void store_settings(const Globals& g, unsigned changed) {
    const std::string path = settings_file(g);
    if (path.empty())
        throw Failure{"cannot keep the settings: neither XDG_CONFIG_HOME nor HOME is set; use --settings FILE"};
    TWerte w{};
    KEL_get_values(&w);
    check("KEL_get_values");
    try {
        update_settings(path, w, changed);
    } catch (const SettingsFileError& e) {
        throw Failure{std::string("settings file ") + e.what()};
    }
}

std::string command_footer(const std::string& exit_statuses) {
    std::string out;
    if (!exit_statuses.empty()) out = "Exit status: " + exit_statuses + ".\n\n";
    return out +
           "Global options, before or after the command: --sim[=OPTIONS] (the virtual box; its options only "
           "after '='), --com N, --settings FILE, --rate 50|60, --tc dot|colon (the form of the time codes "
           "printed), -q (less output), -v (more output); see kel --help.";
}

void check_time_text(const std::string& text, const std::string& shown) {
    const std::string run = text_result("NurZeitString", [&](char* out, int32_t n) {
        return NurZeitString(text.c_str(), 1, out, n);
    });
    if (run.empty()) throw Failure{"\"" + shown + "\" holds no time code"};
    std::vector<std::string> why;
    // Digit runs beyond 32 bits, before the library reads the text.
    size_t numbers = 0;
    for (size_t i = 0; i < run.size();) {
        if (run[i] < '0' || run[i] > '9') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < run.size() && run[j] >= '0' && run[j] <= '9') ++j;
        ++numbers;
        std::string digits = run.substr(i, j - i);
        const std::string digits_shown = digits;
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        if (digits.size() > 10 || (digits.size() == 10 && digits > "2147483647"))
            why.push_back(digits_shown + " is above 2147483647 (beyond 32 bits) and reads as 0");
        i = j;
    }
    // The library reads the seconds, the minutes after one colon, the
    // hours after two, the frame after a dot; any other number is not read.
    const auto colons = std::count(run.begin(), run.end(), ':');
    const size_t read = 1 + (colons >= 1) + (colons >= 2) + (run.find('.') != std::string::npos);
    std::vector<std::string> unread;
    if (numbers > read)
        unread.push_back("the library reads " + std::to_string(read) + " of its " + std::to_string(numbers) +
                         " numbers");
    if (run.find('-', 1) != std::string::npos) unread.push_back("the '-' inside it makes it negative");
    if (why.empty()) {
        TZeit z{};
        Str2Z(text.c_str(), 1, &z);
        check("Str2Z");
        const int32_t rate = field_rate();
        if (z.Minuten >= 60) why.push_back("minutes " + std::to_string(z.Minuten) + " are 60 or more");
        if (z.Sekunden >= 60) why.push_back("seconds " + std::to_string(z.Sekunden) + " are 60 or more");
        if (rate > 0 && z.Halbbilder >= rate)
            why.push_back("frame " + std::to_string(z.Halbbilder / 2) + " is " + std::to_string(rate / 2) +
                          " or more (" + std::to_string(rate) + " fields per second)");
    }
    if (why.empty() && unread.empty()) return;
    std::string message = "kel: warning: \"" + shown + "\": ";
    for (size_t i = 0; i < why.size(); ++i) message += (i ? ", " : "") + why[i];
    if (!why.empty() && why.back().find("reads as 0") == std::string::npos) message += ": counted at face value";
    for (size_t i = 0; i < unread.size(); ++i) message += (i || !why.empty() ? "; " : "") + unread[i];
    std::cerr << message << '\n';
}

namespace {

void draw_progress(const char* label, int expected, std::chrono::steady_clock::duration elapsed) {
    const double s = std::chrono::duration<double>(elapsed).count();
    if (expected <= 0) {
        std::fprintf(stderr, "\r%s %4d s", label, static_cast<int>(s));
    } else {
        constexpr int kWidth = 30;
        const int filled = std::min(kWidth - 1, static_cast<int>(s / expected * kWidth));
        const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                                std::string(static_cast<size_t>(kWidth - filled), '.');
        std::fprintf(stderr, "\r%s [%s] %3d s of about %d s", label, bar.c_str(), static_cast<int>(s),
                     expected);
    }
    std::fflush(stderr);
}

}  // namespace

void run_with_progress(const char* label, int expected_seconds, const std::function<void()>& call) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // No other library call is made until the worker has ended.
    std::thread worker([&] {
        call();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    const bool show = !quiet_now && isatty(STDERR_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    if (show) draw_progress(label, expected_seconds, std::chrono::steady_clock::duration::zero());
    {
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; }))
            if (show) draw_progress(label, expected_seconds, std::chrono::steady_clock::now() - start);
    }
    worker.join();
    if (show) {
        std::fprintf(stderr, "\r%70s\r", "");
        std::fflush(stderr);
    }
}

}  // namespace kel_tool
