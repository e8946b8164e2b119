// SPDX-License-Identifier: GPL-2.0-or-later
// The hex code text of an infrared signal: a pulse gives one 1 bit per
// unit of its length and a pause one 0 bit per unit, and the bit string is
// written as hex bytes. Two ways lead there: from the capture buffer
// (IR_Bitmuster, which also splits off the first frame) and from a cleaned
// command array (IR_Code_Text).
#include <algorithm>
#include <cmath>
#include <string>

#include "errors.h"
#include "infrared.h"
#include "settings.h"
#include "timecode.h"
#include "timing.h"

namespace kel {

int32_t Puls_Mittel = 0, Pausen_Mittel = 0, Mittel_Anzahl = 0;

int64_t ir_runden(double x) {
    // nearbyint follows the default rounding mode: nearest, ties to even.
    const double r = std::nearbyint(x);
    if (!(r >= -9.2e18 && r <= 9.2e18)) range_error("rounded value out of range");
    return static_cast<int64_t>(r);
}

int32_t IR_Kurz_Mittel(int32_t a, int32_t e) {
    // The minimum of every second slot from a to e (slot a always counts),
    // then the mean of those below one and a half times that minimum.
    int64_t m = mp(a);
    for (int64_t i = int64_t{a} + 2; i <= e; i += 2) m = std::min(m, mp(i));
    const int64_t limit = (3 * m) / 2;
    int64_t sum = 0, count = 0;
    for (int64_t i = a; i == a || i <= e; i += 2) {
        const int64_t v = mp(i);
        if (v < limit) {
            sum += v;
            ++count;
        }
    }
    if (count == 0) return 1;
    return to_i32(sum / count, "mean of the short lengths");
}

void IR_Mittelwerte() {
    if (Mittel_Anzahl < 3) Mittel_Anzahl = IR_Anzahl;
    Puls_Mittel = IR_Kurz_Mittel(1, Mittel_Anzahl);
    Pausen_Mittel = IR_Kurz_Mittel(2, Mittel_Anzahl);
}

Bitmuster IR_Bitmuster(int32_t a, int32_t& last) {
    constexpr int kMaxValues = 297;  // lengths that make bits
    constexpr int kLastByte = 99;    // later bits pile up in this slot
    Bitmuster pattern{};
    IR_Mittelwerte();
    // Both means are at least 1, so the unit is too.
    const int64_t u = (int64_t{Puls_Mittel} + Pausen_Mittel) / 2;
    if (u < 1) range_error("frame unit below 1");

    // Walk the frame: it ends at a 0 or at a gap of 18 units or more.
    int32_t values[kMaxValues];
    int noted = 0;
    int64_t k = a;
    for (;; ++k) {
        const int64_t v = mp(k);
        if (v == 0 || v / u >= 18) break;
        if (noted < kMaxValues) values[noted++] = static_cast<int32_t>(std::max<int64_t>(1, v * 100 / u));
    }
    last = to_i32(k - 1, "last slot of the frame");

    int byte = 1, last_begun = 0;
    unsigned mask = 0x80;
    for (int p = 0; p < noted; ++p) {
        const int64_t n = ir_runden(values[p] / 100.0);
        const bool one = (p % 2) == 0;
        for (int64_t b = 0; b < n; ++b) {
            last_begun = byte;
            if (one) pattern.slot[byte] = static_cast<int32_t>((pattern.slot[byte] + mask) % 256);
            mask >>= 1;
            if (mask == 0) {
                mask = 0x80;
                if (byte < kLastByte) ++byte;
            }
        }
    }
    pattern.slot[last_begun + 1] = -1;
    return pattern;
}

std::string Bytes2Hex(const Bitmuster& pattern) {
    std::string text;
    for (int i = 1;; ++i) {
        if (i >= kPatternSlots) range_error("bit pattern has no end mark");
        const int32_t v = pattern.slot[i];
        if (v < 0) break;
        if (v > 255) range_error("bit pattern byte " + std::to_string(v) + " above 255");
        text += Byte2Hex(static_cast<uint8_t>(v));
        text += ' ';
    }
    return text;
}

std::string Bits2Hex(std::string bits) {
    while (bits.size() % 8 != 0) bits += '0';
    while (bits.size() > 8 && bits.compare(bits.size() - 8, 8, "00000000") == 0) bits.resize(bits.size() - 8);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i + 4 <= bits.size(); i += 4) {
        int v = 0;
        for (size_t j = i; j < i + 4; ++j) v = v * 2 + (bits[j] == '1' ? 1 : 0);
        hex += digits[v];
    }
    return hex;
}

std::string IR_Code_Text(const int32_t* befehl) {
    auto slot = [befehl](int32_t i) {
        if (i < 0 || i >= kIrSlots) range_error("IR command slot " + std::to_string(i) + " outside 0 to 800");
        return befehl[i];
    };
    if (IR_Einheit < 1) range_error("IR unit " + std::to_string(IR_Einheit) + " below 1");
    std::string bits;
    for (int32_t i = 1;; ++i) {
        const int64_t n = ir_runden(static_cast<double>(slot(i)) / IR_Einheit);
        if (n > 0) bits.append(static_cast<size_t>(n), (i % 2) == 1 ? '1' : '0');
        if (slot(i + 2) == 0) break;
    }
    const std::string hex = Bits2Hex(bits);
    std::string text;
    for (size_t i = 0; i < hex.size(); ++i) {
        text += hex[i];
        if (i % 2 == 1) text += ' ';
    }
    return text;
}

}  // namespace kel
