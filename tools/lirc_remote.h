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

    // The key as the box sends it: the first transmission followed by its
    // repeats. Without count, the repeats the configuration asks for
    // (min_repeat), as irsend SEND_ONCE sends them; with count, count
    // transmissions in all (the first and count - 1 repeats). When every
    // transmission is alike the command holds one with that many
    // repetitions. `remote` may be empty when only one remote holds the
    // key. Throws LircRemoteError naming a remote or key that is not
    // there, or a key that LIRC cannot encode or the box cannot hold.
    IrCommand encode(const std::string& remote, const std::string& key, std::optional<int32_t> count,
                     std::string* remote_used = nullptr) const;

    // The carrier the key's remote asks for (LIRC's default 38000 Hz when
    // the file names none) and its duty cycle in percent (0: not named).
    struct Carrier {
        unsigned frequency = 0, duty_cycle = 0;
    };
    Carrier carrier(const std::string& remote_name) const;

private:
    ir_remote* find_remote(const std::string& remote, const std::string& key) const;
    std::string path_;
    ir_remote* remotes_ = nullptr;
};

}  // namespace kel_tool
