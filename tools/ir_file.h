// IR command files and LIRC mode2 files for the kel tool.
//
// An IR command file is text, one integer per line: the first number is
// slot 0 (repetitions), the following ones the pulse and pause lengths in
// microseconds in turn. "#" starts a comment, blank lines are skipped, and
// only the first number of a line counts, so list lines such as
// "920 - 17" read as 920. Reading ends at the first 0 after the
// repetitions or at the end of the file.
//
// A mode2 file ("pulse N" / "space N" lines, as LIRC's tools write them)
// is recognised by its first word and read with one repetition.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "kel_dll.h"

namespace kel_tool {

using IrCommand = std::array<int32_t, KEL_IR_SLOTS>;

// The most lengths a command may hold: slot 0 holds the repetitions and
// the sequence must end with a 0 no later than slot 799.
inline constexpr int kMaxLengths = KEL_IR_SLOTS - 3;

// A file that cannot be read as an IR command. line() is the 1-based line
// of the fault, 0 when the fault concerns the whole file; what() names
// the line.
class IrFileError : public std::runtime_error {
public:
    IrFileError(int line, const std::string& message);
    int line() const { return line_; }

private:
    int line_;
};

enum class IrFileKind { Command, Mode2 };

struct IrFile {
    IrCommand slots{};  // every slot behind the sequence is 0
    IrFileKind kind = IrFileKind::Command;
};

// Reads an IR command file or a mode2 file. Throws IrFileError.
IrFile read_ir_file(std::istream& in);

// Number of lengths before the first 0, counted from slot 1.
int count_lengths(const IrCommand& cmd);

// Writes cmd as an IR command file: the repetitions, the lengths up to
// the first 0 and a closing 0, one number per line.
void write_ir_file(std::ostream& out, const IrCommand& cmd);

// The human-readable listing of `kel ir show`: repetitions, one line per
// pulse and pause with a text picture of the waveform, and the durations.
std::string describe_ir_command(const IrCommand& cmd);

}  // namespace kel_tool
