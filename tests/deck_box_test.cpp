// SPDX-License-Identifier: GPL-2.0-or-later
// The wire-bus exports through the C interface on the virtual decks, held
// against the decks' own log of what they sent and read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "../sim/sim.h"
#include "deck_log.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "settings.h"
#include "port.h"
#include "wirebus.h"

using namespace kel;
using test::DecodedView;
using test::Telegram;

namespace {

// Turns of the busy loop per microsecond on the default virtual PC.
constexpr int32_t kTurnsPerUs = 95;
constexpr double kBitUs = 1e6 / 9600;

struct Reading {
    TZeit zeit{};
    std::string make, text;
    bool running = false;
    int32_t error = 0;
};

class DeckBox : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        KEL_Init();
        log_path = ::testing::TempDir() + "kel_deck_box_" + std::to_string(getpid()) + ".log";
        std::remove(log_path.c_str());
    }
    void TearDown() override {
        platform::install(nullptr);
        std::remove(log_path.c_str());
    }

    // A fresh virtual box with these deck options and the log; the port
    // is set up as a host must before its first wire-bus call.
    void start(const std::string& options) {
        platform::install(nullptr);
        std::remove(log_path.c_str());
        auto b = std::make_unique<sim::VirtualBox>(sim::parse_options(options + ",deck_log=" + log_path));
        box = b.get();
        platform::install(std::move(b));
        Setup_9600();
        ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    }

    Reading read(int32_t channel) {
        Reading r;
        ZClear(&r.zeit);
        char make[32] = "x", text[32] = "x";
        uint8_t running = 7;
        Update_Zaehler(channel, &r.zeit, make, sizeof make, text, sizeof text, &running);
        r.error = KEL_get_Fehler(nullptr, 0);
        r.make = make;
        r.text = text;
        r.running = running != 0;
        EXPECT_LE(running, 1);
        return r;
    }

    int64_t now_ns() const { return box->now() / sim::kTicksPerNs; }

    // The deck's telegrams on channel, up to those ended by now.
    std::vector<Telegram> sent(int channel, int64_t until_ns) const {
        std::vector<Telegram> out;
        for (const Telegram& t : test::read_deck_log(log_path))
            if (t.channel == channel && t.end_ns <= until_ns) out.push_back(t);
        return out;
    }

    // Measures the Sony bus on channel and returns the settings it left.
    TWerte measure(int32_t channel, int32_t positions = 5) {
        EXPECT_EQ(read(channel).make, "Sony");
        EXPECT_EQ(UART_Messroutine(positions), 1);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        TWerte w{};
        KEL_get_values(&w);
        return w;
    }

    std::string log_path;
    sim::VirtualBox* box = nullptr;
};

std::string sony_text(int status) {
    static const struct {
        int code;
        const char* symbol;
    } symbols[] = {{3, ">>"}, {4, "* "}, {6, "> "}, {7, "II"}, {20, "II"}, {103, "+ "}, {119, "- "}, {131, "<<"}, {151, "I<"}};
    std::string s = "  ";
    for (const auto& e : symbols)
        if (e.code == status) s = e.symbol;
    char hex[8];
    std::snprintf(hex, sizeof hex, "  %02X", status);
    return s + hex;
}

std::string pana_text(int status) {
    static const char* symbols[16] = {"  ", "  ", "<<", ">>", "  ", "  ", "  ", "  ",
                                      "> ", "II", "* ", "II", "  ", "  ", "  ", "  "};
    char hex[8];
    std::snprintf(hex, sizeof hex, " %02X", status);
    return symbols[status & 0x0F] + std::string(hex);
}

