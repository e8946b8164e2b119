// SPDX-License-Identifier: GPL-2.0-or-later
// IR capture: edges polled from DSR, lengths, findings and stray bursts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "infrared.h"
#include "ir_line.h"
#include "kel_dll.h"
#include "library_state.h"
#include "port.h"
#include "settings.h"

using namespace kel;

namespace {

constexpr const char* kFalscheZahl = " *falsche # IR Impulse ";
constexpr const char* kZuKurz = " *Impulse zu kurz* ";
constexpr const char* kTimeout = " *Timeout* ";
constexpr const char* kUeberlauf = " *Ueberlauf* ";
constexpr const char* kZuLang = " * IR Befehl zu lang *";

// One NEC frame: leader, 32 bits, stop pulse: 67 lengths, 68 edges.
std::vector<int64_t> nec_frame(uint32_t code) {
    std::vector<int64_t> l = {9000, 4500};
    for (int b = 0; b < 32; ++b) {
        l.push_back(560);
        l.push_back((code >> b) & 1 ? 1690 : 560);
    }
    l.push_back(560);
    return l;
}

std::vector<int64_t> repeated(int64_t value, size_t n) { return std::vector<int64_t>(n, value); }

std::vector<int64_t> captured() {
    std::vector<int64_t> v;
    for (int32_t k = 1; k <= IR_Anzahl; ++k) v.push_back(Messpuffer[k]);
    return v;
}

// The line is polled once per microsecond, and Anfragen says so.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        line = &test::install_ir_line();
        KEL_Init();
        set_anfragen(1'000'000);
        setup_9600();
        waehle_kanal(3);
    }
    void TearDown() override { test::uninstall(); }
    void set_anfragen(int32_t a) {
        KEL_set_Anfragen(&a);
        line->access_ps = test::kPsPerUs * 1'000'000 / a;
    }
    void set_lernmodus(int32_t m) { Werte.Lernmodus = m; }
    // The signal's first edge comes 1 ms from now.
    void play(const std::vector<int64_t>& lengths, int64_t after_us = 1000) {
        line->add_signal(line->now_ps / test::kPsPerUs + after_us, lengths);
    }
    test::IrLineState* line = nullptr;
};

void expect_within_one_poll(const std::vector<int64_t>& got, const std::vector<int64_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1) << "length " << k + 1;
}

}  // namespace

