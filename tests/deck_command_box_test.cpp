// SPDX-License-Identifier: GPL-2.0-or-later
// Transport commands and the bus measurement through the C interface on
// virtual decks that obey, held against what the decks read from the bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../sim/sim.h"
#include "deck_log.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "settings.h"
#include "sony_timing.h"
#include "wirebus.h"

using namespace kel;
using test::Telegram;

namespace {

constexpr double kBitUs = 1e6 / 9600;
constexpr int32_t kTurnsPerUs = 95;

class DeckCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The delays of the default virtual PC, measured once on a Sony deck.
        test::reset_library_state();
        KEL_Init();
        platform::install(std::make_unique<sim::VirtualBox>(sim::parse_options("deck1=sony")));
        Setup_9600();
        TZeit z{};
        char make[16], text[16];
        uint8_t running;
        Update_Zaehler(1, &z, make, sizeof make, text, sizeof text, &running);
        ASSERT_EQ(UART_Messroutine(5), 1);
        KEL_get_values(&measured_);
        platform::install(nullptr);
    }

    void SetUp() override {
        test::reset_library_state();
        KEL_Init();
        log_path = ::testing::TempDir() + "kel_deck_cmd_" + std::to_string(getpid()) + ".log";
    }
    void TearDown() override {
        platform::install(nullptr);
        std::remove(log_path.c_str());
    }

    void start(const std::string& options, bool with_delays = true) {
        platform::install(nullptr);
        std::remove(log_path.c_str());
        auto b = std::make_unique<sim::VirtualBox>(sim::parse_options(options + ",deck_log=" + log_path));
        box = b.get();
        platform::install(std::move(b));
        KEL_Init();  // no bus rhythm, no delays
        if (with_delays) {
            const TWerte& w = measured_;
            KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, w.Lernmodus,
                           w.Bitversatz_1, w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
        }
        Setup_9600();
    }

    // Update_Zaehler: the status byte shown by channel's deck.
    int status(int32_t channel) {
        TZeit z{};
        char make[16], text[16];
        uint8_t running;
        Update_Zaehler(channel, &z, make, sizeof make, text, sizeof text, &running);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        return std::string(make) == "Sony" ? Sony_Tel.Status.Code : Pana_Tel.Status.Code;
    }

    int32_t send(int32_t channel, int32_t command) {
        const int32_t r = Sende_Draht_Befehl(channel, command);
        error = KEL_get_Fehler(message, sizeof message);
        return r;
    }

    std::vector<Telegram> log() const { return test::read_deck_log(log_path); }

    static TWerte measured_;
    sim::VirtualBox* box = nullptr;
    std::string log_path;
    int32_t error = 0;
    char message[512] = "";
};

TWerte DeckCommands::measured_{};

// ---- Every command reaches its state ----------------------------------------------

struct CommandCase {
    int32_t command;
    int sony_from, sony_to;
    int pana_from, pana_to;  // whole status bytes, high nibble 0x10
};

const CommandCase kCommands[] = {
    {1, 2, 6, 0x10, 0x18},    {2, 6, 2, 0x18, 0x10},   {4, 6, 131, 0x18, 0x12},  {5, 2, 3, 0x10, 0x13},
    {6, 2, 4, 0x10, 0x1A},    {7, 6, 119, 0x18, 0x10}, {8, 6, 103, 0x18, 0x10},  {9, 6, 0, 0x18, 0x10},
    {12, 6, 0, 0x18, 0x10},   {13, 2, 134, 0x10, 0x18}, {14, 2, 150, 0x10, 0x18},
};

TEST_F(DeckCommands, EveryCommandOfTheTableReachesItsStateOnBothMakes) {
    for (const CommandCase& c : kCommands) {
        for (bool sony : {true, false}) {
            SCOPED_TRACE("command " + std::to_string(c.command) + (sony ? " sony" : " panasonic"));
            const int from = sony ? c.sony_from : c.pana_from, to = sony ? c.sony_to : c.pana_to;
            start(std::string("deck3=") + (sony ? "sony" : "panasonic") + ",deck3_status=" + std::to_string(from));
            ASSERT_EQ(status(3), from);
            const int32_t r = send(3, c.command);
            EXPECT_EQ(error, 0) << message;
            // Done in the first repetition that the deck reads, or the one after.
            EXPECT_GE(r, 1);
            EXPECT_LE(r, 3);
            EXPECT_EQ(status(3), to);
        }
    }
}

