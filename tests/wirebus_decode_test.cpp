// SPDX-License-Identifier: GPL-2.0-or-later
// Telegram decoding on hand-filled capture buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "fake_fixture.h"
#include "kel_dll.h"
#include "port.h"
#include "settings.h"
#include "timing.h"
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

// ---- Whole telegrams: damaged ones refused, sound ones at every edge kept ------

namespace {

// Panasonic run lengths in polls on a PC of `reads` status reads a second:
// a long run of 300 us, data and clock runs of 100 us, a gap of 7.4 ms.
// The poll that sees a clock change counts to neither run it parts, so a
// run of d us is d * reads - 1 polls: at 25000 reads a second a data run
// holds one poll besides its change poll.
struct RunLengths {
    int32_t lang, daten, takt, luecke;
};
RunLengths lengths_at(int64_t reads) {
    auto polls = [&](int64_t us) { return static_cast<int32_t>(std::max<int64_t>(1, us * reads / 1000000 - 1)); };
    return {polls(300), polls(100), polls(100), polls(7400)};
}

// One telegram of bytes 1 to 7 at those lengths: CTS in every poll of a
// 0 bit's data run (its change poll too), in none of a 1 bit's.
Runs pana_telegram(const std::array<uint8_t, 7>& worte, const RunLengths& l) {
    Runs r;
    for (uint8_t w : worte) {
        r.push_back({l.lang, 0});
        for (int bit = 7; bit >= 0; --bit) {
            r.push_back({l.daten, ((w >> bit) & 1) ? 0 : l.daten + 1});
            if (bit > 0) r.push_back({l.takt, 0});
        }
    }
    return r;
}

// Bytes 1 to 7 with status 0x18 and bytes 5 to 7 as given.
std::array<uint8_t, 7> pana_bytes(uint8_t b5, uint8_t b6, uint8_t b7) { return {0x5A, 0xC3, 0x96, 0x18, b5, b6, b7}; }

// Fills the sampling and sets the thresholds a status query measures
// from such runs: the mean run, and three fifths of the mean of the runs
// above the mean of those above it.
void fill_pana_measured(const Runs& runs) {
    fill_pana(runs);
    const int32_t* l = Pana_Tel.Laengen.data();
    Pana_Mittel = Mittelwert_ueber(l, kPanaHigh, 0);
    const int32_t m3 = Mittelwert_ueber(l, kPanaHigh, Mittelwert_ueber(l, kPanaHigh, Pana_Mittel));
    Pana_Luecke = m3 * 3 / 5;
}

}  // namespace

// Every telegram the decoder reads right passes, on the slowest PC a
// calibration can give (25000 reads a second, data runs of two polls
// with the change poll) and the fastest, at the edges of the time code: a
// frame telegram's minutes are the low four bits of the minutes, the rest
// from the hours and minutes before it, also where the bits turn over.
TEST_F(Decoding, SoundPanasonicTelegramsAtTheEdgesPassAtEveryReadRate) {
    struct Case {
        const char* what;
        std::array<uint8_t, 3> hours_minutes, frames;  // bytes 5 to 7 of kind 0x20, then of kind 0x60
        TZeit zeit;
    };
    const Case cases[] = {
        {"minute 15, frame 24", {0x20, 0x15, 0x59}, {0x6F, 0x59, 0x24}, {' ', 0, 15, 59, 48}},
        {"minute 16 after 15: the four bits turn over", {0x20, 0x15, 0x59}, {0x60, 0x00, 0x00}, {' ', 0, 16, 0, 0}},
        {"minute 59 to the next hour", {0x20, 0x59, 0x59}, {0x60, 0x00, 0x00}, {' ', 1, 0, 0, 0}},
        {"hour 15", {0x2F, 0x59, 0x59}, {0x6B, 0x59, 0x24}, {' ', 15, 59, 59, 48}},
        {"after 15:59:59 the hours show 0", {0x2F, 0x59, 0x59}, {0x60, 0x00, 0x00}, {' ', 0, 0, 0, 0}},
        {"rewinding from minute 16 to 15", {0x20, 0x16, 0x00}, {0x6F, 0x59, 0x24}, {' ', 0, 15, 59, 48}},
        {"minutes 32 to 47", {0x21, 0x47, 0x10}, {0x6F, 0x10, 0x12}, {' ', 1, 47, 10, 24}},
        {"below zero", {0x30, 0x16, 0x00}, {0x70, 0x00, 0x00}, {'-', 0, 16, 0, 0}},
    };
    for (const int64_t reads : {25000, 100000, 700000, 2000000}) {
        const RunLengths l = lengths_at(reads);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(reads) + " reads a second");
            reset_funde();
            Pana_Tel.Status = kOld;
            const auto& a = c.hours_minutes;
            const auto& b = c.frames;
            fill_pana_measured(Runs{{l.luecke, 0}} + pana_telegram(pana_bytes(a[0], a[1], a[2]), l) +
                               Runs{{l.luecke, 0}} + pana_telegram(pana_bytes(b[0], b[1], b[2]), l) +
                               Runs{{l.luecke, 0}});
            Pana_Dekodieren();
            EXPECT_EQ(Dekodier_Funde.verworfen, 0) << Dekodier_Funde.mangel;
            EXPECT_EQ(Dekodier_Funde.ganze, 2);
            EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, c.zeit)) << show(Pana_Tel.Status.Zeit);
            EXPECT_EQ(Pana_Tel.Status.Text, ">  18");
        }
    }
}

