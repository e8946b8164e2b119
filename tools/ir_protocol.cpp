// SPDX-License-Identifier: GPL-2.0-or-later
#include "ir_protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kel_tool {
namespace {

// ---- the protocols ---------------------------------------------------------

const std::vector<IrProtocolInfo> kProtocols = {
    {IrProtocol::Nec, "nec", "NEC, 8-bit address and command", 38000, 0xFFFF, 4, false, 1},
    {IrProtocol::Necx, "necx", "NEC extended, 16-bit address and 8-bit command", 38000, 0xFFFFFF, 6, false, 1},
    {IrProtocol::Nec32, "nec32", "NEC, 32 bits without checks", 38000, 0xFFFFFFFF, 8, false, 1},
    {IrProtocol::Sanyo, "sanyo", "Sanyo, NEC timing with a 13-bit address", 38000, 0x1FFFFF, 6, false, 1},
    {IrProtocol::Samsung32, "samsung32", "Samsung, 4.5 ms header, address, subdevice and command", 38000,
     0xFFFFFF, 6, false, 1},
    {IrProtocol::Jvc, "jvc", "JVC, 8-bit address and command", 38000, 0xFFFF, 4, false, 1},
    {IrProtocol::Sony12, "sony12", "Sony SIRC, 12 bits", 40000, 0x1F007F, 6, false, 3},
    {IrProtocol::Sony15, "sony15", "Sony SIRC, 15 bits", 40000, 0xFF007F, 6, false, 3},
    {IrProtocol::Sony20, "sony20", "Sony SIRC, 20 bits", 40000, 0x1FFF7F, 6, false, 3},
    {IrProtocol::Rc5, "rc5", "Philips RC-5", 36000, 0x1F7F, 4, true, 1},
    {IrProtocol::Rc5x20, "rc5x_20", "Philips RC-5 extended, 20 bits", 36000, 0x1F7F3F, 6, true, 1},
    {IrProtocol::Rc5Sz, "rc5_sz", "RC-5 with 15 bits (Streamzap)", 36000, 0x2FFF, 4, true, 1},
    {IrProtocol::Rc6_0, "rc6_0", "Philips RC-6 mode 0", 36000, 0xFFFF, 4, true, 1},
    {IrProtocol::Rc6_6a20, "rc6_6a_20", "RC-6 mode 6A, 20 bits", 36000, 0xFFFFF, 5, true, 1},
    {IrProtocol::Rc6_6a24, "rc6_6a_24", "RC-6 mode 6A, 24 bits", 36000, 0xFFFFFF, 6, true, 1},
    {IrProtocol::Rc6_6a32, "rc6_6a_32", "RC-6 mode 6A, 32 bits", 36000, 0xFFFFFFFF, 8, true, 1},
    {IrProtocol::Rc6Mce, "rc6_mce", "RC-6 mode 6A, 32 bits, Microsoft MCE", 36000, 0xFFFF7FFF, 8, true, 1},
    {IrProtocol::Sharp, "sharp", "Sharp, 5-bit address and 8-bit command", 38000, 0x1FFF, 4, false, 1},
    {IrProtocol::Denon, "denon", "Denon, 5-bit address and 8-bit command", 38000, 0x1FFF, 4, false, 1},
    {IrProtocol::Kaseikyo, "kaseikyo", "Kaseikyo, 16-bit maker code and 24 data bits (Panasonic, Denon)",
     37000, 0xFFFFFFFFFF, 10, false, 1},
    {IrProtocol::Mitsubishi, "mitsubishi", "Mitsubishi, 8-bit address and command", 33000, 0xFFFF, 4, false, 1},
    {IrProtocol::Rca, "rca", "RCA, 4-bit address and 8-bit command", 56000, 0xFFF, 3, false, 1},
    {IrProtocol::RcMm12, "rc-mm-12", "Philips RC-MM, 12 bits", 36000, 0xFFF, 3, false, 1},
    {IrProtocol::RcMm24, "rc-mm-24", "Philips RC-MM, 24 bits", 36000, 0xFFFFFF, 6, false, 1},
    {IrProtocol::RcMm32, "rc-mm-32", "Philips RC-MM, 32 bits", 36000, 0xFFFFFFFF, 8, false, 1},
    {IrProtocol::Xmp, "xmp", "XMP (Motorola), device, subdevice and 16-bit function", 38000, 0xFFFFFFFF, 8,
     false, 1},
};

// The maker code of a Microsoft MCE remote, bits 16 to 31 of its scancode.
constexpr uint64_t kMceVendor = 0x800F;
constexpr uint64_t kMceToggle = 0x8000;

std::string normalised(std::string_view name) {
    std::string s;
    for (char c : name) s += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*llx", digits, static_cast<unsigned long long>(v));
    return buf;
}

// ---- timings (microseconds) --------------------------------------------------

// NEC: 562.5 us units; 9 ms / 4.5 ms header, a frame every 108 ms, held
// keys repeat a 9 ms / 2.25 ms code.
constexpr double kNecUnit = 562.5;
constexpr double kNecPeriod = 108000;
// Samsung: 4.5 ms / 4.5 ms header, 560 us units; a held key repeats the
// header, one 1 bit and a stop pulse.
constexpr double kSamsungUnit = 560;
// JVC: 527 us units, a 8.4 ms / 4.2 ms header on the first frame only,
// frames every 59 ms.
constexpr double kJvcUnit = 527;
constexpr double kJvcPeriod = 59080;
// Sony: 600 us units, 2.4 ms header pulse, a frame every 45 ms.
constexpr double kSonyUnit = 600;
constexpr double kSonyPeriod = 45000;
// RC-5: 1.778 ms bits (two halves of 889 us), a frame every 113.8 ms.
constexpr double kRc5Half = 1778.0 / 2;
constexpr double kRc5Period = 64 * 1778.0;
// RC-6: 444 us units (16 carrier periods at 36 kHz), a 6 / 2 unit
// leader, a frame every 107 ms.
constexpr double kRc6Unit = 16 / 0.036;
constexpr double kRc6Period = 107000;
// Sharp: 320 us pulses, bits 1 ms (0) or 2 ms (1) long; the inverted frame
// follows 40 ms after the first.
constexpr double kSharpMark = 320, kSharpZero = 1000, kSharpOne = 2000, kSharpGap = 40000;
// Denon: 264 us units, bits of 4 (0) or 8 (1) units, 165 units after each frame.
constexpr double kDenonUnit = 264;
// Kaseikyo: 432 us units, an 8 / 4 unit header, 173 units after the frame.
constexpr double kKaseikyoUnit = 432;
// Mitsubishi: 300 us pulses, bits of 4 or 8 units, no header, 80 units after.
constexpr double kMitsubishiUnit = 300;
// RCA: 500 us units, a 4 ms / 4 ms header, bits of 3 or 5 units, 16 after.
constexpr double kRcaUnit = 500;
// RC-MM: 166.7 us pulses, two bits per pulse in spaces of 277.8 to 777.8
// us, a 416.7 / 277.8 us header, a frame every 27.8 ms.
constexpr double kRcMmMark = 1000.0 / 6, kRcMmHeaderMark = 2500.0 / 6, kRcMmStep = 1000.0 / 6;
constexpr double kRcMmSpace0 = 1666.7 / 6, kRcMmPeriod = 27778;
// XMP: a nibble n is a 210 us pulse and a pause of 760 + 136 n us; the two
// halves of a frame are 13.8 ms apart, 80.4 ms follow the frame. The maker
// code (OEM) is 0x44.
constexpr double kXmpMark = 210, kXmpSpace0 = 760, kXmpStep = 136, kXmpHalfGap = 13800, kXmpLeadOut = 80400;
constexpr uint64_t kXmpOem = 0x44;

// ---- building a signal -----------------------------------------------------

// Lengths built from marks and spaces; lengths of the same kind in a row
// merge. Times are kept as edges from the start so that rounding to whole
// microseconds never adds up.
class Builder {
public:
    void mark(double us) { add(true, us); }
    void space(double us) { add(false, us); }
    double elapsed() const { return t_; }
    // A space that makes the frame `period` long from its start, but at
    // least `least` long.
    void lead_out(double period, double least) { space(std::max(period - t_, least)); }
    std::vector<int32_t> lengths() const {
        std::vector<int32_t> out;
        double start = 0;
        for (double end : edges_) {
            out.push_back(static_cast<int32_t>(std::lround(end) - std::lround(start)));
            start = end;
        }
        return out;
    }

private:
    void add(bool mark, double us) {
        if (us <= 0) return;
        if (edges_.empty() && !mark) return;  // silence before the first pulse
        t_ += us;
        if (!edges_.empty() && last_mark_ == mark)
            edges_.back() = t_;
        else
            edges_.push_back(t_);
        last_mark_ = mark;
    }
    std::vector<double> edges_;
    double t_ = 0;
    bool last_mark_ = false;
};

using Bits = std::vector<bool>;

void lsb(Bits& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(((v >> i) & 1) != 0);
}
void msb(Bits& b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) b.push_back(((v >> i) & 1) != 0);
}
uint64_t take_lsb(const Bits& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        if (b[at + static_cast<size_t>(i)]) v |= uint64_t{1} << i;
    return v;
}
uint64_t take_msb(const Bits& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | (b[at + static_cast<size_t>(i)] ? 1 : 0);
    return v;
}

