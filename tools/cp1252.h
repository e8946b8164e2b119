/* SPDX-License-Identifier: GPL-2.0-or-later */
// The library's texts are Windows-1252; the terminal speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kel_tool {

// Converts a Windows-1252 text to UTF-8. The five codes that Windows-1252
// leaves unassigned come out as U+FFFD.
std::string cp1252_to_utf8(std::string_view text);

}  // namespace kel_tool
