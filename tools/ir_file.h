/* SPDX-License-Identifier: GPL-2.0-or-later */
// IR command files and the other text forms of an IR signal that the kel
// tool reads and writes.
//
// An IR command file is text, one integer per line: the first number is
// slot 0 (repetitions), the following ones the pulse and pause lengths in
// microseconds in turn. "#" starts a comment, blank lines are skipped, and
// only the first number of a line counts, so list lines such as
// "920 - 17" read as 920. Reading ends at the first 0 after the
// repetitions or at the end of the file.
//
// Pulse and space text, as LIRC's tools ("pulse N" / "space N", mode2)
// and ir-ctl ("+N" / "-N", "carrier N") write it, is recognised by its
// first word and read as one repetition.
//
// Pronto hex in its learned-code form (first word 0000) is recognised by
// a first line of four-digit hex words. Its once part is sent once, its
// repeat part as the repetitions.
//
// A byte-order mark at the start of any of them is skipped.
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

// The carrier of the interface box's IR transmitter, in hertz.
inline constexpr int32_t kBoxCarrierHz = 38400;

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

enum class IrFileKind { Command, Mode2, IrCtl, Pronto };

struct IrFile {
    IrCommand slots{};  // the command as it is sent; every slot behind the sequence is 0
    IrFileKind kind = IrFileKind::Command;
    int32_t carrier_hz = 0;  // the carrier the file names, 0 when it names none
    // A Pronto code with both parts: its once part, sent once ahead of the
    // repetitions, and its repeat part. Empty for every other file, whose
    // whole sequence is repeated.
    std::vector<int32_t> once, repeated;
};

// Reads an IR command file, pulse and space text or a Pronto code. Throws
// IrFileError.
IrFile read_ir_file(std::istream& in);

// The command of file with its repetitions set to count (at least 1): the
// whole sequence count times, or for a Pronto code with both parts the
// once part followed by count copies of the repeat part. Throws
// IrFileError when that does not fit a command.
IrCommand with_repetitions(const IrFile& file, int32_t count);

// Number of lengths before the first 0, counted from slot 1.
int count_lengths(const IrCommand& cmd);

// Writes cmd as an IR command file: the repetitions, the lengths up to
// the first 0 and a closing 0, one number per line.
void write_ir_file(std::ostream& out, const IrCommand& cmd);

// The text forms `kel` writes.
enum class IrFormat { Kel, Mode2, Pronto };

// Writes cmd in the given form. Mode2 text and Pronto hex hold no count of
// repetitions: mode2 text spells the repetitions out one after the other
// when they fit one command (kMaxLengths lengths), Pronto puts a command of
// several repetitions in its repeat part. Returns false when the count was
// lost (the caller tells the user). Throws IrFileError for a length that
// Pronto hex cannot hold.
bool write_ir(std::ostream& out, const IrCommand& cmd, IrFormat format);

// The human-readable listing of `kel ir show`: repetitions, one line per
// pulse and pause with a text picture of the waveform, and the durations.
std::string describe_ir_command(const IrCommand& cmd);

}  // namespace kel_tool