TEST_F(DeckCommands, TheSonyCommandLandsInBytesZeroAndOneAndNowhereElse) {
    // The deck log holds what was on the wire in every slot: the host's
    // bytes in slots 0 and 1, and in slots 2 to 7 the deck's own bytes,
    // untouched by anything the host sent (slots 2 and 3 stay 0).
    start("deck1=sony,deck1_status=2,deck1_accept=3");
    status(1);
    ASSERT_GE(send(1, 1), 1);
    int carried = 0;
    for (const Telegram& t : log()) {
        ASSERT_EQ(t.bytes.size(), 8u);
        if (t.host != "-") {
            EXPECT_EQ(t.host, "1834");
            ++carried;
        }
        EXPECT_EQ(t.bytes[2], 0) << "telegram at " << t.t_ns << " ns";
        EXPECT_EQ(t.bytes[3], 0) << "telegram at " << t.t_ns << " ns";
        EXPECT_EQ(t.bytes[4], t.status) << "telegram at " << t.t_ns << " ns";
        EXPECT_EQ(t.bytes[5] >> 4, t.kind) << "telegram at " << t.t_ns << " ns";
    }
    EXPECT_GE(carried, 3);
}

TEST_F(DeckCommands, TheSonyCommandLandsAtEveryPhaseOfTheTelegram) {
    // Each telegram starts somewhere else against the PC's polls and the
    // UART's baud clock (deck_phase_us), as on a real bus. At one fixed
    // phase a delay a fraction of a bit off lands every time or never;
    // here it lands in some telegrams only. Measured and sent on such a
    // deck, a command that the deck never obeys goes out in every
    // telegram of its budget and is read exactly in most of them: the
    // rest miss by the UART's own spread (its start bit begins half a bit
    // to one and a half bits after the write).
    start("deck1=sony,deck1_status=2,deck1_accept=100,deck_phase_us=300", false);
    status(1);
    ASSERT_EQ(UART_Messroutine(5), 1);
    const int64_t begun = box->now() / sim::kTicksPerNs;
    EXPECT_EQ(send(1, 1), -3);
    int commands = 0, exact = 0;
    for (const Telegram& t : log()) {
        if (t.t_ns < begun || t.host == "-") continue;
        ++commands;
        exact += t.host == "1834";
    }
    EXPECT_GE(commands, 89);
    EXPECT_GE(exact, commands * 5 / 6) << "of " << commands << " telegrams";
}

TEST_F(DeckCommands, PauseTogglesFromEachState) {
    struct Case {
        bool sony;
        int from, to;
        int32_t result;  // 0: the deck reaches `to` after 1 to 3 repetitions
    } cases[] = {
        {true, 4, 20, 0},  {true, 6, 7, 0},     {true, 7, 6, 0},     {true, 20, 4, 0},
        {true, 3, 3, 10},  // any other state: nothing happens, budget 10
        {false, 0x18, 0x19, 0}, {false, 0x19, 0x18, 0}, {false, 0x1A, 0x1B, 0}, {false, 0x1B, 0x1A, 0},
        {false, 0x13, 0x13, 11},  // Panasonic makes budget + 1 passes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sony ? "sony " : "panasonic ") + std::to_string(c.from));
        start(std::string("deck1=") + (c.sony ? "sony" : "panasonic") + ",deck1_status=" + std::to_string(c.from));
        status(1);
        const int32_t r = send(1, 3);
        EXPECT_EQ(error, 0) << message;
        if (c.result == 0) {
            EXPECT_GE(r, 1);
            EXPECT_LE(r, 3);
        } else {
            EXPECT_EQ(r, c.result);
        }
        EXPECT_EQ(status(1), c.to);
    }
}

