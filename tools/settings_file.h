/* SPDX-License-Identifier: GPL-2.0-or-later */
// The settings file of the kel tool.
//
// The library keeps its settings record only in memory. The tool keeps
// what a machine measured (kel calibrate, kel deck measure) and what the
// user set (kel settings set) in a small text file and loads it after
// KEL_Init on every command, so that later commands on the same PC use
// its busy-loop rate, poll rate and bus delays. One "Name = value" line
// per slot of the record, in any order, any subset of the ten slots (a
// slot not named keeps the value KEL_Init gave it); "#" starts a comment.
// A file is read whole and checked before anything of it is used: a
// damaged file is refused with its line. Only a regular file of at most
// kMaxSettingsBytes is read; anything else is refused by name without
// reading it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "kel_dll.h"

namespace kel_tool {

class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A settings file is a few hundred bytes; a larger file is not one.
inline constexpr std::size_t kMaxSettingsBytes = 16384;

// The ten slot names, in the order of the record.
inline constexpr std::size_t kSettingsSlots = 10;
extern const std::array<const char*, kSettingsSlots> kSettingsNames;

// What a slot means, with its unit, and the values it may hold: low to
// high in steps of step (Halbbildrate: 50 or 60). The same checks hold for
// the options that set a slot for one command (--com, --rate, ir learn
// --mode, ir send --channel), for kel settings set and for every line of a
// settings file; the library itself takes any value.
struct SettingInfo {
    const char* name;
    const char* meaning;
    int32_t low, high, step;
};
extern const std::array<SettingInfo, kSettingsSlots> kSettingsInfo;

// Why slot k may not hold v ("55 is not 50 or 60"); empty when it may.
std::string setting_refusal(std::size_t k, int32_t v);

// The values slot k may hold, in words: "1 to 8", "50 or 60", "1 or more".
std::string setting_values_text(std::size_t k);

// The slot of a name, in any mix of upper and lower case, or -1 when it
// names none.
int settings_slot(const std::string& name);

// Slot k of a record.
int32_t& settings_value(TWerte& w, std::size_t k);
int32_t settings_value(const TWerte& w, std::size_t k);

// A bit per slot, bit k for slot k of kSettingsNames.
using SlotMask = unsigned;
inline constexpr SlotMask kAllSlots = (1u << kSettingsSlots) - 1;

// What a settings file gives: the slots it names (bit k of given) and
// their values; the other slots of values are 0.
struct SettingsFile {
    TWerte values{};
    SlotMask given = 0;
};

// Where the settings live when --settings does not say: $XDG_CONFIG_HOME/
// kel/settings, else $HOME/.config/kel/settings; empty when neither
// variable is set.
std::string default_settings_path();

// Parses the text of a settings file: each slot at most once, any
// subset, each value one its slot may hold. Throws SettingsFileError
// naming the line.
SettingsFile parse_settings(const std::string& text);

// base with the slots that file gives replaced by its values.
TWerte apply_settings(const SettingsFile& file, TWerte base);

// The text written for a new file holding the slots of mask.
std::string format_settings(const TWerte& w, SlotMask mask = kAllSlots);

// Whether text reads as a kel settings file: it starts with the header
// that the tool writes, or each of its lines is blank, a comment or
// "Name = value" with one of the ten names (the value need not be valid),
// and one line at least names a slot.
bool is_settings_text(const std::string& text);

// The whole text of path; std::nullopt when nothing is there. Refuses
// (SettingsFileError, naming path) anything but a regular file of at most
// kMaxSettingsBytes, without reading it and without waiting on it.
std::optional<std::string> read_settings_text(const std::string& path);

// Reads and parses path; std::nullopt when the file does not exist.
// Throws SettingsFileError (with the path and line) for a damaged,
// unreadable or refused file.
std::optional<SettingsFile> load_settings(const std::string& path);

// Writes the slots of changed from w into path and leaves every other
// line of the file as it is: a read-modify-write under an exclusive
// flock on path + ".lock", so that two commands that keep different slots
// at the same time both keep theirs. The new text is written beside the
// file and renamed over it. Creates the directory when it is missing.
// Throws SettingsFileError; a damaged file is refused, not overwritten,
// and so is a value of w that its slot may not hold.
void update_settings(const std::string& path, const TWerte& w, SlotMask changed);

}  // namespace kel_tool
