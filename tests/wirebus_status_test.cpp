// SPDX-License-Identifier: GPL-2.0-or-later
// The deck status query and the exact wait, through the exports, on the
// line model of a Sony and a Panasonic deck.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors.h"
#include "fake_backend.h"
#include "kel_dll.h"
#include "port.h"
#include "settings.h"
#include "wire_fixture.h"
#include "wirebus.h"

using namespace kel;
using Make = test::WireLine::Make;

namespace {

constexpr uint16_t kMcr = 0x3FC, kMsr = 0x3FE, kLsr = 0x3FD;

class Status : public test::OnWireLine {
protected:
    struct Result {
        TZeit zeit;
        std::string make, text;
        uint8_t laeuft;
        int32_t fehler;
    };
    Result query(int32_t kanal) {
        Result r{{'x', 7, 7, 7, 7}, "", "", 77, 0};
        char make[16], text[16];
        std::memset(make, 'x', sizeof make);
        std::memset(text, 'x', sizeof text);
        Update_Zaehler(kanal, &r.zeit, make, sizeof make, text, sizeof text, &r.laeuft);
        r.fehler = KEL_get_Fehler(nullptr, 0);
        r.make = make;
        r.text = text;
        return r;
    }
    // A playing Panasonic deck at `fields`, queried as a host does first:
    // the query measures the thresholds.
    test::WireLine& queried_playing_panasonic(int32_t fields) {
        test::WireLine& d = deck(Make::Panasonic);
        d.status = 0x18;
        d.fields = fields;
        TZeit z;
        uint8_t l;
        Update_Zaehler(1, &z, nullptr, 0, nullptr, 0, &l);
        return d;
    }
    static bool untouched(const TZeit& z) {
        return z.Vorzeichen == 'x' && z.Stunden == 7 && z.Minuten == 7 && z.Sekunden == 7 && z.Halbbilder == 7;
    }
};

}  // namespace

TEST_F(Status, ChannelsOutsideOneToThreeTouchNoPort) {
    deck(Make::Sony);
    for (int32_t k : {0, 4, -1, 5}) {
        const Result r = query(k);
        EXPECT_EQ(r.text, "??") << k;
        EXPECT_EQ(r.make, "") << k;
        EXPECT_EQ(r.laeuft, 0) << k;
        EXPECT_TRUE(untouched(r.zeit)) << k;
        EXPECT_EQ(r.fehler, 0);
    }
    EXPECT_TRUE(fake->log.empty());
}

TEST_F(Status, BadArgumentsAreCode4BeforeAnyPortAccess) {
    deck(Make::Sony);
    TZeit z{};
    uint8_t l = 0;
    char buf[8];
    Update_Zaehler(1, nullptr, buf, 8, buf, 8, &l);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kArgument);
    Update_Zaehler(1, &z, buf, 8, buf, 8, nullptr);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kArgument);
    Update_Zaehler(1, &z, nullptr, 8, buf, 8, &l);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kArgument);
    Update_Zaehler(1, &z, buf, 8, buf, -1, &l);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kArgument);
    EXPECT_TRUE(fake->log.empty());
    // NULL with size 0 drops a text.
    Update_Zaehler(0, &z, nullptr, 0, nullptr, 0, &l);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kOk);
}

TEST_F(Status, NoDeckDetectedSwitchesTheChannelAndAnswersQuestionMarks) {
    deck(Make::Sony).deck_channel = 2;
    const Result r = query(1);
    EXPECT_EQ(r.text, "??");
    EXPECT_EQ(r.make, "");
    EXPECT_EQ(r.laeuft, 0);
    EXPECT_TRUE(untouched(r.zeit));
    EXPECT_EQ(fake->writes(), (std::vector<test::Access>{{test::Access::Out, kMcr, 1}}));
    EXPECT_EQ(fake->reads_of(kMsr), 2000u) << "the detection alone";
}

