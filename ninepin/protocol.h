/* SPDX-License-Identifier: GPL-2.0-or-later */
// The 9-pin VTR byte protocol as a deck of the box speaks it: command
// blocks, their checksums, the receiver that cuts a byte stream into
// blocks (with its errors), and the answers to each command, worked out
// from a snapshot of the deck.
//
// A block is [CMD1 << 4 | count, CMD2, count data bytes, checksum], the
// checksum the sum of the other bytes mod 256. The master sends one block
// and waits for the one answer block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kel::ninepin {

// Error bits of a NAK (11 12 ERR).
inline constexpr uint8_t kNakUndefined = 0x01;
inline constexpr uint8_t kNakChecksum = 0x04;
inline constexpr uint8_t kNakParity = 0x10;
inline constexpr uint8_t kNakOverrun = 0x20;
inline constexpr uint8_t kNakFraming = 0x40;
inline constexpr uint8_t kNakTimeout = 0x80;

// The most bytes between two of a block before the block counts as
// broken off (the protocol's limit), in ns.
inline constexpr int64_t kByteGapNs = 10'000'000;

struct Block {
  uint8_t cmd1 = 0;  // the high four bits: group and direction; low four: the data count
  uint8_t cmd2 = 0;
  std::vector<uint8_t> data;
};

// The bytes of a block with its count and checksum (cmd1's low four bits
// are replaced by the data count; at most 15 data bytes).
std::vector<uint8_t> encode(uint8_t cmd1, uint8_t cmd2, std::span<const uint8_t> data = {});
inline std::vector<uint8_t> ack() { return encode(0x10, 0x01); }
inline std::vector<uint8_t> nak(uint8_t error) { return encode(0x11, 0x12, std::array<uint8_t, 1>{error}); }

// Cuts a byte stream into blocks. A block whose checksum is wrong, a byte
// that the line marked as received in error, and a block left unfinished
// for kByteGapNs each give an error (the NAK bits); after a line error
// the bytes that follow without a pause of kByteGapNs are dropped, since
// where the next block begins is not known.
//
// With marked input the stream carries line errors as the Linux tty layer
// marks them (PARMRK): 0xFF 0x00 X for a byte X received with a parity or
// framing error (0xFF 0x00 0x00 for a break), 0xFF 0xFF for a data byte
// 0xFF. A marked byte is reported as a parity error, a break as a framing
// error: the marks do not tell a parity error from a framing error.
class Receiver {
 public:
  struct Event {
    bool error = false;  // false: block is a whole, checked block
    uint8_t bits = 0;    // the NAK bits of an error
    Block block;
  };

  explicit Receiver(bool marked = false) : marked_(marked) {}

  // The bytes that came at now_ns; appends what they complete to out.
  void feed(std::span<const uint8_t> bytes, int64_t now_ns, std::vector<Event>& out);
  // Reports a block left unfinished too long by now_ns.
  void tick(int64_t now_ns, std::vector<Event>& out);
  // When tick must be called next (INT64_MAX: nothing is pending).
  int64_t deadline() const;

 private:
  void byte(uint8_t b, bool bad, int64_t now_ns, std::vector<Event>& out);

  bool marked_;
  int mark_ = 0;  // bytes of a 0xFF mark seen so far (marked input)
  std::vector<uint8_t> partial_;
  int64_t last_ns_ = 0;
  bool discarding_ = false;  // after a line error, until the line pauses
};

// ---- Time codes -------------------------------------------------------------

// Four BCD bytes (frames, seconds, minutes, hours) of a count of frames at
// fps frames a second. The count wraps at 24 hours, a negative one from
// the top: the protocol has no sign. The drop-frame flag stays clear.
std::array<uint8_t, 4> bcd_time(int64_t frames, int fps);
// The frames that four BCD bytes stand for; nothing when a digit or a
// field is out of range (a frame of fps or more, 60 seconds, 24 hours).
// The drop-frame and colour-frame flags of the frames byte are ignored.
std::optional<int64_t> frames_of_bcd(std::span<const uint8_t, 4> bcd, int fps);

// ---- Speeds -----------------------------------------------------------------

// The speed byte of jog, var and shuttle and of the speed sense: a tape
// speed of 10^(N / 32 - 2) times play, 0 for still.
double speed_of_data(uint8_t n);
uint8_t speed_data(double speed);

// ---- The deck as the answers see it -------------------------------------------

// What the deck is doing, in the protocol's terms.
enum class Mode { kUnknown, kStop, kPlay, kRecord, kPause, kRecordPause, kForward, kRewind, kReverse };

struct DeckView {
  bool present = false;       // a deck answers on its channel
  Mode mode = Mode::kUnknown;
  bool cue_complete = false;  // the last cue up ended at its point
  double fields = 0;          // where the tape is now, in fields
  double speed = 0;           // fields per field, signed
  int rate = 50;              // fields a second
};

// The sixteen status bytes of the status sense.
std::array<uint8_t, 16> status_bytes(const DeckView& v);

// What a command asks of the deck beyond its answer.
struct Request {
  enum class Kind { kNone, kTransport, kCue, kStandby };
  Kind kind = Kind::kNone;
  Mode mode = Mode::kUnknown;  // kTransport: the state asked for
  int64_t frames = 0;          // kCue: where to
};

struct Identity {
  // The two data bytes of the device type answer.
  std::array<uint8_t, 2> device_type{0x80, 0x12};
};

// The answer to one checked block, and what it asks of the deck. A
// transport command to a deck that does not answer is refused (NAK),
// so is a command that no deck of the box can do; a sense is answered
// from the view at once.
std::vector<uint8_t> answer(const Block& b, const DeckView& view, const Identity& id, Request* request);

// The device type for a deck counting fps frames a second: 0x8X 0x12,
// X 1 for 25 frames (PAL), 0 otherwise (NTSC).
std::array<uint8_t, 2> default_device_type(int rate);

}  // namespace kel::ninepin