// Pulse distance: each bit a mark and a space whose length tells the bit.
struct PulseDistance {
    double header_mark, header_space;  // 0: no header
    double mark, zero, one;            // zero, one: the spaces
    double stop;                       // the stop pulse
};

void pulse_distance(Builder& out, const PulseDistance& t, const Bits& bits, bool header = true) {
    if (header && t.header_mark > 0) {
        out.mark(t.header_mark);
        out.space(t.header_space);
    }
    for (bool bit : bits) {
        out.mark(t.mark);
        out.space(bit ? t.one : t.zero);
    }
    out.mark(t.stop);
}

const PulseDistance kNec{16 * kNecUnit, 8 * kNecUnit, kNecUnit, kNecUnit, 3 * kNecUnit, kNecUnit};
const PulseDistance kSamsung{4500, 4500, kSamsungUnit, kSamsungUnit, 3 * kSamsungUnit, kSamsungUnit};
const PulseDistance kJvc{16 * kJvcUnit, 8 * kJvcUnit, kJvcUnit, kJvcUnit, 3 * kJvcUnit, kJvcUnit};
const PulseDistance kSharp{0, 0, kSharpMark, kSharpZero - kSharpMark, kSharpOne - kSharpMark, kSharpMark};
const PulseDistance kDenon{0, 0, kDenonUnit, 3 * kDenonUnit, 7 * kDenonUnit, kDenonUnit};
const PulseDistance kKaseikyo{8 * kKaseikyoUnit, 4 * kKaseikyoUnit, kKaseikyoUnit, kKaseikyoUnit,
                              3 * kKaseikyoUnit, kKaseikyoUnit};
const PulseDistance kMitsubishi{0, 0, kMitsubishiUnit, 3 * kMitsubishiUnit, 7 * kMitsubishiUnit, kMitsubishiUnit};
const PulseDistance kRca{8 * kRcaUnit, 8 * kRcaUnit, kRcaUnit, 2 * kRcaUnit, 4 * kRcaUnit, kRcaUnit};

// Bi-phase: each bit two halves of opposite level. one_mark_first: a 1 is
// mark then space (RC-6); otherwise space then mark (RC-5).
void biphase(Builder& out, bool bit, double half, bool one_mark_first) {
    const bool mark_first = bit == one_mark_first;
    if (mark_first) {
        out.mark(half);
        out.space(half);
    } else {
        out.space(half);
        out.mark(half);
    }
}

// The nibbles of an XMP frame's two halves, the checksum nibbles filled
// in: S high, C1, S low, 0xF, OEM, D | S high, C2, T, S low, F.
std::array<std::array<uint8_t, 8>, 2> xmp_nibbles(uint64_t v, uint8_t t) {
    const uint8_t d = uint8_t(v >> 24), s = uint8_t(v >> 16);
    const uint16_t fn = uint16_t(v);
    std::array<std::array<uint8_t, 8>, 2> n = {{
        {uint8_t(s >> 4), 0, uint8_t(s & 0xF), 0xF, uint8_t(kXmpOem >> 4), uint8_t(kXmpOem & 0xF), uint8_t(d >> 4),
         uint8_t(d & 0xF)},
        {uint8_t(s >> 4), 0, t, uint8_t(s & 0xF), uint8_t(fn >> 12), uint8_t((fn >> 8) & 0xF), uint8_t((fn >> 4) & 0xF),
         uint8_t(fn & 0xF)},
    }};
    // Each half's nibbles add up to a multiple of 16.
    for (auto& half : n) {
        unsigned sum = 0;
        for (uint8_t x : half) sum += x;
        half[1] = uint8_t((16 - sum % 16) % 16);
    }
    return n;
}

void xmp_frame(Builder& out, uint64_t v, uint8_t t) {
    const auto n = xmp_nibbles(v, t);
    for (int h = 0; h < 2; ++h) {
        for (uint8_t x : n[static_cast<size_t>(h)]) {
            out.mark(kXmpMark);
            out.space(kXmpSpace0 + x * kXmpStep);
        }
        out.mark(kXmpMark);
        out.space(h == 0 ? kXmpHalfGap : kXmpLeadOut);
    }
}