TEST_F(Status, SonyDeckGivesTimeStatusAndRunning) {
    struct Case {
        uint8_t status;
        const char* text;
        uint8_t laeuft;
    };
    const Case cases[] = {{6, ">   06", 1}, {20, "II  14", 0}, {150, "    96", 0}};
    for (const Case& c : cases) {
        SetUp();
        test::WireLine& d = deck(Make::Sony);
        d.status = c.status;
        d.fields = 30000 + 10;  // 0:10:00 and 10 fields
        const Result r = query(1);
        EXPECT_EQ(r.fehler, 0);
        EXPECT_EQ(r.make, "Sony");
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.laeuft, c.laeuft);
        EXPECT_EQ(r.zeit.Vorzeichen, ' ');
        EXPECT_EQ(r.zeit.Stunden, 0);
        EXPECT_EQ(r.zeit.Minuten, 10);
        EXPECT_EQ(r.zeit.Sekunden, 0);
        // Seconds and minutes from the last telegram, hours and frames from
        // the one before it (or the other way round): a stopped deck sends
        // one time code, a playing one a field more in every telegram, the
        // last sent being one before d.fields.
        if (c.laeuft) {
            EXPECT_GE(Z2Zint(&r.zeit), 30000 + 10);
            EXPECT_LT(Z2Zint(&r.zeit), d.fields);
        } else {
            EXPECT_EQ(Z2Zint(&r.zeit), 30000 + 10);
            EXPECT_EQ(d.fields, 30000 + 10);
        }
        EXPECT_GT(Sony_Luecke, 110) << "above the pauses inside a telegram";
        EXPECT_LT(Sony_Luecke, 300) << "below the gap";
        TearDown();
    }
}

TEST_F(Status, PanasonicDeckGivesTimeStatusRunningAndThresholds) {
    struct Case {
        uint8_t status;
        const char* text;
        uint8_t laeuft;
    };
    const Case cases[] = {{0x18, ">  18", 1}, {0x1B, "II 1B", 0}, {0x00, "   00", 0}};
    for (const Case& c : cases) {
        SetUp();
        test::WireLine& d = deck(Make::Panasonic);
        d.status = c.status;
        d.fields = 2 * 3000 + 20;  // 0:02:00 and 20 fields
        const Result r = query(1);
        EXPECT_EQ(r.fehler, 0);
        EXPECT_EQ(r.make, "Panasonic");
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.laeuft, c.laeuft);
        EXPECT_EQ(r.zeit.Minuten, 2);
        EXPECT_EQ(r.zeit.Sekunden, 0);
        if (c.laeuft) {
            EXPECT_GE(Z2Zint(&r.zeit), 2 * 3000 + 20);
            EXPECT_LT(Z2Zint(&r.zeit), d.fields);
        } else {
            EXPECT_EQ(Z2Zint(&r.zeit), 2 * 3000 + 20);
            EXPECT_EQ(d.fields, 2 * 3000 + 20);
        }
        // Runs of 3, 9, 29 and 199 polls: the mean lies between the data and
        // the long runs, the gap threshold between the long runs and the gap.
        EXPECT_GE(Pana_Mittel, 9);
        EXPECT_LT(Pana_Mittel, 29);
        EXPECT_GT(Pana_Luecke, 29);
        EXPECT_LE(Pana_Luecke, 199);
        TearDown();
    }
}

TEST_F(Status, DeckThatGoesQuietAfterDetectionEndsTheQueryWithinItsLimits) {
    // Quiet from the end of the detection on: the first wait of the 50-byte
    // capture runs out after a second of polls, and the query says so (no
    // status was read) instead of returning the records as they were.
    for (Make m : {Make::Sony, Make::Panasonic}) {
        SetUp();
        deck(m).quiet_from = 2200;
        const Result r = query(1);
        char message[256] = "";
        EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_PORT);
        EXPECT_NE(std::string(message).find("channel 1: the deck went quiet"), std::string::npos) << message;
        EXPECT_TRUE(untouched(r.zeit));
        EXPECT_LT(fake->log.size(), 2200u + 2 * 40000u);
        TearDown();
    }
}

// ---- Exact wait ----

