// SPDX-License-Identifier: GPL-2.0-or-later
// Sending transport commands, through the export, on the line model of a
// Sony and a Panasonic deck that obey (or ignore) them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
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

constexpr uint16_t kThr = 0x3F8, kLcr = 0x3FB, kMsr = 0x3FE;

std::string fehler() {
    char buf[256];
    KEL_get_Fehler(buf, sizeof buf);
    return buf;
}

class Commands : public test::OnWireLine {
protected:
    // A status query first, as a host does: it measures the thresholds.
    test::WireLine& queried(Make make, uint8_t status) {
        test::WireLine& d = deck(make);
        d.status = status;
        TZeit z;
        uint8_t l;
        Update_Zaehler(1, &z, nullptr, 0, nullptr, 0, &l);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        fake->log.clear();
        return d;
    }
    // The delays that put a byte's start bit on bit positions 1 and 2 of a
    // slot of the model: one turn for the poll that sees the edge, then
    // 10 turns a bit cell.
    void calibrated() {
        Werte.Bitversatz_1 = 13;
        Werte.Bitversatz_2 = 23;
    }
    size_t count(Access a) const { return static_cast<size_t>(std::count(fake->log.begin(), fake->log.end(), a)); }
    size_t irq(Access::Kind k) const {
        return static_cast<size_t>(
            std::count_if(fake->log.begin(), fake->log.end(), [k](const Access& a) { return a.kind == k; }));
    }
    // Sony telegrams that carried a host byte in slot 0.
    static int carried(const test::WireLine& d) {
        return static_cast<int>(std::count_if(d.sony_log.begin(), d.sony_log.end(),
                                              [](const auto& t) { return t.host_slot0 >= 0; }));
    }
};

}  // namespace

TEST_F(Commands, CommandByteSplitAndBitDelay) {
    struct Split {
        uint8_t b;
        int32_t p;
        uint8_t u;
    };
    const Split splits[] = {{0x18, 3, 0xFE}, {0x34, 2, 0xF9}, {0x01, 0, 0xFF},
                            {0x80, 7, 0xFF}, {0x55, 0, 0xD5}, {0xFF, 0, 0x80}};
    for (Split s : splits) {
        const Zerlegung z = Zerlege_Befehlsbyte(s.b);
        EXPECT_EQ(z.p, s.p) << int(s.b);
        EXPECT_EQ(z.u, s.u) << int(s.b);
    }
    Werte.Bitversatz_1 = 100;
    Werte.Bitversatz_2 = 150;
    EXPECT_EQ(Bitverzoegerung(3), 200);
    EXPECT_EQ(Bitverzoegerung(2), 150);
    EXPECT_EQ(Bitverzoegerung(1), 100);
    EXPECT_EQ(Bitverzoegerung(0), 50);
    Werte.Bitversatz_1 = Werte.Bitversatz_2 = 0;
    EXPECT_EQ(Bitverzoegerung(7), 0);
    Werte.Bitversatz_2 = INT32_MAX;
    EXPECT_THROW(Bitverzoegerung(10), KelError) << "beyond 32 bits";
}

TEST_F(Commands, NotSentWithoutChannelDeckOrCommand) {
    deck(Make::Sony);
    for (int32_t k : {0, 4, -1}) EXPECT_EQ(Sende_Draht_Befehl(k, 1), -1) << k;
    EXPECT_TRUE(fake->log.empty());

    line->deck_channel = 2;
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), -1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << "no deck is no failure";
}

TEST_F(Commands, NumbersThatAreNoCommandAfterTheStatusCapture) {
    for (Make m : {Make::Sony, Make::Panasonic}) {
        SetUp();
        test::WireLine& d = queried(m, m == Make::Sony ? 6 : 0x18);
        Sony_Tel.Status.Code = Pana_Tel.Status.Code = 0xEE;
        for (int32_t n : {0, 10, 11, -5, 15}) EXPECT_EQ(Sende_Draht_Befehl(1, n), -2) << n;
        // The status was read and decoded, nothing was sent.
        EXPECT_EQ(m == Make::Sony ? Sony_Tel.Status.Code : Pana_Tel.Status.Code, d.status);
        EXPECT_EQ(irq(Access::IrqOff), 0u);
        EXPECT_EQ(count({Access::Out, kThr, 0xFE}), 0u);
        EXPECT_EQ(fake->writes().size(), 5u) << "the channel, once a call";
        TearDown();
    }
}

