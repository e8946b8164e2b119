// SPDX-License-Identifier: GPL-2.0-or-later
// The hex code text of an infrared signal: short-length means, the bit
// pattern of a frame, and the text made from a cleaned command array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "infrared.h"
#include "library_state.h"
#include "settings.h"

using namespace kel;

namespace {

// One frame 1 0 11 0 1 0 11 0 1 of 600 microsecond units and its gap.
const std::vector<int64_t> kFrame = {600, 600, 1200, 600, 600, 600, 1200, 600, 600, 30000};

class CodeText : public ::testing::Test {
protected:
    void SetUp() override { test::reset_library_state(); }

    // Puts lengths into Messpuffer from slot 1; the rest stays 0.
    static void load(const std::vector<int64_t>& lengths) {
        Messpuffer.fill(0);
        for (size_t i = 0; i < lengths.size(); ++i) Messpuffer[i + 1] = lengths[i];
        IR_Anzahl = static_cast<int32_t>(lengths.size());
        Mittel_Anzahl = IR_Anzahl;
    }

    // The pattern's slots up to and including its end mark.
    static std::vector<int32_t> used(const Bitmuster& p) {
        std::vector<int32_t> v;
        for (int i = 0; i < kPatternSlots; ++i) {
            v.push_back(p.slot[i]);
            if (p.slot[i] < 0) break;
        }
        return v;
    }
};

TEST_F(CodeText, Bits2HexPadsTrimsAndGroups) {
    struct Case {
        std::string bits, hex;
    };
    const Case cases[] = {
        {"", ""},
        {"1010", "A0"},
        {"0000000000000000", "00"},
        {"10110101101", "B5A0"},
        {"000000001", "0080"},
        {"111111110000000000000000", "FF"},  // trailing zero bytes go
        {"0000000011111111", "00FF"},        // leading ones stay
        {"1001101011001111", "9ACF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Bits2Hex(c.bits), c.hex) << "bits " << c.bits;
}

TEST_F(CodeText, KurzMittelAveragesTheLengthsNearTheShortest) {
    struct Case {
        std::vector<int64_t> lengths;
        int32_t a, e, mean;
    };
    const Case cases[] = {
        // Pulses 600, 900, 899: 900 is not below one and a half times 600.
        {{600, 5, 900, 5, 899}, 1, 5, 749},
        {{600, 5, 900, 5, 899}, 2, 4, 5},
        // Slot a counts even when it lies behind e.
        {{700, 300}, 1, 0, 700},
        // Nothing is below 3 * 1 div 2 = 1, nor below 0: the mean is 1.
        {{1, 1, 1}, 1, 3, 1},
        {{0}, 1, 5, 1},
    };
    for (const auto& c : cases) {
        load(c.lengths);
        EXPECT_EQ(IR_Kurz_Mittel(c.a, c.e), c.mean) << "a " << c.a << " e " << c.e;
    }
}

TEST_F(CodeText, MittelwerteFallsBackToTheWholeCaptureForFewSlots) {
    load({600, 400, 300, 200, 600, 200});
    Mittel_Anzahl = 2;
    IR_Mittelwerte();
    EXPECT_EQ(Mittel_Anzahl, 6);
    EXPECT_EQ(Puls_Mittel, 300);
    EXPECT_EQ(Pausen_Mittel, 200);
    Mittel_Anzahl = 3;  // only slots 1 to 3 count
    IR_Mittelwerte();
    EXPECT_EQ(Pausen_Mittel, 400);
}

TEST_F(CodeText, BitmusterOfAFrameStopsAtItsGap) {
    load(kFrame);
    int32_t last = -7;
    const Bitmuster p = IR_Bitmuster(1, last);
    EXPECT_EQ(Puls_Mittel, 600);
    EXPECT_EQ(Pausen_Mittel, 600);
    EXPECT_EQ(last, 9);
    EXPECT_EQ(used(p), (std::vector<int32_t>{0, 0xB5, 0xA0, -1}));
    EXPECT_EQ(Bytes2Hex(p), "B5 A0 ");
}

TEST_F(CodeText, BitmusterGapThresholdIsEighteenUnits) {
    // With u = 600: 17 units and a bit more still belong to the frame.
    load({600, 600, 10799, 600, 600, 10800, 600});
    int32_t last = 0;
    Bitmuster p = IR_Bitmuster(1, last);
    EXPECT_EQ(last, 5);
    // 1, 0, eighteen 1s (17.998 units round up), 0, 1
    EXPECT_EQ(Bytes2Hex(p), "BF FF F4 ");

    // A frame starting behind the gap: slot 7 ends at the buffer's 0.
    p = IR_Bitmuster(7, last);
    EXPECT_EQ(last, 7);
    EXPECT_EQ(Bytes2Hex(p), "80 ");
}

TEST_F(CodeText, BitmusterOfAnEmptyCaptureIsEmpty) {
    load({});
    int32_t last = -7;
    const Bitmuster p = IR_Bitmuster(1, last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(used(p), (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(Bytes2Hex(p), "");
}

TEST_F(CodeText, BitmusterRoundsHalvesToEven) {
    // u = 600; 900 is 1.5 units (2 bits), 300 is 0.5 (no bit), 1500 is 2.5
    // (2 bits), 2100 is 3.5 (4 bits).
    load({600, 600, 900, 300, 1500, 2100, 600, 600, 600});
    Mittel_Anzahl = 3;
    int32_t last = 0;
    const Bitmuster p = IR_Bitmuster(1, last);
    // 1 0 11 (none) 11 0000 1 0 1
    EXPECT_EQ(Bytes2Hex(p), "BC 28 ");
}

TEST_F(CodeText, BitmusterKeepsOnlyThe297FirstLengths) {
    load(std::vector<int64_t>(400, 600));
    int32_t last = 0;
    const Bitmuster p = IR_Bitmuster(1, last);
    EXPECT_EQ(last, 400) << "the whole frame is walked";
    std::vector<int32_t> want{0};
    want.insert(want.end(), 37, 0xAA);  // 296 bits 1010...
    want.push_back(0x80);               // the 297th
    want.push_back(-1);
    EXPECT_EQ(used(p), want);
}

TEST_F(CodeText, BitmusterPilesBitsPastByte99IntoIt) {
    // Means from slots 1 to 4 give u = (1000 + 200) div 2 = 600. Every pulse
    // after them is 17 units and every pause rounds to no bit, so the frame
    // is 2 + 2 + 47 x 17 = 803 one bits.
    std::vector<int64_t> lengths{1000, 200, 1000, 200};
    for (int i = 0; i < 47; ++i) {
        lengths.push_back(10200);
        lengths.push_back(200);
    }
    load(lengths);
    Mittel_Anzahl = 4;
    int32_t last = 0;
    const Bitmuster p = IR_Bitmuster(1, last);
    for (int i = 1; i <= 98; ++i) ASSERT_EQ(p.slot[i], 0xFF) << "slot " << i;
    // Bits 785 to 803 in slot 99: 0xFF + 0xFF + 0xE0, modulo 256.
    EXPECT_EQ(p.slot[99], (0xFF + 0xFF + 0xE0) % 256);
    EXPECT_EQ(p.slot[100], -1);
}

TEST_F(CodeText, CodeTextOfACleanedArray) {
    struct Case {
        int32_t einheit;
        std::vector<int32_t> lengths;
        std::string text;
    };
    const Case cases[] = {
        {600, {600, 600, 1200, 600, 600, 600, 1200, 600, 600, 30000}, "B5 A0 "},
        // Halves round to even: 1.5 -> 2, 0.5 -> 0, 2.5 -> 2.
        {600, {900, 300, 1500, 30000}, "F0 "},
        // No gap: the last pulse is left out.
        {500, {500, 500, 500}, "80 "},
        {600, {600}, "80 "},
        {600, {}, ""},
    };
    for (const auto& c : cases) {
        int32_t befehl[kIrSlots] = {1};
        for (size_t i = 0; i < c.lengths.size(); ++i) befehl[i + 1] = c.lengths[i];
        IR_Einheit = c.einheit;
        EXPECT_EQ(IR_Code_Text(befehl), c.text) << "first length " << befehl[1];
    }
}

TEST_F(CodeText, CodeTextRefusesAnArrayWithoutEndOrUnit) {
    int32_t befehl[kIrSlots];
    for (auto& v : befehl) v = 600;
    IR_Einheit = 600;
    try {
        IR_Code_Text(befehl);
        FAIL() << "an array without a 0 must not be read past slot 800";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kRange);
    }
    befehl[5] = 0;
    IR_Einheit = 0;
    EXPECT_THROW(IR_Code_Text(befehl), KelError);
}

}  // namespace
