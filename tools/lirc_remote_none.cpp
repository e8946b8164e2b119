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
IrCommand LircConfig::encode(const std::string&, const std::string&, std::optional<int32_t>, std::string*) const {
    return {};
}
LircConfig::Carrier LircConfig::carrier(const std::string&) const { return {}; }

}  // namespace kel_tool