uint8_t inv8(uint64_t v) { return static_cast<uint8_t>(~v & 0xFF); }

// The four bytes of an NEC-family frame, in the order they are sent.
std::array<uint8_t, 4> nec_bytes(const Scancode& c) {
    const uint64_t v = c.value;
    switch (c.protocol) {
        case IrProtocol::Nec: return {uint8_t(v >> 8), inv8(v >> 8), uint8_t(v), inv8(v)};
        case IrProtocol::Necx:
        case IrProtocol::Samsung32: return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), inv8(v)};
        default: return {uint8_t(v >> 16), uint8_t(v >> 24), uint8_t(v), uint8_t(v >> 8)};  // nec32
    }
}

IrFrames encode_frames(const Scancode& c, bool toggle) {
    const uint64_t v = c.value;
    Builder f, r;
    Bits bits;
    switch (c.protocol) {
        case IrProtocol::Nec:
        case IrProtocol::Necx:
        case IrProtocol::Nec32:
        case IrProtocol::Sanyo: {
            if (c.protocol == IrProtocol::Sanyo) {
                const uint64_t a = v >> 8, cmd = v & 0xFF;
                lsb(bits, a, 13);
                lsb(bits, ~a & 0x1FFF, 13);
                lsb(bits, cmd, 8);
                lsb(bits, ~cmd & 0xFF, 8);
            } else {
                for (uint8_t b : nec_bytes(c)) lsb(bits, b, 8);
            }
            pulse_distance(f, kNec, bits);
            f.lead_out(kNecPeriod, 8 * kNecUnit);
            r.mark(16 * kNecUnit);
            r.space(4 * kNecUnit);
            r.mark(kNecUnit);
            r.lead_out(kNecPeriod, 8 * kNecUnit);
            break;
        }
        case IrProtocol::Samsung32: {
            for (uint8_t b : nec_bytes(c)) lsb(bits, b, 8);
            pulse_distance(f, kSamsung, bits);
            f.lead_out(kNecPeriod, 8 * kSamsungUnit);
            pulse_distance(r, kSamsung, Bits{true});
            r.lead_out(kNecPeriod, 8 * kSamsungUnit);
            break;
        }
        case IrProtocol::Jvc: {
            lsb(bits, v & 0xFF, 8);
            lsb(bits, v >> 8, 8);
            pulse_distance(f, kJvc, bits);
            f.lead_out(kJvcPeriod, 8 * kJvcUnit);
            pulse_distance(r, kJvc, bits, false);
            r.lead_out(kJvcPeriod, 8 * kJvcUnit);
            break;
        }
        case IrProtocol::Sony12:
        case IrProtocol::Sony15:
        case IrProtocol::Sony20: {
            lsb(bits, v & 0x7F, 7);
            if (c.protocol == IrProtocol::Sony15) {
                lsb(bits, (v >> 16) & 0xFF, 8);
            } else {
                lsb(bits, (v >> 16) & 0x1F, 5);
                if (c.protocol == IrProtocol::Sony20) lsb(bits, (v >> 8) & 0xFF, 8);
            }
            f.mark(4 * kSonyUnit);
            for (bool b : bits) {
                f.space(kSonyUnit);
                f.mark(b ? 2 * kSonyUnit : kSonyUnit);
            }
            f.lead_out(kSonyPeriod, 10 * kSonyUnit);
            r = f;
            break;
        }
        case IrProtocol::Rc5:
        case IrProtocol::Rc5x20:
        case IrProtocol::Rc5Sz: {
            bits.push_back(true);  // start bit
            if (c.protocol == IrProtocol::Rc5) {
                bits.push_back(((v >> 6) & 1) == 0);  // the second start bit: command bit 6, inverted
                bits.push_back(toggle);
                msb(bits, (v >> 8) & 0x1F, 5);
                msb(bits, v & 0x3F, 6);
            } else if (c.protocol == IrProtocol::Rc5Sz) {
                bits.push_back(((v >> 13) & 1) != 0);
                bits.push_back(toggle);
                msb(bits, (v >> 6) & 0x3F, 6);
                msb(bits, v & 0x3F, 6);
            } else {
                bits.push_back(((v >> 14) & 1) == 0);
                bits.push_back(toggle);
                msb(bits, (v >> 16) & 0x1F, 5);
                msb(bits, (v >> 8) & 0x3F, 6);
                msb(bits, v & 0x3F, 6);
            }
            for (size_t i = 0; i < bits.size(); ++i) {
                // RC-5 extended keeps four halves of silence behind its address.
                if (c.protocol == IrProtocol::Rc5x20 && i == 8) f.space(4 * kRc5Half);
                biphase(f, bits[i], kRc5Half, false);
            }
            f.lead_out(kRc5Period, 10 * kRc5Half);
            r = f;
            break;
        }
        case IrProtocol::Rc6_0:
        case IrProtocol::Rc6_6a20:
        case IrProtocol::Rc6_6a24:
        case IrProtocol::Rc6_6a32:
        case IrProtocol::Rc6Mce: {
            const bool mode0 = c.protocol == IrProtocol::Rc6_0;
            const int n = mode0 ? 16
                          : c.protocol == IrProtocol::Rc6_6a20 ? 20
                          : c.protocol == IrProtocol::Rc6_6a24 ? 24
                                                               : 32;
            uint64_t data = v;
            bool trailer = toggle;
            if (c.protocol == IrProtocol::Rc6Mce) {
                // The MCE remote's toggle is bit 15; its trailer bit stays 0.
                data = (v & ~kMceToggle) | (toggle ? kMceToggle : 0);
                trailer = false;
            }
            f.mark(6 * kRc6Unit);
            f.space(2 * kRc6Unit);
            biphase(f, true, kRc6Unit, true);
            Bits mode;
            msb(mode, mode0 ? 0 : 6, 3);
            for (bool b : mode) biphase(f, b, kRc6Unit, true);
            biphase(f, trailer, 2 * kRc6Unit, true);
            msb(bits, data, n);
            for (bool b : bits) biphase(f, b, kRc6Unit, true);
            f.lead_out(kRc6Period, 6 * kRc6Unit);
            r = f;
            break;
        }
        case IrProtocol::Sharp:
        case IrProtocol::Denon: {
            const bool sharp = c.protocol == IrProtocol::Sharp;
            const PulseDistance& t = sharp ? kSharp : kDenon;
            const double gap = sharp ? kSharpGap : 165 * kDenonUnit;
            const uint64_t a = (v >> 8) & 0x1F, cmd = v & 0xFF;
            // Sharp sends the expansion bit 1 and the check bit 0, Denon
            // both 0; the second frame inverts command and both bits.
            Bits first, second;
            lsb(first, a, 5);
            lsb(first, cmd, 8);
            first.push_back(sharp);
            first.push_back(false);
            lsb(second, a, 5);
            lsb(second, ~cmd & 0xFF, 8);
            second.push_back(!sharp);
            second.push_back(true);
            pulse_distance(f, t, first);
            f.space(gap);
            pulse_distance(f, t, second);
            f.space(gap);
            r = f;
            break;
        }
        case IrProtocol::Kaseikyo: {
            // Maker code low byte first, then the three data bytes and their xor.
            const uint8_t b2 = uint8_t(v >> 16), b3 = uint8_t(v >> 8), b4 = uint8_t(v);
            lsb(bits, (v >> 24) & 0xFF, 8);
            lsb(bits, (v >> 32) & 0xFF, 8);
            lsb(bits, b2, 8);
            lsb(bits, b3, 8);
            lsb(bits, b4, 8);
            lsb(bits, b2 ^ b3 ^ b4, 8);
            pulse_distance(f, kKaseikyo, bits);
            f.space(173 * kKaseikyoUnit);
            r = f;
            break;
        }
        case IrProtocol::Mitsubishi: {
            lsb(bits, v >> 8, 8);
            lsb(bits, v & 0xFF, 8);
            pulse_distance(f, kMitsubishi, bits);
            f.space(80 * kMitsubishiUnit);
            r = f;
            break;
        }
        case IrProtocol::Rca: {
            const uint64_t a = (v >> 8) & 0xF, cmd = v & 0xFF;
            msb(bits, a, 4);
            msb(bits, cmd, 8);
            msb(bits, ~a & 0xF, 4);
            msb(bits, ~cmd & 0xFF, 8);
            pulse_distance(f, kRca, bits);
            f.space(16 * kRcaUnit);
            r = f;
            break;
        }
        case IrProtocol::RcMm12:
        case IrProtocol::RcMm24:
        case IrProtocol::RcMm32: {
            const int n = c.protocol == IrProtocol::RcMm12 ? 12 : c.protocol == IrProtocol::RcMm24 ? 24 : 32;
            f.mark(kRcMmHeaderMark);
            f.space(kRcMmSpace0);
            for (int i = n - 2; i >= 0; i -= 2) {
                f.mark(kRcMmMark);
                f.space(kRcMmSpace0 + static_cast<double>((v >> i) & 3) * kRcMmStep);
            }
            f.mark(kRcMmMark);
            f.lead_out(kRcMmPeriod, 10000);
            r = f;
            break;
        }
        case IrProtocol::Xmp: {
            // The toggle nibble is 0 in the first frame and 8 in its repeats.
            xmp_frame(f, v, 0);
            xmp_frame(r, v, 8);
            break;
        }
    }
    return {f.lengths(), r.lengths()};
}