TEST_F(Status, TargetSplitsAtWholeSecondsAlsoBelowZero) {
    struct Case {
        int32_t ziel, rate;
        int64_t s;
        int32_t r;
    };
    const Case cases[] = {
        {3025, 50, 3000, 26}, {3000, 50, 3000, 1}, {3049, 50, 3000, 50}, {-10, 50, -50, 41},
        {-50, 50, -50, 1},    {-51, 50, -100, 50}, {0, 50, 0, 1},        {-1, 60, -60, 60},
    };
    for (const Case& c : cases) {
        int64_t s = 0;
        int32_t r = 0;
        split_target(c.ziel, c.rate, s, r);
        EXPECT_EQ(s, c.s) << c.ziel;
        EXPECT_EQ(r, c.r) << c.ziel;
    }
}

TEST_F(Status, SonyWaitEndsRPlusOneTelegramsAfterTheWholeSecond) {
    // The deck plays from 0:00:59 on, one field a telegram. Telegram 50
    // (kind 3) is the first to show 0:01:00; the wait ends in the gap r + 1
    // telegrams after it.
    struct Case {
        int32_t ziel;
        int64_t last_telegram;
    };
    const Case cases[] = {{3005, 50 + 7}, {3000, 50 + 2}, {3049, 50 + 51}};
    for (const Case& c : cases) {
        SetUp();
        test::WireLine& d = deck(Make::Sony);
        d.fields = 2950;
        Warte_exact(1, c.ziel);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        EXPECT_EQ(d.sony_telegrams_done(), c.last_telegram + 1) << c.ziel;
        EXPECT_LT(d.now(), (c.last_telegram + 1) * d.period()) << "before the next telegram starts";
        TearDown();
    }
}

TEST_F(Status, SonyWaitOnAStoppedDeck) {
    struct Case {
        const char* what;
        int32_t fields, ziel;
        int64_t min_telegrams, max_telegrams;
    };
    const Case cases[] = {
        // The detection and Sony_Takt's capture (about 7 telegrams), then
        // 501 passes and 2 more.
        {"short of the target: gives up", 100, 3000, 6 + 501 + 2, 8 + 501 + 2},
        // Decoded exactly at the target: one pass, 2 more.
        {"at the target", 3000, 3000, 6 + 1 + 2, 8 + 1 + 2},
        {"past the target", 6000, 3049, 6 + 1 + 51, 8 + 1 + 51},
    };
    for (const Case& c : cases) {
        SetUp();
        test::WireLine& d = deck(Make::Sony);
        d.status = 20;
        d.fields = c.fields;
        // The time read by an earlier query.
        TZeit z;
        uint8_t l;
        Update_Zaehler(1, &z, nullptr, 0, nullptr, 0, &l);
        ASSERT_EQ(Z2Zint(&z), c.fields);
        const int64_t before = d.sony_telegrams_done();
        Warte_exact(1, c.ziel);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        EXPECT_GE(d.sony_telegrams_done() - before, c.min_telegrams) << c.what;
        EXPECT_LE(d.sony_telegrams_done() - before, c.max_telegrams) << c.what;
        TearDown();
    }
}

TEST_F(Status, PanasonicWaitEndsRPlusOneTelegramsAfterTheWholeSecond) {
    // As for Sony: the deck plays from 0:00:59 on; telegram 50 (kind 0x20,
    // frames kept from the kind 0x60 before it) is the first to show
    // 0:01:00. The thresholds come from a query first. A gap threshold
    // below half a gap (a threshold sampling that began inside a gap gives
    // one) makes samplings return twice or more in one gap; those hold the
    // gap alone and must not count as telegrams.
    struct Case {
        int32_t ziel;
        int64_t last_telegram;
        int32_t luecke_teil;  // the measured gap threshold divided by this
    };
    const Case cases[] = {{3005, 50 + 7, 1}, {3000, 50 + 2, 1}, {3005, 50 + 7, 2}, {3030, 50 + 32, 3}};
    for (const Case& c : cases) {
        SetUp();
        test::WireLine& d = queried_playing_panasonic(2950);
        Pana_Luecke /= c.luecke_teil;
        Warte_exact(1, c.ziel);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        // Inside the gap run at the end of the last telegram.
        EXPECT_EQ(d.pana_telegrams_started, c.last_telegram + 1) << c.ziel << " threshold / " << c.luecke_teil;
        TearDown();
    }
}