// A frame telegram whose minutes cannot be completed leaves them open:
// none of this deck's hours and minutes were decoded in the call (or only
// another deck's), so the record keeps its minutes and a reading must
// read on.
TEST_F(Decoding, AFrameTelegramWithoutTheDecksHoursAndMinutesLeavesTheMinutesOpen) {
    const RunLengths l = lengths_at(700000);
    const Runs hours = Runs{{l.luecke, 0}} + pana_telegram(pana_bytes(0x20, 0x33, 0x10), l) + Runs{{l.luecke, 0}};
    const Runs frames = Runs{{l.luecke, 0}} + pana_telegram(pana_bytes(0x62, 0x10, 0x12), l) + Runs{{l.luecke, 0}};
    for (const bool other_deck : {false, true}) {
        SCOPED_TRACE(other_deck ? "hours and minutes of another deck" : "none at all");
        reset_funde();
        Pana_Tel.Status = kOld;
        selected_channel = 1;
        if (other_deck) {
            fill_pana_measured(hours);
            Pana_Dekodieren();
            ASSERT_EQ(Pana_Tel.Status.Zeit.Minuten, 33);
            selected_channel = 2;
        }
        fill_pana_measured(frames);
        Pana_Dekodieren();
        EXPECT_EQ(Pana_Tel.Status.Zeit.Minuten, other_deck ? 33 : 9) << "the minutes are not 34";
        EXPECT_EQ(Pana_Tel.Status.Zeit.Sekunden, 10);
        EXPECT_TRUE(Dekodier_Funde.minuten_offen);
        EXPECT_TRUE(Dekodier_Funde.zeit_offen);
        EXPECT_FALSE(Dekodier_Funde.genug());
        // This deck's hours and minutes close them.
        fill_pana_measured(hours + frames);
        Pana_Dekodieren();
        EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, {' ', 0, 34, 10, 24})) << show(Pana_Tel.Status.Zeit);
        EXPECT_FALSE(Dekodier_Funde.zeit_offen);
    }
}