// ---- Reading a deck ------------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* make;
    int rate;
    const char* time;
    int status;
    const char* content = "";  // further options of the deck, each ",deck2_..."
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class DeckReading : public DeckBox, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DeckReading, DecodedTimeAndStatusAreWhatTheDeckSent) {
    const ReadCase& c = GetParam();
    start(std::string("deck2=") + c.make + ",deck2_rate=" + std::to_string(c.rate) + ",deck2_time=" + c.time +
          ",deck2_status=" + std::to_string(c.status) + c.content);
    const bool sony = std::string(c.make) == "sony";
    for (int call = 0; call < 3; ++call) {
        const Reading r = read(2);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.make, sony ? "Sony" : "Panasonic");
        const int64_t read_at = now_ns();
        box->pass(137 * sim::kTicksPerMs);  // the tape moves on between readings
        const DecodedView truth = test::view_at(sent(2, now_ns()), read_at);
        EXPECT_EQ(r.zeit.Vorzeichen, truth.sign) << "call " << call;
        EXPECT_EQ(r.zeit.Stunden, truth.hours) << "call " << call;
        EXPECT_EQ(r.zeit.Minuten, truth.minutes) << "call " << call;
        EXPECT_EQ(r.zeit.Sekunden, truth.seconds) << "call " << call;
        EXPECT_EQ(r.zeit.Halbbilder, truth.fields) << "call " << call;
        EXPECT_EQ(r.text, sony ? sony_text(truth.status) : pana_text(truth.status));
        EXPECT_EQ(r.running, sony ? truth.status == 6 : (truth.status & 0x0F) == 8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothMakesBothRates, DeckReading,
    ::testing::Values(ReadCase{"sony_50_playing", "sony", 50, "0:10:00:00", 6},
                      ReadCase{"sony_60_paused", "sony", 60, "1:02:03:04", 7},
                      ReadCase{"sony_50_negative_playing", "sony", 50, "-0:00:00:10", 6},
                      ReadCase{"sony_60_rewinding", "sony", 60, "0:00:40:00", 131},
                      ReadCase{"sony_50_stopped_status_150", "sony", 50, "3:00:00:00", 150},
                      ReadCase{"panasonic_50_playing", "panasonic", 50, "0:05:07:12", 0x18},
                      ReadCase{"panasonic_60_paused", "panasonic", 60, "2:09:59:20", 0x09},
                      ReadCase{"panasonic_50_fast_forward", "panasonic", 50, "0:01:02:03", 0x13},
                      ReadCase{"panasonic_60_status_1B", "panasonic", 60, "0:00:00:00", 0x1B},
                      // What else real decks send. A tape counter: seconds
                      // within the hour with the hundreds as a plain byte
                      // (27 here, which reads 21 as BCD), and hours and
                      // frames from kind 4.
                      ReadCase{"sony_50_counter", "sony", 50, "1:45:10:12", 6, ",deck2_kinds=2+4"},
                      // Kinds that carry user bits, and the bits that carry
                      // no time set: the low four bits of byte 5, bit 6 of
                      // kind 4's frames.
                      ReadCase{"sony_60_user_bits", "sony", 60, "1:02:03:04", 6,
                               ",deck2_kinds=3+4+5,deck2_user=A5C3,deck2_spare=1"},
                      ReadCase{"sony_50_kinds_0_and_15", "sony", 50, "0:41:59:20", 7,
                               ",deck2_kinds=0+3+15+4,deck2_user=9966,deck2_spare=1"},
                      ReadCase{"panasonic_50_user_bits", "panasonic", 50, "0:42:34:20", 0x19,
                               ",deck2_kinds=0+96+32,deck2_user=9966,deck2_head=A55AC3,deck2_spare=1"},
                      ReadCase{"panasonic_60_kinds_64_32", "panasonic", 60, "2:09:59:20", 0x18,
                               ",deck2_kinds=64+32,deck2_user=4321,deck2_spare=1"},
                      ReadCase{"panasonic_50_kind_32_alone", "panasonic", 50, "0:05:07:12", 0x18, ",deck2_kinds=32"}),
    [](const auto& info) { return std::string(info.param.name); });

// Readings at the edges of the time code, on the slowest PC a
// calibration can give and the fastest: a paused deck reads exactly where
// it stands, a playing one a time code it sent in its last telegrams.
TEST_F(DeckBox, ReadingsAtTheEdgesOfTheCounterOnEveryPc) {
    struct Speed {
        int32_t reads, turns;
    };
    const Speed speeds[] = {{25000, 3400}, {100000, 13600}, {700000, 95000}, {2000000, 400000}};
    struct Position {
        const char* time;
        int32_t fields;  // at 50 a second
    };
    const Position positions[] = {
        {"0:15:59:24", (15 * 60 + 59) * 50 + 48}, {"0:16:00:00", 16 * 60 * 50},
        {"0:59:59:24", (59 * 60 + 59) * 50 + 48}, {"15:59:59:24", ((15 * 60 + 59) * 60 + 59) * 50 + 48},
        {"0:20:00:00", 20 * 60 * 50},
    };
    for (const char* make : {"sony", "panasonic"}) {
        const bool sony = make[0] == 's';
        for (const Speed& sp : speeds)
            for (const Position& p : positions)
                for (const bool playing : {false, true}) {
                    SCOPED_TRACE(std::string(make) + " at " + p.time + (playing ? " playing" : " paused") + ", " +
                                 std::to_string(sp.reads) + " reads a second");
                    KEL_set_values(1, sp.turns, sp.reads, 10, 80, 2, 0, 0, 50, 0);
                    start(std::string("deck1=") + make + ",deck1_time=" + p.time + ",deck1_status=" +
                          (playing ? (sony ? "6" : "24") : (sony ? "7" : "25")) + ",reads_per_s=" +
                          std::to_string(sp.reads) + ",turns_per_ms=" + std::to_string(sp.turns));
                    for (int call = 0; call < 2; ++call) {
                        char message[256] = "";
                        const Reading r = read(1);
                        KEL_get_Fehler(message, sizeof message);
                        ASSERT_EQ(r.error, 0) << message;
                        const int64_t at = now_ns();
                        const int64_t fields = test::zeit_fields(r.zeit, 50);
                        if (!playing) {
                            EXPECT_EQ(fields, p.fields);
                        } else {
                            box->pass(100 * sim::kTicksPerMs);
                            const int code = sony ? Sony_Tel.Status.Code : Pana_Tel.Status.Code;
                            EXPECT_TRUE(test::reading_was_sent(sent(1, now_ns()), at, fields, code, 50))
                                << "read " << fields << " fields";
                        }
                    }
                }
    }
}

// A Panasonic deck read again and again where its minutes need more than
// the frame telegram's four bits: every reading is its time.
TEST_F(DeckBox, APanasonicDeckReadsItsMinutesBeyond15EveryTime) {
    start("deck1=panasonic,deck1_time=0:20:00:00,seed=11");
    for (int call = 0; call < 16; ++call) {
        const Reading r = read(1);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(test::zeit_fields(r.zeit, 50), 20 * 60 * 50) << "call " << call << ": minutes " << r.zeit.Minuten;
    }
}

// A playing deck sends its seconds and its frames (Sony: and its hours) in
// telegrams of their own. A reading that ends where a second, a minute or
// an hour begins between the two joins them only when they lie in one
// second; else it reads on. Readings that end all around the end of an
// hour are time codes the deck sent, whichever kind comes first.
TEST_F(DeckBox, ReadingsAroundTheEndOfAnHourAreTimeCodesTheDeckSent) {
    for (const char* deck : {"deck1=sony,deck1_status=6", "deck1=sony,deck1_status=6,deck1_kinds=4+3",
                             "deck1=panasonic,deck1_status=24", "deck1=panasonic,deck1_status=24,deck1_kinds=96+32"}) {
        const bool sony = deck[6] == 's';
        for (const char* time : {"0:59:59:18", "0:59:59:19", "0:59:59:20", "0:59:59:22", "0:59:59:23"})
            for (int delay_ms = 0; delay_ms < 30; delay_ms += 7) {
                SCOPED_TRACE(std::string(deck) + " from " + time + ", read after " + std::to_string(delay_ms) + " ms");
                start(std::string(deck) + ",deck1_time=" + time);
                box->pass(delay_ms * sim::kTicksPerMs);
                const Reading r = read(1);
                ASSERT_EQ(r.error, 0);
                const int64_t at = now_ns();
                const int code = sony ? Sony_Tel.Status.Code : Pana_Tel.Status.Code;
                box->pass(100 * sim::kTicksPerMs);
                EXPECT_TRUE(test::reading_was_sent(sent(1, now_ns()), at, test::zeit_fields(r.zeit, 50), code, 50))
                    << "read " << r.zeit.Stunden << ":" << r.zeit.Minuten << ":" << r.zeit.Sekunden << "+"
                    << r.zeit.Halbbilder;
            }
    }
}

TEST_F(DeckBox, MakeDetectionTellsTheDecksAndNothingApart) {
    start("deck1=sony,deck2=panasonic");
    TZeit before{' ', 1, 2, 3, 4};
    struct {
        int32_t channel;
        const char* make;
    } cases[] = {{1, "Sony"}, {2, "Panasonic"}, {3, ""}};
    for (const auto& c : cases) {
        const Reading r = read(c.channel);
        EXPECT_EQ(r.make, c.make) << c.channel;
        EXPECT_EQ(box->channel(), c.channel);
    }
    // No deck: "??", not running, and the caller's time code untouched.
    TZeit z = before;
    char make[8] = "x", text[8] = "x";
    uint8_t running = 1;
    Update_Zaehler(3, &z, make, sizeof make, text, sizeof text, &running);
    EXPECT_EQ(std::string(text), "??");
    EXPECT_EQ(running, 0);
    EXPECT_EQ(0, std::memcmp(&z, &before, sizeof z));

    // Fewer than 20 reads a second make the detection read nothing at all.
    const int32_t slow = 19;
    KEL_set_Anfragen(&slow);
    EXPECT_EQ(read(1).make, "");
}

TEST_F(DeckBox, PanasonicFramesShowOnlyOnceATelegramHasCarriedThem) {
    // Deck 1 sends kinds 0x20 and 0x60 by turns; deck 2 sends kind 0x20
    // alone: hours, minutes and seconds, never frames. Both paused.
    start("deck1=panasonic,deck1_status=9,deck1_time=0:00:10:12,"
          "deck2=panasonic,deck2_status=9,deck2_time=0:00:20:00,deck2_kinds=32");
    struct Step {
        int32_t channel;
        bool init_first;
        int fields;
    } steps[] = {
        {2, false, 0},   // no telegram with frames since KEL_Init: 0
        {1, false, 24},  // 12 frames
        {2, false, 24},  // since one came, kind 0x20 keeps the last frames
        {2, true, 0},    // KEL_Init forgets that one came
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("channel " + std::to_string(s.channel) + (s.init_first ? " after KEL_Init" : ""));
        if (s.init_first) {
            ASSERT_EQ(KEL_Init(), 1);
        }
        const Reading r = read(s.channel);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.zeit.Sekunden, s.channel == 1 ? 10 : 20);
        EXPECT_EQ(r.zeit.Halbbilder, s.fields);
    }
}

