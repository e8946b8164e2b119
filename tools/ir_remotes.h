/* SPDX-License-Identifier: GPL-2.0-or-later */
// The files of the big public remote databases:
//
// - Flipper Zero's ".ir" files ("Filetype: IR signals file"): one block
//   per key, "name:", "type: parsed" with "protocol:", "address:" and
//   "command:" (four hex bytes each, least significant first), or
//   "type: raw" with "frequency:", "duty_cycle:" and "data:" (lengths in
//   microseconds, pulse first); blocks are separated by "#" lines.
// - IRDB's CSV files: a header naming the columns "functionname",
//   "protocol", "device", "subdevice" and "function", then one key per
//   row; device, subdevice (-1: none) and function in decimal, the
//   protocol by the names of the IRP notation ("NEC1", "Sony12", "RC6").
//
// Each key becomes a scancode of ir_protocol.h, or for a raw Flipper key
// its lengths; docs/infrared.md lists how each protocol's fields map.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ir_protocol.h"

namespace kel_tool {

// A remote file that cannot be read, or a key that cannot be written in
// one. line() is the 1-based line of the fault (0: the whole file); what()
// starts with "line N: " when there is one.
class RemoteFileError : public std::runtime_error {
public:
    RemoteFileError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

struct RemoteKey {
    std::string name;
    std::optional<Scancode> code;  // a parsed key
    std::vector<int32_t> lengths;  // a raw key: pulse first, ending with a pause
    int32_t carrier_hz = 0;        // a raw key's carrier, 0 when the file names none
    int line = 0;                  // where the key starts in its file
};

// The most bytes a remote file may hold (Flipper's and IRDB's largest are
// well below a megabyte).
inline constexpr size_t kMaxRemoteFileBytes = 4 * 1024 * 1024;

// Reads a Flipper Zero .ir file. A key of a protocol kel does not know,
// or whose fields its protocol cannot carry, is refused with its line.
// Throws RemoteFileError.
std::vector<RemoteKey> read_flipper(std::istream& in);
// Writes keys as a Flipper Zero .ir file: a key whose protocol Flipper
// names as a parsed key, every other one raw (its lengths at its carrier,
// 38000 Hz when none is known). A raw key holds one transmission; the
// pause behind its last pulse is left out, as Flipper writes it.
void write_flipper(std::ostream& out, const std::vector<RemoteKey>& keys);

// Reads an IRDB CSV file. Throws RemoteFileError naming the line of a row
// that cannot be read or a protocol kel does not know.
std::vector<RemoteKey> read_irdb(std::istream& in);
// Writes keys as an IRDB CSV file. Throws RemoteFileError, before
// writing anything, for a raw key or a protocol IRDB has no name for.
void write_irdb(std::ostream& out, const std::vector<RemoteKey>& keys);

// Whether a file's text is a Flipper .ir file ("Filetype:" first) or an
// IRDB CSV file (a header with "protocol" and "function" columns).
bool looks_like_flipper(const std::string& text);
bool looks_like_irdb(const std::string& text);

// The key named `name` (exactly; else ignoring case when only one key
// matches that way). nullptr when none is.
const RemoteKey* find_key(const std::vector<RemoteKey>& keys, const std::string& name);

}  // namespace kel_tool
