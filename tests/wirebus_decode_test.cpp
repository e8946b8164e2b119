// SPDX-License-Identifier: GPL-2.0-or-later
// Telegram decoding on hand-filled capture buffers.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "fake_fixture.h"
#include "kel_dll.h"
#include "settings.h"
#include "wirebus.h"

using namespace kel;

namespace {

class Decoding : public test::OnFakeBackend {
protected:
    void TearDown() override {
        EXPECT_TRUE(fake->log.empty()) << "a decoder never touches the port";
        OnFakeBackend::TearDown();
    }
};

// A Sony capture: (byte, empty polls before it) from index 1 on.
void fill_sony(const std::vector<std::pair<uint8_t, int32_t>>& bytes) {
    Sony_Tel.Daten[0] = 0;
    Sony_Tel.Pausen[0] = 0;
    size_t j = 1;
    for (auto [b, w] : bytes) {
        Sony_Tel.Daten[j] = b;
        Sony_Tel.Pausen[j] = w;
        ++j;
    }
    Sony_Tel.Daten[j] = 0;
    Sony_Tel.Pausen[j] = -1;
}

// One Sony telegram (bytes 0 to 7) with short waits, the first after a gap.
std::vector<std::pair<uint8_t, int32_t>> sony_telegram(uint8_t status, uint8_t b5, uint8_t b6, uint8_t b7) {
    return {{0, 100}, {0, 5}, {0, 5}, {0, 5}, {status, 5}, {b5, 5}, {b6, 5}, {b7, 5}};
}

std::vector<std::pair<uint8_t, int32_t>> operator+(std::vector<std::pair<uint8_t, int32_t>> a,
                                                   const std::vector<std::pair<uint8_t, int32_t>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const TStatus kOld{{'+', 9, 9, 9, 9}, "old", 0xEE};

bool same_zeit(const TZeit& a, const TZeit& b) {
    return a.Vorzeichen == b.Vorzeichen && a.Stunden == b.Stunden && a.Minuten == b.Minuten &&
           a.Sekunden == b.Sekunden && a.Halbbilder == b.Halbbilder;
}

std::string show(const TZeit& z) {
    return std::string(1, z.Vorzeichen) + std::to_string(z.Stunden) + ":" + std::to_string(z.Minuten) + ":" +
           std::to_string(z.Sekunden) + "." + std::to_string(z.Halbbilder);
}

// Panasonic runs: (length, polls with CTS asserted).
using Runs = std::vector<std::pair<int32_t, int32_t>>;

// One Panasonic telegram of bytes 1 to 7: seven blocks of a long run and 8
// data runs with clock runs between them; CTS in one_cts polls of a 1 bit's
// run, zero_cts of a 0 bit's. The gap run follows separately.
Runs pana_blocks(const std::array<uint8_t, 7>& worte, int32_t one_cts = 0, int32_t zero_cts = 10) {
    Runs r;
    for (uint8_t w : worte) {
        r.push_back({30, 30});
        for (int bit = 7; bit >= 0; --bit) {
            r.push_back({10, ((w >> bit) & 1) ? one_cts : zero_cts});
            if (bit > 0) r.push_back({4, 0});
        }
    }
    return r;
}
const std::pair<int32_t, int32_t> kGap{200, 200};

Runs operator+(Runs a, const Runs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void fill_pana(const Runs& runs) {
    size_t k = 0;
    for (auto [len, cts] : runs) {
        Pana_Tel.Laengen[k] = len;
        Pana_Tel.CTS_Zaehler[k] = cts;
        ++k;
    }
    Pana_Tel.Laengen[k] = -1;
    Pana_Mittel = 9;
    Pana_Luecke = 119;
}

}  // namespace

TEST_F(Decoding, SymbolTablesAndBcd) {
    const std::pair<int, const char*> sony[] = {{3, ">>"},   {4, "* "},   {6, "> "},  {7, "II"},
                                                {20, "II"},  {103, "+ "}, {119, "- "}, {131, "<<"},
                                                {151, "I<"}, {134, "  "}, {150, "  "}, {0, "  "},
                                                {22, "  "}};
    for (auto [code, sym] : sony) EXPECT_EQ(Sony_Symbol(static_cast<uint8_t>(code)), sym) << code;
    const std::pair<int, const char*> pana[] = {{0x00, "  "}, {0x02, "<<"}, {0x03, ">>"}, {0x08, "> "},
                                                {0x18, "> "}, {0x09, "II"}, {0x0A, "* "}, {0x1B, "II"},
                                                {0xF8, "> "}, {0x01, "  "}, {0x0F, "  "}};
    for (auto [code, sym] : pana) EXPECT_EQ(Pana_Symbol(static_cast<uint8_t>(code)), sym) << code;
    EXPECT_EQ(BCD2Int(0x59), 59);
    EXPECT_EQ(BCD2Int(0xA5), 105) << "nibbles are not checked";
}

TEST_F(Decoding, SonyTelegramKinds) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, int32_t>> capture;
        TZeit zeit;
        uint8_t code;
        const char* text;
    };
    const auto gap_after = std::vector<std::pair<uint8_t, int32_t>>{{0, 100}};
    const Case cases[] = {
        {"kind 3: seconds and minutes", sony_telegram(6, 0x30, 0x25, 0x12) + gap_after,
         {'+', 9, 12, 25, 9}, 6, ">   06"},
        {"kind 2: the last byte counts hundreds at its plain value", sony_telegram(7, 0x20, 0x34, 0x12) + gap_after,
         {'+', 9, 9, 1834, 9}, 7, "II  07"},
        {"kind 4: hours, sign, frames", sony_telegram(20, 0x40, 0x02, 0xA5) + gap_after,
         {'-', 2, 9, 9, 50}, 20, "II  14"},
        {"kind 4: bit 6 is no part of the frames", sony_telegram(131, 0x4F, 0x10, 0x45) + gap_after,
         {' ', 10, 9, 9, 10}, 131, "<<  83"},
        {"another kind changes no time field", sony_telegram(134, 0x50, 0x11, 0x22) + gap_after,
         {'+', 9, 9, 9, 9}, 134, "    86"},
        // Kind 3 then kind 4: the time builds up; the status is the last one.
        {"two telegrams", sony_telegram(3, 0x30, 0x59, 0x07) + sony_telegram(4, 0x40, 0x01, 0x12) + gap_after,
         {' ', 1, 7, 59, 24}, 4, "*   04"},
        // The capture ends in the gap: the wait that ran out marks it too.
        {"gap at the end mark's byte", sony_telegram(6, 0x30, 0x01, 0x02) + std::vector<std::pair<uint8_t, int32_t>>{{0xFF, 51}},
         {'+', 9, 2, 1, 9}, 6, ">   06"},
    };
    for (const Case& c : cases) {
        Sony_Tel.Status = kOld;
        Sony_Luecke = 50;
        fill_sony(c.capture);
        Sony_Dekodieren();
        EXPECT_TRUE(same_zeit(Sony_Tel.Status.Zeit, c.zeit)) << c.what << ": " << show(Sony_Tel.Status.Zeit);
        EXPECT_EQ(Sony_Tel.Status.Code, c.code) << c.what;
        EXPECT_EQ(Sony_Tel.Status.Text, c.text) << c.what;
    }
}

