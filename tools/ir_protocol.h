/* SPDX-License-Identifier: GPL-2.0-or-later */
// Handset protocols: a key named by its protocol and scancode, in the
// notation of the kernel's IR layer and ir-ctl ("nec:0x0408"), encoded
// into the pulse and pause lengths that the box sends, and recognised
// again in learned or captured lengths.
//
// Where the kernel's IR layer knows a protocol, its scancode is laid out
// as the kernel lays it out (nec: address << 8 | command; sony12: device
// << 16 | function; rc6_mce: the 32 bits with the toggle bit 15 clear ...).
// Protocols the kernel does not decode (samsung32, kaseikyo, denon,
// mitsubishi, rca) follow the same habit: the fields in the order they are
// sent, the first field highest; docs/infrared.md gives every layout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ir_file.h"

namespace kel_tool {

enum class IrProtocol {
    Nec,
    Necx,
    Nec32,
    Sanyo,
    Samsung32,
    Jvc,
    Sony12,
    Sony15,
    Sony20,
    Rc5,
    Rc5x20,
    Rc5Sz,
    Rc6_0,
    Rc6_6a20,
    Rc6_6a24,
    Rc6_6a32,
    Rc6Mce,
    Sharp,
    Denon,
    Kaseikyo,
    Mitsubishi,
    Rca,
    RcMm12,
    RcMm24,
    RcMm32,
    Xmp,
};

struct IrProtocolInfo {
    IrProtocol id;
    const char* name;   // as the scancode notation writes it: "nec", "rc6_mce"
    const char* title;  // for people: "NEC, 8-bit address and command"
    int32_t carrier_hz;
    uint64_t mask;      // the scancode bits the protocol carries
    int digits;         // hex digits of a formatted scancode
    bool toggle;        // carries a toggle bit that changes with every press
    int32_t presses;    // transmissions of one press: the frame and its repeats
};

// Every protocol, in the order decoding tries them.
const std::vector<IrProtocolInfo>& ir_protocols();
const IrProtocolInfo& protocol_info(IrProtocol p);
// The protocol of a name, case and '-' or '_' aside ("NEC", "rc6-mce");
// nullptr when there is none.
const IrProtocolInfo* find_protocol(std::string_view name);

struct Scancode {
    IrProtocol protocol = IrProtocol::Nec;
    uint64_t value = 0;
    bool operator==(const Scancode&) const = default;
};

// A scancode text, or a scancode that the protocol cannot carry; what()
// says which and why.
class ScancodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "PROTOCOL:VALUE", the value in hex with 0x or in decimal. Throws
// ScancodeError for an unknown protocol (naming the known ones), a bad
// number or a value with bits outside the protocol's mask.
Scancode parse_scancode(std::string_view text);
// "nec:0x0408": the protocol's name and its value in hex, zero-padded to
// the protocol's width.
std::string format_scancode(const Scancode& code);

// The lengths of one key: its first transmission, and the one that follows
// it for as long as the key is held. Each ends with its pause, the time
// until the next transmission starts; first and repeat are the same for
// protocols that repeat the whole frame.
struct IrFrames {
    std::vector<int32_t> first, repeat;
};

// The key's lengths with the given toggle bit (ignored by protocols
// without one). Throws ScancodeError for a value outside the mask.
IrFrames encode_scancode(const Scancode& code, bool toggle);

// The key as one command for the box: `transmissions` of it (the frame and
// transmissions - 1 repeats; without it, the protocol's presses). When all
// are alike the command holds one with that many repetitions, else they
// stand one after the other. Throws ScancodeError when they do not fit the
// box's kMaxLengths lengths, saying how many would.
IrCommand scancode_command(const Scancode& code, bool toggle, std::optional<int32_t> transmissions);

// What decoding found at the start of a signal.
struct DecodedKey {
    Scancode code;
    std::optional<bool> toggle;  // protocols with a toggle bit (rc6_mce: bit 15)
    int repeats = 0;             // transmissions after the first that repeat it
    size_t used = 0;             // lengths of the first transmission and its repeats
    size_t total = 0;            // lengths of the signal
};

// Recognises the key that a signal starts with: the first transmission
// must be a whole frame of a protocol, every length within its protocol's
// tolerance, its check bits right and a pause of the protocol's gap (or
// the end) behind it. Repeats that follow it are counted. std::nullopt
// when no protocol fits.
std::optional<DecodedKey> decode_lengths(std::span<const int32_t> lengths);
// The same for a command (its lengths up to the first 0).
std::optional<DecodedKey> decode_command(const IrCommand& cmd);

// The NEC-family scancode of the four bytes of a frame, in the order they
// are sent: nec when address and command are followed by their inverses,
// necx when only the command is, else nec32.
Scancode nec_scancode(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
// The bytes of an nec, necx or nec32 scancode, in the order they are sent.
std::array<uint8_t, 4> nec_frame_bytes(const Scancode& code);

// The remote whose toggle state a press of code uses: its protocol and
// its bits above the command byte ("rc5:0x1e00").
std::string toggle_remote(const Scancode& code);

// How the box's 38400 Hz carrier serves a protocol's carrier.
struct CarrierVerdict {
    bool refused = false;  // too far off for the receivers
    std::string note;      // empty when the carriers agree closely
};
CarrierVerdict carrier_verdict(int32_t protocol_hz);

// The largest share by which the box's carrier may lie off a key's carrier
// before the key is refused: a receiver module's band-pass filter is down
// to about a fifth of its sensitivity there (docs/infrared.md says where
// that figure comes from).
inline constexpr double kCarrierLimit = 0.10;

}  // namespace kel_tool
