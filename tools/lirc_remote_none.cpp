// SPDX-License-Identifier: GPL-2.0-or-later
// The kel tool built without LIRC's library: LIRC configurations are
// recognised, but their keys cannot be encoded.
#include "lirc_remote.h"

namespace kel_tool {

LircConfig::LircConfig(const std::string& path) : path_(path) {
    throw LircRemoteError(path + ": this kel was built without LIRC's library (liblirc-dev)");
}
LircConfig::~LircConfig() = default;
std::vector<LircRemoteKeys> LircConfig::list() const { return {}; }
ir_remote* LircConfig::find_remote(const std::string&, const std::string&) const { return nullptr; }
std::string LircConfig::remote_of(const std::string&, const std::string&) const { return {}; }
bool LircConfig::has_toggle(const std::string&) const { return false; }
std::vector<std::vector<int32_t>> LircConfig::transmissions(const std::string&, const std::string&,
                                                            std::optional<int32_t>, bool, std::string*) const {
    return {};
}
IrCommand LircConfig::encode(const std::string&, const std::string&, std::optional<int32_t>, std::string*,
                             bool) const {
    return {};
}
IrCommand press_command(const std::vector<std::vector<int32_t>>&, std::optional<int32_t>, const std::string&) {
    return {};
}
std::optional<HeldPress> held_form(const std::vector<std::vector<int32_t>>&, int32_t) { return std::nullopt; }
LircConfig::Carrier LircConfig::carrier(const std::string&) const { return {}; }

}  // namespace kel_tool