TEST_F(DeckCommands, ResultsForEveryOutcome) {
    struct Case {
        const char* name;
        const char* options;
        bool query_first;
        int32_t channel, command, result;
    } cases[] = {
        {"channel 0", "deck1=sony", true, 0, 1, -1},
        {"channel 4", "deck1=sony", true, 4, 1, -1},
        {"no deck", "deck1=sony", true, 2, 1, -1},
        {"number 0", "deck1=sony", true, 1, 0, -2},
        {"number 10", "deck1=panasonic", true, 1, 10, -2},
        {"number 11", "deck1=sony", true, 1, 11, -2},
        {"number -5", "deck1=panasonic", true, 1, -5, -2},
        {"number 15", "deck1=sony", true, 1, 15, -2},
        {"already playing", "deck1=sony,deck1_status=6", true, 1, 1, 0},
        {"already playing, panasonic", "deck1=panasonic,deck1_status=24", true, 1, 1, 0},
        {"no rhythm measured", "deck1=sony,deck1_status=2", false, 1, 1, 0},
        {"sony deck that does not obey", "deck1=sony,deck1_status=2,deck1_accept=100", true, 1, 1, -3},
        {"panasonic deck that does not obey", "deck1=panasonic,deck1_accept=100", true, 1, 1, -13},
        {"sony budget 4", "deck1=sony,deck1_status=6,deck1_accept=100", true, 1, 12, 4},
        {"sony budget 6", "deck1=sony,deck1_status=6,deck1_accept=100", true, 1, 9, 6},
        {"sony budget 10", "deck1=sony,deck1_status=3", true, 1, 3, 10},
        {"panasonic budget 4", "deck1=panasonic,deck1_status=8,deck1_accept=100", true, 1, 7, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.options);
        if (c.query_first) status(1);
        EXPECT_EQ(send(c.channel, c.command), c.result);
        EXPECT_EQ(error, 0) << message;
    }
}

// ---- The bus measurement -----------------------------------------------------------

TEST_F(DeckCommands, TheTestByteLandsWhereItsDelayPutsIt) {
    start("deck1=sony");
    status(1);
    const uint8_t expected[] = {0x55, 0xAA, 0x54, 0xA8, 0x50, 0xA0};
    for (int c = 0; c < 6; ++c) {
        // The UART starts its start bit half a bit to one and a half bits
        // after the write (on its baud clock): a delay of c bits puts it
        // over the middle of data bit c's cell, which begins c + 1 bits
        // after the slot's start edge.
        const int32_t delay = static_cast<int32_t>(c * kBitUs * kTurnsPerUs);
        EXPECT_EQ(UART_Probe(delay), expected[c]) << "position " << c;
    }
}

TEST_F(DeckCommands, MeasuredDelaysPutBitPositionsOneAndTwoWhereTheyAre) {
    // Position 1 begins two bits after the start edge; the UART needs half
    // a bit to one and a half bits from the write to its start bit.
    EXPECT_GE(measured_.Bitversatz_1, 0.5 * kBitUs * kTurnsPerUs - 10 * kTurnsPerUs);
    EXPECT_LE(measured_.Bitversatz_1, 1.5 * kBitUs * kTurnsPerUs + 10 * kTurnsPerUs);
    EXPECT_NEAR(measured_.Bitversatz_2 - measured_.Bitversatz_1, kBitUs * kTurnsPerUs, 5 * kTurnsPerUs);
}

