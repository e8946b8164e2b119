/* SPDX-License-Identifier: GPL-2.0-or-later */
// The library's texts are Windows-1252, and so are the titles and clip
// names of edit decision lists from older editing programs; the terminal
// speaks UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kel::control {

// Converts a Windows-1252 text to UTF-8. The five codes that Windows-1252
// leaves unassigned come out as U+FFFD.
std::string cp1252_to_utf8(std::string_view text);

// A text as UTF-8: kept as it is when it already is valid UTF-8 (every
// ASCII text is), else read as Windows-1252.
std::string text_as_utf8(std::string_view text);

}  // namespace kel::control