TEST_F(Commands, NothingSentWhenTheDeckAlreadyShowsTheAwaitedStatus) {
    struct Case {
        Make make;
        uint8_t status;
        int32_t command;
    };
    const Case cases[] = {
        {Make::Sony, 6, 1},  {Make::Sony, 2, 2},         {Make::Sony, 0, 9},      {Make::Sony, 0, 12},
        {Make::Panasonic, 0x18, 1}, {Make::Panasonic, 0x28, 13}, {Make::Panasonic, 0x0A, 6},
    };
    for (const Case& c : cases) {
        SetUp();
        queried(c.make, c.status);
        EXPECT_EQ(Sende_Draht_Befehl(1, c.command), 0) << "command " << c.command;
        EXPECT_EQ(count({Access::Out, kThr, 0xFE}), 0u);
        EXPECT_EQ(count({Access::Out, kLcr, 0x40}), 0u);
        TearDown();
    }
}

// Whether the deck is in the awaited state already is decided only from a
// telegram read during the call. Here a reading showed the deck stopped;
// since then it plays, and its telegrams come damaged until it stops
// again: the stop is sent, the deck obeys, and the call ends on the first
// telegram that shows it.
TEST_F(Commands, AStatusFromAnEarlierReadingDecidesNothing) {
    for (const Make make : {Make::Sony, Make::Panasonic}) {
        SCOPED_TRACE(make == Make::Sony ? "sony" : "panasonic");
        SetUp();
        calibrated();
        const bool sony = make == Make::Sony;
        const uint8_t stopped = sony ? 2 : 0x10, playing = sony ? 6 : 0x18;
        test::WireLine& d = queried(make, stopped);
        ASSERT_EQ(sony ? Sony_Tel.Status.Code : Pana_Tel.Status.Code, stopped);
        d.status = playing;
        d.commands = {{static_cast<uint8_t>(sony ? 0x30 : 0x00), stopped}};
        // Seconds 7A: no decimal digits.
        d.telegram = [&d](int64_t) {
            std::array<uint8_t, 8> b{};
            b[4] = d.status;
            b[5] = 0x30;
            b[6] = d.status == 6 ? 0x7A : 0x00;
            return b;
        };
        d.pana_bytes = [&d](int64_t, std::array<uint8_t, 8>& w) {
            if (d.status == 0x18) w[6] = 0x7A;
        };
        const int32_t r = Sende_Draht_Befehl(1, 2);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << fehler();
        EXPECT_GE(r, 1) << "nothing was sent";
        EXPECT_LE(r, 4);
        EXPECT_EQ(d.status, stopped);
        EXPECT_GT(sony ? carried(d) : static_cast<int>(count({Access::Out, kLcr, 0x40})), 0);
        TearDown();
    }
}

TEST_F(Commands, SonyWithoutMeasuredRhythmReturnsZeroAtOnce) {
    deck(Make::Sony).status = 20;
    EXPECT_EQ(Sony_Luecke, 0);
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), 0);
    EXPECT_EQ(irq(Access::IrqOff), 0u);
    EXPECT_LT(fake->log.size(), 2000u + 20u) << "the detection and two short captures";
}

TEST_F(Commands, SonyCommandLandsInSlotsZeroAndOneAndEndsWithTheAwaitedStatus) {
    test::WireLine& d = queried(Make::Sony, 20);
    d.commands = {{0x34, 6}};
    calibrated();
    fake->log_turns = true;
    const int before = carried(d);
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), 2) << "accepted in the first telegram, shown in the second";
    EXPECT_EQ(d.status, 6);
    EXPECT_EQ(carried(d) - before, 2);
    for (const auto& t : d.sony_log) {
        if (t.host_slot0 < 0) continue;
        EXPECT_EQ(t.host_slot0, 0x18);
        EXPECT_EQ(t.host_slot1, 0x34);
    }

    // Each telegram: MSR read once, then with interrupts off the edge of
    // slot 0, t0 turns, byte 0, the rest to 0.93 ms, one MSR read, the edge
    // of slot 1, t1 turns, byte 1.
    std::vector<Access> section;
    bool in = false;
    for (const Access& a : fake->log) {
        if (a.kind == Access::IrqOff) in = true;
        if (in && a.kind != Access::In) section.push_back(a);
        if (a.kind == Access::IrqOn) break;
    }
    const std::vector<Access> expected = {{Access::IrqOff, 0, 0},   {Access::Turns, 0, 33},
                                          {Access::Out, kThr, 0xFE}, {Access::Turns, 0, 93 - 33},
                                          {Access::Turns, 0, 23},    {Access::Out, kThr, 0xF9},
                                          {Access::IrqOn, 0, 0}};
    EXPECT_EQ(section, expected);
    EXPECT_EQ(irq(Access::IrqOff), 2u);
    EXPECT_EQ(irq(Access::IrqOn), 2u);
}