// A slice of the operating system can cut a gap below the threshold; the
// sampling then runs on through the next telegram to the next gap. The
// telegrams are counted all the same: here every other gap is that short,
// and eight telegrams end at most one telegram later (when the eighth's
// own gap is a short one).
TEST_F(Status, ASamplingThatRunsThroughACutGapCountsBothTelegrams) {
    test::WireLine& d = queried_playing_panasonic(1000);
    ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    ASSERT_GT(Pana_Luecke, 60);
    d.pana_bytes = [&d](int64_t k, std::array<uint8_t, 8>&) { d.gap_run = k % 2 ? 40 : 200; };
    const int64_t before = d.pana_telegrams_started;
    KEL_Warte_Telegramme(8);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    // The telegram under way at the call is the first.
    EXPECT_GE(d.pana_telegrams_started - before, 7);
    EXPECT_LE(d.pana_telegrams_started - before, 8);
}

TEST_F(Status, PanasonicWaitBeforeAnyPanasonicQueryEndsAfter501ShortSamplings) {
    deck(Make::Panasonic).fields = 6000;
    Warte_exact(1, 50);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    // Thresholds 0: every sampling ends at its first poll without a change;
    // nothing decodes, so the time stays 0 below the target.
    const size_t reads = fake->reads_of(kMsr) - 2000;
    EXPECT_GE(reads, 501u + 2u);
    EXPECT_LE(reads, 2u * (501u + 2u));
    EXPECT_EQ(Z2Zint(&Pana_Tel.Status.Zeit), 0);
}

TEST_F(Status, WaitWithoutDeckReturnsAfterTheDetection) {
    Warte_exact(2, 3000);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    EXPECT_EQ(fake->reads_of(kMsr), 2000u);
    EXPECT_EQ(fake->reads_of(kLsr), 0u);
    // The channel is not limited: 6 selects channel 2.
    fake->log.clear();
    Warte_exact(6, 3000);
    EXPECT_EQ(fake->writes(), (std::vector<test::Access>{{test::Access::Out, kMcr, 2}}));
}

TEST_F(Status, WaitNeedsAFieldRate) {
    deck(Make::Sony);
    KEL_set_values(1, 100, 40000, 10, 80, 2, 0, 0, 0, 0);
    Warte_exact(1, 3000);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kRange);
    // A whole second below the 32-bit range.
    KEL_set_values(1, 100, 40000, 10, 80, 2, 0, 0, 50, 0);
    Warte_exact(1, INT32_MIN);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kRange);
    EXPECT_TRUE(fake->log.empty());
}

// At the largest Halbbildrate the remainder r of a target reaches 2^31 - 1,
// so r + 1 telegrams do not fit a 32-bit count. The wait still ends: after
// the whole second, at most 501 telegrams more, as the first loop.
TEST_F(Status, WaitAtTheLargestRateEnds) {
    struct Case {
        Make make;
        int32_t ziel;
    };
    const Case cases[] = {{Make::Sony, INT32_MAX - 1}, {Make::Sony, -1},
                          {Make::Panasonic, INT32_MAX - 1}, {Make::Panasonic, -1}};
    for (const Case& c : cases) {
        SetUp();
        test::WireLine& d = deck(c.make);
        d.status = c.make == Make::Sony ? 20 : 0x19;
        d.fields = 0;
        TZeit z;
        uint8_t l;
        Update_Zaehler(1, &z, nullptr, 0, nullptr, 0, &l);
        KEL_set_values(1, 100, 40000, 10, 80, 2, 0, 0, INT32_MAX, 0);
        const int64_t before = c.make == Make::Sony ? d.sony_telegrams_done() : d.pana_telegrams_started;
        Warte_exact(1, c.ziel);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << c.ziel;
        const int64_t after = c.make == Make::Sony ? d.sony_telegrams_done() : d.pana_telegrams_started;
        // The detection and Sony_Takt's capture, one pass, then 501 more.
        EXPECT_GE(after - before, 1 + 501) << c.ziel;
        EXPECT_LE(after - before, 8 + 1 + 501 + 1) << c.ziel;
        TearDown();
    }
}