TEST_F(Decoding, SonyGapsThatDecideNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, int32_t>> capture;
    };
    const Case cases[] = {
        // Bytes 4 to 7 and a gap at index 5: too early to have 4 bytes of
        // a telegram before it.
        {"gap at index 5", {{6, 5}, {0x30, 5}, {0x25, 5}, {0x12, 5}, {0, 100}}},
        // A wait of exactly Sony_Luecke ends a capture but is no gap.
        {"wait equal to the threshold", sony_telegram(6, 0x30, 0x25, 0x12) + std::vector<std::pair<uint8_t, int32_t>>{{0, 50}}},
        {"no gap at all", sony_telegram(6, 0x30, 0x25, 0x12)},
    };
    for (const Case& c : cases) {
        Sony_Tel.Status = kOld;
        Sony_Luecke = 50;
        fill_sony(c.capture);
        Sony_Dekodieren();
        EXPECT_TRUE(same_zeit(Sony_Tel.Status.Zeit, kOld.Zeit)) << c.what;
        EXPECT_EQ(Sony_Tel.Status.Code, kOld.Code) << c.what;
        EXPECT_EQ(Sony_Tel.Status.Text, kOld.Text) << c.what;
    }
}

TEST_F(Decoding, SonyCaptureWithoutEndMarkIsRangeError) {
    Sony_Tel.Pausen.fill(0);
    try {
        Sony_Dekodieren();
        FAIL() << "no range error";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kRange);
    }
}

TEST_F(Decoding, PanasonicBitsFromCtsCounts) {
    struct Case {
        const char* what;
        int32_t one_cts, zero_cts;
    };
    const Case cases[] = {
        {"CTS never in a 1, always in a 0", 0, 10},
        {"CTS in one poll is still a 1, in two a 0", 1, 2},
    };
    const std::array<uint8_t, 7> worte = {0x5A, 0xC3, 0x96, 0x1B, 0x23, 0x45, 0x30};
    for (const Case& c : cases) {
        Pana_Tel.Status = kOld;
        Pana_Tel.Worte.fill(99);
        fill_pana(pana_blocks(worte, c.one_cts, c.zero_cts) + Runs{kGap});
        Pana_Dekodieren();
        for (int k = 1; k <= 7; ++k) EXPECT_EQ(Pana_Tel.Worte[k], worte[k - 1]) << c.what << ", byte " << k;
        for (int k : {0, 8, 9, 10}) EXPECT_EQ(Pana_Tel.Worte[k], 0) << c.what << ", entry " << k;
        EXPECT_EQ(Pana_Tel.Status.Code, 0x1B);
        EXPECT_EQ(Pana_Tel.Status.Text, "II 1B");
        // Kind 0x20: hours digit, minutes and seconds; no frames seen yet.
        EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, {' ', 3, 45, 30, 0})) << show(Pana_Tel.Status.Zeit);
    }
}

