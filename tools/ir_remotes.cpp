// SPDX-License-Identifier: GPL-2.0-or-later
#include "ir_remotes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>

namespace kel_tool {

RemoteFileError::RemoteFileError(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message), line_(line) {}

namespace {

// The pause given to a raw key whose lengths end with a pulse, so that the
// box keeps a gap after it before anything follows.
constexpr int32_t kRawClosingGap = 100000;

std::string lower(std::string_view s) {
    std::string out;
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::string read_all(std::istream& in) {
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxRemoteFileBytes)
            throw RemoteFileError(0, "larger than " + std::to_string(kMaxRemoteFileBytes) +
                                         " bytes, more than a remote file holds");
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool parse_int(std::string_view s, int64_t& v) {
    s = trim(s);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

uint8_t reversed8(uint64_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if ((v >> i) & 1) r |= uint8_t(0x80 >> i);
    return r;
}

unsigned nibble_parity(uint64_t vendor) {
    return static_cast<unsigned>((vendor ^ (vendor >> 4) ^ (vendor >> 8) ^ (vendor >> 12)) & 0xF);
}

// ---- Flipper ---------------------------------------------------------------

// Four hex bytes, least significant first ("07 00 00 00"), as one value.
uint32_t flipper_bytes(std::string_view text, int line, const char* field) {
    std::istringstream words{std::string(text)};
    std::vector<std::string> bytes;
    for (std::string w; words >> w;) bytes.push_back(w);
    if (bytes.size() != 4)
        throw RemoteFileError(line, std::string(field) + " must be four hex bytes (\"07 00 00 00\")");
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        unsigned b = 0;
        const auto [end, ec] = std::from_chars(bytes[i].data(), bytes[i].data() + bytes[i].size(), b, 16);
        if (ec != std::errc() || end != bytes[i].data() + bytes[i].size() || bytes[i].size() != 2)
            throw RemoteFileError(line, std::string(field) + ": '" + bytes[i] + "' is no hex byte");
        v |= static_cast<uint32_t>(b) << (8 * i);
    }
    return v;
}

// The scancode of a parsed Flipper key.
Scancode flipper_scancode(const std::string& protocol, uint32_t a, uint32_t c, int line) {
    auto fits = [&](uint32_t addr_max, uint32_t cmd_max) {
        if (a > addr_max || c > cmd_max) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s carries an address up to 0x%X and a command up to 0x%X", protocol.c_str(),
                          addr_max, cmd_max);
            throw RemoteFileError(line, buf);
        }
    };
    const std::string p = lower(protocol);
    if (p == "nec") {
        fits(0xFF, 0xFF);
        return {IrProtocol::Nec, uint64_t{a} << 8 | c};
    }
    if (p == "necext") {
        // A command of one byte is followed by its inverse; two bytes go as
        // they are.
        fits(0xFFFF, 0xFFFF);
        if (c <= 0xFF) c |= (~c & 0xFF) << 8;
        return nec_scancode(uint8_t(a), uint8_t(a >> 8), uint8_t(c), uint8_t(c >> 8));
    }
    if (p == "nec42" || p == "nec42ext") {
        const bool ext = p == "nec42ext";
        fits(ext ? 0x3FFFFFF : 0x1FFF, ext ? 0xFFFF : 0xFF);
        if (ext && (((a >> 13) ^ a) & 0x1FFF) != 0x1FFF)
            throw RemoteFileError(line, "NEC42ext without the inverted address: kel has no such code");
        if (ext && (((c >> 8) ^ c) & 0xFF) != 0xFF)
            throw RemoteFileError(line, "NEC42ext without the inverted command: kel has no such code");
        return {IrProtocol::Sanyo, uint64_t{a & 0x1FFF} << 8 | (c & 0xFF)};
    }
    if (p == "samsung32") {
        fits(0xFF, 0xFF);
        return {IrProtocol::Samsung32, uint64_t{a} << 16 | uint64_t{a} << 8 | c};
    }
    if (p == "rc6") {
        fits(0xFF, 0xFF);
        return {IrProtocol::Rc6_0, uint64_t{a} << 8 | c};
    }
    if (p == "rc5") {
        fits(0x1F, 0x3F);
        return {IrProtocol::Rc5, uint64_t{a} << 8 | c};
    }
    if (p == "rc5x") {
        // The extended commands 64 to 127, written with or without bit 6.
        fits(0x1F, 0x7F);
        return {IrProtocol::Rc5, uint64_t{a} << 8 | c | 0x40};
    }
    if (p == "sirc") {
        fits(0x1F, 0x7F);
        return {IrProtocol::Sony12, uint64_t{a} << 16 | c};
    }
    if (p == "sirc15") {
        fits(0xFF, 0x7F);
        return {IrProtocol::Sony15, uint64_t{a} << 16 | c};
    }
    if (p == "sirc20") {
        fits(0x1FFF, 0x7F);
        return {IrProtocol::Sony20, uint64_t{a & 0x1F} << 16 | uint64_t{a >> 5} << 8 | c};
    }
    if (p == "kaseikyo") {
        // Address: genre 1 and 2 (a nibble each), the maker code, a 2-bit
        // id; command: 10 data bits.
        fits(0x3FFFFFF, 0x3FF);
        const uint64_t vendor = (a >> 8) & 0xFFFF, g1 = (a >> 4) & 0xF, g2 = a & 0xF, id = (a >> 24) & 3;
        const uint64_t b2 = g1 << 4 | nibble_parity(vendor), b3 = (c & 0xF) << 4 | g2, b4 = id << 6 | (c >> 4);
        return {IrProtocol::Kaseikyo, vendor << 24 | b2 << 16 | b3 << 8 | b4};
    }
    if (p == "rca") {
        // Flipper reads the command least significant bit first.
        fits(0xF, 0xFF);
        return {IrProtocol::Rca, uint64_t{a} << 8 | reversed8(c)};
    }
    throw RemoteFileError(line, "protocol '" + protocol + "' is not one kel knows");
}

struct FlipperParsed {
    const char* protocol;
    uint32_t address, command;
};

// A scancode as a parsed Flipper key, when Flipper has a name for it.
std::optional<FlipperParsed> flipper_parsed(const Scancode& s) {
    const uint64_t v = s.value;
    switch (s.protocol) {
        case IrProtocol::Nec: return FlipperParsed{"NEC", uint32_t(v >> 8), uint32_t(v & 0xFF)};
        case IrProtocol::Necx:
        case IrProtocol::Nec32: {
            const auto b = nec_frame_bytes(s);
            return FlipperParsed{"NECext", uint32_t(b[0]) | uint32_t(b[1]) << 8, uint32_t(b[2]) | uint32_t(b[3]) << 8};
        }
        case IrProtocol::Sanyo: return FlipperParsed{"NEC42", uint32_t(v >> 8), uint32_t(v & 0xFF)};
        case IrProtocol::Samsung32:
            if (((v >> 16) & 0xFF) != ((v >> 8) & 0xFF)) return std::nullopt;
            return FlipperParsed{"Samsung32", uint32_t(v >> 16), uint32_t(v & 0xFF)};
        case IrProtocol::Rc6_0: return FlipperParsed{"RC6", uint32_t(v >> 8), uint32_t(v & 0xFF)};
        case IrProtocol::Rc5:
            return FlipperParsed{(v & 0x40) ? "RC5X" : "RC5", uint32_t(v >> 8), uint32_t(v & 0x7F)};
        case IrProtocol::Sony12: return FlipperParsed{"SIRC", uint32_t(v >> 16), uint32_t(v & 0x7F)};
        case IrProtocol::Sony15: return FlipperParsed{"SIRC15", uint32_t(v >> 16), uint32_t(v & 0x7F)};
        case IrProtocol::Sony20:
            return FlipperParsed{"SIRC20", uint32_t((v >> 16) & 0x1F) | uint32_t((v >> 8) & 0xFF) << 5,
                                 uint32_t(v & 0x7F)};
        case IrProtocol::Kaseikyo: {
            const uint64_t vendor = v >> 24, b2 = (v >> 16) & 0xFF, b3 = (v >> 8) & 0xFF, b4 = v & 0xFF;
            if ((b2 & 0xF) != nibble_parity(vendor)) return std::nullopt;
            const uint32_t a = uint32_t((b2 >> 4) << 4 | (b3 & 0xF)) | uint32_t(vendor) << 8 | uint32_t(b4 >> 6) << 24;
            return FlipperParsed{"Kaseikyo", a, uint32_t((b3 >> 4) | (b4 & 0x3F) << 4)};
        }
        case IrProtocol::Rca: return FlipperParsed{"RCA", uint32_t(v >> 8), reversed8(v & 0xFF)};
        default: return std::nullopt;
    }
}

std::string flipper_hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
    return buf;
}