TEST_F(DeckBox, APanasonicGapAsLongAsTheThresholdEndsATelegram) {
    // Deck 1 sets the thresholds. Deck 2 sends its telegrams with a
    // shorter gap, and the exact wait on it uses deck 1's thresholds, as
    // after a host's last query of deck 1. A poll lasts a microsecond, so
    // a gap of N us is a run of N - 1 polls.
    const int32_t polls_per_s = 1000000;
    const std::string deck1 = "reads_per_s=1000000,deck1=panasonic,deck1_status=24";
    KEL_set_Anfragen(&polls_per_s);
    start(deck1);
    read(1);
    const int32_t threshold = Pana_Luecke;
    ASSERT_GT(threshold, 1000);
    struct Case {
        int32_t gap_run;  // polls
        bool decoded;
    } cases[] = {{threshold, true}, {threshold - 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("gap of " + std::to_string(c.gap_run) + " polls, threshold " + std::to_string(threshold));
        test::reset_library_state();
        KEL_Init();
        KEL_set_Anfragen(&polls_per_s);
        start(deck1 + ",deck2=panasonic,deck2_status=27,deck2_time=0:00:05:00,deck2_gap_us=" +
              std::to_string(c.gap_run + 1));
        read(1);
        ASSERT_EQ(Pana_Luecke, threshold);
        ASSERT_EQ(Pana_Tel.Status.Code, 24);
        Warte_exact(2, 0);
        ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        // The last sampling met deck 2's gaps at their length.
        int gaps = 0;
        for (int32_t i = 0; i <= kPanaHigh && Pana_Tel.Laengen[i] >= 0; ++i) gaps += Pana_Tel.Laengen[i] == c.gap_run;
        EXPECT_GE(gaps, 2);
        // Deck 2's status shows only where its gaps end telegrams.
        EXPECT_EQ(Pana_Tel.Status.Code, c.decoded ? 27 : 24);
    }
}

TEST_F(DeckBox, PanasonicCtsEdgesCloseToAPollReadAsTheDeckMeantThem) {
    // A paused deck that sends one kind: all its telegrams are the same,
    // and the library's words hold the last one decoded. Bytes of 0x55
    // (and 0xAA) put a 1 bit before a 0 bit all through.
    struct Case {
        const char* name;
        const char* bus;
        int32_t polls_per_s;
        bool single;  // some 1 bit's run has CTS in exactly one poll
    } cases[] = {
        {"clean", ",deck1_head=AA55AA", 700000, false},
        {"later than the clock", ",deck1_head=AA55AA,pana_cts_skew_us=3", 700000, false},
        // The data line changes at the clock change before its data run,
        // and a microsecond early: a poll in the last microsecond of a 1
        // bit before a 0 bit sees CTS, and so does the poll that sees the
        // clock change (one poll every 1.43 us at 700000 a second).
        {"early data before the clock", ",deck1_head=AA55AA,pana_cts_early=1,pana_cts_skew_us=-1", 700000, true},
        {"early data before the clock, coarse polls",
         ",deck1_head=AA55AA,pana_cts_early=1,pana_cts_skew_us=-5,reads_per_s=150000", 150000, true},
        // Early data whose edges cross three times within 2 us around the
        // clock change. Every crossing counts in the make detection, so
        // the bytes must not change level too often here.
        {"early data with bouncing edges", ",pana_cts_early=1,pana_cts_bounce_us=2", 700000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_library_state();
        KEL_Init();
        KEL_set_Anfragen(&c.polls_per_s);
        start(std::string("deck1=panasonic,deck1_kinds=32,deck1_status=25,deck1_time=0:55:55:00") + c.bus);
        int single = 0;
        for (int k = 0; k < 6; ++k) {
            const Reading r = read(1);
            ASSERT_EQ(r.make, "Panasonic");
            const std::vector<Telegram> ts = sent(1, now_ns());
            ASSERT_FALSE(ts.empty());
            const std::vector<uint8_t>& bytes = ts.back().bytes;
            ASSERT_EQ(bytes.size(), 7u);
            for (int i = 1; i <= 7; ++i) EXPECT_EQ(Pana_Tel.Worte[i], bytes[i - 1]) << "byte " << i << ", reading " << k;
            EXPECT_EQ(r.text, pana_text(25));
            EXPECT_EQ(r.zeit.Minuten, 55);
            EXPECT_EQ(r.zeit.Sekunden, 55);
            for (int32_t i = 0; i <= kPanaHigh && Pana_Tel.Laengen[i] >= 0; ++i) single += Pana_Tel.CTS_Zaehler[i] == 1;
            box->pass(31 * sim::kTicksPerMs);
        }
        if (c.single) {
            EXPECT_GT(single, 0) << "no run had CTS in just one poll";
        }
    }
}

TEST_F(DeckBox, ThresholdsFallBetweenTheDecksRunLengths) {
    // 700000 polls a second: Sony bytes 1.2 ms apart (840 polls) and a
    // gap of more than 10 ms (7000 polls) between telegrams.
    start("deck1=sony,deck2=panasonic");
    read(1);
    EXPECT_GT(Sony_Luecke, 2 * 840);
    EXPECT_LT(Sony_Luecke, 7000);
    // Panasonic runs: short 100 us (70 polls), long 300 us (210), the
    // gap the rest of a field (7.4 ms, 5180 polls).
    read(2);
    EXPECT_GT(Pana_Mittel, 70);
    EXPECT_LT(Pana_Mittel, 210);
    EXPECT_GT(Pana_Luecke, 210);
    EXPECT_LT(Pana_Luecke, 5180);
}

TEST_F(DeckBox, ChannelsOutsideOneToThreeTouchNoPort) {
    const std::string trace = ::testing::TempDir() + "kel_deck_trace_" + std::to_string(getpid());
    platform::install(std::make_unique<sim::VirtualBox>(sim::parse_options("deck1=sony,trace=" + trace)));
    for (int32_t channel : {0, 4, -1}) {
        const Reading r = read(channel);
        EXPECT_EQ(r.make, "");
        EXPECT_EQ(r.text, "??");
        EXPECT_FALSE(r.running);
    }
    platform::install(nullptr);
    std::FILE* f = std::fopen(trace.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), EOF) << "the trace holds port accesses";
    std::fclose(f);
    std::remove(trace.c_str());
}

// ---- Exact wait ------------------------------------------------------------------

// Index of the telegram after which the decoded time first reaches s
// fields, counting from telegram `from`; the view starts as `view`.
size_t telegram_reaching(const std::vector<Telegram>& ts, size_t from, DecodedView view, int64_t s, int rate) {
    for (size_t i = from; i < ts.size(); ++i) {
        view.apply(ts[i]);
        if (view.count(rate) >= s) return i;
    }
    return ts.size();
}

// Index of the last telegram ended at t_ns.
size_t last_ended(const std::vector<Telegram>& ts, int64_t t_ns) {
    size_t k = 0;
    while (k < ts.size() && ts[k].end_ns <= t_ns) ++k;
    return k - 1;
}

TEST_F(DeckBox, ExactWaitEndsRPlusOneTelegramsAfterTheTargetSecond) {
    struct Case {
        const char* make;
        int rate;
        int32_t target;  // fields
    } cases[] = {
        {"sony", 50, 2 * 50 + 25}, {"sony", 60, 3 * 60}, {"panasonic", 50, 2 * 50 + 1}, {"panasonic", 60, 2 * 60 + 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.make) + " " + std::to_string(c.rate) + " target " + std::to_string(c.target));
        KEL_set_values(1, 95000, 700000, 10, 80, 2, 0, 0, c.rate, 0);
        start(std::string("deck1=") + c.make + ",deck1_status=" + (c.make[0] == 's' ? "6" : "8") +
              ",deck1_time=0:00:01:00,deck1_rate=" + std::to_string(c.rate));
        read(1);  // measures the Panasonic thresholds
        const int64_t begun = now_ns();
        Warte_exact(1, c.target);
        ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        const int64_t ended = now_ns();

        const std::vector<Telegram> ts = sent(1, INT64_MAX);
        DecodedView view;
        size_t first = 0;
        while (first < ts.size() && ts[first].end_ns <= begun) view.apply(ts[first++]);
        const int64_t s = c.rate * (c.target / c.rate), r = c.target - s + 1;
        const size_t reach = telegram_reaching(ts, first, view, s, c.rate);
        ASSERT_LT(reach, ts.size());
        const int64_t expected = static_cast<int64_t>(reach) + r + 1;
        const int64_t got = static_cast<int64_t>(last_ended(ts, ended));
        EXPECT_LE(std::llabs(got - expected), 1) << "ended after telegram " << got << ", expected " << expected;
    }
}