TEST_F(Decoding, PanasonicFramesOnlyAfterAFrameTelegram) {
    Pana_Tel.Status = kOld;
    // Kind 0x20 since KEL_Init: whole seconds, frames 0.
    fill_pana(pana_blocks({0, 0, 0, 0x08, 0x21, 0x02, 0x03}) + Runs{kGap});
    Pana_Dekodieren();
    EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, {' ', 1, 2, 3, 0})) << show(Pana_Tel.Status.Zeit);
    EXPECT_EQ(Pana_Tel.Status.Text, ">  08");  // symbol, one blank, hex
    EXPECT_FALSE(Pana_Bildtelegramm);

    // Kind 0x60 (with the sign bit): minutes digit, seconds, frames.
    fill_pana(pana_blocks({0, 0, 0, 0x08, 0x74, 0x05, 0x12}) + Runs{kGap});
    Pana_Dekodieren();
    EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, {'-', 1, 4, 5, 24})) << show(Pana_Tel.Status.Zeit);
    EXPECT_TRUE(Pana_Bildtelegramm);

    // Kind 0x20 again keeps the frames.
    fill_pana(pana_blocks({0, 0, 0, 0x08, 0x21, 0x02, 0x06}) + Runs{kGap});
    Pana_Dekodieren();
    EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, {' ', 1, 2, 6, 24})) << show(Pana_Tel.Status.Zeit);

    KEL_Init();
    EXPECT_FALSE(Pana_Bildtelegramm);
}

TEST_F(Decoding, PanasonicTelegramEndingBefore111KeepsPartOfItsFirstByte) {
    // The sampling starts 12 runs into a telegram: the gap is run 100, the
    // offsets 101 to 111 lie before the sampling, and byte 1 gets only the
    // shifts of offsets 99 and 97: its last two bits.
    const Runs full = pana_blocks({0x5A, 0xC3, 0x96, 0x1B, 0x00, 0x00, 0x00}) + Runs{kGap};
    fill_pana(Runs(full.begin() + 12, full.end()));
    Pana_Dekodieren();
    EXPECT_EQ(Pana_Tel.Worte[1], 0x5A & 3);
    EXPECT_EQ(Pana_Tel.Worte[2], 0xC3);
    EXPECT_EQ(Pana_Tel.Worte[4], 0x1B);

    // A later whole telegram in the same sampling pushes the old bits out.
    fill_pana(Runs(full.begin() + 12, full.end()) + pana_blocks({0x81, 0x42, 0, 0x09, 0, 0, 0}) + Runs{kGap});
    Pana_Dekodieren();
    EXPECT_EQ(Pana_Tel.Worte[1], 0x81);
    EXPECT_EQ(Pana_Tel.Worte[2], 0x42);
    EXPECT_EQ(Pana_Tel.Status.Code, 0x09);
}

TEST_F(Decoding, PanasonicSamplingsThatDecodeNothing) {
    const Runs whole = pana_blocks({1, 2, 3, 0x0A, 0x21, 0x02, 0x03}) + Runs{kGap};
    Runs short_block = whole;
    short_block[112 - 48] = {9, 9};  // the block start 48 runs before the gap is no long run
    Runs short_gap = whole;
    short_gap[112] = {118, 118};
    struct Case {
        const char* what;
        Runs runs;
    };
    const Case cases[] = {
        {"end mark at 64", Runs(whole.begin(), whole.begin() + 64)},
        {"end mark before 64", Runs(whole.begin(), whole.begin() + 40)},
        {"a block without its long run", short_block},
        {"gap below the threshold", short_gap},
    };
    for (const Case& c : cases) {
        Pana_Tel.Status = kOld;
        Pana_Tel.Worte.fill(99);
        Pana_Tel.Laengen.fill(-1);
        fill_pana(c.runs);
        Pana_Dekodieren();
        EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, kOld.Zeit)) << c.what;
        EXPECT_EQ(Pana_Tel.Status.Code, kOld.Code) << c.what;
        EXPECT_EQ(Pana_Tel.Status.Text, kOld.Text) << c.what;
        EXPECT_EQ(Pana_Tel.Worte[4], 0) << c.what << ": the words are cleared all the same";
    }
}