TEST_F(DeckCommands, BitstellenDecideHowFarTheSweepGoes) {
    struct Case {
        int32_t bitstellen;
        int32_t error;
    } cases[] = {{2, 0}, {6, 0}, {12, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitstellen);
        start("deck1=sony", false);
        status(1);
        const int32_t r = UART_Messroutine(c.bitstellen);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), c.error);
        TWerte w{};
        KEL_get_values(&w);
        // Each step of the sweep probes two or three telegrams, which the
        // deck log shows carrying a host byte.
        platform::install(nullptr);
        int probes = 0;
        for (const Telegram& t : log()) probes += t.host != "-";
        if (c.bitstellen == 2) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(w.Bitversatz_1, 2);  // fewer than two points: the line 1 + x
            EXPECT_EQ(w.Bitversatz_2, 3);
            EXPECT_LT(probes, 2 * 1000) << "stops at the first landing on position 2";
        } else if (c.bitstellen == 6) {
            EXPECT_EQ(r, 1);
            // All 1000 steps (nothing lands on position 6), and the line over
            // positions 1 to 5 still rises by one bit time a position.
            EXPECT_GE(probes, 2 * 1000);
            EXPECT_LE(probes, 3 * 1000);
            EXPECT_NEAR(w.Bitversatz_2 - w.Bitversatz_1, kBitUs * kTurnsPerUs, 0.1 * kBitUs * kTurnsPerUs);
            EXPECT_NEAR(w.Bitversatz_1, measured_.Bitversatz_1, 0.5 * kBitUs * kTurnsPerUs);
        } else {
            EXPECT_GE(probes, 2 * 1000) << "all 1000 steps before the refusal";
            EXPECT_EQ(w.Bitversatz_1, 0);  // refused after the sweep, settings unchanged
            EXPECT_EQ(w.Bitversatz_2, 0);
        }
    }
}

// ---- A deck that goes quiet mid-call -----------------------------------------------

TEST_F(DeckCommands, ADeckGoingQuietMidCommandFailsTheCallWithCode3) {
    for (const char* make : {"sony", "panasonic"}) {
        SCOPED_TRACE(make);
        start(std::string("deck2=") + make + ",deck2_accept=100,deck2_quiet_ms=1500");
        status(2);
        EXPECT_EQ(send(2, 1), -1);
        EXPECT_EQ(error, 3);
        EXPECT_NE(std::string(message).find("channel 2"), std::string::npos) << message;
    }
}

TEST_F(DeckCommands, ADeckGoingQuietMidMeasurementLeavesTheSettings) {
    start("deck1=sony,deck1_quiet_ms=3000", false);
    status(1);
    EXPECT_EQ(UART_Messroutine(5), -1);
    char text[256];
    EXPECT_EQ(KEL_get_Fehler(text, sizeof text), 3);
    EXPECT_NE(std::string(text).find("channel 1"), std::string::npos) << text;
    TWerte w{};
    KEL_get_values(&w);
    EXPECT_EQ(w.Bitversatz_1, 0);
    EXPECT_EQ(w.Bitversatz_2, 0);
}

// ---- The finer measurement ------------------------------------------------------

TEST_F(DeckCommands, FinerMeasurementFindsTheIdealDelaysOnEitherChip) {
    // The deck's clock matches the PC's: the specified sweep sees one
    // phase of the baud clock only, the finer one moves it before each probe.
    for (int reset : {0, 1})
        for (int latency : {0, 60, 125}) {
            SCOPED_TRACE("baud_phase_reset=" + std::to_string(reset) + ", latency " + std::to_string(latency) + " us");
            start("deck1=sony,baud_phase_reset=" + std::to_string(reset) + ",bus_latency_us=" + std::to_string(latency),
                  false);
            status(1);
            ASSERT_EQ(KEL_UART_Feinmessung(240), 1);
            ASSERT_EQ(KEL_get_Fehler(message, sizeof message), 0) << message;
            TWerte w{};
            KEL_get_values(&w);
            const double b1 = test::ideal_delay_turns(1, latency, 0, 700000, 95000);
            const double b2 = test::ideal_delay_turns(2, latency, 0, 700000, 95000);
            EXPECT_NEAR(w.Bitversatz_1, b1, 5 * kTurnsPerUs);
            EXPECT_NEAR(w.Bitversatz_2, b2, 5 * kTurnsPerUs);
            TFeinmessung f{};
            KEL_get_Feinmessung(&f);
            EXPECT_EQ(f.Bitversatz_1, w.Bitversatz_1);
            EXPECT_GE(f.Gelandet, 200);
            EXPECT_GT(f.Streuung, 0);
            EXPECT_LT(f.Streuung, 5 * kTurnsPerUs);
            EXPECT_NEAR(f.Bit_frei, kBitUs * kTurnsPerUs, 10 * kTurnsPerUs);
        }
}

