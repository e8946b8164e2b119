// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin_options.h"

#include <lirc/driver.h>

#include <charconv>

#include "settings_file.h"

namespace kel_plugin {
namespace {

// A whole decimal number within [lo, hi].
bool number_in(const std::string& text, int lo, int hi, int* out) {
    int v = 0;
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, v);
    if (text.empty() || r.ec != std::errc() || r.ptr != end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool is_port_text(const std::string& s, const char* kind) {
    const std::string k = kind;
    return s == k || s.starts_with(k + ":");
}

}  // namespace

bool apply_device(Options& o, const std::string& device, std::string* why) {
    if (device.empty() || device == "auto") return true;
    if (is_port_text(device, "sim") || is_port_text(device, "hw")) {
        o.port = device;
        return true;
    }
    int n = 0;
    std::string digits = device;
    int offset = 0;
    if (device.starts_with("/dev/ttyS")) {
        digits = device.substr(9);
        offset = 1;
    } else if (device.size() > 3 && (device.starts_with("com") || device.starts_with("COM"))) {
        digits = device.substr(3);
    }
    if (number_in(digits, 1 - offset, 8 - offset, &n)) {
        o.com = n + offset;
        return true;
    }
    *why = "not a port: give comN, N or /dev/ttySN for COM1 to COM8, or a port text (hw..., sim...)";
    return false;
}

int apply_option(Options& o, const std::string& key, const std::string& value, std::string* why) {
    struct Range {
        const char* key;
        int lo, hi;
        const char* refusal;
    };
    static const Range ranges[] = {
        {"com", 1, 8, "the COM port is 1 to 8"},
        {"channel", 0, 3, "the send channel is 0 to 3"},
        {"receive", 0, 1, "receive is 0 or 1"},
        {"capture_ms", 100, 15000, "capture_ms is 100 to 15000"},
    };
    if (key == "settings") {
        // lircd hands on at most 64 characters of a value and drops the
        // rest without a word: a path that long may be cut.
        if (value.size() >= 63) {
            *why = "lircd passes on at most 63 characters: the path may be cut (use a shorter or relative one)";
            return DRV_ERR_BAD_VALUE;
        }
        o.settings = value;
        return 0;
    }
    for (const Range& r : ranges) {
        if (key != r.key) continue;
        int n = 0;
        if (!number_in(value, r.lo, r.hi, &n)) {
            *why = r.refusal;
            return DRV_ERR_BAD_VALUE;
        }
        if (key == "com") o.com = n;
        if (key == "channel") o.channel = n;
        if (key == "receive") o.receive = n == 1;
        if (key == "capture_ms") o.capture_ms = n;
        return 0;
    }
    *why = "unknown option: com, channel, settings, receive or capture_ms";
    return DRV_ERR_BAD_OPTION;
}

std::string settings_path(const Options& o, const char* kel_port) {
    if (!o.settings.empty()) return o.settings;
    const std::string port = !o.port.empty() ? o.port : kel_port != nullptr ? kel_port : "";
    if (is_port_text(port, "sim")) return {};
    return kel_tool::default_settings_path();
}

}  // namespace kel_plugin