// ---- reading a signal ------------------------------------------------------

// The lengths from a position on: even positions of the whole signal are
// pulses, odd ones pauses.
struct Cursor {
    std::span<const int32_t> l;
    size_t i = 0;
    bool end() const { return i >= l.size(); }
    double at(size_t k) const { return k < l.size() ? static_cast<double>(l[k]) : 0; }
};

bool near(double got, double want, double tol) { return std::fabs(got - want) <= tol; }

// A pulse as long as want, give or take a receiver's stretch: receivers
// lengthen pulses and shorten the pauses behind them by up to about 150 us
// (docs/learning.md), so a pulse may be that much longer and, for a
// shortened pulse, a third shorter.
bool pulse_like(double got, double want) { return got >= want * 0.6 - 40 && got <= want * 1.35 + 200; }

// A pause that ends a frame: at least `least`, or the end of the signal.
bool gap_after(const Cursor& c, size_t k, double least) { return k >= c.l.size() || c.at(k) >= least; }

// Reads a pulse-distance frame of n bits at c.i: the header (when the
// timing has one), each bit told by the length of its pulse and pause
// together (which a receiver's stretch leaves alone), the stop pulse and a
// gap of at least `gap` (or the end). On success c.i is behind the gap.
std::optional<Bits> read_pulse_distance(Cursor& c, const PulseDistance& t, int n, double gap, bool header = true) {
    size_t k = c.i;
    if (k % 2 != 0) return std::nullopt;
    if (header && t.header_mark > 0) {
        const double tol = 0.15 * (t.header_mark + t.header_space);
        if (!pulse_like(c.at(k), t.header_mark) || !near(c.at(k) + c.at(k + 1), t.header_mark + t.header_space, tol))
            return std::nullopt;
        // The header pause alone must still be nearer its own length than
        // a bit's pause (a repeat code has a shorter one).
        if (!near(c.at(k + 1), t.header_space, 0.3 * t.header_space + 200)) return std::nullopt;
        k += 2;
    }
    const double p0 = t.mark + t.zero, p1 = t.mark + t.one;
    const double tol = 0.3 * (p1 - p0);
    Bits bits;
    for (int b = 0; b < n; ++b) {
        if (k + 1 >= c.l.size() || !pulse_like(c.at(k), t.mark)) return std::nullopt;
        const double period = c.at(k) + c.at(k + 1);
        if (near(period, p0, tol))
            bits.push_back(false);
        else if (near(period, p1, tol))
            bits.push_back(true);
        else
            return std::nullopt;
        k += 2;
    }
    if (k >= c.l.size() || !pulse_like(c.at(k), t.stop)) return std::nullopt;
    if (!gap_after(c, k + 1, gap)) return std::nullopt;
    c.i = std::min(k + 2, c.l.size());
    return bits;
}

// The frame from c.i as levels of one unit each (true: pulse), up to a
// pause of gap_units or more (taken as the frame's lead-out) or the end.
// Each pulse and the pause behind it must together last a whole number of
// units, which a receiver's stretch leaves alone; the stretch, estimated
// from the pulses, decides where a pulse ends. Fails on a length that is
// no whole number of units.
std::optional<std::vector<bool>> read_units(Cursor& c, double unit, double gap_units, size_t max_units) {
    size_t end = c.i;
    while (end < c.l.size() && !((end - c.i) % 2 == 1 && c.at(end) >= gap_units * unit - unit / 2)) ++end;
    double excess = 0;
    int pulses = 0;
    for (size_t k = c.i; k < end; k += 2) {
        const double n = std::max(1.0, std::round(c.at(k) / unit));
        excess += c.at(k) - n * unit;
        ++pulses;
    }
    const double stretch = pulses > 0 ? std::clamp(excess / pulses, -unit / 3, unit / 3) : 0;
    std::vector<bool> levels;
    for (size_t k = c.i; k < end; k += 2) {
        const double mark = c.at(k) - stretch;
        const double n_mark = std::round(mark / unit);
        if (n_mark < 1 || !near(mark, n_mark * unit, 0.35 * unit)) return std::nullopt;
        double n_space = 0;
        if (k + 1 < end) {
            const double period = c.at(k) + c.at(k + 1);
            const double n = std::round(period / unit);
            if (!near(period, n * unit, 0.25 * unit + 0.02 * period)) return std::nullopt;
            n_space = n - n_mark;
            if (n_space < 1) return std::nullopt;
        }
        levels.insert(levels.end(), static_cast<size_t>(n_mark), true);
        levels.insert(levels.end(), static_cast<size_t>(n_space), false);
        if (levels.size() > max_units) return std::nullopt;
    }
    c.i = std::min(end + 1, c.l.size());
    return levels;
}