// Slices the operating system takes inside a probe's timed section (the
// edge seen late, the byte written late) move its landing; one taken just
// before the section lets byte 0 pass unseen, and the probe times the
// next slot and reads byte 0 back. The finer measurement makes such
// probes again and keeps the delays where an undisturbed run puts them;
// without slices it makes none again.
TEST_F(DeckCommands, FinerMeasurementMakesProbesTheSystemDisturbedAgain) {
    const struct Case {
        const char* jitter;
        bool disturbed;
    } cases[] = {{"os_jitter=0", false}, {"os_jitter_irq=5", true}, {"os_jitter_irq=10", true}, {"os_jitter=20", true}};
    for (const Case& c : cases) {
        int32_t again = 0;
        for (int seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(std::string(c.jitter) + " seed " + std::to_string(seed));
            start(std::string("deck1=sony,seed=") + std::to_string(seed) + "," + c.jitter, false);
            status(1);
            ASSERT_EQ(KEL_UART_Feinmessung(240), 1);
            ASSERT_EQ(KEL_get_Fehler(message, sizeof message), 0) << message;
            TWerte w{};
            KEL_get_values(&w);
            EXPECT_NEAR(w.Bitversatz_1, test::ideal_delay_turns(1, 0, 0, 700000, 95000), 4 * kTurnsPerUs);
            EXPECT_NEAR(w.Bitversatz_2, test::ideal_delay_turns(2, 0, 0, 700000, 95000), 4 * kTurnsPerUs);
            // Every test byte went into a telegram of its own: the deck
            // read the host in as many telegrams as probes were made.
            box->pass(40 * sim::kTicksPerMs);  // the last probe's telegram ends
            int made = 0;
            for (const Telegram& t : log()) made += t.host != "-";
            EXPECT_GE(made, 240);
            EXPECT_LE(made - 240, Letzte_Stoerungen) << "more made again than were disturbed";
            again += made - 240;
        }
        if (c.disturbed)
            EXPECT_GT(again, 0) << c.jitter << ": no probe was made again";
        else
            EXPECT_EQ(again, 0) << c.jitter;
    }
}

TEST_F(DeckCommands, ADeckGoingQuietMidFinerMeasurementFailsWithCode3AndKeepsTheSettings) {
    struct Case {
        const char* options;
        const char* says;
    } cases[] = {
        {"deck1=sony,deck1_quiet_ms=3000", "the deck went quiet"},
        // Quiet right after the make was detected: no rhythm to measure.
        {"deck1=sony,deck1_status=6,deck1_quiet_ms=250", "no telegram rhythm"},
    };
    for (const auto& c : cases) {
        for (bool fine : {true, false}) {
            SCOPED_TRACE(std::string(c.options) + (fine ? " fine" : " sweep"));
            start(c.options, false);
            status(1);
            KEL_set_values(1, 95000, 700000, 10, 80, 2, 7, 9, 50, 0);
            EXPECT_EQ(fine ? KEL_UART_Feinmessung(240) : UART_Messroutine(5), -1);
            EXPECT_EQ(KEL_get_Fehler(message, sizeof message), 3);
            EXPECT_NE(std::string(message).find("channel 1"), std::string::npos) << message;
            EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
            TWerte w{};
            KEL_get_values(&w);
            EXPECT_EQ(w.Bitversatz_1, 7);
            EXPECT_EQ(w.Bitversatz_2, 9);
        }
    }
}

TEST_F(DeckCommands, FinerMeasurementRefusesALoopRateThatDoesNotMatchTheBus) {
    // The virtual PC runs 60000 turns a millisecond; the settings say 95000.
    start("deck1=sony,turns_per_ms=60000", false);
    status(1);
    KEL_set_values(1, 95000, 700000, 10, 80, 2, 7, 9, 50, 0);
    EXPECT_EQ(KEL_UART_Feinmessung(64), -1);
    EXPECT_EQ(KEL_get_Fehler(message, sizeof message), 1);
    EXPECT_NE(std::string(message).find("calibrate the loop first"), std::string::npos) << message;
    TWerte w{};
    KEL_get_values(&w);
    EXPECT_EQ(w.Bitversatz_1, 7);
    EXPECT_EQ(w.Bitversatz_2, 9);
}

}  // namespace