// Each way a Panasonic telegram can come damaged is refused: the record
// stays, the refusal is counted and says what was wrong.
TEST_F(Decoding, DamagedPanasonicTelegramsAreRefused) {
    const RunLengths l = lengths_at(700000);
    // A data run, the gap, the telegram, its gap: the telegram's gap run is
    // 114, its runs 2 to 113.
    const Runs sound = Runs{{l.daten, 0}, {l.luecke, 0}} + pana_telegram(pana_bytes(0x20, 0x20, 0x00), l) +
                       Runs{{l.luecke, 0}};
    constexpr size_t g = 114;
    auto with = [&](std::initializer_list<std::pair<size_t, std::pair<int32_t, int32_t>>> changes) {
        Runs r = sound;
        for (const auto& [offset, run] : changes) r[g - offset] = run;
        return r;
    };
    auto bytes = [&](uint8_t b5, uint8_t b6, uint8_t b7) {
        return Runs{{l.daten, 0}, {l.luecke, 0}} + pana_telegram(pana_bytes(b5, b6, b7), l) + Runs{{l.luecke, 0}};
    };
    struct Case {
        const char* what;
        Runs runs;
        const char* says;
        bool in_a_row = false;  // a status query's sampling that began in a gap
    };
    const Case cases[] = {
        {"no gap before it", with({{113, {l.daten, 0}}}), "without a gap before it"},
        {"a block's long run lost", with({{80, {l.takt, 0}}}), "a block without its long run"},
        {"block 5's long run lost", with({{48, {l.takt, 0}}}), "without its last four blocks"},
        {"a gap inside a block", with({{5, {l.luecke, 0}}}), "a gap inside a block"},
        {"a data run of its change poll alone", with({{3, {0, 1}}}), "a data run of the clock change's poll alone"},
        {"minutes 60", bytes(0x20, 0x60, 0x00), "minutes or seconds out of range"},
        {"seconds 5A", bytes(0x20, 0x15, 0x5A), "minutes or seconds out of range"},
        {"frames 30", bytes(0x60, 0x10, 0x30), "seconds or frames out of range"},
        {"seconds 60 in a frame telegram", bytes(0x60, 0x60, 0x10), "seconds or frames out of range"},
        {"two runs lost after a gap", Runs(sound.begin() + 3, sound.end()), "fewer runs than its blocks hold", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_funde();
        Dekodier_Funde.abfrage = c.in_a_row;
        Dekodier_Funde.pana_nach_luecke = c.in_a_row;
        Pana_Tel.Status = kOld;
        // The thresholds measured on the sound runs, the runs damaged.
        fill_pana_measured(sound);
        const int32_t mittel = Pana_Mittel, luecke = Pana_Luecke;
        fill_pana(c.runs);
        Pana_Mittel = mittel;
        Pana_Luecke = luecke;
        Pana_Dekodieren();
        EXPECT_EQ(Dekodier_Funde.ganze, 0);
        // A gap inside a block ends a telegram of its own, refused too.
        EXPECT_GE(Dekodier_Funde.verworfen, 1);
        EXPECT_NE(Dekodier_Funde.mangel.find(c.says), std::string::npos) << Dekodier_Funde.mangel;
        EXPECT_TRUE(same_zeit(Pana_Tel.Status.Zeit, kOld.Zeit)) << show(Pana_Tel.Status.Zeit);
        EXPECT_EQ(Pana_Tel.Status.Code, kOld.Code);
    }
}

// Each way a Sony telegram can come damaged is refused, and a sound one
// at the edges of the time code kept, with the waits of the slowest and
// the fastest PC.
TEST_F(Decoding, SonyTelegramsDamagedAreRefusedAndSoundOnesKept) {
    using Capture = std::vector<std::pair<uint8_t, int32_t>>;
    const Capture gap = {{0, 100}};
    const Capture no_start = {{0, 5}, {0, 5}, {0, 5}, {6, 5}, {0x30, 5}, {0x25, 5}, {0x12, 5}};
    const Capture seven = {{0, 100}, {0, 5}, {0, 5}, {6, 5}, {0x30, 5}, {0x25, 5}, {0x12, 5}};
    const Capture nine = {{0, 100}, {0, 5}, {0, 5}, {0, 5}, {0, 5}, {6, 5}, {0x30, 5}, {0x25, 5}, {0x12, 5}};
    struct Damaged {
        const char* what;
        Capture capture;
        const char* says;
    };
    const Damaged damaged[] = {
        {"no gap before it", no_start + gap, "start was not received"},
        {"seven bytes", seven + gap, "7 bytes instead of 8"},
        {"nine bytes", nine + gap, "9 bytes instead of 8"},
        {"kind 2 seconds 5A", sony_telegram(6, 0x20, 0x5A, 0x01) + gap, "no decimal digits"},
        {"kind 3 seconds 60", sony_telegram(6, 0x30, 0x60, 0x12) + gap, "out of range"},
        {"kind 3 minutes 61", sony_telegram(6, 0x30, 0x25, 0x61) + gap, "out of range"},
        {"kind 4 hours 2A", sony_telegram(6, 0x40, 0x2A, 0x12) + gap, "out of range"},
        {"kind 4 frames 30", sony_telegram(6, 0x40, 0x01, 0x30) + gap, "out of range"},
    };
    for (const Damaged& c : damaged) {
        SCOPED_TRACE(c.what);
        reset_funde();
        Sony_Vortrag = -1;
        Sony_Tel.Status = kOld;
        Sony_Luecke = 50;
        fill_sony(c.capture);
        Sony_Dekodieren();
        EXPECT_EQ(Dekodier_Funde.verworfen, 1);
        EXPECT_NE(Dekodier_Funde.mangel.find(c.says), std::string::npos) << Dekodier_Funde.mangel;
        EXPECT_TRUE(same_zeit(Sony_Tel.Status.Zeit, kOld.Zeit)) << show(Sony_Tel.Status.Zeit);
        EXPECT_EQ(Sony_Tel.Status.Code, kOld.Code);
    }

    // Waits scaled to the PC: a byte slot of 1.458 ms, a gap of 8.8 ms.
    struct Sound {
        const char* what;
        uint8_t b5, b6, b7;
        TZeit zeit;
    };
    const Sound sound[] = {
        {"minute 59, second 59", 0x30, 0x59, 0x59, {'+', 9, 59, 59, 9}},
        {"hour 23, frame 29", 0x40, 0x23, 0x29, {' ', 23, 9, 9, 58}},
        {"below zero, frame 24", 0x40, 0x00, 0xA4, {'-', 0, 9, 9, 48}},
    };
    for (const int64_t reads : {25000, 2000000}) {
        const auto slot = static_cast<int32_t>(1458 * reads / 1000000), between = static_cast<int32_t>(8800 * reads / 1000000);
        for (const Sound& c : sound) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(reads) + " reads a second");
            reset_funde();
            Sony_Tel.Status = kOld;
            Sony_Luecke = between * 3 / 5;
            Capture capture = {{0, between}, {0, slot}, {0, slot}, {0, slot}, {6, slot}, {c.b5, slot}, {c.b6, slot}, {c.b7, slot}, {0, between}};
            fill_sony(capture);
            Sony_Dekodieren();
            EXPECT_EQ(Dekodier_Funde.verworfen, 0) << Dekodier_Funde.mangel;
            EXPECT_EQ(Dekodier_Funde.ganze, 1);
            EXPECT_TRUE(same_zeit(Sony_Tel.Status.Zeit, c.zeit)) << show(Sony_Tel.Status.Zeit);
        }
    }
}