// Bi-phase bits from unit levels: `halves` units per half bit from `at`.
std::optional<bool> biphase_bit(const std::vector<bool>& u, size_t at, int halves, bool one_mark_first) {
    for (int k = 1; k < halves; ++k)
        if (u[at + static_cast<size_t>(k)] != u[at] ||
            u[at + static_cast<size_t>(halves + k)] != u[at + static_cast<size_t>(halves)])
            return std::nullopt;
    const bool first = u[at], second = u[at + static_cast<size_t>(halves)];
    if (first == second) return std::nullopt;
    return first == one_mark_first;
}

struct FrameRead {
    Scancode code;
    std::optional<bool> toggle;
};

std::optional<FrameRead> read_nec(Cursor& c) {
    Cursor t = c;
    if (auto bits = read_pulse_distance(t, kNec, 32, 8 * kNecUnit)) {
        const Scancode s = nec_scancode(uint8_t(take_lsb(*bits, 0, 8)), uint8_t(take_lsb(*bits, 8, 8)),
                                        uint8_t(take_lsb(*bits, 16, 8)), uint8_t(take_lsb(*bits, 24, 8)));
        c = t;
        return FrameRead{s, std::nullopt};
    }
    t = c;
    if (auto bits = read_pulse_distance(t, kNec, 42, 8 * kNecUnit)) {
        const uint64_t a = take_lsb(*bits, 0, 13), na = take_lsb(*bits, 13, 13);
        const uint64_t cmd = take_lsb(*bits, 26, 8), ncmd = take_lsb(*bits, 34, 8);
        if ((a ^ na) != 0x1FFF || (cmd ^ ncmd) != 0xFF) return std::nullopt;
        c = t;
        return FrameRead{{IrProtocol::Sanyo, a << 8 | cmd}, std::nullopt};
    }
    return std::nullopt;
}

std::optional<FrameRead> read_samsung(Cursor& c) {
    Cursor t = c;
    auto bits = read_pulse_distance(t, kSamsung, 32, 8 * kSamsungUnit);
    if (!bits) return std::nullopt;
    const uint64_t d = take_lsb(*bits, 0, 8), s = take_lsb(*bits, 8, 8);
    const uint64_t f = take_lsb(*bits, 16, 8), nf = take_lsb(*bits, 24, 8);
    if ((f ^ nf) != 0xFF) return std::nullopt;
    c = t;
    return FrameRead{{IrProtocol::Samsung32, d << 16 | s << 8 | f}, std::nullopt};
}

std::optional<FrameRead> read_jvc(Cursor& c) {
    Cursor t = c;
    auto bits = read_pulse_distance(t, kJvc, 16, 8 * kJvcUnit);
    if (!bits) return std::nullopt;
    c = t;
    return FrameRead{{IrProtocol::Jvc, take_lsb(*bits, 8, 8) << 8 | take_lsb(*bits, 0, 8)}, std::nullopt};
}

std::optional<FrameRead> read_kaseikyo(Cursor& c) {
    Cursor t = c;
    auto bits = read_pulse_distance(t, kKaseikyo, 48, 8 * kKaseikyoUnit);
    if (!bits) return std::nullopt;
    uint64_t b[6];
    for (int i = 0; i < 6; ++i) b[i] = take_lsb(*bits, static_cast<size_t>(8 * i), 8);
    if ((b[2] ^ b[3] ^ b[4]) != b[5]) return std::nullopt;
    c = t;
    return FrameRead{{IrProtocol::Kaseikyo, b[1] << 32 | b[0] << 24 | b[2] << 16 | b[3] << 8 | b[4]}, std::nullopt};
}

std::optional<FrameRead> read_sony(Cursor& c) {
    size_t k = c.i;
    if (k % 2 != 0 || !near(c.at(k), 4 * kSonyUnit, 0.1 * 4 * kSonyUnit + 150)) return std::nullopt;
    if (k + 1 >= c.l.size() || !near(c.at(k) + c.at(k + 1), 5 * kSonyUnit, 0.2 * 5 * kSonyUnit)) return std::nullopt;
    // Every pause of the frame is one unit, less a receiver's stretch.
    auto pause_ok = [&](size_t at) { return near(c.at(at), kSonyUnit, 0.5 * kSonyUnit); };
    if (!pause_ok(k + 1)) return std::nullopt;
    k += 2;
    Bits bits;
    for (;;) {
        if (k >= c.l.size() || bits.size() > 20) return std::nullopt;
        const double mark = c.at(k);
        const bool last = gap_after(c, k + 1, 4 * kSonyUnit);
        // Pulse and pause together tell the bit; the last pulse stands alone.
        bool bit;
        if (!last) {
            if (!pause_ok(k + 1)) return std::nullopt;
            const double period = mark + c.at(k + 1);
            if (near(period, 2 * kSonyUnit, 0.3 * kSonyUnit))
                bit = false;
            else if (near(period, 3 * kSonyUnit, 0.3 * kSonyUnit))
                bit = true;
            else
                return std::nullopt;
        } else {
            if (!pulse_like(mark, kSonyUnit) && !pulse_like(mark, 2 * kSonyUnit)) return std::nullopt;
            bit = mark >= 1.6 * kSonyUnit;
        }
        bits.push_back(bit);
        k += 2;
        if (last) break;
    }
    Scancode s;
    const uint64_t fn = take_lsb(bits, 0, 7);
    if (bits.size() == 12)
        s = {IrProtocol::Sony12, take_lsb(bits, 7, 5) << 16 | fn};
    else if (bits.size() == 15)
        s = {IrProtocol::Sony15, take_lsb(bits, 7, 8) << 16 | fn};
    else if (bits.size() == 20)
        s = {IrProtocol::Sony20, take_lsb(bits, 7, 5) << 16 | take_lsb(bits, 12, 8) << 8 | fn};
    else
        return std::nullopt;
    c.i = std::min(k, c.l.size());
    return FrameRead{s, std::nullopt};
}