// A telegram's first edge, and telegrams counted from a gap: on both
// makes the edge after five counted telegrams comes five fields after the
// edge the same box shows without them, and each edge is the start of a
// telegram in the deck's log. Calls that cannot be made touch no port.
TEST_F(DeckBox, CountedTelegramsAndFirstEdgesAreTheDecks) {
    for (const bool sony : {true, false}) {
        SCOPED_TRACE(sony ? "sony" : "panasonic");
        int64_t edge[2] = {};
        for (const int counted : {0, 5}) {
            start(std::string("seed=7,deck2=") + (sony ? "sony,deck2_status=6" : "panasonic,deck2_status=8") +
                  ",deck2_time=0:10:00:00");
            ASSERT_EQ(read(2).error, 0);
            // A Panasonic query may end inside a telegram: one counted
            // telegram brings the call into the gap after it.
            KEL_Warte_Telegramme(1);
            if (counted > 0) {
                KEL_Warte_Telegramme(counted);
                ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
            }
            int64_t ns = 0;
            ASSERT_EQ(KEL_Telegrammanfang(&ns), 1);
            edge[counted > 0] = ns;
            box->pass(40 * sim::kTicksPerMs);
            int64_t nearest = INT64_MAX;
            for (const Telegram& t : sent(2, now_ns())) nearest = std::min<int64_t>(nearest, std::llabs(t.t_ns - ns));
            EXPECT_LT(nearest, 5'000) << "no telegram starts at the edge";
        }
        EXPECT_NEAR(static_cast<double>(edge[1] - edge[0]), 5 * 20e6, 5e3);
    }

    // Every port access moves the box's clock on.
    const sim::Time before = box->now();
    KEL_Warte_Telegramme(0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_RANGE);
    EXPECT_EQ(KEL_Telegrammanfang(nullptr), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_ARGUMENT);
    EXPECT_EQ(box->now(), before);
    // No deck was detected on the channel selected now.
    ASSERT_EQ(Waehle_Kanal(1), 1);
    const sim::Time selected = box->now();
    KEL_Warte_Telegramme(3);
    char message[256];
    EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_PORT);
    EXPECT_NE(std::string(message).find("query it first"), std::string::npos) << message;
    EXPECT_EQ(box->now(), selected);
    EXPECT_GT(selected, before) << "the selection made no access";
}

