// SPDX-License-Identifier: GPL-2.0-or-later
// IR sending: schedule, carrier characters, deadlines, time-out and errors.
#include <gtest/gtest.h>

#include <cmath>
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
using test::Access;

namespace {

constexpr double kPeriodUs = 1e6 / 38400;
constexpr double kCharUs = 78.125;

std::vector<int32_t> befehl(std::initializer_list<int32_t> slots) {
    std::vector<int32_t> a(KEL_IR_SLOTS, 0);
    std::copy(slots.begin(), slots.end(), a.begin());
    return a;
}

std::vector<uint8_t> chars(const std::vector<test::IrLineState::Sent>& v) {
    std::vector<uint8_t> c;
    for (const auto& s : v) c.push_back(s.value);
    return c;
}

std::vector<uint8_t> carrier(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 600 microseconds: 23 carrier periods.
const std::vector<uint8_t> k600 = carrier(std::vector<uint8_t>(7, 0x5B), {0xFB});

std::vector<int64_t> schedule(int n) { return std::vector<int64_t>(Messpuffer.begin() + 1, Messpuffer.begin() + 1 + n); }

double us(int64_t ps) { return static_cast<double>(ps) / test::kPsPerUs; }

class Send : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        line = &test::install_ir_line();
        KEL_Init();
    }
    void TearDown() override { test::uninstall(); }
    int32_t send(const std::vector<int32_t>& a) {
        start_ps = line->now_ps;
        return KEL_IR_Senden(a.data());
    }
    double elapsed_ms() const { return us(line->now_ps - start_ps) / 1000; }
    // Pulse starts in microseconds from the first pulse.
    std::vector<double> pulse_starts() const {
        std::vector<double> t;
        const auto p = test::carrier_pulses(*line);
        for (const auto& b : p) t.push_back(us(b.start_ps - p.front().start_ps));
        return t;
    }
    test::IrLineState* line = nullptr;
    int64_t start_ps = 0;
};

}  // namespace

TEST_F(Send, PulsesBecomeWholeCarrierPeriods) {
    struct Case {
        int32_t us;
        std::vector<uint8_t> chars;
        int periods;
    };
    const Case cases[] = {
        {600, k600, 23},     {14, {0xFF}, 1},       {26, {0xFF}, 1},       {39, {0xFF}, 1},
        {40, {0xFB}, 2},     {52, {0xFB}, 2},       {78, {0x5B}, 3},       {104, {0x5B, 0xFF}, 4},
        {9000, carrier(std::vector<uint8_t>(115, 0x5B), {0xFF}), 346},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(send(befehl({1, c.us, 1000, 0})), 1);
        EXPECT_EQ(chars(line->written), c.chars) << c.us << " us";
        const auto p = test::carrier_pulses(*line);
        ASSERT_EQ(p.size(), 1u) << c.us << " us";
        EXPECT_NEAR(us(p[0].length_ps), c.periods * kPeriodUs, 0.01) << c.us << " us";
        TearDown();
    }
}

