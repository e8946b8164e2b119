// SPDX-License-Identifier: GPL-2.0-or-later
// Listening to the IR receiver as a stream: the receiver's own lengths,
// slices that join without a break, a new stream after any other call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "ir_line.h"
#include "kel_dll.h"
#include "library_state.h"

using namespace kel;

namespace {

// DSR is polled once a microsecond, and Anfragen says so.
class Listen : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        line = &test::install_ir_line();
        KEL_Init();
        int32_t a = 1'000'000;
        KEL_set_Anfragen(&a);
    }
    void TearDown() override { test::uninstall(); }
    // Listens in slices of slice_ms until total_ms have passed (by the
    // model's clock), collecting every length.
    std::vector<int32_t> listen(int32_t slice_ms, double total_ms, int32_t size = 1000) {
        std::vector<int32_t> got;
        const int64_t end = line->now_ps + static_cast<int64_t>(total_ms * 1e9);
        std::vector<int32_t> buf(static_cast<size_t>(size));
        while (line->now_ps < end) {
            const int32_t n = KEL_IR_Hoeren(buf.data(), size, slice_ms, &in_progress);
            EXPECT_GE(n, 0);
            if (n < 0) break;
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        }
        return got;
    }
    double ms_of(int64_t ps) const { return static_cast<double>(ps) / 1e9; }
    test::IrLineState* line = nullptr;
    int32_t in_progress = 0;  // the last call's length in progress
};

void expect_lengths(const std::vector<int32_t>& got, const std::vector<int32_t>& want, int32_t tolerance = 2) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tolerance) << "length " << i << " of " << want.size();
}

}  // namespace