TEST_F(DeckBox, PanasonicWaitBeforeAnyPanasonicQueryEndsAfterItsPassLimit) {
    start("deck1=panasonic,deck1_status=8,deck1_time=0:00:00:00");
    const int64_t begun = now_ns();
    Warte_exact(1, 50 * 60);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    // Without thresholds every sampling ends after a few polls: the call
    // comes back quickly and has decoded nothing.
    EXPECT_LT(now_ns() - begun, 1'000'000'000);
    EXPECT_EQ(Pana_Tel.Status.Zeit.Sekunden, 0);
    EXPECT_EQ(Pana_Tel.Status.Text, "");
}

// ---- A deck that goes quiet ------------------------------------------------------

TEST_F(DeckBox, AQuietDeckEndsEveryCallWithinItsBound) {
    for (const char* make : {"sony", "panasonic"}) {
        SCOPED_TRACE(make);
        start(std::string("deck1=") + make + ",deck1_status=" + (make[0] == 's' ? "6" : "8") +
              ",deck1_quiet_ms=400");
        EXPECT_EQ(read(1).make, make[0] == 's' ? "Sony" : "Panasonic");
        // The deck stops while the wait runs; the wait gives up on its own.
        const int64_t begun = now_ns();
        Warte_exact(1, 50 * 3600);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        EXPECT_LT(now_ns() - begun, 60'000'000'000);
        EXPECT_EQ(read(1).make, "");
    }
}

// ---- Readings the bus spoiled ---------------------------------------------------

bool same_status(const TStatus& a, const TStatus& b) {
    return a.Code == b.Code && a.Text == b.Text && std::memcmp(&a.Zeit, &b.Zeit, sizeof a.Zeit) == 0;
}

// A deck that stops in the middle of a telegram gives no status: the call
// fails with code 3 saying so, and the caller's time code and the decoded
// record stay as the last good reading left them.
TEST_F(DeckBox, ADeckThatGoesQuietMidTelegramGivesNoStatus) {
    struct Case {
        const char* make;
        int quiet_ms;
    } cases[] = {{"sony", 40}, {"sony", 50}, {"sony", 60}, {"sony", 165},
                 {"panasonic", 40}, {"panasonic", 75}, {"panasonic", 110}};
    for (const Case& c : cases) {
        const bool sony = c.make[0] == 's';
        SCOPED_TRACE(std::string(c.make) + " quiet at " + std::to_string(c.quiet_ms) + " ms");
        start(std::string("deck1=") + c.make + ",deck1_status=" + (sony ? "3" : "19") + ",deck1_time=0:20:00:00");
        ASSERT_EQ(read(1).error, 0);
        const TStatus before = sony ? Sony_Tel.Status : Pana_Tel.Status;

        start(std::string("deck1=") + c.make + ",deck1_status=" + (sony ? "6" : "24") +
              ",deck1_time=1:00:00:00,deck1_quiet_ms=" + std::to_string(c.quiet_ms));
        TZeit z{};
        z.Stunden = 7;
        char make[32], text[32];
        uint8_t running = 7;
        Update_Zaehler(1, &z, make, sizeof make, text, sizeof text, &running);
        char message[512] = "";
        EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_PORT);
        EXPECT_NE(std::strstr(message, "channel 1: the deck went quiet"), nullptr) << message;
        EXPECT_EQ(z.Stunden, 7);
        EXPECT_EQ(running, 0);
        EXPECT_TRUE(same_status(sony ? Sony_Tel.Status : Pana_Tel.Status, before));
    }
}

// The deck falls quiet in the gap after the second (or only the first)
// whole telegram of the query's first capture: that capture ends in a
// wait (Sony) or a run (Panasonic) of a second. Two whole telegrams make
// a reading as always; one is too few, and the query then finds the bus
// quiet.
TEST_F(DeckBox, AFirstCaptureThatEndsWhereTheDeckFellQuietIsDecoded) {
    for (const char* make : {"sony", "panasonic"}) {
        const bool sony = make[0] == 's';
        const std::string deck =
            std::string("deck1=") + make + ",deck1_status=" + (sony ? "7" : "25") + ",deck1_time=0:42:17:11";
        // Where the telegrams of this box fall: the same box with a deck
        // that never falls quiet.
        start(deck);
        box->pass(400 * sim::kTicksPerMs);
        const std::vector<Telegram> ts = sent(1, now_ns());
        // The detection takes 50 ms; the telegrams that begin after it
        // are whole in the first capture.
        size_t first = 0;
        while (first < ts.size() && ts[first].t_ns < 55'000'000) ++first;
        ASSERT_LT(first + 2, ts.size());
        for (const int whole : {2, 1}) {
            SCOPED_TRACE(std::string(make) + ", " + std::to_string(whole) + " whole telegram(s) before the deck fell quiet");
            const int64_t quiet_ms = ts[first + static_cast<size_t>(whole) - 1].end_ns / 1'000'000 + 3;
            ASSERT_LT(quiet_ms * 1'000'000, ts[first + static_cast<size_t>(whole)].t_ns) << "not in the gap";
            start(deck + ",deck1_quiet_ms=" + std::to_string(quiet_ms));
            const Reading r = read(1);
            char message[256] = "";
            KEL_get_Fehler(message, sizeof message);
            if (whole == 2) {
                EXPECT_EQ(r.error, 0) << message;
                EXPECT_EQ(test::zeit_fields(r.zeit, 50), ((42 * 60) + 17) * 50 + 22);
                EXPECT_EQ(r.text, sony ? sony_text(7) : pana_text(25));
            } else {
                EXPECT_EQ(r.error, KEL_ERR_PORT);
                EXPECT_NE(std::strstr(message, "the deck went quiet"), nullptr) << message;
            }
        }
    }
}

// Two Panasonic decks; deck 1 falls quiet right after its make was
// detected in a query. The query fails and leaves the thresholds of deck
// 2's query as they were, so a command to deck 2 is sent and obeyed.
TEST_F(DeckBox, ACommandAfterAnotherDeckFellQuietIsSent) {
    const std::string decks = "deck1=panasonic,deck1_status=24,deck2=panasonic,deck2_status=16";
    // When the query of deck 1 begins, on the same box without the quiet.
    start(decks);
    ASSERT_EQ(read(2).error, 0);
    const int64_t begins_ms = now_ns() / 1'000'000;
    // The detection reads 50 ms.
    start(decks + ",deck1_quiet_ms=" + std::to_string(begins_ms + 52));
    ASSERT_EQ(read(2).error, 0);
    const int32_t mittel = Pana_Mittel, luecke = Pana_Luecke;
    ASSERT_EQ(now_ns() / 1'000'000, begins_ms);
    read(1);
    char message[256] = "";
    EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_PORT);
    EXPECT_NE(std::strstr(message, "the deck went quiet"), nullptr) << message;
    EXPECT_EQ(Pana_Mittel, mittel);
    EXPECT_EQ(Pana_Luecke, luecke);

    const int32_t r = Sende_Draht_Befehl(2, 1);
    EXPECT_EQ(KEL_get_Fehler(message, sizeof message), 0) << message;
    EXPECT_GE(r, 1);
    EXPECT_LE(r, 3);
    box->pass(60 * sim::kTicksPerMs);
    const std::vector<Telegram> ts = sent(2, now_ns());
    ASSERT_FALSE(ts.empty());
    EXPECT_EQ(ts.back().status, 24) << "deck 2 plays";
}

