// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin_options.h"

#include <lirc/driver.h>

#include <charconv>
#include <cstdio>
#include <fstream>

#include "settings_file.h"

namespace kel_plugin {
namespace {

// The library's addresses of COM1 to COM8.
constexpr unsigned kComBase[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x2F0, 0x3E0, 0x2E0, 0x260};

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

// One option, checked and applied to o.
int one_option(Options& o, const std::string& key, const std::string& value, std::string* why) {
    struct Range {
        const char* key;
        int lo, hi;
        const char* refusal;
    };
    static const Range ranges[] = {
        {"com", 1, 8, "the COM port is 1 to 8"},
        {"channel", 0, 3, "the send channel is 0 or 3, where the box has its IR emitters"},
        {"receive", 0, 1, "receive is 0 or 1"},
        {"capture_ms", 100, 15000, "capture_ms is 100 to 15000"},
    };
    if (key == "settings") {
        if (value.empty()) {
            *why = "settings needs a file";
            return DRV_ERR_BAD_VALUE;
        }
        o.settings = value;
        return 0;
    }
    for (const Range& r : ranges) {
        if (key != r.key) continue;
        int n = 0;
        if (!number_in(value, r.lo, r.hi, &n) || (key == "channel" && !has_emitter(n))) {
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

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

bool apply_device(Options& o, const std::string& device, std::string* why) {
    if (device.empty() || device == "auto") {
        o.port.clear();
        o.device_com = 0;
        return true;
    }
    if (is_port_text(device, "sim") || is_port_text(device, "hw")) {
        o.port = device;
        o.device_com = 0;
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
        o.device_com = n + offset;
        o.port.clear();
        return true;
    }
    *why = "not a port: give comN, N or /dev/ttySN for COM1 to COM8, or a port text (hw..., sim...)";
    return false;
}

int apply_option(Options& o, const std::string& key, const std::string& value, std::string* why) {
    // lircd hands on at most 64 characters of a value and drops the rest
    // without a word: a value that long may have been cut.
    if (value.size() >= 63) {
        *why = "lircd passes on at most 63 characters of a value, so this one may be cut (give options "
               "one by one, key:value|key:value, or a shorter or relative settings path)";
        return DRV_ERR_BAD_VALUE;
    }
    // key's value, then key:value items behind ';' (a ';' at the end ends
    // the list).
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> parts;
    for (size_t pos = 0;;) {
        const size_t semi = value.find(';', pos);
        parts.push_back(value.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    items.emplace_back(key, parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t colon = parts[i].find(':');
        if (colon == std::string::npos || colon == 0) {
            *why = "\"" + parts[i] + "\" is not key:value";
            return DRV_ERR_BAD_OPTION;
        }
        items.emplace_back(parts[i].substr(0, colon), parts[i].substr(colon + 1));
    }
    Options next = o;
    for (const auto& [k, v] : items) {
        const int r = one_option(next, k, v, why);
        if (r != 0) {
            if (items.size() > 1) *why = k + ":" + v + ": " + *why;
            return r;
        }
    }
    o = next;
    return 0;
}

int chosen_com(const Options& o, std::string* note) {
    if (o.device_com > 0 && o.com > 0 && note)
        *note = "the device names COM" + std::to_string(o.device_com) + " and the driver option com:" +
                std::to_string(o.com) + ": the device wins";
    return o.device_com > 0 ? o.device_com : o.com;
}

bool has_emitter(int channel) { return channel == 0 || channel == 3; }

uint32_t mask_of_channel(int channel) { return channel == 3 ? 2u : 1u; }

int channel_of_mask(uint32_t mask) { return mask == 1 ? 0 : mask == 2 ? 3 : -1; }

bool on_virtual_box(const Options& o, const char* kel_port) {
    const std::string port = !o.port.empty() ? o.port : kel_port != nullptr ? kel_port : "";
    return is_port_text(port, "sim");
}

std::string port_text(const Options& o, const char* kel_port) {
    std::string port = !o.port.empty() ? o.port : kel_port != nullptr ? kel_port : "";
    if (!is_port_text(port, "sim")) return port;
    const std::string opts = port.size() > 4 ? port.substr(4) : "";
    if (("," + opts).find(",realtime=") != std::string::npos) return port;
    return opts.empty() ? "sim:realtime=1" : port + ",realtime=1";
}

std::string settings_path(const Options& o, const char* kel_port) {
    if (!o.settings.empty()) return o.settings;
    if (on_virtual_box(o, kel_port)) return {};
    return kel_tool::default_settings_path();
}

std::vector<std::string> list_devices(const std::string& sys_root) {
    std::vector<std::string> out;
    bool elsewhere = false;
    for (int n = 0; n < 32; ++n) {
        const std::string dir = sys_root + "/class/tty/ttyS" + std::to_string(n);
        const std::string type = read_line(dir + "/type"), port = read_line(dir + "/port");
        if (type.empty() || type == "0" || port.empty()) continue;
        unsigned address = 0;
        if (std::sscanf(port.c_str(), "%x", &address) != 1 || address == 0) continue;
        if (n < 8 && address == kComBase[n]) {
            char line[96];
            std::snprintf(line, sizeof line, "com%d COM%d, I/O 0x%X (/dev/ttyS%d)", n + 1, n + 1, address, n);
            out.emplace_back(line);
        } else {
            elsewhere = true;
        }
    }
    if (elsewhere)
        out.emplace_back("hw:auto the serial ports at the addresses the kernel gives /dev/ttyS0 to /dev/ttyS7 "
                         "(name the COM port with com:N)");
    out.emplace_back("sim the virtual interface box (sim:OPTIONS for its options)");
    return out;
}

}  // namespace kel_plugin