TEST_F(Capture, HandsetFrameComesBackWithinOnePoll) {
    const auto frame = nec_frame(0xF708FB04);
    play(frame);
    const int64_t msr_before = line->msr_reads;
    IR_Aufnahme();
    EXPECT_EQ(IR_Anzahl, 67);
    expect_within_one_poll(captured(), frame);
    EXPECT_EQ(IR_Meldung, "");
    EXPECT_EQ(Messpuffer[0], 0);
    for (int k = 68; k < kMesspufferSize; ++k) ASSERT_EQ(Messpuffer[k], 0) << "slot " << k;
    // The counter is read at the edges only, never while the line is quiet.
    EXPECT_EQ(line->counter_reads, 68);
    EXPECT_GT(line->msr_reads - msr_before, 500'000) << "half a second of quiet ends the capture";
    EXPECT_TRUE(line->written.empty()) << "the capture sends nothing";
}

TEST_F(Capture, FindingsOfOneAttempt) {
    auto short_pulse = nec_frame(0);
    short_pulse[10] = 99;
    auto just_long_enough = nec_frame(0);
    just_long_enough[10] = 100;
    auto missing_stop = nec_frame(0);
    missing_stop.pop_back();
    struct Case {
        const char* name;
        std::vector<int64_t> signal;
        int32_t anzahl;
        std::string meldung;
    };
    const Case cases[] = {
        {"67 edges: even length count", missing_stop, 66, kFalscheZahl},
        {"a 99 microsecond length", short_pulse, 67, kZuKurz},
        {"100 microseconds are long enough", just_long_enough, 67, ""},
        {"801 edges", repeated(500, 800), 800, std::string(kFalscheZahl) + kZuLang},
        {"800 edges", repeated(500, 799), 799, ""},
        {"1400 edges: store full", repeated(300, 1399), 1396,
         std::string(kFalscheZahl) + kUeberlauf + kZuLang},
    };
    for (const Case& c : cases) {
        SetUp();
        IR_Meldung = "vorher";
        play(c.signal);
        IR_Aufnahme();
        EXPECT_EQ(IR_Anzahl, c.anzahl) << c.name;
        EXPECT_EQ(IR_Meldung, c.meldung + "vorher") << c.name;
        std::vector<int64_t> want(c.signal.begin(), c.signal.begin() + std::min<size_t>(c.signal.size(), 1396));
        expect_within_one_poll(captured(), want);
        for (int k = c.anzahl + 1; k < kMesspufferSize; ++k) ASSERT_EQ(Messpuffer[k], 0) << c.name << " slot " << k;
        TearDown();
    }
}

TEST_F(Capture, NoEdgeTimesOutAfterItsPolls) {
    set_anfragen(1000);
    Messpuffer.fill(7);
    IR_Meldung = "alt";
    const int64_t msr_before = line->msr_reads;
    IR_Aufnahme();
    EXPECT_EQ(IR_Anzahl, -1);
    EXPECT_EQ(IR_Meldung, std::string(kTimeout) + "alt");
    for (int k = 0; k < kMesspufferSize; ++k) ASSERT_EQ(Messpuffer[k], 0) << "slot " << k;
    // The level, 15 x Anfragen + 1 polls for the first edge, then
    // Anfragen / 2 + 1 polls of quiet.
    EXPECT_EQ(line->msr_reads - msr_before, 1 + 15001 + 501);
    EXPECT_EQ(line->counter_reads, 0);
}

TEST_F(Capture, StrayBurstsAreDroppedInModeTwoOnly) {
    // A burst of a given number of lengths, then a full frame a second
    // later (longer than the half second of quiet that ends an attempt).
    struct Case {
        size_t burst;
        int32_t lernmodus;
        bool kept;
    };
    const Case cases[] = {{1, 2, true},  {2, 2, false}, {20, 2, false},
                          {21, 2, true}, {2, 1, true},  {20, 1, true}};
    for (const Case& c : cases) {
        SetUp();
        set_lernmodus(c.lernmodus);
        const auto burst = repeated(400, c.burst);
        play(burst);
        play(nec_frame(0x12345678), 1'000'000);
        IR_Aufnahme();
        const std::string what = std::to_string(c.burst) + " lengths, mode " + std::to_string(c.lernmodus);
        if (c.kept) {
            EXPECT_EQ(IR_Anzahl, static_cast<int32_t>(c.burst)) << what;
            expect_within_one_poll(captured(), burst);
        } else {
            EXPECT_EQ(IR_Anzahl, 67) << what;
            expect_within_one_poll(captured(), nec_frame(0x12345678));
            // The dropped attempt's finding stays in the text.
            EXPECT_EQ(IR_Meldung, c.burst % 2 == 0 ? kFalscheZahl : "") << what;
        }
        TearDown();
    }
}

TEST_F(Capture, AllFindingsInTheirOrder) {
    // Scripted by read count: the line changes at the last poll allowed for
    // the first edge, then on every read for 1400 edges, all far too short.
    test::uninstall();
    auto& fake = test::install_fake();
    Werte.Anfragen = 300;  // half 150, limit 4500, at most 1500 polls of signal
    setup_9600();
    int64_t reads = 0;
    fake.on_read = [&](uint16_t a) -> uint8_t {
        if (a != Port_MSR) return 0;
        const int64_t r = reads++;
        if (r < 4500) return 0;
        if (r < 4500 + 1400) return ((r - 4500) % 2 == 0) ? 0x20 : 0;
        return 0x20 * ((1400 - 1) % 2 == 0);
    };
    fake.counter_step = 1;
    IR_Meldung.assign(1, '!');
    IR_Aufnahme();
    EXPECT_EQ(IR_Anzahl, 1396);
    EXPECT_EQ(IR_Meldung,
              std::string(kFalscheZahl) + kZuKurz + kTimeout + kUeberlauf + kZuLang + "!");
}

TEST_F(Capture, NeedsThePortSetUp) {
    Port_MSR = Port_Daten = Port_LSR = Port_MCR = 0;
    try {
        IR_Aufnahme();
        FAIL() << "capture ran without a port";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kPort);
    }
    EXPECT_EQ(line->msr_reads, 0);
}

TEST(Ticks2us, RoundsHalfToEvenAndReadsTheFrequencyEachTime) {
    test::reset_library_state();
    auto& fake = test::install_fake();
    struct Case {
        int64_t frequency, ticks, us;
    };
    const Case cases[] = {
        {2'000'000, 1, 0},   {2'000'000, 3, 2},        {2'000'000, 5, 2},     {2'000'000, -1, 0},
        {2'000'000, -3, -2}, {3'579'545, 3'579'545, 1'000'000}, {10'000'000, 5'601, 560},
        {10'000'000, 5'605, 560}, {10'000'000, 5'615, 562}, {1'000, 7, 7000},
    };
    for (Case c : cases) {
        fake.frequency = c.frequency;
        EXPECT_EQ(Ticks2us(c.ticks), c.us) << c.ticks << " ticks at " << c.frequency;
    }
    fake.frequency = 0;
    EXPECT_THROW(Ticks2us(5), KelError);
    fake.frequency = 1;
    EXPECT_THROW(Ticks2us(INT64_MAX / 2), KelError);
    test::uninstall();
}
