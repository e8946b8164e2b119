// SPDX-License-Identifier: GPL-2.0-or-later
// Wire-bus reception: Sony byte capture and gap threshold, make detection,
// Panasonic line sampling, on scripted register reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "fake_fixture.h"
#include "kel_dll.h"
#include "port.h"
#include "settings.h"
#include "wirebus.h"

using namespace kel;

namespace {

constexpr uint16_t kRbr = 0x3F8, kLsr = 0x3FD, kMsr = 0x3FE;

class Reception : public test::OnFakeBackend {
protected:
    void SetUp() override {
        OnFakeBackend::SetUp();
        setup_9600();
        fake->log.clear();
    }
    // LSR answers for bytes that each come after the given empty polls.
    void script_waits(const std::vector<int>& waits) {
        for (int w : waits) {
            for (int k = 0; k < w; ++k) fake->scripted[kLsr].push_back(0);
            fake->scripted[kLsr].push_back(uart::LSR_DR);
        }
    }
};

// The code of the library error that f raises, 0 when it raises none.
int32_t error_code_of(auto&& f) {
    try {
        f();
    } catch (const KelError& e) {
        return e.code();
    }
    return kOk;
}

}  // namespace

// ---- Sony byte capture ----

TEST_F(Reception, QuietLineStoresOneStaleByteAfterLimitPlusTwoPolls) {
    fake->scripted[kRbr] = {0x0F};
    EXPECT_EQ(Erfasse_Bytes(20, 5), 1);
    EXPECT_EQ(fake->reads_of(kLsr), 7u);
    EXPECT_EQ(fake->reads_of(kRbr), 1u);
    EXPECT_EQ(Sony_Tel.Daten[1], 0xF0) << "stored as its one's complement";
    EXPECT_EQ(Sony_Tel.Pausen[1], 6);
    EXPECT_EQ(Sony_Tel.Pausen[2], -1);
    EXPECT_EQ(Sony_Tel.Daten[2], 0);
}

TEST_F(Reception, WaitReachingTheLimitEndsTheCaptureAfterItsByte) {
    struct Case {
        std::vector<int> waits;  // empty polls before each byte, then a quiet line
        int32_t max_bytes, bytes;
    };
    const Case cases[] = {
        {{0, 4, 4, 5, 0}, 20, 4},  // exactly maxPolls empty polls: stored, then the end
        {{4, 4, 4}, 20, 4},        // below the limit it goes on, into the quiet line
        {{0, 0, 0, 0, 0}, 3, 3},   // maxBytes
    };
    for (const Case& c : cases) {
        fake = &test::install_fake();
        script_waits(c.waits);
        for (size_t k = 0; k < c.waits.size(); ++k) fake->scripted[kRbr].push_back(static_cast<uint8_t>(k));
        ASSERT_EQ(Erfasse_Bytes(c.max_bytes, 5), c.bytes);
        for (int32_t j = 1; j <= c.bytes && j <= static_cast<int32_t>(c.waits.size()); ++j) {
            EXPECT_EQ(Sony_Tel.Pausen[j], c.waits[j - 1]) << j;
            EXPECT_EQ(Sony_Tel.Daten[j], static_cast<uint8_t>(~(j - 1))) << j;
        }
        EXPECT_EQ(Sony_Tel.Pausen[c.bytes + 1], -1);
        EXPECT_EQ(Sony_Tel.Daten[0], 0);
        EXPECT_EQ(Sony_Tel.Pausen[0], 0);
    }
}

TEST_F(Reception, CaptureBeyondTheArrayIsRangeErrorBeforeWritingPastIt) {
    fake->fallback[kLsr] = uart::LSR_DR;  // a byte waits at every poll
    fake->fallback[kRbr] = 0x00;
    // 129 bytes end with the end mark at the last index.
    EXPECT_EQ(Erfasse_Bytes(129, 10), 129);
    EXPECT_EQ(Sony_Tel.Pausen[130], -1);

    fake->log.clear();
    Sony_Tel.Daten[130] = 0x11;
    EXPECT_EQ(error_code_of([] { Erfasse_Bytes(200, 10); }), kRange);
    // The 131st byte is read, but not stored.
    EXPECT_EQ(fake->reads_of(kRbr), 131u);
    EXPECT_EQ(Sony_Tel.Daten[130], 0xFF);
    EXPECT_EQ(Sony_Tel.Pausen[130], 0);
}

