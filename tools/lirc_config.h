/* SPDX-License-Identifier: GPL-2.0-or-later */
// LIRC configuration files of raw codes, so that keys learned with kel
// work with LIRC's own tools.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ir_file.h"

namespace kel_tool {

// A name LIRC reads back as one word: printable, no blank, no '#'.
bool is_lirc_name(std::string_view name);

// The first frame of a command: its lengths up to the last pulse before
// the first frame gap, and that gap (0 when the command ends with a pulse
// and holds no gap). A frame gap is a pause longer than three times the
// longest pulse and the shortest pause together, the measure learning
// mode 1 uses for the gaps between repetitions.
struct Frame {
    std::vector<int32_t> lengths;
    int32_t gap = 0;
};
Frame first_frame(const IrCommand& cmd);

struct LircKey {
    std::string name;
    IrCommand command;
};

// The longest length, in microseconds, that LIRC holds: its pulse and
// space values carry 24 bits (about 16.8 s).
constexpr int64_t kLircMaxLength = 0xFFFFFF;

// A set of keys that no LIRC configuration can hold; what() names the key
// and the length.
class LircConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes one remote named `remote` with one raw code per key: the key's
// first frame at the box's carrier. The remote's gap is the shortest gap
// of the keys' frames, at most kLircMaxLength; LIRC's decoder needs the
// pause after a signal to be about that long at least. Keys whose frames
// end with a pulse get a gap of twice the longest pause inside a frame
// (at least 10000 us). Throws LircConfigError, before writing anything,
// for a length inside a frame above kLircMaxLength and for a gap that
// cannot be held above the longest pause inside a frame.
void write_lirc_config(std::ostream& out, const std::string& remote, const std::vector<LircKey>& keys);

}  // namespace kel_tool
