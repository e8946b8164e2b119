// SPDX-License-Identifier: GPL-2.0-or-later
// A held key: a first part, then repeats at their own spacing for as long
// as the caller says, as one signal with the quiet only before and after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "ir_line.h"
#include "kel_dll.h"
#include "library_state.h"

using namespace kel;

namespace {

std::vector<int32_t> befehl(std::initializer_list<int32_t> slots) {
    std::vector<int32_t> a(KEL_IR_SLOTS, 0);
    std::copy(slots.begin(), slots.end(), a.begin());
    return a;
}

double us(int64_t ps) { return static_cast<double>(ps) / test::kPsPerUs; }

// A short NEC-like key: a frame of 54060 us, then repeat frames of 107810
// us (their last pause is the gap up to the next one).
const std::vector<int32_t> kFrame = befehl({1, 9000, 4500, 560, 40000, 0});
const std::vector<int32_t> kRepeat = befehl({7, 9000, 2250, 560, 96000, 0});

// What the callback saw and when it says stop.
struct Asked {
    std::vector<int32_t> sent;
    int32_t stop_at = 0;
    int32_t in_call_result = 0, in_call_error = 0;
    bool try_a_send = false;
};

int32_t ask(void* kontext, int32_t gesendet) {
    auto* a = static_cast<Asked*>(kontext);
    a->sent.push_back(gesendet);
    if (a->try_a_send) {
        a->in_call_result = KEL_IR_Senden(kFrame.data());
        a->in_call_error = KEL_get_Fehler(nullptr, 0);
    }
    return gesendet < a->stop_at ? 1 : 0;
}

class Held : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        line = &test::install_ir_line();
        KEL_Init();
    }
    void TearDown() override { test::uninstall(); }
    // Pulse starts in microseconds from the first pulse.
    std::vector<double> pulse_starts() const {
        std::vector<double> t;
        const auto p = test::carrier_pulses(*line);
        for (const auto& b : p) t.push_back(us(b.start_ps - p.front().start_ps));
        return t;
    }
    test::IrLineState* line = nullptr;
};

}  // namespace

// The frame, then every repeat right when the one before has run out: the
// pulses lie where a handset held down puts them, with no quiet between.
TEST_F(Held, RepeatsFollowAtTheirOwnSpacing) {
    const int64_t start = line->now_ps;
    ASSERT_EQ(KEL_IR_Senden_halten(kFrame.data(), kRepeat.data(), 3, nullptr, nullptr), 3);
    const std::vector<double> want = {0,     9000 + 4500,  54060, 54060 + 11250, 54060 + 107810,
                                      54060 + 107810 + 11250, 54060 + 2 * 107810, 54060 + 2 * 107810 + 11250};
    const auto got = pulse_starts();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 2.5) << "pulse " << i;
    // The 100 ms before and after, and nothing else besides the signal.
    EXPECT_NEAR(us(line->now_ps - start) / 1000, 200 + (54060 + 3 * 107810) / 1000.0, 0.1);
}

// After the first Anzahl repetitions the callback decides, before each
// further one, with the number sent so far.
TEST_F(Held, TheCallbackDecidesAfterTheFirstRepeats) {
    struct Case {
        int32_t anzahl, stop_at, frame_plays;
        std::vector<int32_t> asked;
        int32_t sent;
    };
    const Case cases[] = {
        {0, 0, 1, {0}, 0},          // let go at once: the frame alone
        {0, 2, 1, {0, 1, 2}, 2},    // two repeats
        {2, 4, 1, {2, 3, 4}, 4},    // two forced, then two more asked for
        {3, 0, 1, {3}, 3},          // the forced ones even when let go at once
        {-5, 1, 0, {0, 1}, 1},      // below 0 forces none; Anfang[0] 0 plays no frame
    };
    for (const Case& c : cases) {
        SetUp();
        auto frame = kFrame;
        frame[0] = c.frame_plays;
        Asked a;
        a.stop_at = c.stop_at;
        EXPECT_EQ(KEL_IR_Senden_halten(frame.data(), kRepeat.data(), c.anzahl, ask, &a), c.sent) << c.anzahl;
        EXPECT_EQ(a.sent, c.asked) << c.anzahl;
        EXPECT_EQ(test::carrier_pulses(*line).size(), static_cast<size_t>(2 * (c.frame_plays + c.sent)))
            << c.anzahl;
        TearDown();
    }
}

// The callback cannot reach into the send that runs it; the send goes on.
TEST_F(Held, PortCallsFailInsideTheCallback) {
    Asked a;
    a.stop_at = 1;
    a.try_a_send = true;
    EXPECT_EQ(KEL_IR_Senden_halten(kFrame.data(), kRepeat.data(), 0, ask, &a), 1);
    EXPECT_EQ(a.in_call_result, 0);
    EXPECT_EQ(a.in_call_error, KEL_ERR_BUSY);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_OK);
    EXPECT_EQ(test::carrier_pulses(*line).size(), 4u);
    // Afterwards the library takes calls again.
    EXPECT_EQ(KEL_IR_Senden(kFrame.data()), 1);
}

TEST(HeldErrors, BadArraysFailBeforeAnyCarrier) {
    test::reset_library_state();
    auto& fake = test::install_fake();
    KEL_Init();
    std::vector<int32_t> endless(KEL_IR_SLOTS, 300);
    struct Case {
        const char* name;
        const int32_t* anfang;
        const int32_t* wiederholung;
        int32_t code;
    };
    const Case cases[] = {
        {"no first part", nullptr, kRepeat.data(), KEL_ERR_ARGUMENT},
        {"no repeat", kFrame.data(), nullptr, KEL_ERR_ARGUMENT},
        {"a repeat without an end", kFrame.data(), endless.data(), KEL_ERR_RANGE},
        {"a first part without an end", endless.data(), kRepeat.data(), KEL_ERR_RANGE},
    };
    for (const Case& c : cases) {
        fake.log.clear();
        EXPECT_EQ(KEL_IR_Senden_halten(c.anfang, c.wiederholung, 1, nullptr, nullptr), -1) << c.name;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), c.code) << c.name;
        size_t data_writes = 0;
        for (const auto& w : fake.writes()) data_writes += w.address == 0x3F8;
        EXPECT_LE(data_writes, 1u) << c.name << ": the divisor at most, no character";
    }
    test::uninstall();
}