std::optional<FrameRead> read_rc5(Cursor& c) {
    if (c.i % 2 != 0) return std::nullopt;
    Cursor t = c;
    auto u = read_units(t, kRc5Half, 8, 48);
    if (!u) return std::nullopt;
    // The start bit's first half is a pause, which the signal cannot show.
    u->insert(u->begin(), false);
    IrProtocol p;
    if (u->size() == 27 || u->size() == 28)
        p = IrProtocol::Rc5;
    else if (u->size() == 29 || u->size() == 30)
        p = IrProtocol::Rc5Sz;
    else if (u->size() == 43 || u->size() == 44)
        p = IrProtocol::Rc5x20;
    else
        return std::nullopt;
    // A last bit of 0 ends with a pause half that merged into the gap.
    if (u->size() % 2 == 1) u->push_back(false);
    Bits bits;
    for (size_t at = 0; at < u->size(); at += 2) {
        if (p == IrProtocol::Rc5x20 && bits.size() == 8) {
            for (size_t k = 0; k < 4; ++k)
                if ((*u)[at + k]) return std::nullopt;
            at += 4;
        }
        auto bit = biphase_bit(*u, at, 1, false);
        if (!bit) return std::nullopt;
        bits.push_back(*bit);
    }
    if (!bits[0]) return std::nullopt;
    const bool toggle = bits[2];
    uint64_t v;
    if (p == IrProtocol::Rc5)
        v = take_msb(bits, 3, 5) << 8 | (bits[1] ? 0 : 0x40) | take_msb(bits, 8, 6);
    else if (p == IrProtocol::Rc5Sz)
        v = (bits[1] ? uint64_t{1} << 13 : 0) | take_msb(bits, 3, 6) << 6 | take_msb(bits, 9, 6);
    else
        v = take_msb(bits, 3, 5) << 16 | (bits[1] ? 0 : 0x4000) | take_msb(bits, 8, 6) << 8 | take_msb(bits, 14, 6);
    c = t;
    return FrameRead{{p, v}, toggle};
}

std::optional<FrameRead> read_rc6(Cursor& c) {
    size_t k = c.i;
    if (k % 2 != 0 || k + 2 >= c.l.size()) return std::nullopt;
    if (!near(c.at(k), 6 * kRc6Unit, 0.2 * 6 * kRc6Unit + 150) || !near(c.at(k) + c.at(k + 1), 8 * kRc6Unit, 1.2 * kRc6Unit))
        return std::nullopt;
    Cursor t = c;
    t.i = k + 2;
    auto u = read_units(t, kRc6Unit, 6, 2 + 6 + 4 + 2 * 32 + 2);
    if (!u) return std::nullopt;
    if (u->size() % 2 == 1) u->push_back(false);
    // Start bit, three mode bits, the trailer bit of double length.
    if (u->size() < 12) return std::nullopt;
    Bits head;
    for (size_t at = 0; at < 8; at += 2) {
        auto bit = biphase_bit(*u, at, 1, true);
        if (!bit) return std::nullopt;
        head.push_back(*bit);
    }
    auto trailer = biphase_bit(*u, 8, 2, true);
    if (!head[0] || !trailer) return std::nullopt;
    Bits data;
    for (size_t at = 12; at < u->size(); at += 2) {
        auto bit = biphase_bit(*u, at, 1, true);
        if (!bit) return std::nullopt;
        data.push_back(*bit);
    }
    const uint64_t mode = take_msb(head, 1, 3);
    const uint64_t v = data.empty() ? 0 : take_msb(data, 0, static_cast<int>(data.size()));
    FrameRead r{{IrProtocol::Rc6_0, v}, *trailer};
    if (mode == 0 && data.size() == 16) {
        r.code.protocol = IrProtocol::Rc6_0;
    } else if (mode == 6 && data.size() == 20) {
        r.code.protocol = IrProtocol::Rc6_6a20;
    } else if (mode == 6 && data.size() == 24) {
        r.code.protocol = IrProtocol::Rc6_6a24;
    } else if (mode == 6 && data.size() == 32) {
        if ((v >> 16) == kMceVendor) {
            r.code = {IrProtocol::Rc6Mce, v & ~kMceToggle};
            r.toggle = (v & kMceToggle) != 0;
        } else {
            r.code.protocol = IrProtocol::Rc6_6a32;
        }
    } else {
        return std::nullopt;
    }
    c = t;
    return r;
}

// Sharp and Denon: a frame of 15 bits, the inverted frame 40 ms later.
std::optional<FrameRead> read_sharp(Cursor& c) {
    for (bool sharp : {true, false}) {
        const PulseDistance& t = sharp ? kSharp : kDenon;
        Cursor x = c;
        auto first = read_pulse_distance(x, t, 15, 20000);
        if (!first) continue;
        const bool ext = (*first)[13], chk = (*first)[14];
        if (ext != sharp || chk) continue;
        const uint64_t a = take_lsb(*first, 0, 5), cmd = take_lsb(*first, 5, 8);
        // The inverted frame, when the signal holds it, must match.
        if (!x.end()) {
            Cursor y = x;
            auto second = read_pulse_distance(y, t, 15, 20000);
            if (second) {
                if (take_lsb(*second, 0, 5) != a || take_lsb(*second, 5, 8) != (~cmd & 0xFF) ||
                    (*second)[13] != !sharp || !(*second)[14])
                    continue;
                x = y;
            }
        }
        c = x;
        return FrameRead{{sharp ? IrProtocol::Sharp : IrProtocol::Denon, a << 8 | cmd}, std::nullopt};
    }
    return std::nullopt;
}

std::optional<FrameRead> read_mitsubishi(Cursor& c) {
    Cursor t = c;
    auto bits = read_pulse_distance(t, kMitsubishi, 16, 8000);
    if (!bits) return std::nullopt;
    c = t;
    return FrameRead{{IrProtocol::Mitsubishi, take_lsb(*bits, 0, 8) << 8 | take_lsb(*bits, 8, 8)}, std::nullopt};
}

std::optional<FrameRead> read_rca(Cursor& c) {
    Cursor t = c;
    auto bits = read_pulse_distance(t, kRca, 24, 6000);
    if (!bits) return std::nullopt;
    const uint64_t a = take_msb(*bits, 0, 4), cmd = take_msb(*bits, 4, 8);
    if ((a ^ take_msb(*bits, 12, 4)) != 0xF || (cmd ^ take_msb(*bits, 16, 8)) != 0xFF) return std::nullopt;
    c = t;
    return FrameRead{{IrProtocol::Rca, a << 8 | cmd}, std::nullopt};
}

