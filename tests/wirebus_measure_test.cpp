// SPDX-License-Identifier: GPL-2.0-or-later
// The bus measurement: the line fit, the probe on scripted reads, and the
// sweep on the line model of a Sony deck whose bit cells are 10 turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "kel_dll.h"
#include "port.h"
#include "settings.h"
#include "wire_fixture.h"
#include "wirebus.h"

using namespace kel;
using test::Access;
using Make = test::WireLine::Make;

namespace {

constexpr uint16_t kRbr = 0x3F8, kLsr = 0x3FD, kMsr = 0x3FE, kMcr = 0x3FC;

std::string fehler() {
    char buf[256];
    KEL_get_Fehler(buf, sizeof buf);
    return buf;
}

std::vector<int32_t> verzoegerungen() { return {Verzoegerungen.begin(), Verzoegerungen.end()}; }

class Measurement : public test::OnWireLine {
protected:
    // A Sony deck on channel 1, selected as a status query leaves it.
    test::WireLine& sony() {
        test::WireLine& d = deck(Make::Sony);
        waehle_kanal(1);
        fake->log.clear();
        return d;
    }
    size_t probes() const {
        return static_cast<size_t>(std::count(fake->log.begin(), fake->log.end(), Access{Access::Out, kRbr, 0x55}));
    }
    size_t irq(Access::Kind k) const {
        return static_cast<size_t>(
            std::count_if(fake->log.begin(), fake->log.end(), [k](const Access& a) { return a.kind == k; }));
    }
};

}  // namespace

// ---- The line fit ----