TEST_F(Reception, SonyLesenWithoutRhythmReturnsAfterTwoPolls) {
    Sony_Luecke = 0;
    EXPECT_EQ(Sony_Lesen(), 1);
    EXPECT_EQ(fake->reads_of(kLsr), 2u);
    EXPECT_EQ(Sony_Tel.Pausen[1], 1);
}

TEST_F(Reception, SonyTaktIsThreeFifthsOfTheLongWaitsFromSevenBusBytes) {
    KEL_set_values(1, 95000, 100, 10, 80, 2, 0, 0, 50, 0);
    struct Case {
        const char* what;
        std::vector<int> waits;  // then the line goes quiet, unless 50 bytes came
        int32_t luecke;
    };
    std::vector<int> telegrams;
    for (int k = 0; k < 50; ++k) telegrams.push_back(k % 8 == 0 ? 41 : 9);
    const Case cases[] = {
        // 6 bytes, then the line goes quiet: the stale byte of the wait
        // that ran out (101 polls) is no byte of the bus, so 6 are too few.
        {"six", {3, 3, 3, 3, 3, 3}, 0},
        // 7 bytes with a gap of 40: mean 8, above it 40, three fifths 24.
        // Counting the wait that ran out would give 42.
        {"seven", {3, 3, 3, 40, 3, 3, 3}, 24},
        // 50 bytes, a gap of 41 before every eighth: mean 13, above it 41,
        // 41 * 3 / 5 = 24.6 truncated.
        {"fifty", telegrams, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = &test::install_fake();
        Sony_Luecke = 999;
        script_waits(c.waits);
        EXPECT_EQ(Sony_Takt(), c.luecke);
        EXPECT_EQ(Sony_Luecke, c.luecke);
        // 9600 baud 8N1 is programmed first.
        ASSERT_GE(fake->log.size(), 6u);
        EXPECT_EQ(fake->log[1], (test::Access{test::Access::Out, kRbr, 12}));
        EXPECT_EQ(fake->log[3], (test::Access{test::Access::Out, 0x3FB, 3}));
    }
}

// ---- Make detection ----

TEST_F(Reception, MakeDetectionThresholds) {
    struct Case {
        int32_t anfragen;
        int cts, dsr;
        const char* make;
    };
    const Case cases[] = {
        {400, 6, 4, "Sony"},
        {400, 6, 0, "Sony"},
        {400, 5, 0, ""},            // five CTS changes are too few
        {400, 6, 5, ""},            // exactly five DSR changes: neither make
        {400, 6, 7, "Panasonic"},
        {400, 6, 6, ""},            // as many CTS as DSR changes
        {400, 10, 7, ""},           // more CTS than DSR changes
        {419, 20, 20, ""},          // Anfragen div 20 reads, truncated
    };
    for (const Case& c : cases) {
        fake = &test::install_fake();
        KEL_set_values(1, 95000, c.anfragen, 10, 80, 2, 0, 0, 50, 0);
        for (int k = 0; k < 20; ++k) {
            uint8_t m = 0;
            if (k < c.cts) m |= uart::MSR_DCTS;
            if (k < c.dsr) m |= uart::MSR_DDSR;
            fake->scripted[kMsr].push_back(m);
        }
        EXPECT_EQ(Erkenne_Hersteller(), c.make) << c.cts << " CTS, " << c.dsr << " DSR changes";
        EXPECT_EQ(fake->reads_of(kMsr), 20u);
    }
}

TEST_F(Reception, MakeDetectionBelowTwentyReadsPerSecondReadsNothing) {
    for (int32_t a : {19, 0, -40}) {
        KEL_set_values(1, 95000, a, 10, 80, 2, 0, 0, 50, 0);
        fake->fallback[kMsr] = uart::MSR_DCTS;
        EXPECT_EQ(Erkenne_Hersteller(), "");
        EXPECT_TRUE(fake->log.empty()) << "Anfragen " << a;
    }
}

TEST_F(Reception, DetectionBeforeAnyPortSetupIsPortError) {
    Port_MSR = Port_LSR = Port_Daten = Port_MCR = Port_LCR = 0;
    EXPECT_EQ(error_code_of([] { Erkenne_Hersteller(); }), kPort);
    EXPECT_TRUE(fake->log.empty());
}

// ---- Panasonic line sampling ----

TEST_F(Reception, SamplingCountsRunsBetweenDsrChangesAndCtsPerRun) {
    const uint8_t D = uart::MSR_DDSR, C = uart::MSR_CTS;
    // A change in the very first poll, then runs of 2 and 0 polls; the
    // change poll's CTS counts into the new run. Then the line stays.
    fake->scripted[kMsr] = {static_cast<uint8_t>(D | C), C, 0, D, static_cast<uint8_t>(D | C), C, C, C, C};
    Erfasse_Pegel(340, 3);
    const int32_t laengen[] = {0, 2, 0, 4, -1};
    const int32_t cts[] = {0, 2, 0, 5};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(Pana_Tel.Laengen[k], laengen[k]) << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Pana_Tel.CTS_Zaehler[k], cts[k]) << k;
    EXPECT_EQ(fake->reads_of(kMsr), 9u);
}

