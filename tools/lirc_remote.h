/* SPDX-License-Identifier: GPL-2.0-or-later */
// Keys by name from a LIRC configuration (lircd.conf): the file is read by
// LIRC's own configuration reader and each key encoded by LIRC's own
// encoder (liblirc), so that every form LIRC knows (raw codes, space and
// bi-phase encodings, pre and post data, toggle bits, repeat codes) comes
// out as lircd would send it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ir_file.h"

struct ir_remote;

namespace kel_tool {

class LircRemoteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A press whose first transmission differs from its repeats, which are
// all alike (NEC's full frame, then its short repeat frame): the box
// sends it as a held key, the first once and then the repeat, so it needs
// no room for all of them in one command.
struct HeldPress {
    IrCommand first{};   // slot 0: 1
    IrCommand repeat{};  // slot 0: the number of repeats
};
// A press as one command for the box: when every transmission is alike,
// one of them with that many repetitions (count, else their number);
// otherwise they stand one after the other, which must fit the box's 798
// lengths. Throws LircRemoteError, starting with `what` (the file, key
// and remote), for a press that does not fit.
IrCommand press_command(const std::vector<std::vector<int32_t>>& sends, std::optional<int32_t> count,
                        const std::string& what);

// The held form of a press of the first of sends and `repeats` repeats,
// when its repeats are alike (sends holds the first and at least one
// repeat, and all of them are alike) and differ from the first; nullopt
// for any other.
std::optional<HeldPress> held_form(const std::vector<std::vector<int32_t>>& sends, int32_t repeats);

// Whether a file's text is a LIRC configuration: its first word outside
// comments is "begin" followed by "remote".
bool looks_like_lircd_conf(const std::string& text);

struct LircRemoteKeys {
    std::string remote;
    std::vector<std::string> keys;
};

// The message for an IR file that turns out to be a LIRC configuration:
// how to name one of its keys instead.
std::string lircd_conf_hint(const std::string& path, const std::string& command);

class LircConfig {
public:
    // Reads path with LIRC's reader. Throws LircRemoteError naming the file
    // (and LIRC's own complaint) when it cannot be read or holds no remote.
    explicit LircConfig(const std::string& path);
    ~LircConfig();
    LircConfig(const LircConfig&) = delete;
    LircConfig& operator=(const LircConfig&) = delete;

    std::vector<LircRemoteKeys> list() const;

    // The name of the remote that holds key: `remote` when given (it
    // must exist), else the only remote of the file with a key of exactly
    // that name. Throws LircRemoteError naming what is missing or, for a
    // key in several remotes, that the remote must be named.
    std::string remote_of(const std::string& remote, const std::string& key) const;

    // Whether the remote's keys carry a toggle bit that alternates from
    // press to press (LIRC's toggle_bit_mask, RC-5 and RC-6 among them).
    bool has_toggle(const std::string& remote_name) const;

    // The transmissions of one press of the key, each followed by the gap
    // LIRC keeps after it: the first and its repeats. Without count, the
    // repeats the configuration asks for (min_repeat), as irsend
    // SEND_ONCE sends them; with count, count transmissions in all (the
    // first and count - 1 repeats), but no more than the box's command
    // holds (799 transmissions). toggle is the toggle bit of this
    // press (remotes with has_toggle; the others ignore it). Names as for
    // remote_of; remote_used receives the remote's name. Throws
    // LircRemoteError for a key that LIRC cannot encode or whose lengths
    // the box cannot send (a length of 0).
    std::vector<std::vector<int32_t>> transmissions(const std::string& remote, const std::string& key,
                                                    std::optional<int32_t> count, bool toggle,
                                                    std::string* remote_used = nullptr) const;

    // The press as one command for the box (press_command of its
    // transmissions). Throws LircRemoteError as transmissions does, and
    // for a press that does not fit.
    IrCommand encode(const std::string& remote, const std::string& key, std::optional<int32_t> count,
                     std::string* remote_used = nullptr, bool toggle = true) const;

    // The carrier the key's remote asks for (LIRC's default 38000 Hz when
    // the file names none) and its duty cycle in percent (0: not named).
    struct Carrier {
        unsigned frequency = 0, duty_cycle = 0;
    };
    Carrier carrier(const std::string& remote_name) const;

private:
    ir_remote* find_remote(const std::string& remote, const std::string& key) const;
    ir_remote* named(const std::string& remote_name) const;
    std::string path_;
    ir_remote* remotes_ = nullptr;
};

}  // namespace kel_tool