TEST_F(Measurement, LineFitExamples) {
    struct Case {
        const char* what;
        std::vector<int32_t> y;  // Y[0..10] before
        int32_t a, b, n;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"two points", {0, 100, 150, 0, 0, 0, 0, 0, 0, 7, 7}, 1, 2, 8,
         {50, 100, 150, 200, 250, 300, 350, 400, 450, 7, 7}},
        {"one point: the line 1 + x", {0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}},
        {"no point", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 1, 0, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        // The line 0.5 x: halves go to the even neighbour.
        {"halves", {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 1, 3, 8, {0, 0, 1, 2, 2, 2, 3, 4, 4, 0, 0}},
        {"nothing written for n < 0", {9, 1, 3, 9, 9, 9, 9, 9, 9, 9, 9}, 1, 2, -1,
         {9, 1, 3, 9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> y = c.y;
        Ausgleichsgerade(y.data(), 10, c.a, c.b, c.n);
        EXPECT_EQ(y, c.expected) << c.what;
    }
}

TEST_F(Measurement, LineFitOutsideItsArrayOr32BitsIsRangeError) {
    struct Case {
        const char* what;
        int32_t a, b, n;
        std::vector<int32_t> y, after;  // Y[0..4], H = 4
    };
    const Case cases[] = {
        {"points beyond the array: nothing written", 3, 5, 2, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}},
        {"output beyond the array: written up to its end", 1, 2, 5, {9, 1, 3, 9, 9}, {-1, 1, 3, 5, 7}},
        {"first index below 0", -1, 2, 2, {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}},
        // The line 1.9e9 + 1e8 x leaves 32 bits at x = 3.
        {"value beyond 32 bits", 1, 2, 4, {0, 2000000000, 2100000000, 9, 9}, {1900000000, 2000000000, 2100000000, 9, 9}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> y = c.y;
        try {
            Ausgleichsgerade(y.data(), 4, c.a, c.b, c.n);
            ADD_FAILURE() << c.what << ": no range error";
        } catch (const KelError& e) {
            EXPECT_EQ(e.code(), kRange) << c.what;
        }
        EXPECT_EQ(y, c.after) << c.what;
    }
}

// ---- One probe on scripted reads ----

TEST_F(Measurement, ProbeSendsTheTestByteTheDelayAfterTheStartEdge) {
    test::FakeState& f = test::install_fake();
    fake = &f;
    f.log_turns = true;
    Sony_Luecke = 1;
    f.scripted[kLsr] = {0, 0, 0, /* the probe: */ 0, 0, uart::LSR_DR};
    f.scripted[kRbr] = {0xEE, static_cast<uint8_t>(~0xAA)};
    // A stale change bit before the probe is read away first.
    f.scripted[kMsr] = {uart::MSR_DCTS, 0, 0, uart::MSR_DCTS};
    EXPECT_EQ(UART_Probe(7), 0xAA);

    std::vector<Access> order;
    for (const Access& a : f.log)
        if (!(a.kind == Access::In && a.address == kLsr)) order.push_back(a);
    const std::vector<Access> expected = {
        {Access::In, kRbr, 0xEE},  // the capture into the gap
        {Access::IrqOff, 0, 0},    {Access::In, kMsr, 1},  {Access::In, kMsr, 0},
        {Access::In, kMsr, 0},     {Access::In, kMsr, 1},  {Access::Turns, 0, 7},
        {Access::Out, kRbr, 0x55}, {Access::In, kRbr, 0x55}, {Access::IrqOn, 0, 0},
    };
    EXPECT_EQ(order, expected);
    EXPECT_EQ(f.reads_of(kLsr), 6u);
}

TEST_F(Measurement, ProbeGivesUpOnAQuietBus) {
    struct Case {
        uint8_t msr;  // what every poll of MSR shows
        const char* message;
        size_t lsr_reads;
    };
    const Case cases[] = {
        {0, "channel 1: the deck went quiet: no CTS change (start of a byte slot) within 100 polls", 2},
        {uart::MSR_DCTS, "channel 1: the deck went quiet: no byte received (the slot of the test byte) within 100 polls",
         2 + 100},
    };
    for (const Case& c : cases) {
        test::FakeState& f = test::install_fake();
        fake = &f;
        Werte.Anfragen = 100;
        Sony_Luecke = 0;
        selected_channel = 1;
        f.fallback[kMsr] = c.msr;
        try {
            UART_Probe(0);
            ADD_FAILURE() << "no error";
        } catch (const KelError& e) {
            EXPECT_EQ(e.code(), kPort);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(f.reads_of(kLsr), c.lsr_reads);
        EXPECT_EQ(f.log.back().kind, Access::IrqOn);
    }
}

// ---- The sweep on the deck model ----

TEST_F(Measurement, SweepToPositionFiveFitsTheDelaysAndCommandsThenLand) {
    test::WireLine& d = sony();
    // A probe's byte starts 1 + j turns after the edge: positions 0 to 4
    // take steps 0-8, 9-18, 19-28, 29-38, 39-48 (means 4, 13, 23, 33, 43);
    // step 49 lands on 5 and ends the sweep.
    EXPECT_EQ(UART_Messroutine(5), 1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    EXPECT_EQ(verzoegerungen(), (std::vector<int32_t>{3, 13, 23, 33, 43, 53, 63, 73, 83, 0, 0}));
    EXPECT_EQ(Werte.Bitversatz_1, 13);
    EXPECT_EQ(Werte.Bitversatz_2, 23);
    EXPECT_EQ(mp(0), 0x55);
    EXPECT_EQ(mp(9), 0xAA);
    EXPECT_EQ(mp(49), 0xA0);
    EXPECT_EQ(mp(50), 0) << "the sweep ended at step 49";
    EXPECT_EQ(probes(), 100u) << "two agreeing probes a step";
    EXPECT_EQ(irq(Access::IrqOff), 100u);
    EXPECT_EQ(irq(Access::IrqOn), 100u);
    EXPECT_TRUE(std::none_of(fake->log.begin(), fake->log.end(),
                             [](const Access& a) { return a.kind == Access::Out && a.address == kMcr; }))
        << "the measurement selects no channel";

    // With these delays a play command lands on the right bits.
    d.status = 20;
    d.commands = {{0x34, 6}};
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), 2);
    EXPECT_EQ(d.sony_log.back().host_slot0, 0x18);
    EXPECT_EQ(d.sony_log.back().host_slot1, 0x34);
}

TEST_F(Measurement, VoteOfTwoOrThreeProbes) {
    test::WireLine& d = sony();
    // Bus bytes seen by successive probes: step 0 all three differ, step 1
    // two agree at once, step 2 the third agrees with the second, step 3
    // with the first (position 3 ends the sweep for Bitstellen 3).
    d.slot_bytes = {0x55, 0xAA, 0x54, /**/ 0x55, 0x55, /**/ 0xAA, 0x54, 0x54, /**/ 0xA8, 0x55, 0xA8};
    EXPECT_EQ(UART_Messroutine(3), 1);
    EXPECT_EQ(probes(), 11u);
    EXPECT_EQ(mp(0), 0) << "no vote";
    EXPECT_EQ(mp(1), 0x55);
    EXPECT_EQ(mp(2), 0x54);
    EXPECT_EQ(mp(3), 0xA8);
    // Means: position 0 step 1, position 1 none (0), position 2 step 2; the
    // line through (1, 0) and (2, 2).
    EXPECT_EQ(Werte.Bitversatz_1, 0);
    EXPECT_EQ(Werte.Bitversatz_2, 2);
}

TEST_F(Measurement, FewPositionsGiveTheFallbackLine) {
    for (int32_t k : {2, 0}) {
        SetUp();
        sony();
        EXPECT_EQ(UART_Messroutine(k), 1);
        EXPECT_EQ(Werte.Bitversatz_1, 2) << k;
        EXPECT_EQ(Werte.Bitversatz_2, 3) << k;
        EXPECT_EQ(probes(), k == 2 ? 2u * 20u : 2u) << "steps up to the first landing on position " << k;
        TearDown();
    }
}

TEST_F(Measurement, SixOrMorePositionsSweepAllStepsAndAbove11IsRangeError) {
    Werte.Bitversatz_1 = 7;
    Werte.Bitversatz_2 = 9;
    sony();
    EXPECT_EQ(UART_Messroutine(12), -1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kRange);
    EXPECT_GE(probes(), 2000u) << "all 1000 steps";
    EXPECT_EQ(Werte.Bitversatz_1, 7);
    EXPECT_EQ(Werte.Bitversatz_2, 9);
    EXPECT_EQ(Verzoegerungen[0], 4) << "the means up to the table's end are stored";
}

TEST_F(Measurement, OnlyASonyDeckWithRhythmIsMeasured) {
    struct Case {
        const char* what;
        Make make;
        int64_t quiet_from;
        int32_t result, error;
    };
    const Case cases[] = {
        {"no deck", Make::None, -1, -1, 0},
        {"Panasonic", Make::Panasonic, -1, -1, 0},
        // Nothing measured is a failure, not a success that kept the old
        // delays.
        {"Sony going quiet after the detection: no rhythm", Make::Sony, 2100, -1, kPort},
    };
    for (const Case& c : cases) {
        SetUp();
        Werte.Bitversatz_1 = 7;
        Werte.Bitversatz_2 = 9;
        deck(c.make).quiet_from = c.quiet_from;
        waehle_kanal(1);
        fake->log.clear();
        EXPECT_EQ(UART_Messroutine(5), c.result) << c.what;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(fehler(), "channel 1: no telegram rhythm: the deck sent no telegrams to measure");
        }
        EXPECT_EQ(probes(), 0u) << c.what;
        EXPECT_EQ(Werte.Bitversatz_1, 7) << c.what;
        EXPECT_EQ(Werte.Bitversatz_2, 9) << c.what;
        TearDown();
    }
}

TEST_F(Measurement, DeckGoingQuietMidSweepStopsItWithSettingsUnchanged) {
    test::WireLine& d = sony();
    Werte.Bitversatz_1 = 7;
    Werte.Bitversatz_2 = 9;
    // The deck stops right after the 21st test byte went out.
    auto model = fake->on_write;
    int sent = 0;
    fake->on_write = [&d, &sent, model](uint16_t a, uint8_t v) {
        model(a, v);
        if (a == kRbr && v == 0x55 && ++sent == 21) d.quiet_from = d.now() + 1;
    };
    EXPECT_EQ(UART_Messroutine(5), -1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kPort);
    EXPECT_EQ(fehler(), "channel 1: the deck went quiet: no byte received (the slot of the test byte) within 40000 polls");
    EXPECT_EQ(probes(), 21u) << "no probe after the first that timed out";
    EXPECT_EQ(Werte.Bitversatz_1, 7);
    EXPECT_EQ(Werte.Bitversatz_2, 9);
    EXPECT_EQ(irq(Access::IrqOff), irq(Access::IrqOn));
    EXPECT_EQ(fake->log.back().kind, Access::IrqOn);
}
