// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include "atomic_file.h"

namespace kel_tool {

const std::array<const char*, kSettingsSlots> kSettingsNames{
    "Com",          "Drehungen",    "Anfragen",     "Toleranz",     "Impulskorrektur",
    "Lernmodus",    "Bitversatz_1", "Bitversatz_2", "Halbbildrate", "IR_Sendekanal",
};

namespace {
constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
}  // namespace

const std::array<SettingInfo, kSettingsSlots> kSettingsInfo{{
    {"Com", "COM port of the interface box", 1, 8, 1},
    {"Drehungen", "busy-loop turns per millisecond, measured by kel calibrate", 1, kMost, 1},
    {"Anfragen", "UART status reads per second, measured by kel calibrate", 1, kMost, 1},
    {"Toleranz", "percent: the band below its largest poll count in which the calibration still counts a byte time",
     0, 100, 1},
    {"Impulskorrektur",
     "microseconds: learning mode 1 takes them off each learned IR pulse longer than that and adds them to the "
     "pause after it",
     0, kMost, 1},
    {"Lernmodus", "IR learning mode", 1, 2, 1},
    {"Bitversatz_1",
     "busy-loop turns from the start of a Sony telegram's slot to a command byte at bit position 1, measured by "
     "kel deck measure",
     kLeast, kMost, 1},
    {"Bitversatz_2", "the same for a command byte at bit position 2", kLeast, kMost, 1},
    {"Halbbildrate", "time-code fields per second, two a frame", 50, 60, 10},
    {"IR_Sendekanal", "box channel that IR sending selects: 0 for a Norka unit, 3 for a Telvo unit", 0, 3, 1},
}};

std::string setting_values_text(std::size_t k) {
    const SettingInfo& s = kSettingsInfo.at(k);
    if (s.low == kLeast && s.high == kMost) return "any whole number of 32 bits";
    if (s.high == kMost) return std::to_string(s.low) + " or more";
    if (s.high - s.low == s.step) return std::to_string(s.low) + " or " + std::to_string(s.high);
    return std::to_string(s.low) + " to " + std::to_string(s.high);
}

std::string setting_refusal(std::size_t k, int32_t v) {
    const SettingInfo& s = kSettingsInfo.at(k);
    if (v >= s.low && v <= s.high && (static_cast<int64_t>(v) - s.low) % s.step == 0) return {};
    return std::to_string(v) + " is not " + setting_values_text(k);
}

namespace {

constexpr std::array<int32_t TWerte::*, kSettingsSlots> kFields{
    &TWerte::Com,          &TWerte::Drehungen,    &TWerte::Anfragen,     &TWerte::Toleranz,
    &TWerte::Impulskorrektur, &TWerte::Lernmodus, &TWerte::Bitversatz_1, &TWerte::Bitversatz_2,
    &TWerte::Halbbildrate, &TWerte::IR_Sendekanal,
};

constexpr const char* kHeader = "# kel settings";

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

[[noreturn]] void bad_line(int line, const std::string& why) {
    throw SettingsFileError("line " + std::to_string(line) + ": " + why);
}

// The slot a line of a file sets, or -1 for a blank or comment line.
// Throws for a line that is neither.
int line_slot(std::string raw, int line_no, int32_t* value) {
    if (line_no == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
    if (const auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
    const std::string line = trim(raw);
    if (line.empty()) return -1;
    const auto eq = line.find('=');
    if (eq == std::string::npos) bad_line(line_no, "expected \"Name = value\"");
    const std::string name = trim(line.substr(0, eq)), text = trim(line.substr(eq + 1));
    const int k = settings_slot(name);
    if (k < 0) bad_line(line_no, "\"" + name + "\" is not a setting");
    int32_t v = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, v);
    if (text.empty() || ec != std::errc() || end != last)
        bad_line(line_no, name + ": \"" + text + "\" is not a whole number from -2147483648 to 2147483647");
    if (const std::string why = setting_refusal(static_cast<size_t>(k), v); !why.empty())
        bad_line(line_no, std::string(kSettingsNames[k]) + ": " + why + " (" + kSettingsInfo[k].meaning + ")");
    *value = v;
    return k;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Holds the lock of a settings file: path + ".lock".
class SettingsLock {
public:
    explicit SettingsLock(const std::string& path) try : lock_(path + ".lock") {
    } catch (const SmallFileError& e) {
        throw SettingsFileError(e.what());
    }

private:
    FileLock lock_;
};

}  // namespace

int settings_slot(const std::string& name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (size_t k = 0; k < kSettingsSlots; ++k) {
        const std::string_view n = kSettingsNames[k];
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return static_cast<int>(k);
    }
    return -1;
}

int32_t& settings_value(TWerte& w, std::size_t k) { return w.*kFields.at(k); }
int32_t settings_value(const TWerte& w, std::size_t k) { return w.*kFields.at(k); }

std::string default_settings_path() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return std::string(x) + "/kel/settings";
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/kel/settings";
    return {};
}

SettingsFile parse_settings(const std::string& text) {
    SettingsFile f;
    std::array<int, kSettingsSlots> seen_at{};
    int line_no = 0;
    for (const std::string& raw : split_lines(text)) {
        ++line_no;
        int32_t v = 0;
        const int k = line_slot(raw, line_no, &v);
        if (k < 0) continue;
        if (seen_at[k] != 0)
            bad_line(line_no, std::string(kSettingsNames[k]) + " is given twice (also on line " +
                                  std::to_string(seen_at[k]) + ")");
        settings_value(f.values, k) = v;
        f.given |= 1u << k;
        seen_at[k] = line_no;
    }
    return f;
}

TWerte apply_settings(const SettingsFile& file, TWerte base) {
    for (size_t k = 0; k < kSettingsSlots; ++k)
        if (file.given & (1u << k)) settings_value(base, k) = settings_value(file.values, k);
    return base;
}

std::string format_settings(const TWerte& w, SlotMask mask) {
    std::string out = std::string(kHeader) +
                      ": the library's settings record, kept by kel calibrate, kel deck\n"
                      "# measure and kel settings set and loaded by every kel command after\n"
                      "# KEL_Init. A slot not named here keeps its KEL_Init value.\n";
    for (size_t k = 0; k < kSettingsSlots; ++k)
        if (mask & (1u << k))
            out += std::string(kSettingsNames[k]) + " = " + std::to_string(settings_value(w, k)) + "\n";
    return out;
}

bool is_settings_text(const std::string& text) {
    std::string start = text;
    if (start.starts_with("\xEF\xBB\xBF")) start.erase(0, 3);
    if (start.starts_with(kHeader)) return true;
    // Else every line but blanks and comments names a slot, whatever its
    // value: a file damaged by hand is still one to reset.
    bool named = false;
    for (std::string line : split_lines(start)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || settings_slot(trim(line.substr(0, eq))) < 0) return false;
        named = true;
    }
    return named;
}

std::optional<std::string> read_settings_text(const std::string& path) {
    try {
        return read_small_file(path, kMaxSettingsBytes, "settings file");
    } catch (const SmallFileError& e) {
        throw SettingsFileError(e.what());
    }
}

std::optional<SettingsFile> load_settings(const std::string& path) {
    const auto text = read_settings_text(path);
    if (!text) return std::nullopt;
    try {
        return parse_settings(*text);
    } catch (const SettingsFileError& e) {
        throw SettingsFileError(path + ": " + e.what());
    }
}

void update_settings(const std::string& path, const TWerte& w, SlotMask changed) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw SettingsFileError(path + ": cannot create its directory: " + ec.message());
    }
    for (size_t k = 0; k < kSettingsSlots; ++k)
        if (changed & (1u << k))
            if (const std::string why = setting_refusal(k, settings_value(w, k)); !why.empty())
                throw SettingsFileError(path + ": " + kSettingsNames[k] + " is not kept: " + why);
    const SettingsLock lock(path);
    // What the file holds now, not what it held when the command started:
    // another command may have kept other slots meanwhile.
    const auto old_text = read_settings_text(path);
    std::string text;
    if (!old_text) {
        text = format_settings(w, changed);
    } else {
        try {
            parse_settings(*old_text);
        } catch (const SettingsFileError& e) {
            throw SettingsFileError(path + ": " + e.what());
        }
        SlotMask left = changed;
        int line_no = 0;
        for (const std::string& line : split_lines(*old_text)) {
            ++line_no;
            int32_t v = 0;
            const int k = line_slot(line, line_no, &v);
            if (k >= 0 && (changed & (1u << k))) {
                text += std::string(kSettingsNames[k]) + " = " + std::to_string(settings_value(w, k)) + "\n";
                left &= ~(1u << k);
            } else {
                text += line + "\n";
            }
        }
        for (size_t k = 0; k < kSettingsSlots; ++k)
            if (left & (1u << k))
                text += std::string(kSettingsNames[k]) + " = " + std::to_string(settings_value(w, k)) + "\n";
    }
    try {
        write_file_atomically(path, text);
    } catch (const AtomicWriteError& e) {
        throw SettingsFileError(path + (e.what() == std::string("cannot create") ? ": cannot create a temporary file: "
                                                                                 : ": cannot write: ") +
                                std::strerror(e.err()));
    }
}

}  // namespace kel_tool
