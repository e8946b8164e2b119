// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_map.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "../errors.h"

namespace kel::platform {
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kTable[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x2F0, 0x3E0, 0x2E0, 0x260};

std::string hex(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "0x" and hex digits. Values beyond 32 bits come back as 0xFFFFFFFF, so
// that they are reported as out of range rather than wrapped.
bool parse_hex(std::string_view s, uint32_t& value) {
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint64_t v = 0;
    for (char c : s.substr(2)) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

bool read_first_line(const fs::path& p, std::string& line) {
    std::ifstream in(p);
    if (!in) return false;
    std::getline(in, line);
    return true;
}

// The I/O base of one ttyS device directory, 0 when it has none.
uint16_t tty_io_base(const fs::path& dir) {
    std::string text;
    // io_type 0 is a UART on I/O ports; memory-mapped ones report port 0
    // or an address that is not an I/O port.
    if (read_first_line(dir / "io_type", text) && trim(text) != "0") return 0;
    if (!read_first_line(dir / "port", text)) return 0;
    uint32_t v = 0;
    if (!parse_hex(trim(text), v) || v > 0xFFFF) return 0;
    return static_cast<uint16_t>(v);
}

[[noreturn]] void bad_option(const std::string& item, const std::string& why) {
    port_error("KEL_PORT=hw: \"" + item + "\": " + why);
}

}  // namespace

uint16_t standard_com_base(int n) { return (n >= 1 && n <= 8) ? kTable[n - 1] : kTable[0]; }

PortMap standard_port_map() {
    PortMap m{};
    for (int i = 0; i < 8; ++i) m.base[i] = kTable[i];
    return m;
}

std::array<uint16_t, 8> serial_ports_from_sysfs(const std::string& sys_root) {
    std::array<uint16_t, 8> ports{};
    for (int i = 0; i < 8; ++i)
        ports[i] = tty_io_base(fs::path(sys_root) / "class/tty" / ("ttyS" + std::to_string(i)));
    return ports;
}

PortMap parse_hw_options(const std::string& options, const std::string& sys_root) {
    PortMap map = standard_port_map();
    if (options.empty()) return map;

    bool use_sysfs = false;
    bool given[8] = {};
    uint16_t explicit_base[8] = {};
    size_t start = 0;
    for (;;) {
        const size_t comma = options.find(',', start);
        const std::string item = options.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty()) port_error("KEL_PORT=hw: empty item in \"" + options + "\"");

        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            if (!equal_nocase(item, "auto"))
                bad_option(item, "not understood; use comN=0xADDR (N 1 to 8) or auto");
            use_sysfs = true;
        } else {
            const std::string_view key(item.data(), eq);
            const std::string_view value = std::string_view(item).substr(eq + 1);
            if (key.size() != 4 || !equal_nocase(key.substr(0, 3), "com") || key[3] < '1' || key[3] > '8')
                bad_option(item, "not understood; use comN=0xADDR with N 1 to 8, or auto");
            const int n = key[3] - '0';
            uint32_t addr = 0;
            if (!parse_hex(value, addr)) bad_option(item, "the address must be hexadecimal, as 0xE800");
            if (addr < kLowestBase || addr > kHighestBase)
                bad_option(item, "base address " + hex(addr) + " is outside " + hex(kLowestBase) + " to " +
                                     hex(kHighestBase));
            if (given[n - 1]) bad_option(item, "COM" + std::to_string(n) + " is given twice");
            given[n - 1] = true;
            explicit_base[n - 1] = static_cast<uint16_t>(addr);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }

    if (use_sysfs) {
        const auto ports = serial_ports_from_sysfs(sys_root);
        for (int i = 0; i < 8; ++i)
            if (ports[i] >= kLowestBase && ports[i] <= kHighestBase) map.base[i] = ports[i];
    }
    for (int i = 0; i < 8; ++i)
        if (given[i]) map.base[i] = explicit_base[i];
    return map;
}

std::string serial_port_holder(uint16_t base, const std::string& sys_root, const std::string& proc_root) {
    // No system to ask: a backend whose port I/O is a stand-in (tests).
    if (sys_root.empty()) return "";
    std::error_code ec;
    std::string name;
    for (fs::directory_iterator it(fs::path(sys_root) / "class/tty", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.rfind("ttyS", 0) == 0 && tty_io_base(it->path()) == base) {
            name = n;
            break;
        }
    }
    if (name.empty()) return "";
    const std::string device = "/dev/" + name;

    std::ifstream consoles(fs::path(proc_root) / "consoles");
    for (std::string line; std::getline(consoles, line);) {
        const size_t end = line.find_first_of(" \t");
        if (line.substr(0, end) == name) return device + ", the kernel console";
    }

    for (fs::directory_iterator p(proc_root, ec), end; !ec && p != end; p.increment(ec)) {
        const std::string pid = p->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;
        for (fs::directory_iterator fd(p->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
             fd.increment(fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd->path(), link_ec) == device && !link_ec) {
                std::string comm;
                read_first_line(p->path() / "comm", comm);
                return device + ", held open by process " + pid + (comm.empty() ? "" : " (" + comm + ")");
            }
        }
    }
    return "";
}

}  // namespace kel::platform