// A Panasonic deck's hours are four bits: an exact wait for a time it
// cannot show is refused with code 1 before any sampling, and one it can
// show is waited for. A Sony deck shows such hours.
TEST_F(DeckBox, AnExactWaitForATimeTheDeckCannotShowIsRefused) {
    const int32_t hour = 3600 * 50;
    struct Case {
        const char* deck;
        int32_t target;
        bool refused;
    } cases[] = {
        {"deck1=panasonic,deck1_status=24,deck1_time=0:00:10:00", 16 * hour, true},
        {"deck1=panasonic,deck1_status=24,deck1_time=0:00:10:00", -16 * hour, true},
        {"deck1=panasonic,deck1_status=24,deck1_time=0:00:10:00", -16 * hour + 1, false},  // passed already
        {"deck1=panasonic,deck1_status=24,deck1_time=15:59:58:00", 16 * hour - 26, false},
        {"deck1=sony,deck1_status=6,deck1_time=16:00:01:00", 16 * hour, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.deck) + ", target " + std::to_string(c.target));
        start(c.deck);
        ASSERT_EQ(read(1).error, 0);
        const int64_t begun = now_ns();
        Warte_exact(1, c.target);
        char message[256] = "";
        const int32_t error = KEL_get_Fehler(message, sizeof message);
        if (c.refused) {
            EXPECT_EQ(error, KEL_ERR_RANGE);
            EXPECT_NE(std::strstr(message, "lies beyond what a Panasonic deck shows"), nullptr) << message;
            EXPECT_LT(now_ns() - begun, 60'000'000) << "more than the detection";
        } else {
            EXPECT_EQ(error, 0) << message;
            EXPECT_LT(now_ns() - begun, 3'000'000'000);
        }
    }
}

