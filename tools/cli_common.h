/* SPDX-License-Identifier: GPL-2.0-or-later */
// What the kel tool's commands share: the exit statuses, the failure path,
// the global options and the start of every command.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "timecode_text.h"

namespace kel_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFindings = 1;
inline constexpr int kExitFailure = 2;

// Ends the running command: message on standard error, then the status.
struct Failure {
    std::string message;
    int status = kExitFailure;
};

// The library's verdict on the call just made on this thread; throws a
// Failure naming the function when it failed.
void check(const char* function);

// Stores a whole settings record (KEL_set_values).
void set_values(const TWerte& w);

// Calls a text-returning export: fn(out, out_size) gives the full length,
// so a text that did not fit is fetched again with a buffer of that size.
std::string text_result(const char* function, const std::function<int32_t(char*, int32_t)>& fn);

struct Globals {
    CLI::Option* sim = nullptr;
    std::string sim_options;
    CLI::Option* com_option = nullptr;
    int32_t com = 1;
    std::string settings_path;  // --settings; empty: the default place
    CLI::Option* rate_option = nullptr;
    int32_t rate = 50;  // --rate: Halbbildrate for this command
    int verbosity = 0;  // -q: -1, -v: 1
    // --tc: the form time codes are printed in.
    kel::control::TimeCodeForm tc_form = kel::control::TimeCodeForm::kDot;
};

// Whether the command runs on the virtual box: --sim, or KEL_PORT=sim or
// sim:OPTIONS.
bool on_virtual_box(const Globals& g);

// The settings file in use: --settings, else the default place; on the
// virtual box, "settings-sim" beside the default place, so that values
// measured on the virtual box never reach the hardware's file.
std::string settings_file(const Globals& g);

// How output names the settings file in use: its path, and on the
// virtual box (without --settings) that it is the virtual box's own.
std::string settings_file_label(const Globals& g);

// A note on standard error, unless -q was given.
void note(const Globals& g, const std::string& text);

// Chooses the port and prepares the library; every command starts here:
// KEL_Init, the settings file when there is one, then --com when given.
void start_library(const Globals& g);

// Keeps the slots of changed from the library's settings record in the
// settings file; the file's other lines stay as they are.
void store_settings(const Globals& g, unsigned changed);

// The footer of a command's help: its exit statuses (none for a group of
// commands) and the global options that every command takes.
std::string command_footer(const std::string& exit_statuses);

// A library message as the tool tells it: the tool's way to the virtual
// box is its option, where the library speaks to every host of its
// environment variable.
std::string library_message(std::string text);

// The option check of a settings slot (--com Com, --rate Halbbildrate, ...):
// the same values that kel settings set and the settings file take.
CLI::Validator setting_validator(const char* name);

// The name of names that text was most likely meant to be (a slip of one
// or two letters, or the start of exactly one name); empty when none is
// close.
std::string closest_name(const std::string& text, const std::vector<std::string>& names);

// The field rate the library holds now (Halbbildrate).
int32_t field_rate();

// A time code as a person gave it (H:MM:SS.FF or HH:MM:SS:FF, as
// kel::control::read_time_code reads them) as a count of fields at the
// library's rate; refuses (Failure, status 2) anything else, naming why.
int32_t time_code_argument(const std::string& text);

// fields at the library's rate in the form of --tc. With sign_column, a
// time code in the dot form that is not negative begins with a blank,
// as the library's full form does.
std::string time_code_out(const Globals& g, int64_t fields, bool sign_column = false);

// Checks a text that should hold a time code, at the rate the library
// holds now: refuses (Failure, status 2) a text whose first time run holds
// no digit, and warns on standard error about a field beyond its range
// (minutes or seconds of 60 or more, a frame of half the rate or more)
// and a digit run beyond 32 bits, and about numbers the library does not
// read (behind the third colon, or beyond a time code's numbers). The
// library reads such texts by its own rules; the warning only says that
// the answer may not be what was meant. text is what the library gets
// (see kel::control::library_time_text); shown, what the person gave.
void check_time_text(const std::string& text, const std::string& shown);

// Runs a long library call on a worker thread; on a terminal, standard
// error shows a bar over the expected time (or only the time passed when
// expected_seconds is 0). The call must fetch its own error state, which
// belongs to the worker thread.
void run_with_progress(const char* label, int expected_seconds, const std::function<void()>& call);

}  // namespace kel_tool