TEST_F(Reception, ShortSamplingLeavesEndMarksWhereTheDecoderStarts) {
    Pana_Tel.Laengen.fill(7);
    fake->scripted[kMsr] = {0, uart::MSR_DDSR};
    Erfasse_Pegel(340, 1);
    EXPECT_EQ(Pana_Tel.Laengen[0], 1);
    EXPECT_EQ(Pana_Tel.Laengen[1], 2);
    EXPECT_EQ(Pana_Tel.Laengen[2], -1);
    EXPECT_EQ(Pana_Tel.Laengen[3], 7) << "behind the end mark the old runs stay";
    EXPECT_EQ(Pana_Tel.Laengen[62], 7);
    EXPECT_EQ(Pana_Tel.Laengen[63], -1);
    EXPECT_EQ(Pana_Tel.Laengen[64], -1);
    EXPECT_EQ(Pana_Tel.Laengen[65], -1);
    EXPECT_EQ(Pana_Tel.Laengen[66], 7);
}

TEST_F(Reception, MoreThan450RunsIsRangeErrorWithNothingWrittenPastTheArrays) {
    // A change at every poll: no run ever grows past its limit.
    fake->fallback[kMsr] = static_cast<uint8_t>(uart::MSR_DDSR | uart::MSR_CTS);
    Pana_Tel.Worte[0] = 77;  // lies behind CTS_Zaehler
    EXPECT_EQ(error_code_of([] { Erfasse_Pegel(500, 10); }), kRange);
    EXPECT_EQ(fake->reads_of(kMsr), 451u);
    EXPECT_EQ(Pana_Tel.Laengen[450], 0);
    EXPECT_EQ(Pana_Tel.Worte[0], 77);

    // 450 runs: the end mark would lie beyond the array.
    fake->log.clear();
    EXPECT_EQ(error_code_of([] { Erfasse_Pegel(450, 10); }), kRange);
    EXPECT_EQ(Pana_Tel.CTS_Zaehler[0], 0) << "lies behind Laengen";

    // 449 runs fit, end mark at 450.
    EXPECT_EQ(error_code_of([] { Erfasse_Pegel(449, 10); }), kOk);
    EXPECT_EQ(Pana_Tel.Laengen[449], 0);
    EXPECT_EQ(Pana_Tel.Laengen[450], -1);
}