// Counted telegrams: one and 501 (the most) end that many fields after
// the edge the same box shows at once; 502 is refused before any port
// access. The first edge is waited for a tenth of a second at most.
TEST_F(DeckBox, TelegramsCountedToTheMostAndAnEdgeOnAQuietLine) {
    for (const bool sony : {true, false}) {
        SCOPED_TRACE(sony ? "sony" : "panasonic");
        const std::string deck = std::string("seed=3,deck2=") + (sony ? "sony,deck2_status=6" : "panasonic,deck2_status=8");
        int64_t edge[3] = {};
        const int32_t counts[] = {0, 1, 501};
        for (int k = 0; k < 3; ++k) {
            start(deck);
            ASSERT_EQ(read(2).error, 0);
            KEL_Warte_Telegramme(1);  // into a gap
            if (counts[k] > 0) KEL_Warte_Telegramme(counts[k]);
            ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
            ASSERT_EQ(KEL_Telegrammanfang(&edge[k]), 1);
        }
        EXPECT_NEAR(static_cast<double>(edge[1] - edge[0]), 20e6, 5e3);
        EXPECT_NEAR(static_cast<double>(edge[2] - edge[0]), 501 * 20e6, 5e3);
        const sim::Time before = box->now();
        KEL_Warte_Telegramme(502);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_RANGE);
        EXPECT_EQ(box->now(), before);

        // The deck falls quiet after a reading: no edge comes.
        start(deck + ",deck2_quiet_ms=300");
        ASSERT_EQ(read(2).error, 0);
        box->pass(300 * sim::kTicksPerMs);
        const int64_t begun = now_ns();
        int64_t ns = 7;
        EXPECT_EQ(KEL_Telegrammanfang(&ns), 0);
        char message[256] = "";
        EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_PORT);
        EXPECT_NE(std::strstr(message, "no telegram start was seen"), nullptr) << message;
        EXPECT_LT(now_ns() - begun, 150'000'000);
    }
}