// A frame that runs across many slices comes out whole, signed pulse and
// space, with the space before it counted from the start of listening.
TEST_F(Listen, SlicesJoinIntoOneStreamOfTheReceiversLengths) {
    // The stream starts with 20 ms of channel selection, then listens.
    line->add_signal(50'000, {9000, 4500, 560, 560, 560, 1690, 560, 40000, 560});
    const auto got = listen(3, 150);
    // 50 ms less the channel's 20 ms and the set-up's few accesses.
    ASSERT_FALSE(got.empty());
    EXPECT_NEAR(got[0], -30'000, 20);
    expect_lengths(std::vector<int32_t>(got.begin() + 1, got.end()),
                   {9000, -4500, 560, -560, 560, -1690, 560, -40000, 560});
}

// Only the library's own next listening call continues the stream; any
// other call that holds the library starts a new one (channel 3 selected
// again, 20 ms), and the space after it counts from there.
TEST_F(Listen, AnotherCallBetweenStartsANewStream) {
    std::vector<int32_t> buf(100);
    line->add_signal(100'000, {600, 600, 600});
    ASSERT_EQ(KEL_IR_Hoeren(buf.data(), 100, 20, nullptr), 0);  // new: 20 ms channel, then 20 ms listening
    struct Step {
        const char* between;
        double call_ms;  // what the next 1 ms listening call takes
    };
    for (const Step& s : {Step{"nothing", 1.0}, Step{"KEL_Addiere", 1.0}, Step{"KEL_get_Drehungen", 21.0}}) {
        if (std::string(s.between) == "KEL_Addiere") KEL_Addiere(1, 2);
        if (std::string(s.between) == "KEL_get_Drehungen") KEL_get_Drehungen();
        const int64_t t0 = line->now_ps;
        ASSERT_GE(KEL_IR_Hoeren(buf.data(), 100, 1, nullptr), 0);
        EXPECT_NEAR(ms_of(line->now_ps - t0), s.call_ms, 0.1) << s.between;
    }
    // The last stream began listening at about 62 ms: its first space is
    // counted from then (38 ms), not from the first stream (80 ms).
    const auto got = listen(5, 80);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NEAR(got[0], -38'000, 500);
    expect_lengths({got.begin() + 1, got.end()}, {600, -600, 600});
}

// Listening that starts inside a pulse takes the wrong level for quiet;
// the first level held longer than any handset's pulse puts it right.
TEST_F(Listen, ALevelHeldLongerThanAPulseIsTheQuietOne) {
    line->add_signal(10'000, {15000, 200000, 560, 560, 560});
    const auto got = listen(10, 300);
    // Inverted until the long level: then space, pulse, space, pulse.
    ASSERT_GE(got.size(), 4u);
    expect_lengths({got.end() - 4, got.end()}, {-200000, 560, -560, 560});
}

// The length in progress shows a signal's end before the next signal
// does: a pulse under way is positive, the quiet after it negative and
// growing; it is written once it ends, whole.
TEST_F(Listen, TheLengthInProgressShowsASignalsEnd) {
    line->add_signal(30'000, {600, 600, 5000});
    line->add_signal(400'000, {600});
    std::vector<int32_t> buf(100);
    // 20 ms for the channel, then listening to 32 ms: the space before the
    // signal, its first pulse and space, and 0.8 ms into its 5 ms pulse.
    ASSERT_EQ(KEL_IR_Hoeren(buf.data(), 100, 12, &in_progress), 3);
    expect_lengths({buf.begin() + 1, buf.begin() + 3}, {600, -600});
    EXPECT_NEAR(in_progress, 800, 20);
    auto got = listen(10, 40);  // to about 72 ms
    expect_lengths(got, {5000});
    EXPECT_NEAR(in_progress, -(72'000 - 36'200), 10'000);
    EXPECT_LT(in_progress, -30'000);
    got = listen(10, 400);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0], -(400'000 - 36'200), 20);  // the whole space, once it ended
    EXPECT_LT(in_progress, 0);
}

TEST_F(Listen, AFullBufferEndsTheCallAndTheNextGoesOn) {
    line->add_signal(25'000, {500, 500, 500, 500, 500, 500, 500});
    const auto got = listen(20, 60, 3);
    ASSERT_EQ(got.size(), 8u);
    expect_lengths({got.begin() + 1, got.end()}, {500, -500, 500, -500, 500, -500, 500});
}

// Dauer_ms x Anfragen / 1000 polls; no counter read without an edge.
TEST_F(Listen, PollsTheReceiverForItsTimeOnly) {
    std::vector<int32_t> buf(10);
    ASSERT_EQ(KEL_IR_Hoeren(buf.data(), 10, 1, nullptr), 0);
    struct Case {
        int32_t dauer_ms;
        int64_t reads;
    };
    for (Case c : {Case{5, 5000}, Case{0, 0}, Case{12, 12000}}) {
        const int64_t reads = line->msr_reads, counts = line->counter_reads;
        ASSERT_EQ(KEL_IR_Hoeren(buf.data(), 10, c.dauer_ms, nullptr), 0);
        EXPECT_EQ(line->msr_reads - reads, c.reads) << c.dauer_ms;
        EXPECT_LE(line->counter_reads - counts, 1) << c.dauer_ms;  // the quiet check at the end
    }
}

TEST(ListenErrors, BadArgumentsFailBeforeThePort) {
    test::reset_library_state();
    auto& line = test::install_ir_line();
    KEL_Init();
    int32_t buf[4];
    struct Case {
        int32_t* out;
        int32_t size, dauer, code;
    };
    const Case cases[] = {{nullptr, 4, 10, KEL_ERR_ARGUMENT}, {buf, -1, 10, KEL_ERR_ARGUMENT}, {buf, 4, -1, KEL_ERR_RANGE}};
    for (const Case& c : cases) {
        EXPECT_EQ(KEL_IR_Hoeren(c.out, c.size, c.dauer, nullptr), -1);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), c.code);
    }
    EXPECT_EQ(line.msr_reads, 0);
    EXPECT_EQ(KEL_IR_Hoeren(nullptr, 0, 1, nullptr), 0);  // nothing to write: listens all the same
    EXPECT_GT(line.msr_reads, 0);
    test::uninstall();
}