TEST_F(Commands, SonyBudgets) {
    struct Case {
        const char* what;
        uint8_t status;
        int32_t command;
        int32_t result;
        int telegrams;
    };
    const Case cases[] = {
        {"awaited status 0 never comes, budget 6", 6, 9, 6, 6},
        {"budget 4", 6, 12, 4, 4},
        {"pause from fast forward: awaited 0, budget 10", 3, 3, 10, 10},
        {"budget 90 used up", 20, 1, -3, 90},
    };
    for (const Case& c : cases) {
        SetUp();
        test::WireLine& d = queried(Make::Sony, c.status);  // a deck that obeys nothing
        calibrated();
        const int before = carried(d);
        EXPECT_EQ(Sende_Draht_Befehl(1, c.command), c.result) << c.what;
        EXPECT_EQ(carried(d) - before, c.telegrams) << c.what;
        TearDown();
    }
}

TEST_F(Commands, SonyAwaitedStatusInTelegram89IsStillTooLate) {
    struct Case {
        int accept;  // the status shows in telegram accept + 1
        int32_t result;
    };
    for (Case c : {Case{88, -3}, Case{87, 88}}) {
        SetUp();
        test::WireLine& d = queried(Make::Sony, 20);
        d.commands = {{0x34, 6}};
        d.accept = c.accept;
        calibrated();
        EXPECT_EQ(Sende_Draht_Befehl(1, 1), c.result) << "accept " << c.accept;
        EXPECT_EQ(d.status, 6);
        TearDown();
    }
}

TEST_F(Commands, UnmeasuredDelaysPutTheCommandOnTheWrongBits) {
    test::WireLine& d = queried(Make::Sony, 20);
    d.commands = {{0x34, 6}};
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), -3);
    EXPECT_EQ(d.status, 20);
    // Every start bit lands on bit 0: 0x18 reads as 0x03.
    EXPECT_EQ(d.sony_log.back().host_slot0, 0x03);
}

TEST_F(Commands, PauseTogglesByThePresentStatus) {
    const Umschaltung sony[] = {{4, 20, 90}, {6, 7, 90}, {7, 6, 90}, {20, 4, 90}, {3, 0, 10}, {0, 0, 10}};
    for (Umschaltung u : sony) {
        const Umschaltung got = sony_umschaltung(static_cast<uint8_t>(u.Vorher));
        EXPECT_EQ(got.Erwartet, u.Erwartet) << u.Vorher;
        EXPECT_EQ(got.Budget, u.Budget) << u.Vorher;
    }
    // Panasonic by the low four bits.
    const Umschaltung pana[] = {{0x18, 9, 90}, {0x29, 8, 90}, {0x0A, 11, 90}, {0x1B, 10, 90}, {0x13, 0, 10}};
    for (Umschaltung u : pana) {
        const Umschaltung got = pana_umschaltung(static_cast<uint8_t>(u.Vorher));
        EXPECT_EQ(got.Erwartet, u.Erwartet) << u.Vorher;
        EXPECT_EQ(got.Budget, u.Budget) << u.Vorher;
    }

    // On a deck: playing, command 3 awaits "II" (7).
    test::WireLine& d = queried(Make::Sony, 6);
    d.commands = {{0x32, 7}};
    calibrated();
    EXPECT_EQ(Sende_Draht_Befehl(1, 3), 2);
    EXPECT_EQ(d.status, 7);
}

TEST_F(Commands, PanasonicCommandKeysTheBreakBitsAtDsrChanges) {
    test::WireLine& d = queried(Make::Panasonic, 0x19);
    d.commands = {{0x0A, 0x18}};
    const int32_t r = Sende_Draht_Befehl(1, 1);
    EXPECT_EQ(r, 2) << "read in the first pass's telegram, shown in the next";
    EXPECT_EQ(d.status, 0x18);
    // From inside a gap the synchronisation passes two block starts: the
    // command goes out in block 2.
    std::vector<int> blocks;
    for (const auto& b : d.pana_blocks)
        if (b.read != 0xFF) blocks.push_back(b.read == 0x0A ? b.block : -1);
    EXPECT_EQ(blocks, (std::vector<int>{2, 2}));

    // 115200 baud, 5 bits, then per pass bits 7 to 0 (0x0A: break, break,
    // break, break, off, break, off, break) and the release.
    std::vector<uint8_t> lcr;
    for (const Access& a : fake->writes())
        if (a.address == kLcr) lcr.push_back(static_cast<uint8_t>(a.value));
    std::vector<uint8_t> expected = {0x80, 0x00};
    for (int32_t p = 0; p < r; ++p)
        for (uint8_t v : {0x40, 0x40, 0x40, 0x40, 0x00, 0x40, 0x00, 0x40, 0x03}) expected.push_back(v);
    EXPECT_EQ(lcr, expected);
    EXPECT_EQ(irq(Access::IrqOff), 0u) << "the Panasonic path keeps interrupts on";
}