// The operating system's slices spoil a Panasonic telegram now and then;
// when the one that began the target second was spoiled, the wait counts
// from it all the same where the telegrams' fields tell, and is never
// early.
TEST_F(DeckBox, APanasonicWaitUnderInterruptionsIsNeverEarly) {
    int exact = 0;
    for (int seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        start("deck1=panasonic,deck1_status=24,deck1_time=1:02:03:04,os_jitter=5,seed=" + std::to_string(seed));
        Reading r;
        for (int k = 0; k < 3 && (r = read(1)).error != 0; ++k) {
        }
        ASSERT_EQ(r.error, 0);
        const int64_t begun = now_ns();
        const int32_t target = static_cast<int32_t>(test::zeit_fields(r.zeit, 50) + 100 + 7 * seed % 50);
        Warte_exact(1, target);
        ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        const int64_t ended = now_ns();
        box->pass(100 * sim::kTicksPerMs);
        const int off = test::exact_wait_offset(sent(1, now_ns()), begun, ended, target, 50);
        EXPECT_GE(off, 0);
        EXPECT_LE(off, 1);
        exact += off == 0;
    }
    EXPECT_GE(exact, 10);
}

// With the operating system taking slices of the capture, a reading is
// either what the deck sent or refused with code 3; never a wrong one.
TEST_F(DeckBox, InterruptedCapturesGiveNoWrongReading) {
    for (const char* make : {"sony", "panasonic"}) {
        const bool sony = make[0] == 's';
        int right = 0, refused = 0;
        for (int seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(make) + " seed " + std::to_string(seed));
            start(std::string("deck1=") + make + ",deck1_status=" + (sony ? "6" : "24") +
                  ",deck1_time=1:02:03:04,os_jitter=5,os_jitter_irq=1,seed=" + std::to_string(seed));
            for (int call = 0; call < 3; ++call) {
                const Reading r = read(1);
                const int64_t read_at = now_ns();
                box->pass(60 * sim::kTicksPerMs);
                if (r.error != 0) {
                    char message[512] = "";
                    EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_PORT);
                    EXPECT_NE(std::strstr(message, "telegram was damaged"), nullptr) << message;
                    ++refused;
                    continue;
                }
                // A Panasonic reading that ended inside a gap also has the
                // telegram before it.
                const std::vector<Telegram> ts = sent(1, now_ns());
                DecodedView newest;
                for (const Telegram& t : ts)
                    if (t.end_ns <= read_at) newest.apply(t);
                const DecodedView views[] = {test::view_at(ts, read_at), newest};
                bool equal = false;
                for (const DecodedView& v : views)
                    equal = equal || (r.zeit.Vorzeichen == v.sign && r.zeit.Stunden == v.hours &&
                                      r.zeit.Minuten == v.minutes && r.zeit.Sekunden == v.seconds &&
                                      r.zeit.Halbbilder == v.fields &&
                                      r.text == (sony ? sony_text(v.status) : pana_text(v.status)));
                EXPECT_TRUE(equal) << "call " << call << ": read " << r.zeit.Stunden << ":" << r.zeit.Minuten << ":"
                                   << r.zeit.Sekunden << "+" << r.zeit.Halbbilder << " " << r.text << " truth " << views[0].seconds << "+" << views[0].fields << " newest " << views[1].seconds << "+" << views[1].fields;
                right += equal ? 1 : 0;
            }
        }
        EXPECT_GT(right, refused) << make;
    }
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An undisturbed status query makes exactly the register accesses it made
// before telegrams were checked: the detection, the threshold capture and
// the four telegram captures (Sony) or the threshold sampling (Panasonic),
// nothing more. The same steps, run one by one on an identical box, give
// the same trace byte for byte.
TEST_F(DeckBox, AnUndisturbedQueryMakesNoAccessBeyondItsUsualSteps) {
    const std::string trace = ::testing::TempDir() + "kel_deck_trace_" + std::to_string(getpid());
    for (const char* deck : {"deck1=sony,deck1_status=6,deck1_time=1:02:03:04,deck_jitter_us=20,seed=5",
                             "deck1=panasonic,deck1_status=24,deck1_time=2:09:59:20,deck1_rate=60,seed=9"}) {
        SCOPED_TRACE(deck);
        const bool sony = deck[6] == 's';
        std::string traces[2];
        for (int way = 0; way < 2; ++way) {
            test::reset_library_state();
            KEL_Init();
            start(std::string(deck) + ",trace=" + trace);
            if (way == 0) {
                ASSERT_EQ(read(1).error, 0);
            } else {
                waehle_kanal(1);
                ASSERT_EQ(Erkenne_Hersteller(), sony ? "Sony" : "Panasonic");
                if (sony) {
                    Sony_Takt();
                    for (int k = 0; k < 4; ++k) Sony_Lesen();
                } else {
                    Pana_Takt();
                }
            }
            platform::install(nullptr);  // closes the trace
            traces[way] = file_text(trace);
        }
        EXPECT_GT(traces[0].size(), 100000u);
        EXPECT_TRUE(traces[0] == traces[1]);
    }
    std::remove(trace.c_str());
}

}  // namespace