TEST_F(Send, ScheduleAndDeadlines) {
    struct Pulse {
        int64_t periods;
        double start_us;  // when its first character is handed over
    };
    struct Case {
        const char* name;
        std::vector<int32_t> befehl;
        std::vector<int64_t> schedule;  // slots 1.. up to and with the ending 0
        std::vector<Pulse> pulses;
    };
    const Case cases[] = {
        {"two repetitions of three pulses", befehl({2, 560, 560, 560, 1690, 560, 0}),
         {22, 1120, 22, 3370, 22, 3930, 0},
         {{22, 0}, {22, 1120}, {22, 3370}, {22, 3930}, {22, 5050}, {22, 7300}}},
        {"no pause after the last pulse", befehl({3, 600, 600, 1200, 0, 0}),
         {23, 1200, 46, 2400, 0},
         {{23, 0}, {46, 1200}, {23, 2400}, {46, 3600}, {23, 4800}, {46, 6000}}},
        {"a value after the first 0 has no effect", befehl({1, 600, 600, 0, 900, 900}), {23, 1200, 0}, {{23, 0}}},
        {"a 0 pause ends the schedule after the first pulse", befehl({2, 600, 0, 600, 600, 0}),
         {23, 600, 0}, {{23, 0}, {23, 600}}},
        {"a 13 microsecond pulse ends every repetition", befehl({2, 600, 600, 13, 600, 600, 0}),
         {23, 1200, 0, 1813, 23, 2413, 0}, {{23, 0}, {23, 1200}}},
        {"the first pair is taken even with a 0 pulse", befehl({1, 0, 600, 600, 600, 0}),
         {0, 600, 23, 1800, 0}, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(send(c.befehl), 1) << c.name;
        EXPECT_EQ(schedule(static_cast<int>(c.schedule.size())), c.schedule) << c.name;
        // Walk the characters written, pulse by pulse.
        size_t next = 0;
        for (size_t i = 0; i < c.pulses.size(); ++i) {
            const Pulse& p = c.pulses[i];
            const size_t n = static_cast<size_t>(p.periods / 3 + (p.periods % 3 != 0));
            ASSERT_LE(next + n, line->written.size()) << c.name << " pulse " << i;
            // A character is handed over within two port accesses of its
            // deadline.
            EXPECT_NEAR(us(line->written[next].start_ps - line->written[0].start_ps), p.start_us, 2.5)
                << c.name << " pulse " << i;
            next += n;
        }
        EXPECT_EQ(next, line->written.size()) << c.name;
        TearDown();
    }
}

TEST_F(Send, NothingSentForNoRepetitionsButTheWaitsRemain) {
    struct Case {
        int32_t repetitions, channel;
        double ms;
    };
    for (Case c : {Case{0, 0, 200}, Case{-3, 0, 200}, Case{0, 3, 220}}) {
        SetUp();
        KEL_set_IR_Sendekanal(c.channel);
        EXPECT_EQ(send(befehl({c.repetitions, 600, 600, 0})), 1);
        EXPECT_TRUE(line->written.empty());
        EXPECT_NEAR(elapsed_ms(), c.ms, 0.1) << c.repetitions << " on channel " << c.channel;
        TearDown();
    }
}

TEST_F(Send, ProgramsTheUartAndChannelFirst) {
    test::uninstall();
    auto& fake = test::install_fake();
    KEL_Init();
    int32_t com = 2;
    KEL_set_Com(&com);
    KEL_set_IR_Sendekanal(6);
    ASSERT_EQ(KEL_IR_Senden(befehl({0, 600, 600, 0}).data()), 1);
    const std::vector<Access> want = {{Access::Out, 0x2FB, 0x82}, {Access::Out, 0x2F8, 1},
                                      {Access::Out, 0x2F9, 0},    {Access::Out, 0x2FB, 2},
                                      {Access::Out, 0x2F9, 0},    {Access::Out, 0x2FA, 0},
                                      {Access::Out, 0x2FA, 1},    {Access::Out, 0x2FC, 2}};
    EXPECT_EQ(fake.log, want);
}

TEST_F(Send, StuckTransmitterSendsNothingAndKeepsTheTime) {
    line->stuck = true;
    EXPECT_EQ(send(befehl({2, 600, 600, 600, 30000, 0})), 1);
    EXPECT_TRUE(line->sent.empty());
    // The first ready-wait gives up after 20002 reads; the rest of that
    // pulse's characters go out without waiting (one read each), and no
    // later pulse reads or writes anything.
    EXPECT_EQ(line->lsr_reads, 20002 + 6 + 1 + 1);
    EXPECT_EQ(chars(line->written), k600);
    EXPECT_TRUE(Sende_Timeout);
    // Both repetitions' pauses are still waited (the 20 ms of polls lie
    // within the first).
    EXPECT_NEAR(elapsed_ms(), 200 + 31.8 + 31.8, 0.1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);

    // The next send starts with the flag cleared.
    line->stuck = false;
    line->written.clear();
    EXPECT_EQ(send(befehl({1, 600, 600, 0})), 1);
    EXPECT_EQ(chars(line->sent), k600);
}

TEST_F(Send, ArrayWithoutAnEndFailsBeforeAnyCarrier) {
    struct Case {
        const char* name;
        int zero_at;  // -1: none
        bool fails;
    };
    const Case cases[] = {{"no 0 at all", -1, true}, {"0 only in slot 800", 800, true}, {"0 in slot 799", 799, false}};
    for (const Case& c : cases) {
        SetUp();
        std::vector<int32_t> a(KEL_IR_SLOTS, 300);
        a[0] = 1;
        if (c.zero_at >= 0) a[c.zero_at] = 0;
        const int32_t r = send(a);
        if (c.fails) {
            EXPECT_EQ(r, 0) << c.name;
            char msg[200];
            EXPECT_EQ(KEL_get_Fehler(msg, sizeof msg), kRange) << c.name;
            EXPECT_NE(std::string(msg).find("801"), std::string::npos) << msg;
            EXPECT_TRUE(line->written.empty()) << c.name;
        } else {
            EXPECT_EQ(r, 1) << c.name;
            EXPECT_EQ(test::carrier_pulses(*line).size(), 399u) << c.name;
        }
        TearDown();
    }
}

TEST_F(Send, BadArgumentsFailWithoutTouchingThePort) {
    test::uninstall();
    auto& fake = test::install_fake();
    KEL_Init();
    EXPECT_EQ(KEL_IR_Senden(nullptr), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kArgument);
    EXPECT_TRUE(fake.log.empty());

    // Lengths whose sum leaves 32 bits fail while the schedule is built.
    EXPECT_EQ(KEL_IR_Senden(befehl({1, 2'000'000'000, 2'000'000'000, 0}).data()), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kRange);
    size_t data_writes = 0;
    for (const auto& a : fake.writes()) data_writes += a.address == 0x3F8;
    EXPECT_EQ(data_writes, 1u) << "the divisor only, no character";
}

TEST(IrWarteBis, ProductBeforeQuotient) {
    test::reset_library_state();
    auto& fake = test::install_fake();
    struct Case {
        int64_t frequency, start, t_us, deadline;
    };
    const Case cases[] = {
        {3'579'545, 1000, 1120, 1000 + 4009},  // 1120 x 3579545 / 10^6 = 4009.09
        {10'000'000, 0, 3930, 39300},
        {1'000'000'000, 5, 1, 1005},
        {3'579'545, 100, -1, 100 - 3},  // truncated toward zero
    };
    for (Case c : cases) {
        fake.frequency = c.frequency;
        fake.counter = 0;
        fake.counter_step = 1;
        IR_Startzeit = c.start;
        IR_Warte_bis(c.t_us);
        // Reads 0, 1, ... up to the first value past the deadline.
        EXPECT_EQ(fake.counter, std::max<int64_t>(c.deadline, -1) + 2) << c.t_us << " us at " << c.frequency;
    }
    test::uninstall();
}

// Every pulse within one carrier period of its length and every pause
// within one character time, over whole commands played twice.
TEST_F(Send, FidelityOnTheLine) {
    std::vector<int32_t> nec = {9000, 4500};
    for (int b = 0; b < 32; ++b) {
        nec.push_back(560);
        nec.push_back((0x20DF10EF >> b) & 1 ? 1690 : 560);
    }
    nec.push_back(560);
    nec.push_back(40000);
    const std::vector<int32_t> rc5 = {889, 889, 889, 1778, 1778, 889, 889, 889, 889, 1778, 889, 89000};
    const std::vector<int32_t> sony = {2400, 600, 1200, 600, 600, 600, 1200, 600, 600, 25000};
    for (const auto& lengths : {nec, rc5, sony}) {
        SetUp();
        std::vector<int32_t> a(KEL_IR_SLOTS, 0);
        a[0] = 2;
        std::copy(lengths.begin(), lengths.end(), a.begin() + 1);
        ASSERT_EQ(send(a), 1);
        const auto p = test::carrier_pulses(*line);
        ASSERT_EQ(p.size(), lengths.size());  // two repetitions of n / 2 pulses
        for (size_t i = 0; i < p.size(); ++i) {
            const size_t k = (2 * i) % lengths.size();
            EXPECT_LE(std::abs(us(p[i].length_ps) - lengths[k]), kPeriodUs) << "pulse " << i;
            if (i + 1 < p.size()) {
                const double pause = us(p[i + 1].start_ps - p[i].start_ps - p[i].length_ps);
                EXPECT_LE(std::abs(pause - lengths[k + 1]), kCharUs) << "pause " << i;
            }
        }
        TearDown();
    }
}