TEST_F(Commands, PanasonicBudgets) {
    struct Case {
        const char* what;
        uint8_t status;
        int32_t command;
        int32_t result;
        size_t passes;
    };
    const Case cases[] = {
        {"budget 4 and the awaited value never comes: 5 passes", 0x18, 7, 5, 5},
        {"budget 8", 0x18, 12, 9, 9},
        {"budget 90: 91 passes", 0x19, 1, -13, 91},
    };
    for (const Case& c : cases) {
        SetUp();
        queried(Make::Panasonic, c.status);
        EXPECT_EQ(Sende_Draht_Befehl(1, c.command), c.result) << c.what;
        EXPECT_EQ(count({Access::Out, kLcr, 3}), c.passes) << c.what;
        TearDown();
    }
}

TEST_F(Commands, SonyDeckGoingQuietMidCommandFailsWithPortError) {
    test::WireLine& d = queried(Make::Sony, 20);
    calibrated();
    // The deck stops right after the host's first byte: the start edge of
    // slot 1 never comes, while interrupts are off.
    auto model = fake->on_write;
    fake->on_write = [&d, model](uint16_t a, uint8_t v) {
        model(a, v);
        if (a == kThr && v == 0xFE && d.quiet_from < 0) d.quiet_from = d.now() + 1;
    };
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), -1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kPort);
    EXPECT_EQ(fehler(), "channel 1: the deck went quiet: no CTS change (start of a byte slot) within 40000 polls");
    EXPECT_EQ(irq(Access::IrqOff), 1u);
    EXPECT_EQ(irq(Access::IrqOn), 1u);
    EXPECT_EQ(fake->log.back().kind, Access::IrqOn) << "interrupts on again when the call gives up";
    EXPECT_EQ(count({Access::Out, kThr, 0xF9}), 0u);
}

TEST_F(Commands, PanasonicDeckGoingQuietMidCommandReleasesTheBus) {
    test::WireLine& d = queried(Make::Panasonic, 0x19);
    // The deck stops a few runs after the first bit went out with the
    // break on.
    auto model = fake->on_write;
    fake->on_write = [&d, model](uint16_t a, uint8_t v) {
        model(a, v);
        if (a == kLcr && v == 0x40 && d.quiet_from < 0) d.quiet_from = d.now() + 40;
    };
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), -1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kPort);
    EXPECT_EQ(fehler(), "channel 1: the deck went quiet: no DSR change (bus clock) within 40000 polls");
    std::vector<uint8_t> lcr;
    for (const Access& a : fake->writes())
        if (a.address == kLcr) lcr.push_back(static_cast<uint8_t>(a.value));
    ASSERT_GE(lcr.size(), 4u);
    EXPECT_EQ(lcr[2], 0x40);
    EXPECT_EQ(lcr.back(), 3) << "break off again";
    EXPECT_EQ(std::count(lcr.begin(), lcr.end(), 3), 1) << "no pass was completed";
}

// The synchronisation looks for a run longer than the mean run, the head
// of a block. Thresholds measured on another bus (whose mean run is longer
// than every run of this one) find none: the sampling stops where the
// array ends, the call fails with code 3 saying so, and the break is off.
TEST_F(Commands, ThresholdsThatFitNoRunOfTheBusEndTheCommandWithinTheArray) {
    test::WireLine& d = queried(Make::Panasonic, 0x19);
    d.commands = {{0x0A, 0x18}};
    Pana_Mittel = static_cast<int32_t>(d.gap_run) * 2;
    EXPECT_EQ(Sende_Draht_Befehl(1, 1), -1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kPort);
    EXPECT_NE(fehler().find("no block start"), std::string::npos) << fehler();
    EXPECT_EQ(Pana_Tel.Laengen[kPanaHigh], -1) << "the end mark in the array's last entry";
    std::vector<uint8_t> lcr;
    for (const Access& a : fake->writes())
        if (a.address == kLcr) lcr.push_back(static_cast<uint8_t>(a.value));
    ASSERT_FALSE(lcr.empty());
    EXPECT_EQ(lcr.back(), 3) << "break off";
    EXPECT_EQ(std::count(lcr.begin(), lcr.end(), 0x40), 0) << "no bit was keyed";
}

TEST_F(Commands, WaitForALineChangeMakesAtLeastOnePoll) {
    test::WireLine& d = queried(Make::Sony, 20);
    d.quiet_from = d.now();
    Werte.Anfragen = 0;
    try {
        Sony_Sende(0x18, 0x34, 6, 90);
        FAIL() << "no error";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kPort);
        EXPECT_EQ(std::string(e.what()), "channel 1: the deck went quiet: no CTS change (start of a byte slot) within 1 poll");
    }
    // The capture into the gap, the read that clears the change bits, one poll.
    EXPECT_EQ(fake->reads_of(kMsr), 2u);
    EXPECT_EQ(fake->log.back().kind, Access::IrqOn);
}
