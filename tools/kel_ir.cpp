// SPDX-License-Identifier: GPL-2.0-or-later
// libkel_ir.so: the C entry points of kel_ir.h over the tool's protocol,
// toggle and remote-file code.
#include "kel_ir.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ir_protocol.h"
#include "ir_remotes.h"
#include "toggle_state.h"

namespace {

thread_local std::string last_result = "{}";

using Json = nlohmann::ordered_json;

int32_t failed(const std::string& why, int32_t status) {
    last_result = Json{{"error", why}}.dump();
    return status;
}

kel_tool::IrCommand array_of(const int32_t* slots) {
    kel_tool::IrCommand cmd{};
    std::memcpy(cmd.data(), slots, sizeof(int32_t) * cmd.size());
    return cmd;
}

}  // namespace

extern "C" int32_t KEL_IRP_Erkennen(const int32_t* IR_Befehl) {
    if (IR_Befehl == nullptr) return failed("IR_Befehl is NULL", -1);
    const kel_tool::IrCommand cmd = array_of(IR_Befehl);
    const auto d = kel_tool::decode_command(cmd);
    Json j;
    j["scancode"] = d ? Json(kel_tool::format_scancode(d->code)) : Json();
    j["protocol"] = d ? Json(kel_tool::protocol_info(d->code.protocol).name) : Json();
    j["toggle"] = d && d->toggle ? Json(*d->toggle ? 1 : 0) : Json();
    j["repeats"] = d ? d->repeats : 0;
    j["used"] = d ? d->used : 0;
    j["total"] = static_cast<size_t>(kel_tool::count_lengths(cmd));
    last_result = j.dump();
    return d ? 1 : 0;
}

extern "C" int32_t KEL_IRP_Befehl(const char* scancode, int32_t transmissions, int32_t toggle, int32_t* IR_Befehl) {
    if (scancode == nullptr || IR_Befehl == nullptr) return failed("scancode or IR_Befehl is NULL", -1);
    try {
        const kel_tool::Scancode code = kel_tool::parse_scancode(scancode);
        const auto n = transmissions > 0 ? std::optional<int32_t>(transmissions) : std::nullopt;
        const kel_tool::IrCommand cmd = kel_tool::scancode_command(code, toggle != 0, n);
        std::memcpy(IR_Befehl, cmd.data(), sizeof(int32_t) * cmd.size());
        const kel_tool::IrProtocolInfo& info = kel_tool::protocol_info(code.protocol);
        const kel_tool::CarrierVerdict v = kel_tool::carrier_verdict(info.carrier_hz);
        last_result = Json{{"scancode", kel_tool::format_scancode(code)},
                           {"protocol", info.name},
                           {"carrier_hz", info.carrier_hz},
                           {"carrier_note", v.note.empty() ? Json() : Json(v.note)},
                           {"carrier_refused", v.refused}}
                          .dump();
        return 1;
    } catch (const kel_tool::ScancodeError& e) {
        return failed(e.what(), 0);
    }
}

extern "C" int32_t KEL_IRP_Gehalten(const char* scancode, int32_t transmissions, int32_t toggle, int32_t* Anfang,
                                    int32_t* Wiederholung) {
    if (scancode == nullptr || Anfang == nullptr || Wiederholung == nullptr)
        return failed("scancode, Anfang or Wiederholung is NULL", -1);
    try {
        const kel_tool::Scancode code = kel_tool::parse_scancode(scancode);
        const int32_t n = transmissions > 0 ? transmissions : kel_tool::protocol_info(code.protocol).presses;
        const kel_tool::IrFrames f = kel_tool::encode_scancode(code, toggle != 0);
        last_result = Json{{"scancode", kel_tool::format_scancode(code)}, {"repeats", n - 1}}.dump();
        if (n < 2 || f.first == f.repeat) return 0;
        kel_tool::IrCommand first{}, repeat{};
        first[0] = 1;
        std::copy(f.first.begin(), f.first.end(), first.begin() + 1);
        repeat[0] = n - 1;
        std::copy(f.repeat.begin(), f.repeat.end(), repeat.begin() + 1);
        std::memcpy(Anfang, first.data(), sizeof(int32_t) * first.size());
        std::memcpy(Wiederholung, repeat.data(), sizeof(int32_t) * repeat.size());
        return 1;
    } catch (const kel_tool::ScancodeError& e) {
        return failed(e.what(), -1);
    }
}

extern "C" int32_t KEL_IRP_Umschalten(const char* state_file, int32_t virtual_box, const char* scancode) {
    if (scancode == nullptr) return failed("scancode is NULL", -1);
    try {
        const kel_tool::Scancode code = kel_tool::parse_scancode(scancode);
        const std::string path = state_file != nullptr ? state_file : kel_tool::default_toggle_path(virtual_box != 0);
        const bool bit = path.empty() ? false : kel_tool::next_toggle(path, kel_tool::toggle_remote(code));
        last_result = Json{{"toggle", bit ? 1 : 0}, {"file", path.empty() ? Json() : Json(path)}}.dump();
        return bit ? 1 : 0;
    } catch (const std::exception& e) {
        return failed(e.what(), -1);
    }
}

extern "C" int32_t KEL_IRP_Datei(const char* path, int32_t kind) {
    if (path == nullptr) return failed("path is NULL", -1);
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(std::string(path) + ": cannot open: " + std::strerror(errno), -1);
    try {
        std::ostringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        if (content.size() > kel_tool::kMaxRemoteFileBytes)
            return failed(std::string(path) + ": larger than a remote file holds", -1);
        const bool flipper = kind == 1 || (kind == 0 && kel_tool::looks_like_flipper(content));
        if (kind == 0 && !flipper && !kel_tool::looks_like_irdb(content))
            return failed(std::string(path) + ": neither a Flipper .ir file nor an IRDB CSV file", -1);
        std::istringstream src(content);
        const auto keys = flipper ? kel_tool::read_flipper(src) : kel_tool::read_irdb(src);
        Json list = Json::array();
        for (const auto& k : keys)
            list.push_back({{"name", k.name},
                            {"line", k.line},
                            {"scancode", k.code ? Json(kel_tool::format_scancode(*k.code)) : Json()},
                            {"carrier_hz", k.carrier_hz},
                            {"lengths_us", k.lengths}});
        last_result = Json{{"keys", list}}.dump();
        return static_cast<int32_t>(keys.size());
    } catch (const kel_tool::RemoteFileError& e) {
        return failed(std::string(path) + ": " + e.what(), -1);
    }
}

extern "C" int32_t KEL_IRP_Protokolle(void) {
    Json list = Json::array();
    for (const auto& p : kel_tool::ir_protocols())
        list.push_back({{"name", p.name},
                        {"title", p.title},
                        {"carrier_hz", p.carrier_hz},
                        {"toggle", p.toggle},
                        {"presses", p.presses}});
    last_result = Json{{"protocols", list}}.dump();
    return static_cast<int32_t>(list.size());
}

extern "C" int32_t KEL_IRP_Ergebnis(char* out, int32_t out_size) {
    const auto n = static_cast<int32_t>(last_result.size());
    if (out != nullptr && out_size > n) std::memcpy(out, last_result.c_str(), static_cast<size_t>(n) + 1);
    return n;
}