std::optional<FrameRead> read_rcmm(Cursor& c) {
    size_t k = c.i;
    if (k % 2 != 0 || k + 1 >= c.l.size()) return std::nullopt;
    if (!pulse_like(c.at(k), kRcMmHeaderMark) ||
        !near(c.at(k) + c.at(k + 1), kRcMmHeaderMark + kRcMmSpace0, 0.3 * kRcMmStep + 40))
        return std::nullopt;
    k += 2;
    uint64_t v = 0;
    int n = 0;
    for (;;) {
        if (k >= c.l.size() || !pulse_like(c.at(k), kRcMmMark)) return std::nullopt;
        if (gap_after(c, k + 1, 3000)) break;  // the stop pulse
        const double sym = (c.at(k) + c.at(k + 1) - kRcMmMark - kRcMmSpace0) / kRcMmStep;
        const double r = std::round(sym);
        if (r < 0 || r > 3 || !near(sym, r, 0.3)) return std::nullopt;
        v = v << 2 | static_cast<uint64_t>(r);
        n += 2;
        if (n > 32) return std::nullopt;
        k += 2;
    }
    IrProtocol p;
    if (n == 12)
        p = IrProtocol::RcMm12;
    else if (n == 24)
        p = IrProtocol::RcMm24;
    else if (n == 32)
        p = IrProtocol::RcMm32;
    else
        return std::nullopt;
    c.i = std::min(k + 2, c.l.size());
    return FrameRead{{p, v}, std::nullopt};
}

// One half of an XMP frame at c.i: eight nibbles, the closing pulse and a
// pause of at least `gap` (or the end).
std::optional<std::array<uint8_t, 8>> read_xmp_half(Cursor& c, double gap) {
    size_t k = c.i;
    if (k % 2 != 0) return std::nullopt;
    std::array<uint8_t, 8> n{};
    for (auto& x : n) {
        if (k + 1 >= c.l.size() || !pulse_like(c.at(k), kXmpMark)) return std::nullopt;
        const double sym = (c.at(k) + c.at(k + 1) - kXmpMark - kXmpSpace0) / kXmpStep;
        const double r = std::round(sym);
        if (r < 0 || r > 15 || !near(sym, r, 0.45)) return std::nullopt;
        x = static_cast<uint8_t>(r);
        k += 2;
    }
    if (k >= c.l.size() || !pulse_like(c.at(k), kXmpMark) || !gap_after(c, k + 1, gap)) return std::nullopt;
    unsigned sum = 0;
    for (uint8_t x : n) sum += x;
    if (sum % 16 != 0) return std::nullopt;
    c.i = std::min(k + 2, c.l.size());
    return n;
}

std::optional<FrameRead> read_xmp(Cursor& c) {
    Cursor t = c;
    auto a = read_xmp_half(t, 8000);
    if (!a || t.end() || !near(t.at(t.i - 1), kXmpHalfGap, 3000)) return std::nullopt;
    auto b = read_xmp_half(t, 20000);
    if (!b) return std::nullopt;
    // Both halves name the same subdevice; the maker code is the known one.
    if ((*a)[0] != (*b)[0] || (*a)[2] != (*b)[3] || (*a)[3] != 0xF) return std::nullopt;
    if ((uint64_t((*a)[4]) << 4 | (*a)[5]) != kXmpOem) return std::nullopt;
    if ((*b)[2] != 0 && (*b)[2] != 8 && (*b)[2] != 9) return std::nullopt;
    const uint64_t s = uint64_t((*a)[0]) << 4 | (*a)[2], d = uint64_t((*a)[6]) << 4 | (*a)[7];
    const uint64_t fn = uint64_t((*b)[4]) << 12 | uint64_t((*b)[5]) << 8 | uint64_t((*b)[6]) << 4 | (*b)[7];
    c = t;
    // The toggle nibble tells a first frame (0) from its repeats.
    return FrameRead{{IrProtocol::Xmp, d << 24 | s << 16 | fn}, std::nullopt};
}

using Reader = std::optional<FrameRead> (*)(Cursor&);
const Reader kReaders[] = {read_nec,  read_samsung, read_jvc,        read_kaseikyo, read_sony, read_rc5,
                           read_rc6,  read_sharp,   read_mitsubishi, read_rca,      read_rcmm, read_xmp};

// The frame at c.i, when exactly one protocol reads it (two that read
// the same lengths as different keys leave the signal unknown).
std::optional<FrameRead> read_frame(Cursor& c) {
    std::optional<FrameRead> found;
    Cursor at = c;
    for (Reader r : kReaders) {
        Cursor t = c;
        if (auto f = r(t)) {
            if (found && (found->code != f->code || at.i != t.i)) return std::nullopt;
            if (!found) {
                found = f;
                at = t;
            }
        }
    }
    if (found) c = at;
    return found;
}

// A repeat code of the NEC family at c.i: the 9 ms header pulse, a pause of
// 2.25 ms (or of 4.5 ms, as some sets send), a stop pulse and the gap.
bool read_nec_repeat(Cursor& c) {
    const size_t k = c.i;
    if (k + 2 >= c.l.size() || !pulse_like(c.at(k), 16 * kNecUnit) || c.at(k) < 12 * kNecUnit) return false;
    const double pause = c.at(k + 1);
    if (!near(pause, 4 * kNecUnit, 1.4 * kNecUnit) && !near(pause, 8 * kNecUnit, 1.8 * kNecUnit)) return false;
    if (!pulse_like(c.at(k + 2), kNecUnit) || !gap_after(c, k + 3, 8 * kNecUnit)) return false;
    c.i = std::min(k + 4, c.l.size());
    return true;
}

bool read_samsung_repeat(Cursor& c) {
    Cursor t = c;
    auto bits = read_pulse_distance(t, kSamsung, 1, 8 * kSamsungUnit);
    if (!bits || !(*bits)[0]) return false;
    c = t;
    return true;
}

// A transmission that repeats `first` at c.i.
bool read_repeat(Cursor& c, const FrameRead& first) {
    switch (first.code.protocol) {
        case IrProtocol::Nec:
        case IrProtocol::Necx:
        case IrProtocol::Nec32:
        case IrProtocol::Sanyo:
            if (read_nec_repeat(c)) return true;
            break;
        case IrProtocol::Samsung32:
            if (read_samsung_repeat(c)) return true;
            break;
        case IrProtocol::Jvc: {
            Cursor t = c;
            auto bits = read_pulse_distance(t, kJvc, 16, 8 * kJvcUnit, false);
            if (bits && (take_lsb(*bits, 8, 8) << 8 | take_lsb(*bits, 0, 8)) == first.code.value) {
                c = t;
                return true;
            }
            break;
        }
        default: break;
    }
    Cursor t = c;
    auto again = read_frame(t);
    if (!again || again->code != first.code || again->toggle != first.toggle) return false;
    c = t;
    return true;
}

}  // namespace