// ---- IRDB --------------------------------------------------------------------

// The fields of one CSV row; quoted fields may hold commas and doubled quotes.
std::vector<std::string> csv_fields(const std::string& line, int number) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                out.back() += ch;
            }
        } else if (ch == '"' && out.back().empty()) {
            quoted = true;
        } else if (ch == ',') {
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    if (quoted) throw RemoteFileError(number, "a quoted field that does not end");
    return out;
}

std::string csv_field(const std::string& s) {
    if (s.find_first_of(",\"\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The scancode of an IRDB row.
Scancode irdb_scancode(const std::string& protocol, int64_t d, int64_t s, int64_t f, int line) {
    auto need = [&](int64_t v, int64_t max, const char* what) {
        if (v < 0 || v > max)
            throw RemoteFileError(line, protocol + ": " + what + " " + std::to_string(v) + " is outside 0 to " +
                                            std::to_string(max));
    };
    const std::string p = lower(protocol);
    if (p == "nec1" || p == "nec2" || p == "nec") {
        need(d, 255, "device");
        if (s < 0) s = ~d & 0xFF;
        need(s, 255, "subdevice");
        need(f, 255, "function");
        return nec_scancode(uint8_t(d), uint8_t(s), uint8_t(f), uint8_t(~f));
    }
    if (p == "necx1" || p == "necx2" || p == "samsung32") {
        need(d, 255, "device");
        if (s < 0) s = d;
        need(s, 255, "subdevice");
        need(f, 255, "function");
        return {IrProtocol::Samsung32, uint64_t(d) << 16 | uint64_t(s) << 8 | uint64_t(f)};
    }
    if (p == "aiwa") {
        need(d, 255, "device");
        if (s < 0) s = 0;
        need(s, 31, "subdevice");
        need(f, 255, "function");
        return {IrProtocol::Sanyo, (uint64_t(s) << 8 | uint64_t(d)) << 8 | uint64_t(f)};
    }
    if (p == "sony12" || p == "sony15" || p == "sony20") {
        need(d, p == "sony15" ? 255 : 31, "device");
        need(f, 127, "function");
        if (p == "sony20") {
            need(s, 255, "subdevice");
            return {IrProtocol::Sony20, uint64_t(d) << 16 | uint64_t(s) << 8 | uint64_t(f)};
        }
        return {p == "sony12" ? IrProtocol::Sony12 : IrProtocol::Sony15, uint64_t(d) << 16 | uint64_t(f)};
    }
    if (p == "rc5") {
        need(d, 31, "device");
        need(f, 127, "function");
        return {IrProtocol::Rc5, uint64_t(d) << 8 | uint64_t(f)};
    }
    if (p == "rc5x") {
        need(d, 31, "device");
        need(s, 127, "subdevice");
        need(f, 63, "function");
        return {IrProtocol::Rc5x20, uint64_t(d) << 16 | uint64_t(s) << 8 | uint64_t(f)};
    }
    if (p == "rc6") {
        need(d, 255, "device");
        need(f, 255, "function");
        return {IrProtocol::Rc6_0, uint64_t(d) << 8 | uint64_t(f)};
    }
    if (p == "rc6-6-20") {
        need(d, 255, "device");
        need(s, 15, "subdevice");
        need(f, 255, "function");
        return {IrProtocol::Rc6_6a20, uint64_t(d) << 12 | uint64_t(s) << 8 | uint64_t(f)};
    }
    if (p == "mce") {
        need(d, 127, "device");
        if (s < 0) s = 15;
        need(s, 255, "subdevice");
        need(f, 255, "function");
        const uint64_t v = uint64_t{0x80} << 24 | uint64_t(s) << 16 | uint64_t(d) << 8 | uint64_t(f);
        return {s == 15 ? IrProtocol::Rc6Mce : IrProtocol::Rc6_6a32, v};
    }
    if (p == "jvc") {
        need(d, 255, "device");
        need(f, 255, "function");
        return {IrProtocol::Jvc, uint64_t(f) << 8 | uint64_t(d)};
    }
    if (p == "panasonic") {
        need(d, 255, "device");
        need(s, 255, "subdevice");
        need(f, 255, "function");
        return {IrProtocol::Kaseikyo, uint64_t{0x2002} << 24 | uint64_t(d) << 16 | uint64_t(s) << 8 | uint64_t(f)};
    }
    if (p == "denon-k") {
        need(d, 15, "device");
        need(s, 15, "subdevice");
        need(f, 4095, "function");
        return {IrProtocol::Kaseikyo, uint64_t{0x3254} << 24 | uint64_t(d) << 20 |
                                          (uint64_t(s) | (uint64_t(f) & 0xF) << 4) << 8 | uint64_t(f) >> 4};
    }
    if (p == "denon" || p == "sharp" || p == "mitsubishi" || p == "rca") {
        const bool wide = p == "mitsubishi";
        need(d, p == "rca" ? 15 : wide ? 255 : 31, "device");
        need(f, 255, "function");
        const IrProtocol id = p == "denon" ? IrProtocol::Denon
                              : p == "sharp" ? IrProtocol::Sharp
                              : wide         ? IrProtocol::Mitsubishi
                                             : IrProtocol::Rca;
        return {id, uint64_t(d) << 8 | uint64_t(f)};
    }
    if (p == "xmp" || p == "xmp-1" || p == "xmp-2") {
        need(d, 255, "device");
        need(s, 255, "subdevice");
        need(f, p == "xmp" ? 0xFFFF : 255, "function");
        const uint64_t fn = p == "xmp-1" ? uint64_t(f) << 8 : uint64_t(f);
        return {IrProtocol::Xmp, uint64_t(d) << 24 | uint64_t(s) << 16 | fn};
    }
    throw RemoteFileError(line, "protocol '" + protocol + "' is not one kel knows");
}

struct IrdbRow {
    const char* protocol;
    int64_t d, s, f;
};

std::optional<IrdbRow> irdb_row(const Scancode& c) {
    const int64_t v = static_cast<int64_t>(c.value);
    switch (c.protocol) {
        case IrProtocol::Nec: return IrdbRow{"NEC1", v >> 8, -1, v & 0xFF};
        case IrProtocol::Necx: return IrdbRow{"NEC1", v >> 16, (v >> 8) & 0xFF, v & 0xFF};
        case IrProtocol::Samsung32: return IrdbRow{"NECx2", v >> 16, (v >> 8) & 0xFF, v & 0xFF};
        case IrProtocol::Sanyo: return IrdbRow{"Aiwa", (v >> 8) & 0xFF, v >> 16, v & 0xFF};
        case IrProtocol::Sony12: return IrdbRow{"Sony12", v >> 16, -1, v & 0x7F};
        case IrProtocol::Sony15: return IrdbRow{"Sony15", v >> 16, -1, v & 0x7F};
        case IrProtocol::Sony20: return IrdbRow{"Sony20", v >> 16, (v >> 8) & 0xFF, v & 0x7F};
        case IrProtocol::Rc5: return IrdbRow{"RC5", v >> 8, -1, v & 0x7F};
        case IrProtocol::Rc5x20: return IrdbRow{"RC5x", v >> 16, (v >> 8) & 0x7F, v & 0x3F};
        case IrProtocol::Rc6_0: return IrdbRow{"RC6", v >> 8, -1, v & 0xFF};
        case IrProtocol::Rc6_6a20: return IrdbRow{"RC6-6-20", v >> 12, (v >> 8) & 0xF, v & 0xFF};
        case IrProtocol::Rc6Mce: return IrdbRow{"MCE", (v >> 8) & 0x7F, -1, v & 0xFF};
        case IrProtocol::Jvc: return IrdbRow{"JVC", v & 0xFF, -1, v >> 8};
        case IrProtocol::Sharp: return IrdbRow{"Sharp", v >> 8, -1, v & 0xFF};
        case IrProtocol::Denon: return IrdbRow{"Denon", v >> 8, -1, v & 0xFF};
        case IrProtocol::Mitsubishi: return IrdbRow{"Mitsubishi", v >> 8, -1, v & 0xFF};
        case IrProtocol::Rca: return IrdbRow{"RCA", v >> 8, -1, v & 0xFF};
        case IrProtocol::Kaseikyo:
            if ((v >> 24) == 0x2002) return IrdbRow{"Panasonic", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
            return std::nullopt;
        case IrProtocol::Xmp: return IrdbRow{"XMP", v >> 24, (v >> 16) & 0xFF, v & 0xFFFF};
        default: return std::nullopt;
    }
}

}  // namespace

// ---- Flipper ---------------------------------------------------------------

bool looks_like_flipper(const std::string& text) {
    std::string_view t = text;
    if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
    return trim(t).starts_with("Filetype:");
}

std::vector<RemoteKey> read_flipper(std::istream& in) {
    const std::vector<std::string> lines = lines_of(read_all(in));
    std::vector<RemoteKey> keys;
    struct Block {
        int line = 0;
        std::map<std::string, std::pair<std::string, int>> fields;
        std::vector<int32_t> data;
        int data_line = 0;
    };
    std::optional<Block> block;
    bool header = false;
    auto finish = [&]() {
        if (!block) return;
        const Block b = *block;
        block.reset();
        auto field = [&](const char* name) -> const std::pair<std::string, int>& {
            const auto at = b.fields.find(name);
            if (at == b.fields.end())
                throw RemoteFileError(b.line, std::string("the key has no '") + name + ":' line");
            return at->second;
        };
        RemoteKey k;
        k.name = field("name").first;
        k.line = b.line;
        if (k.name.empty()) throw RemoteFileError(b.line, "a key without a name");
        const auto& [type, type_line] = field("type");
        if (type == "parsed") {
            const auto& [proto, proto_line] = field("protocol");
            const auto& [addr, addr_line] = field("address");
            const auto& [cmd, cmd_line] = field("command");
            const uint32_t a = flipper_bytes(addr, addr_line, "address");
            const uint32_t c = flipper_bytes(cmd, cmd_line, "command");
            k.code = flipper_scancode(proto, a, c, proto_line);
            k.carrier_hz = protocol_info(k.code->protocol).carrier_hz;
        } else if (type == "raw") {
            const auto& [freq, freq_line] = field("frequency");
            int64_t hz = 0;
            if (!parse_int(freq, hz) || hz < 1000 || hz > 1000000)
                throw RemoteFileError(freq_line, "frequency '" + freq + "' is no carrier in Hz");
            k.carrier_hz = static_cast<int32_t>(hz);
            if (b.data.empty()) throw RemoteFileError(b.line, "a raw key without 'data:'");
            k.lengths = b.data;
            if (k.lengths.size() % 2 == 1) k.lengths.push_back(kRawClosingGap);
        } else {
            throw RemoteFileError(type_line, "type '" + type + "': a key is 'parsed' or 'raw'");
        }
        // Database files hold names given twice: the first key keeps the
        // name, a later one gets its line behind it.
        for (const RemoteKey& other : keys)
            if (other.name == k.name) {
                k.name += "@line" + std::to_string(b.line);
                break;
            }
        keys.push_back(std::move(k));
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string_view line = trim(lines[i]);
        if (line.empty()) continue;
        if (line.front() == '#') {
            finish();
            continue;
        }
        if (!header && !line.starts_with("Filetype:"))
            throw RemoteFileError(number, "not a Flipper IR file: it starts with 'Filetype: IR signals file'");
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            throw RemoteFileError(number, "expected 'field: value', found '" + std::string(line.substr(0, 40)) + "'");
        const std::string key(trim(line.substr(0, colon)));
        const std::string value(trim(line.substr(colon + 1)));
        if (!header) {
            if (key != "Filetype" || value.find("IR") == std::string::npos)
                throw RemoteFileError(number, "not a Flipper IR file: it starts with 'Filetype: IR signals file'");
            header = true;
            continue;
        }
        if (key == "Version" && !block) {
            if (value != "1") throw RemoteFileError(number, "version " + value + " is not read: only version 1 is");
            continue;
        }
        if (key == "name") {
            finish();
            block = Block{};
            block->line = number;
        }
        if (!block) throw RemoteFileError(number, "'" + key + ":' before the first 'name:'");
        if (key == "data") {
            std::istringstream words(value);
            for (std::string w; words >> w;) {
                int64_t v = 0;
                if (!parse_int(w, v) || v <= 0 || v > INT32_MAX)
                    throw RemoteFileError(number, "'" + w + "' is no length in microseconds");
                if (block->data.size() == static_cast<size_t>(kMaxLengths))
                    throw RemoteFileError(number, "more than " + std::to_string(kMaxLengths) +
                                                      " lengths: the box holds at most that many");
                block->data.push_back(static_cast<int32_t>(v));
            }
            block->data_line = number;
            continue;
        }
        if (block->fields.count(key) != 0) throw RemoteFileError(number, "'" + key + ":' is there twice for one key");
        block->fields[key] = {value, number};
    }
    finish();
    if (!header) throw RemoteFileError(0, "the file is empty: a Flipper IR file starts with 'Filetype:'");
    return keys;
}

void write_flipper(std::ostream& out, const std::vector<RemoteKey>& keys) {
    out << "Filetype: IR signals file\nVersion: 1\n";
    for (const RemoteKey& k : keys) {
        out << "#\nname: " << k.name << '\n';
        const auto parsed = k.code ? flipper_parsed(*k.code) : std::nullopt;
        if (parsed) {
            out << "type: parsed\nprotocol: " << parsed->protocol << "\naddress: " << flipper_hex(parsed->address)
                << "\ncommand: " << flipper_hex(parsed->command) << '\n';
            continue;
        }
        std::vector<int32_t> lengths = k.lengths;
        int32_t hz = k.carrier_hz > 0 ? k.carrier_hz : 38000;
        if (k.code) {
            lengths = encode_scancode(*k.code, false).first;
            hz = protocol_info(k.code->protocol).carrier_hz;
        }
        if (!lengths.empty() && lengths.size() % 2 == 0) lengths.pop_back();
        out << "type: raw\nfrequency: " << hz << "\nduty_cycle: 0.330000\ndata:";
        for (int32_t l : lengths) out << ' ' << l;
        out << '\n';
    }
}

// ---- IRDB ------------------------------------------------------------------

bool looks_like_irdb(const std::string& text) {
    std::string first = text.substr(0, text.find('\n'));
    if (first.starts_with("\xEF\xBB\xBF")) first.erase(0, 3);
    const std::string l = lower(first);
    return l.find("protocol") != std::string::npos && l.find("function") != std::string::npos &&
           l.find(',') != std::string::npos;
}

std::vector<RemoteKey> read_irdb(std::istream& in) {
    const std::vector<std::string> lines = lines_of(read_all(in));
    size_t at = 0;
    while (at < lines.size() && trim(lines[at]).empty()) ++at;
    if (at == lines.size()) throw RemoteFileError(0, "the file is empty: an IRDB file starts with its header");
    const std::vector<std::string> header = csv_fields(lines[at], static_cast<int>(at) + 1);
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < header.size(); ++i) column[lower(trim(header[i]))] = i;
    for (const char* need : {"protocol", "device", "subdevice", "function"})
        if (column.count(need) == 0)
            throw RemoteFileError(static_cast<int>(at) + 1,
                                  std::string("not an IRDB file: the header has no '") + need +
                                      "' column (protocol,device,subdevice,function)");
    const bool named = column.count("functionname") != 0;
    std::vector<RemoteKey> keys;
    std::map<std::string, int> seen;
    for (size_t i = at + 1; i < lines.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        if (trim(lines[i]).empty()) continue;
        const std::vector<std::string> f = csv_fields(lines[i], number);
        auto get = [&](const char* name) -> std::string {
            const size_t c = column.at(name);
            if (c >= f.size()) throw RemoteFileError(number, std::string("the row has no '") + name + "' field");
            return std::string(trim(f[c]));
        };
        int64_t d = 0, s = 0, fn = 0;
        if (!parse_int(get("device"), d) || !parse_int(get("subdevice"), s) || !parse_int(get("function"), fn))
            throw RemoteFileError(number, "device, subdevice and function must be whole numbers");
        RemoteKey k;
        k.line = number;
        k.code = irdb_scancode(get("protocol"), d, s, fn, number);
        k.carrier_hz = protocol_info(k.code->protocol).carrier_hz;
        k.name = named ? get("functionname") : std::to_string(fn);
        // IRDB files hold rows without a name and names given twice; the
        // first row of a name keeps it, later ones get their line.
        if (k.name.empty() || seen.count(k.name) != 0) k.name = (k.name.empty() ? "line" : k.name + "@line") +
                                                                std::to_string(number);
        seen[k.name] = number;
        keys.push_back(std::move(k));
    }
    return keys;
}

void write_irdb(std::ostream& out, const std::vector<RemoteKey>& keys) {
    std::vector<std::pair<std::string, IrdbRow>> rows;
    for (const RemoteKey& k : keys) {
        if (!k.code)
            throw RemoteFileError(0, "key " + k.name + " is raw: an IRDB file holds only keys of a protocol");
        const auto row = irdb_row(*k.code);
        if (!row)
            throw RemoteFileError(0, "key " + k.name + ": IRDB has no name for " + format_scancode(*k.code));
        rows.emplace_back(k.name, *row);
    }
    out << "functionname,protocol,device,subdevice,function\n";
    for (const auto& [name, r] : rows)
        out << csv_field(name) << ',' << r.protocol << ',' << r.d << ',' << r.s << ',' << r.f << '\n';
}

const RemoteKey* find_key(const std::vector<RemoteKey>& keys, const std::string& name) {
    for (const RemoteKey& k : keys)
        if (k.name == name) return &k;
    const RemoteKey* found = nullptr;
    for (const RemoteKey& k : keys)
        if (lower(k.name) == lower(name)) {
            if (found) return nullptr;
            found = &k;
        }
    return found;
}

}  // namespace kel_tool