// ---- the interface -----------------------------------------------------------

const std::vector<IrProtocolInfo>& ir_protocols() { return kProtocols; }

const IrProtocolInfo& protocol_info(IrProtocol p) {
    for (const auto& i : kProtocols)
        if (i.id == p) return i;
    return kProtocols.front();
}

const IrProtocolInfo* find_protocol(std::string_view name) {
    const std::string n = normalised(name);
    for (const auto& i : kProtocols)
        if (normalised(i.name) == n) return &i;
    return nullptr;
}

Scancode parse_scancode(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        throw ScancodeError("'" + std::string(text) + "' is no scancode: write PROTOCOL:VALUE, e.g. nec:0x0408");
    const std::string_view proto = text.substr(0, colon), number = text.substr(colon + 1);
    const IrProtocolInfo* info = find_protocol(proto);
    if (info == nullptr) {
        std::string known;
        for (const auto& i : kProtocols) known += (known.empty() ? "" : ", ") + std::string(i.name);
        throw ScancodeError("unknown protocol '" + std::string(proto) + "' (known: " + known + ")");
    }
    uint64_t v = 0;
    std::string_view digits = number;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec != std::errc() || end != digits.data() + digits.size())
        throw ScancodeError("'" + std::string(number) + "' is no number (write it in hex with 0x, or in decimal)");
    Scancode s{info->id, v};
    if ((v & ~info->mask) != 0 && !(info->id == IrProtocol::Rc6Mce && (v & ~(info->mask | kMceToggle)) == 0))
        throw ScancodeError(format_scancode(s) + ": " + info->name + " carries only the bits " +
                            hex(info->mask, info->digits));
    if (info->id == IrProtocol::Rc6Mce) {
        if ((v >> 16) != kMceVendor)
            throw ScancodeError(format_scancode(s) + ": an rc6_mce scancode starts with 0x800f (other makers' "
                                                     "32-bit RC-6 codes are rc6_6a_32)");
        s.value &= ~kMceToggle;  // the toggle is kept per press, not in the code
    }
    return s;
}

std::string format_scancode(const Scancode& code) {
    const IrProtocolInfo& i = protocol_info(code.protocol);
    return std::string(i.name) + ":" + hex(code.value, i.digits);
}

IrFrames encode_scancode(const Scancode& code, bool toggle) {
    const IrProtocolInfo& i = protocol_info(code.protocol);
    uint64_t allowed = i.mask;
    if (code.protocol == IrProtocol::Rc6Mce) allowed |= kMceToggle;
    if ((code.value & ~allowed) != 0)
        throw ScancodeError(format_scancode(code) + ": " + i.name + " carries only the bits " + hex(i.mask, i.digits));
    return encode_frames(code, toggle);
}

IrCommand scancode_command(const Scancode& code, bool toggle, std::optional<int32_t> transmissions) {
    const IrFrames frames = encode_scancode(code, toggle);
    const int32_t n = transmissions.value_or(protocol_info(code.protocol).presses);
    if (n < 1) throw ScancodeError("the count of transmissions must be 1 or more");
    IrCommand cmd{};
    std::vector<int32_t> lengths = frames.first;
    if (n == 1 || frames.first == frames.repeat) {
        cmd[0] = n;
    } else {
        const size_t one = frames.repeat.size();
        const size_t fit = lengths.size() > static_cast<size_t>(kMaxLengths)
                               ? 0
                               : (static_cast<size_t>(kMaxLengths) - lengths.size()) / one + 1;
        if (static_cast<size_t>(n) > fit)
            throw ScancodeError(format_scancode(code) + ": " + std::to_string(n) +
                                " transmissions do not fit one command of the box (" + std::to_string(kMaxLengths) +
                                " lengths); at most " + std::to_string(fit));
        for (int32_t k = 1; k < n; ++k) lengths.insert(lengths.end(), frames.repeat.begin(), frames.repeat.end());
        cmd[0] = 1;
    }
    if (lengths.size() > static_cast<size_t>(kMaxLengths))
        throw ScancodeError(format_scancode(code) + ": the frame does not fit one command of the box");
    std::copy(lengths.begin(), lengths.end(), cmd.begin() + 1);
    return cmd;
}

std::optional<DecodedKey> decode_lengths(std::span<const int32_t> lengths) {
    Cursor c{lengths, 0};
    auto first = read_frame(c);
    if (!first) return std::nullopt;
    DecodedKey k;
    k.code = first->code;
    k.toggle = first->toggle;
    k.total = lengths.size();
    while (!c.end() && read_repeat(c, *first)) ++k.repeats;
    k.used = c.i;
    return k;
}

std::optional<DecodedKey> decode_command(const IrCommand& cmd) {
    const int n = count_lengths(cmd);
    return decode_lengths(std::span<const int32_t>(cmd.data() + 1, static_cast<size_t>(n)));
}

Scancode nec_scancode(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint64_t a = b0, na = b1, cmd = b2, ncmd = b3;
    if ((cmd ^ ncmd) != 0xFF) return {IrProtocol::Nec32, na << 24 | a << 16 | ncmd << 8 | cmd};
    if ((a ^ na) != 0xFF) return {IrProtocol::Necx, a << 16 | na << 8 | cmd};
    return {IrProtocol::Nec, a << 8 | cmd};
}

std::array<uint8_t, 4> nec_frame_bytes(const Scancode& code) { return nec_bytes(code); }

std::string toggle_remote(const Scancode& code) {
    return format_scancode({code.protocol, code.value & ~uint64_t{0xFF}});
}

CarrierVerdict carrier_verdict(int32_t protocol_hz) {
    CarrierVerdict v;
    if (protocol_hz <= 0) return v;
    const double off = std::fabs(static_cast<double>(kBoxCarrierHz) - protocol_hz) / protocol_hz;
    char pct[32];
    std::snprintf(pct, sizeof pct, "%.0f %%", off * 100);
    if (off > kCarrierLimit) {
        v.refused = true;
        v.note = "the key asks for a " + std::to_string(protocol_hz) + " Hz carrier; the box sends at " +
                 std::to_string(kBoxCarrierHz) + " Hz, " + pct +
                 " off, too far for the receivers it is made for (more than " +
                 std::to_string(static_cast<int>(kCarrierLimit * 100)) + " %)";
    } else if (off > 0.02) {
        v.note = "the key asks for a " + std::to_string(protocol_hz) + " Hz carrier; the box sends at " +
                 std::to_string(kBoxCarrierHz) + " Hz (" + pct + " off: the receiver may see it only from nearer)";
    }
    return v;
}

}  // namespace kel_tool
