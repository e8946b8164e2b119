// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual decks on the box's wire-bus channels, seen through the UART
// registers the way the library reads them, against the deck log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/sim.h"
#include "errors.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "temp_folder.h"

using namespace kel;
using sim::kTicksPerMs;
using sim::kTicksPerNs;
using sim::kTicksPerUs;
using sim::Time;

namespace {

constexpr uint16_t kBase = 0x3F8;
enum Reg : uint16_t { RBR = 0, THR = 0, IER = 1, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6 };
// The bus timings, written here from their own figures rather than taken
// from the virtual decks' defaults, so that a changed default fails:
// a bit at 9600 baud is 104.17 us; a Sony byte slot is 14 bit times,
// 1458.3 us, which the decks round to 1458 us; a telegram comes once per
// field, every 20 ms at 50 fields per second and every 16.667 ms at 60.
constexpr Time kSonyBit = sim::kTicksPerSecond / 9600;
constexpr Time kSlot = 1458 * kTicksPerUs;
static_assert(kSlot / kTicksPerUs == 14 * kSonyBit / kTicksPerUs, "14 bit times, in whole microseconds");
constexpr Time field_period(int rate) { return rate == 50 ? 20'000 * kTicksPerUs : 16'666'667 * kTicksPerNs; }
constexpr int kReadsPerSecond = 700000;

// One line of the deck log.
struct Telegram {
    Time t = 0, end = 0;  // in ticks
    int ch = 0;
    std::string make;
    int status = 0, kind = 0;
    int64_t fields = 0;
    std::string tc;
    std::vector<uint8_t> bytes;
    std::string host;
};

std::vector<Telegram> read_log(const std::string& path) {
    std::vector<Telegram> out;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        std::istringstream words(line);
        std::map<std::string, std::string> kv;
        for (std::string w; words >> w;) {
            const auto eq = w.find('=');
            EXPECT_NE(eq, std::string::npos) << line;
            if (eq != std::string::npos) kv[w.substr(0, eq)] = w.substr(eq + 1);
        }
        EXPECT_EQ(kv.size(), 10u) << line;
        Telegram tg;
        tg.t = std::stoll(kv["t"]) * kTicksPerNs;
        tg.end = std::stoll(kv["end"]) * kTicksPerNs;
        tg.ch = std::stoi(kv["ch"]);
        tg.make = kv["make"];
        tg.status = std::stoi(kv["status"]);
        tg.kind = std::stoi(kv["kind"]);
        tg.fields = std::stoll(kv["fields"]);
        tg.tc = kv["tc"];
        for (size_t i = 0; i + 1 < kv["bytes"].size(); i += 2)
            tg.bytes.push_back(static_cast<uint8_t>(std::stoi(kv["bytes"].substr(i, 2), nullptr, 16)));
        tg.host = kv["host"];
        out.push_back(tg);
    }
    return out;
}

std::vector<Telegram> on_channel(const std::vector<Telegram>& all, int ch) {
    std::vector<Telegram> out;
    for (const auto& t : all)
        if (t.ch == ch) out.push_back(t);
    return out;
}

int bcd(uint8_t b) { return (b & 0x0F) + 10 * (b >> 4); }

// A time code at `rate` fields per second, as the log writes it.
std::string tc_text(int64_t fields, int rate) {
    const int64_t a = std::abs(fields);
    char b[64];
    std::snprintf(b, sizeof b, "%s%lld:%02lld:%02lld:%02lld", fields < 0 ? "-" : "",
                  static_cast<long long>(a / (rate * 3600)), static_cast<long long>(a / (rate * 60) % 60),
                  static_cast<long long>(a / rate % 60), static_cast<long long>(a % rate / 2));
    return b;
}

class DeckSim : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        KEL_Init();
        log_path = folder.file("decks.log");
    }
    void TearDown() override {
        platform::install(nullptr);
        unsetenv("KEL_PORT");
    }
    // A fresh box with these options and the deck log; the UART at 9600
    // baud, 8N1, FIFO off, as the library programs it for a Sony bus.
    sim::VirtualBox& start(const std::string& options) {
        auto b = std::make_unique<sim::VirtualBox>(sim::parse_options(options + ",deck_log=" + log_path));
        box = b.get();
        platform::install(std::move(b));
        out(LCR, 0x83);
        out(RBR, 12);
        out(IER, 0);
        out(LCR, 0x03);
        out(FCR, 0);
        return *box;
    }
    // Drops the box and reads its deck log.
    std::vector<Telegram> finish() {
        platform::install(nullptr);
        box = nullptr;
        return read_log(log_path);
    }
    static void out(uint16_t reg, uint8_t v) { PortOut(kBase + reg, v); }
    static uint8_t in(uint16_t reg) { return PortIn(kBase + reg); }
    static void select(int channel) { out(MCR, static_cast<uint8_t>(channel)); }

    struct Byte {
        Time t;        // the poll that saw DR
        uint8_t lsr;   // LSR at that poll
        uint8_t data;  // RBR inverted, as the library stores it
    };
    // Polls LSR (and reads RBR on DR) until virtual time `until`.
    std::vector<Byte> receive_until(Time until) {
        std::vector<Byte> got;
        while (box->now() < until) {
            const uint8_t lsr = in(LSR);
            if (lsr & 0x01) got.push_back({box->now(), lsr, static_cast<uint8_t>(~in(RBR))});
        }
        return got;
    }

    test::TempFolder folder;
    std::string log_path;
    sim::VirtualBox* box = nullptr;
};

// ---- Sony ------------------------------------------------------------------------

TEST_F(DeckSim, SonyBytesReachTheUartInvertedAndOnTheirSlots) {
    struct Case { int rate; int jitter_us; int reads_per_s; };
    const Case cases[] = {{50, 0, 700000}, {60, 0, 700000}, {50, 30, 200000}, {60, 50, 3000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", jitter " + std::to_string(c.jitter_us));
        start("deck1=sony,deck1_time=0:10:00:00,deck1_status=6,deck1_rate=" + std::to_string(c.rate) +
              ",deck_jitter_us=" + std::to_string(c.jitter_us) + ",reads_per_s=" + std::to_string(c.reads_per_s));
        select(1);
        const auto got = receive_until(200 * kTicksPerMs);
        const auto log = finish();
        ASSERT_GE(log.size(), 9u);
        const Time poll = sim::kTicksPerSecond / c.reads_per_s + 1;
        const Time jitter = c.jitter_us * kTicksPerUs;
        size_t next = 0;
        int whole = 0;
        for (const Telegram& tg : log) {
            EXPECT_EQ(tg.make, "sony");
            EXPECT_EQ(tg.ch, 1);
            ASSERT_EQ(tg.bytes.size(), 8u);
            EXPECT_EQ(tg.host, "-");
            // Byte k is complete in the middle of its stop bit, 9.5 bits
            // after its slot's start edge.
            std::vector<Byte> mine;
            while (next < got.size() && got[next].t <= tg.end + poll) mine.push_back(got[next++]);
            if (tg.t < 2 * kTicksPerMs) continue;  // may have begun before the channel was selected
            ASSERT_EQ(mine.size(), 8u) << "telegram at " << tg.t;
            ++whole;
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(mine[k].data, tg.bytes[k]) << "byte " << k;
                EXPECT_EQ(mine[k].lsr, 0x61) << "byte " << k;  // no error
                const Time expect = tg.t + k * kSlot + 9 * kSonyBit + kSonyBit / 2;
                const Time slack = k == 0 ? 0 : 2 * jitter;
                EXPECT_GE(mine[k].t, expect - slack) << "byte " << k;
                EXPECT_LE(mine[k].t, expect + slack + poll) << "byte " << k;
            }
            if (c.jitter_us == 0) {
                // The log counts in whole nanoseconds.
                EXPECT_NEAR(static_cast<double>(tg.end - tg.t), 7 * kSlot + 10 * kSonyBit, kTicksPerNs);
            }
        }
        EXPECT_GE(whole, 8);
        // One telegram per field.
        for (size_t i = 1; i < log.size(); ++i)
            EXPECT_NEAR(static_cast<double>(log[i].t - log[i - 1].t), field_period(c.rate),
                        2.0 * jitter + kTicksPerNs);
    }
}

TEST_F(DeckSim, SonyCtsFollowsTheBusBitForBit) {
    // Every slot's start bit and every 1 bit of a byte are bus 1: CTS is
    // asserted exactly then.
    start("deck2=sony,deck2_time=1:23:45:12,deck2_status=131,seed=7");
    select(2);
    std::vector<std::pair<Time, bool>> polls;
    while (box->now() < 120 * kTicksPerMs) {
        const bool cts = (in(MSR) & 0x10) != 0;
        polls.push_back({box->now(), cts});
    }
    const auto log = finish();
    ASSERT_GE(log.size(), 5u);
    auto bus = [&](Time t) {
        for (const Telegram& tg : log)
            for (int k = 0; k < 8; ++k) {
                const Time s = tg.t + k * kSlot;
                if (t < s || t >= s + 10 * kSonyBit) continue;
                const Time cell = (t - s) / kSonyBit;
                if (cell == 0) return true;
                if (cell == 9) return false;
                return ((tg.bytes[k] >> (cell - 1)) & 1) != 0;
            }
        return false;
    };
    const Time poll = sim::kTicksPerSecond / kReadsPerSecond + 1;
    int ones = 0, mismatches = 0;
    for (const auto& [t, cts] : polls) {
        // Skip polls that straddle a bus edge, and the telegram still
        // under way at the end (not logged yet).
        if (t > log.back().end + 5 * kTicksPerMs) break;
        if (bus(t) != bus(t - poll)) continue;
        ones += cts;
        if (cts != bus(t)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(ones, 1000);
}

// The time code as the library decodes a Sony telegram's bytes 5 to 7:
// fills in what this kind carries.
struct Decoded {
    bool negative = false;
    int h = -1, m = -1, s = -1, fields = -1;
};
void decode_sony(const std::vector<uint8_t>& b, Decoded& d) {
    switch (b[5] >> 4) {
        case 2: d.s = bcd(b[6]) + 100 * b[7]; break;
        case 3:
            d.s = bcd(b[6]);
            d.m = bcd(b[7]);
            break;
        case 4:
            d.h = bcd(b[6]);
            d.negative = (b[7] & 0x80) != 0;
            d.fields = 2 * bcd(b[7] & 0x3F);
            break;
        default: ADD_FAILURE() << "kind " << (b[5] >> 4);
    }
}

TEST_F(DeckSim, SonyTelegramsCarryTheTimeCodeAsTheLogSays) {
    // Each telegram's bytes decode to the time it logs; kinds 3 and 4 come
    // by turns, kind 2 only while hours and minutes are 0.
    struct Case { const char* time; int status; int rate; };
    const Case cases[] = {
        {"0:10:00:00", 6, 50},  {"-0:00:00:03", 6, 50},  {"0:00:59:20", 3, 60},
        {"9:59:59:24", 3, 50},  {"0:00:01:00", 131, 50}, {"12:34:56:29", 119, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " status " + std::to_string(c.status));
        start("deck3=sony,deck3_time=" + std::string(c.time) + ",deck3_status=" + std::to_string(c.status) +
              ",deck3_rate=" + std::to_string(c.rate));
        box->pass(400 * kTicksPerMs);
        const auto log = finish();
        ASSERT_GE(log.size(), 19u);
        int kinds[5] = {};
        for (size_t i = 0; i < log.size(); ++i) {
            const Telegram& tg = log[i];
            EXPECT_EQ(tg.status, c.status);
            EXPECT_EQ(tg.bytes[4], c.status);
            EXPECT_EQ(tg.kind, tg.bytes[5] >> 4);
            EXPECT_EQ(tg.bytes[5] & 0x0F, 0);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(tg.bytes[k], 0) << "the host's slots";
            EXPECT_EQ(tg.tc, tc_text(tg.fields, c.rate));
            const int64_t a = std::abs(tg.fields);
            Decoded d;
            decode_sony(tg.bytes, d);
            ++kinds[tg.kind];
            if (tg.kind == 4) {
                EXPECT_EQ(d.h, a / (c.rate * 3600));
                EXPECT_EQ(d.fields, a % c.rate);
                EXPECT_EQ(d.negative, tg.fields < 0);
            } else {
                EXPECT_EQ(d.s, a / c.rate % 60);
                if (tg.kind == 3) {
                    EXPECT_EQ(d.m, a / (c.rate * 60) % 60);
                }
                if (tg.kind == 2) {
                    EXPECT_LT(a, c.rate * 60) << "kind 2 beyond the first minute";
                }
            }
            if (i > 0) {
                EXPECT_NE(tg.kind == 4, log[i - 1].kind == 4) << "kinds alternate";
            }
        }
        EXPECT_GT(kinds[3], 0);
        EXPECT_GT(kinds[4], 0);
    }
}

// ---- Panasonic -------------------------------------------------------------------

// Run lengths in polls between DSR changes and the polls with CTS set in
// each, sampled as the library samples the bus.
struct Runs {
    std::vector<int> length, cts;
    std::vector<Time> end;  // time of the poll that saw the change ending the run
};
Runs sample_runs(sim::VirtualBox& box, size_t count) {
    Runs r;
    int len = 0, cts = 0;
    PortIn(kBase + MSR);
    const Time give_up = box.now() + 2000 * kTicksPerMs;
    while (r.length.size() < count && box.now() < give_up) {
        const uint8_t msr = PortIn(kBase + MSR);
        if (msr & 0x02) {
            r.length.push_back(len);
            r.cts.push_back(cts);
            r.end.push_back(box.now());
            len = cts = 0;
        } else {
            ++len;
        }
        if (msr & 0x10) ++cts;
    }
    return r;
}

// The mean of the entries above `above`, truncated.
int mean_above(const std::vector<int>& v, int above) {
    int64_t sum = 0, n = 0;
    for (int x : v)
        if (x > above) sum += x, ++n;
    return n ? static_cast<int>(sum / n) : 0;
}

TEST_F(DeckSim, PanasonicRunsMeetTheThresholdsAndCarryTheLogsBytes) {
    struct Case { int rate; int jitter_us; int reads_per_s; };
    const Case cases[] = {{50, 0, 700000}, {60, 0, 700000}, {50, 30, 150000}, {60, 30, 3000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate) + ", jitter " + std::to_string(c.jitter_us) + ", reads " +
                     std::to_string(c.reads_per_s));
        start("deck2=panasonic,deck2_time=-1:07:12:13,deck2_status=24,deck2_rate=" + std::to_string(c.rate) +
              ",deck_jitter_us=" + std::to_string(c.jitter_us) + ",reads_per_s=" + std::to_string(c.reads_per_s));
        select(2);
        box->pass(3 * kTicksPerMs);
        // The threshold measurement: 340 runs, then three means.
        const Runs th = sample_runs(*box, 340);
        ASSERT_EQ(th.length.size(), 340u);
        const int mean = mean_above(th.length, 0);
        const int m2 = mean_above(th.length, mean), m3 = mean_above(th.length, m2);
        const int gap = m3 * 3 / 5;
        const double per_us = c.reads_per_s / 1e6;
        const double jitter = 2 * c.jitter_us * per_us + 1;
        EXPECT_LT((100 * per_us + jitter), mean) << "short runs below the mean";
        EXPECT_GT((300 * per_us - jitter), mean) << "long runs above it";
        EXPECT_LT((300 * per_us + jitter), gap) << "and below the gap threshold";

        // Then telegrams: each ends at a run of at least the gap threshold
        // with long runs 16, 32, 48 and 64 before it; the data runs at odd
        // offsets before it carry bytes 1 to 7, a 1 bit where CTS was set
        // in at most one poll.
        const Runs r = sample_runs(*box, 400);
        const auto log = finish();
        int found = 0;
        for (size_t g = 112; g < r.length.size(); ++g) {
            const bool end = r.length[g] >= gap && r.length[g - 16] > mean && r.length[g - 32] > mean &&
                             r.length[g - 48] > mean && r.length[g - 64] > mean;
            if (!end) {
                EXPECT_LT(r.length[g], gap) << "run " << g;
                continue;
            }
            int words[8] = {};
            for (int o = 111; o >= 1; o -= 2) {
                const int k = 7 - o / 16;
                words[k] = ((words[k] << 1) | (r.cts[g - o] <= 1 ? 1 : 0)) & 0xFF;
            }
            for (int o = 112; o >= 2; o -= 2) EXPECT_EQ(r.cts[g - o], 0) << "CTS off in long and clock runs";
            // The change that starts the gap is where the telegram ended.
            const Time gap_start = r.end[g - 1];
            const auto tg = std::find_if(log.begin(), log.end(), [&](const Telegram& t) {
                return gap_start >= t.end && gap_start <= t.end + 2 * sim::kTicksPerSecond / c.reads_per_s;
            });
            ASSERT_NE(tg, log.end()) << "no telegram ends at run " << g;
            ASSERT_EQ(tg->bytes.size(), 7u);
            for (int k = 1; k <= 7; ++k) EXPECT_EQ(words[k], tg->bytes[k - 1]) << "byte " << k;
            ++found;
        }
        EXPECT_GE(found, 2);
    }
}

TEST_F(DeckSim, PanasonicTelegramsCarryTheTimeCodeAsTheLogSays) {
    // Kinds 0x20 (hours digit, minutes, seconds) and 0x60 (minutes digit,
    // seconds, frames) by turns; bit 0x10 of byte 5 is the sign.
    struct Case { const char* time; int status; int rate; };
    const Case cases[] = {{"0:10:00:00", 0x18, 50}, {"-0:00:00:02", 0x08, 60}, {"2:15:59:24", 0x03, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        start("deck1=panasonic,deck1_time=" + std::string(c.time) + ",deck1_status=" + std::to_string(c.status) +
              ",deck1_rate=" + std::to_string(c.rate));
        box->pass(300 * kTicksPerMs);
        const auto log = finish();
        ASSERT_GE(log.size(), 14u);
        for (size_t i = 0; i < log.size(); ++i) {
            const Telegram& tg = log[i];
            const std::vector<uint8_t>& b = tg.bytes;  // bytes 1..7 at 0..6
            EXPECT_EQ(tg.make, "panasonic");
            EXPECT_EQ(b[3], c.status);
            EXPECT_EQ(tg.kind, b[4] & 0x60);
            EXPECT_EQ((b[4] & 0x10) != 0, tg.fields < 0);
            const int64_t a = std::abs(tg.fields);
            const int64_t h = a / (c.rate * 3600), m = a / (c.rate * 60) % 60, s = a / c.rate % 60;
            if (tg.kind == 0x20) {
                EXPECT_EQ(b[4] & 0x0F, h);
                EXPECT_EQ(bcd(b[5]), m);
                EXPECT_EQ(bcd(b[6]), s);
            } else {
                ASSERT_EQ(tg.kind, 0x60);
                EXPECT_EQ(b[4] & 0x0F, m & 0x0F);
                EXPECT_EQ(bcd(b[5]), s);
                EXPECT_EQ(2 * bcd(b[6]), a % c.rate);
            }
            if (i > 0) {
                EXPECT_NE(tg.kind, log[i - 1].kind) << "kinds alternate";
                EXPECT_NEAR(static_cast<double>(tg.t - log[i - 1].t), field_period(c.rate), kTicksPerNs)
                    << "one telegram per field";
            }
        }
    }
}

// ---- Both makes ------------------------------------------------------------------

TEST_F(DeckSim, MakeDetectionTellsTheDecksApart) {
    // 50 ms of modem-status reads: Sony shows more than 5 CTS changes and
    // fewer than 5 DSR changes; Panasonic more than 5 of each and more DSR
    // than CTS changes.
    struct Case { std::string options; int channel; const char* make; };
    const Case cases[] = {
        {"deck1=sony", 1, "Sony"},
        {"deck1=sony,deck1_rate=60,deck1_status=255,deck_jitter_us=50", 1, "Sony"},
        {"deck2=panasonic", 2, "Panasonic"},
        {"deck2=panasonic,deck2_status=255,deck2_time=-9:59:59:29,deck2_rate=60,deck_jitter_us=50", 2,
         "Panasonic"},
        {"deck3=panasonic,deck3_status=0,presses=0", 3, "Panasonic"},
        {"deck1=panasonic,reads_per_s=100000", 1, "Panasonic"},
        {"deck1=sony,deck2=panasonic", 3, ""},
        {"deck3=none", 3, ""},
    };
    for (const Case& c : cases) {
        start(c.options);
        select(c.channel);
        for (int attempt = 0; attempt < 5; ++attempt) {
            box->pass(13 * kTicksPerMs);  // at different points of the fields
            int cts = 0, dsr = 0;
            in(MSR);
            const int reads = (c.options.find("reads_per_s") != std::string::npos ? 100000 : kReadsPerSecond) / 20;
            for (int i = 0; i < reads; ++i) {
                const uint8_t msr = in(MSR);
                cts += msr & 0x01;
                dsr += (msr >> 1) & 1;
            }
            std::string make;
            if (cts > 5 && dsr < 5) make = "Sony";
            if (cts > 5 && dsr > 5 && cts < dsr) make = "Panasonic";
            EXPECT_EQ(make, c.make) << c.options << ": " << cts << " CTS, " << dsr << " DSR changes";
        }
        finish();
    }
}

TEST_F(DeckSim, TimeCodeMovesAsTheStatusSays) {
    // Fields per field for each status; zero and negative time codes are
    // passed through consistently.
    struct Case { const char* make; int status; int step; };
    const Case cases[] = {
        {"sony", 3, 10},       {"sony", 4, 1},        {"sony", 6, 1},        {"sony", 7, 0},
        {"sony", 20, 0},       {"sony", 103, 1},      {"sony", 119, -1},     {"sony", 131, -10},
        {"sony", 151, 0},      {"sony", 0, 0},        {"sony", 2, 0},        {"panasonic", 0x02, -10},
        {"panasonic", 0x13, 10}, {"panasonic", 0x08, 1}, {"panasonic", 0x1A, 1}, {"panasonic", 0x09, 0},
        {"panasonic", 0x0B, 0}, {"panasonic", 0x00, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.make) + " status " + std::to_string(c.status));
        // 0:00:00:03 is 6 fields: every case passes zero within 12 fields.
        start(std::string("deck2=") + c.make + ",deck2_time=-0:00:00:03,deck2_status=" + std::to_string(c.status));
        box->pass(300 * kTicksPerMs);
        const auto log = finish();
        ASSERT_GE(log.size(), 14u);
        for (size_t i = 0; i < log.size(); ++i) {
            const int64_t f = -6 + static_cast<int64_t>(i) * c.step;
            const int64_t carried = f < 0 ? -((-f) / 2 * 2) : f / 2 * 2;
            EXPECT_EQ(log[i].fields, carried) << "telegram " << i;
            EXPECT_EQ(log[i].tc, tc_text(carried, 50)) << "telegram " << i;
        }
    }
}

TEST_F(DeckSim, TelegramsCarryTheContentTheirOptionsGive) {
    // deckN_kinds by turns; Sony kind 2 the seconds within the hour, the
    // hundreds as a plain byte; kinds without a time the user bits;
    // deckN_spare the bits that carry no time; deckN_head Panasonic
    // bytes 1 to 3. Both decks paused, so every time field stands.
    start("deck1=sony,deck1_time=1:45:10:12,deck1_status=7,deck1_kinds=2+4+9,deck1_user=BEEF,deck1_spare=1,"
          "deck2=panasonic,deck2_time=-0:12:34:20,deck2_status=9,deck2_kinds=0+96+64+32,deck2_user=4321,"
          "deck2_head=A55AC3,deck2_spare=1");
    box->pass(300 * kTicksPerMs);
    const auto log = finish();
    const auto sony = on_channel(log, 1), pana = on_channel(log, 2);
    ASSERT_GE(sony.size(), 12u);
    ASSERT_GE(pana.size(), 12u);
    struct Want { int kind; uint8_t b6, b7; };
    const Want sony_want[] = {{2, 0x10, 27}, {4, 0x01, 0x40 | 0x12}, {9, 0xBE, 0xEF}};
    for (size_t i = 0; i < sony.size(); ++i) {
        const Want& w = sony_want[i % 3];
        EXPECT_EQ(sony[i].kind, w.kind) << "telegram " << i;
        EXPECT_EQ(sony[i].bytes[5] >> 4, w.kind);
        EXPECT_NE(sony[i].bytes[5] & 0x0F, 0) << "telegram " << i;
        EXPECT_EQ(sony[i].bytes[6], w.b6) << "telegram " << i;
        EXPECT_EQ(sony[i].bytes[7], w.b7) << "telegram " << i;
    }
    // Panasonic byte 5: 0x80 (spare), 0x10 (negative), the kind, a digit.
    struct PanaWant { int kind; uint8_t b5, b6, b7; };
    const PanaWant pana_want[] = {
        {0x00, 0x90, 0x43, 0x21}, {0x60, 0xF0 | 12, 0x34, 0x20}, {0x40, 0xD0, 0x43, 0x21}, {0x20, 0xB0, 0x12, 0x34}};
    for (size_t i = 0; i < pana.size(); ++i) {
        const PanaWant& w = pana_want[i % 4];
        const std::vector<uint8_t> want = {0xA5, 0x5A, 0xC3, 9, w.b5, w.b6, w.b7};
        EXPECT_EQ(pana[i].kind, w.kind) << "telegram " << i;
        EXPECT_EQ(pana[i].bytes, want) << "telegram " << i;
    }
}

TEST_F(DeckSim, TelegramPhaseAndGapMoveWhereTelegramsStart) {
    // deck_phase_us: each telegram starts anew up to N us after its
    // field's start, so that its phase against the bits of the UART and
    // the polls of the PC differs from one telegram to the next.
    start("deck1=sony,deck_phase_us=300");
    box->pass(600 * kTicksPerMs);
    auto log = finish();
    ASSERT_GE(log.size(), 28u);
    const Time field = sim::kTicksPerSecond / 50;
    std::set<Time> phases;
    Time least = sim::kNever, most = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        const Time moved = log[i].t - log[0].t - static_cast<Time>(i) * field;
        EXPECT_GE(moved, -300 * kTicksPerUs - kTicksPerNs) << "telegram " << i;
        EXPECT_LE(moved, 300 * kTicksPerUs + kTicksPerNs) << "telegram " << i;
        least = std::min(least, moved);
        most = std::max(most, moved);
        phases.insert((moved + 300 * kTicksPerUs) % kSonyBit / (kSonyBit / 4));
    }
    EXPECT_GT(most - least, 200 * kTicksPerUs);
    EXPECT_EQ(phases.size(), 4u) << "every quarter of a bit";

    // deckN_gap_us: the next telegram follows the gap, not the field.
    start("deck3=panasonic,deck3_gap_us=4000,presses=0");
    box->pass(200 * kTicksPerMs);
    log = finish();
    ASSERT_GE(log.size(), 10u);
    for (size_t i = 1; i < log.size(); ++i)
        EXPECT_NEAR(static_cast<double>(log[i].t - log[i - 1].end), 4000.0 * kTicksPerUs, kTicksPerNs) << i;
}

TEST_F(DeckSim, QuietDeckFallsSilentMidTelegram) {
    for (const char* make : {"sony", "panasonic"}) {
        SCOPED_TRACE(make);
        // Where the third telegram lies, from a run that never goes quiet.
        start(std::string("deck1=") + make);
        box->pass(80 * kTicksPerMs);
        const auto full = finish();
        ASSERT_GE(full.size(), 3u);
        const int64_t quiet_ms = (full[2].t + full[2].end) / 2 / kTicksPerMs;
        ASSERT_GT(quiet_ms * kTicksPerMs, full[2].t);
        ASSERT_LT(quiet_ms * kTicksPerMs, full[2].end);

        start(std::string("deck1=") + make + ",deck1_quiet_ms=" + std::to_string(quiet_ms));
        select(1);
        const Time quiet = quiet_ms * kTicksPerMs;
        Time last_dr = 0, last_change = 0;
        in(MSR);
        while (box->now() < quiet + 200 * kTicksPerMs) {
            if (in(LSR) & 0x01) {
                in(RBR);
                last_dr = box->now();
            }
            if (in(MSR) & 0x03) last_change = box->now();
        }
        const bool cts_on = (in(MSR) & 0x10) != 0;
        const auto log = finish();
        ASSERT_EQ(log.size(), 2u) << "the cut telegram is not logged";
        EXPECT_EQ(log[1].t, full[1].t);
        // A byte cut short may still complete; nothing comes after it.
        EXPECT_LT(last_dr, quiet + 10 * kSonyBit);
        EXPECT_LT(last_change, quiet + 3 * sim::kTicksPerSecond / kReadsPerSecond);
        EXPECT_GT(last_change, full[0].t);
        EXPECT_FALSE(cts_on);
    }
}

TEST_F(DeckSim, DecksKeepTheirClocksWhileUnselected) {
    // Deck 2's clock runs 250 ppm fast, deck 3's 1000 ppm slow.
    start("deck1=sony,deck1_status=6,deck2=panasonic,deck2_status=8,deck2_ppm=250,deck3=sony,deck3_rate=60,"
          "deck3_ppm=-1000,presses=0");
    std::vector<Byte> on1;
    for (int round = 0; round < 2; ++round) {
        select(1);
        for (const Byte& b : receive_until(box->now() + 100 * kTicksPerMs)) on1.push_back(b);
        select(2);
        const auto none = receive_until(box->now() + 100 * kTicksPerMs);
        EXPECT_TRUE(none.empty()) << "a Panasonic deck sends no bytes";
        select(3);
        receive_until(box->now() + 37 * kTicksPerMs);
    }
    const auto log = finish();
    for (int ch = 1; ch <= 3; ++ch) {
        const auto mine = on_channel(log, ch);
        const Time nominal = sim::kTicksPerSecond / (ch == 3 ? 60 : 50);
        const Time field = nominal + nominal / 1000000 * (ch == 2 ? 250 : ch == 3 ? -1000 : 0);
        ASSERT_GE(mine.size(), 22u) << "channel " << ch;
        for (size_t i = 1; i < mine.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(mine[i].t - mine[i - 1].t), field, kTicksPerNs)
                << "channel " << ch << " telegram " << i;
            // Playing decks advance one field per field, unseen or not.
            if (ch < 3) {
                EXPECT_EQ(mine[i].fields, static_cast<int64_t>(i) / 2 * 2) << "channel " << ch;
            }
        }
    }
    // Every whole Sony telegram received on channel 1 is the logged one.
    int matched = 0;
    for (const Telegram& tg : on_channel(log, 1)) {
        std::vector<uint8_t> data;
        for (const Byte& b : on1)
            if (b.t > tg.t && b.t <= tg.end + kTicksPerUs * 2) data.push_back(b.data);
        if (data.size() != 8) continue;
        EXPECT_EQ(data, tg.bytes) << "telegram at " << tg.t;
        ++matched;
    }
    EXPECT_GE(matched, 6);
}

// ---- Commands ---------------------------------------------------------------------

// What the host puts into a Sony slot for command byte b: the UART's start
// bit stands for b's lowest 1 bit (position p), its data bits for the bits
// above, inverted.
struct Split {
    int p;
    uint8_t u;
};
Split split(uint8_t b) {
    int p = 0;
    while (!((b >> p) & 1)) ++p;
    return {p, static_cast<uint8_t>(~(b >> (p + 1)))};
}

// Decks that read the host. One port access per nanosecond, so that the
// test places its writes to the nanosecond.
class DeckCommands : public DeckSim {
protected:
    // place() times a byte from a divisor write: on a chip whose baud
    // clock restarts there.
    sim::VirtualBox& start(const std::string& options) { return DeckSim::start(options + ",baud_phase_reset=1"); }
    static constexpr Time kAccess = kTicksPerNs;

    // Lets time pass so that the next access happens at `at`.
    void access_at(Time at) {
        ASSERT_GE(at - box->now(), kAccess);
        box->pass(at - box->now() - kAccess);
    }
    // The UART starts sending u at `start`: the divisor is written one bit
    // before (the baud clock restarts there) and u right after, so the
    // start bit begins on the next bit boundary.
    void place(Time start, uint8_t u) {
        access_at(start - kSonyBit - kAccess);
        out(LCR, 0x83);
        out(IER, 0);  // DLM: the baud clock restarts now
        out(LCR, 0x03);
        out(THR, u);
    }
    // The start edge of the next telegram on channel ch that begins at
    // least 3 ms from now (the deck log tells where the deck's fields lie).
    Time next_telegram(int ch, int rate) {
        std::vector<Telegram> mine;
        while ((mine = on_channel(read_log(log_path), ch)).empty()) box->pass(5 * kTicksPerMs);
        const Time field = sim::kTicksPerSecond / rate;
        Time t = mine.back().t;
        while (t < box->now() + 3 * kTicksPerMs) t += field;
        return t;
    }
    // Sends b0 and b1 in slots 0 and 1 of the telegram starting at edge
    // (slots `slot` apart), each start moved by `shift` bits.
    void send_sony(Time edge, uint8_t b0, uint8_t b1, Time slot = kSlot, double shift = 0) {
        const Split s0 = split(b0), s1 = split(b1);
        const auto off = static_cast<Time>(shift * kSonyBit);
        place(edge + (1 + s0.p) * kSonyBit + off, s0.u);
        place(edge + slot + (1 + s1.p) * kSonyBit + off, s1.u);
    }
    // Lets time pass beyond the end of the telegram that starts at edge.
    void pass_telegram(Time edge) { box->pass(edge + 12 * kTicksPerMs - box->now()); }
    static const Telegram* at(const std::vector<Telegram>& log, Time edge) {
        for (const Telegram& t : log)
            if (t.t / kTicksPerNs == edge / kTicksPerNs) return &t;
        return nullptr;
    }
};

TEST_F(DeckCommands, SonyDeckReadsEachHostBitInTheMiddleOfItsCell) {
    // A host byte whose start bit lies less than half a bit off its place
    // is read as sent; more than half a bit off, it lands shifted. The
    // UART, on the same wired bus, receives what the deck read.
    struct Case { int slot; uint8_t byte; double shift; const char* host; };
    const Case cases[] = {
        {0, 0x18, 0, "1800"},      {0, 0x18, 0.45, "1800"},   {0, 0x18, -0.45, "1800"},
        {0, 0x18, 0.55, "3000"},   {0, 0x18, -0.55, "0C00"},  {0, 0x01, 0, "0100"},
        {0, 0x80, 0, "8000"},      {0, 0x55, 0, "5500"},      {0, 0xFF, -0.3, "FF00"},
        {1, 0x50, 0, "0050"},      {1, 0x50, 0.6, "00A0"},    {1, 0x0B, 0.2, "000B"},
        // Beyond slot 1 the host's bits are on the wire all the same.
        {2, 0x18, 0, "-"},         {3, 0x81, 0.3, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte) + " shifted " + std::to_string(c.shift));
        start("deck1=sony,reads_per_s=1000000000,deck_jitter_us=0");
        select(1);
        const Time edge = next_telegram(1, 50);
        const Split s = split(c.byte);
        const Time slot = edge + c.slot * kSlot;
        place(slot + (1 + s.p) * kSonyBit + static_cast<Time>(c.shift * kSonyBit), s.u);
        // The byte the UART receives from this slot.
        while (box->now() < slot) in(LSR);
        in(RBR);
        while (!(in(LSR) & 0x01)) {
        }
        const uint8_t received = static_cast<uint8_t>(~in(RBR));
        pass_telegram(edge);
        const auto log = finish();
        const Telegram* tg = at(log, edge);
        ASSERT_NE(tg, nullptr);
        EXPECT_EQ(tg->host, c.host);
        EXPECT_EQ(received, c.slot < 2 ? std::stoi(std::string(c.host).substr(2 * c.slot, 2), nullptr, 16) : c.byte);
        EXPECT_EQ(tg->bytes[c.slot], received) << "the log holds what was on the wire";
    }
}

TEST_F(DeckCommands, SonyCommandsSetTheStatusTheyName) {
    // 0x18 in slot 0 and the command in slot 1: the telegram after it
    // shows the new status. Slots of 1.5 ms leave room for the UART to
    // finish 0x18 before any command byte (see docs/sim.md).
    struct Case { uint8_t command; int from, to; };
    const Case cases[] = {
        {0x34, 0, 6},     {0x30, 6, 2},     {0x36, 6, 131},  {0x38, 0, 3},   {0x3A, 7, 4},
        {0x60, 6, 119},   {0x62, 6, 103},   {0x8C, 6, 0},    {0x5E, 4, 0},   {0x52, 0, 134},
        {0x50, 0, 150},   {0x32, 4, 20},    {0x32, 20, 4},   {0x32, 6, 7},   {0x32, 7, 6},
        {0x32, 3, 3},     {0x44, 6, 6},     {0x32, 151, 151},
    };
    const Time slot = 1500 * kTicksPerUs;
    for (const Case& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command) + " from " + std::to_string(c.from));
        start("deck2=sony,reads_per_s=1000000000,sony_slot_us=1500,deck2_status=" + std::to_string(c.from));
        select(2);
        const Time edge = next_telegram(2, 50);
        send_sony(edge, 0x18, c.command, slot);
        pass_telegram(edge + sim::kTicksPerSecond / 50);
        const auto log = finish();
        const Telegram* tg = at(log, edge);
        ASSERT_NE(tg, nullptr);
        char host[8];
        std::snprintf(host, sizeof host, "18%02X", c.command);
        EXPECT_EQ(tg->host, host);
        EXPECT_EQ(tg->status, c.from) << "the telegram that carried it";
        EXPECT_EQ((tg + 1)->status, c.to) << "the one after it";
    }
    // Without 0x18 before it the deck ignores the byte.
    start("deck2=sony,reads_per_s=1000000000,sony_slot_us=1500");
    select(2);
    const Time edge = next_telegram(2, 50);
    send_sony(edge, 0x08, 0x34, slot);
    pass_telegram(edge + sim::kTicksPerSecond / 50);
    const auto log = finish();
    const Telegram* tg = at(log, edge);
    ASSERT_NE(tg, nullptr);
    EXPECT_EQ(tg->host, "0834");
    EXPECT_EQ((tg + 1)->status, 0);
}

TEST_F(DeckCommands, CommandActsAfterAcceptTelegramsInARowAndOnce) {
    // accept=3: two telegrams with the command, one without, then three:
    // the status changes at the end of the third in a row. A command held
    // on afterwards does not act again (pause would toggle back); another
    // command starts the count afresh.
    struct Case { int accept; std::vector<uint8_t> commands; std::vector<int> status; int from; };
    const Case cases[] = {
        {3, {0x38, 0x38, 0, 0x38, 0x38, 0x38, 0, 0}, {0, 0, 0, 0, 0, 0, 3, 3}, 0},
        {1, {0x32, 0x32, 0x32, 0x32, 0, 0x32, 0}, {6, 7, 7, 7, 7, 7, 6}, 6},
        {2, {0x32, 0x34, 0x34, 0x34, 0}, {7, 7, 7, 6, 6}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("accept " + std::to_string(c.accept));
        start("deck3=sony,reads_per_s=1000000000,sony_slot_us=1500,presses=0,deck3_accept=" +
              std::to_string(c.accept) + ",deck3_status=" + std::to_string(c.from));
        select(3);
        const Time first = next_telegram(3, 50);
        const Time field = sim::kTicksPerSecond / 50;
        for (size_t i = 0; i < c.commands.size(); ++i)
            if (c.commands[i]) send_sony(first + i * field, 0x18, c.commands[i], 1500 * kTicksPerUs);
        pass_telegram(first + (c.commands.size() - 1) * field);
        const auto log = finish();
        const Telegram* tg = at(log, first);
        ASSERT_NE(tg, nullptr);
        ASSERT_GE(log.end() - (log.begin() + (tg - log.data())), static_cast<long>(c.status.size()));
        for (size_t i = 0; i < c.status.size(); ++i) EXPECT_EQ(tg[i].status, c.status[i]) << "telegram " << i;
    }
}

TEST_F(DeckCommands, BusDelayComesBetweenTheBusAndCts) {
    // CTS changes bus_latency_us plus a random part up to bus_jitter_us
    // after each bus edge (seeded); the edges keep their order.
    struct Case { int latency, jitter; };
    const Case cases[] = {{0, 0}, {40, 0}, {40, 30}, {150, 10}};
    std::vector<Time> first_run;
    for (const Case& c : cases) {
        SCOPED_TRACE("latency " + std::to_string(c.latency) + " jitter " + std::to_string(c.jitter));
        start("deck1=sony,deck1_status=255,reads_per_s=10000000,seed=4,bus_latency_us=" +
              std::to_string(c.latency) + ",bus_jitter_us=" + std::to_string(c.jitter));
        select(1);
        std::vector<Time> rises;
        bool level = false;
        while (box->now() < 100 * kTicksPerMs) {
            const bool cts = (in(MSR) & 0x10) != 0;
            if (cts && !level) rises.push_back(box->now());
            level = cts;
        }
        const auto log = finish();
        // Every slot's start bit rises CTS, after the delay.
        Time least = sim::kNever, most = 0;
        int slots = 0;
        for (const Telegram& tg : log)
            for (int k = 0; k < 8; ++k) {
                const Time edge = tg.t + k * kSlot;
                const auto r = std::lower_bound(rises.begin(), rises.end(), edge);
                ASSERT_NE(r, rises.end());
                least = std::min(least, *r - edge);
                most = std::max(most, *r - edge);
                ++slots;
            }
        ASSERT_GE(slots, 32);
        const Time poll = sim::kTicksPerSecond / 10000000 + kTicksPerNs;
        EXPECT_GE(least, c.latency * kTicksPerUs);
        EXPECT_LE(most, (c.latency + c.jitter) * kTicksPerUs + poll);
        if (c.jitter > 0) EXPECT_GT(most - least, c.jitter * kTicksPerUs / 2) << "the delay varies";
        else EXPECT_LE(most - least, poll);
        // 8 rises per telegram (status 255 keeps the bus at 1 through its
        // data): no edge was lost or reordered on the way.
        EXPECT_NEAR(static_cast<double>(rises.size()), 8.0 * 100 / 20, 8.0);
    }
}

// The Panasonic sender as the library runs it: divisor 1, 5 data bits,
// the break bit keyed in step with the DSR changes that pace the bus.
class PanasonicHost {
public:
    explicit PanasonicHost(sim::VirtualBox& box) : box_(box) {}

    // Measures the mean run length and the gap threshold as the status
    // query does.
    void measure() {
        Runs r = sample_runs(box_, 341);
        r.length.erase(r.length.begin());  // begun before the sampling (or before the first telegram)
        mean_ = mean_above(r.length, 0);
        gap_ = mean_above(r.length, mean_above(r.length, mean_)) * 3 / 5;
    }
    // Keys command byte c into block `block` of the next telegram (2, as
    // the library does): from inside a gap, from long run to long run.
    void send(uint8_t c, int block = 2) {
        runs_until_longer_than(gap_);
        auto out = [](uint16_t reg, uint8_t v) { PortOut(kBase + reg, v); };
        out(LCR, 0x80);
        out(RBR, 1);
        out(IER, 0);
        out(LCR, 0x00);
        out(IER, 0);
        out(FCR, 0);
        uint8_t v[8];
        for (int k = 0; k < 8; ++k) v[k] = ((c >> k) & 1) ? 0x00 : 0x40;
        for (int b = 0; b < block; ++b) {
            msr();
            msr();
            wait_dsr();
            runs_until_longer_than(mean_);
        }
        out(LCR, v[7]);
        msr();
        wait_dsr();
        wait_dsr();
        for (int k = 6; k >= 0; --k) {
            wait_dsr();
            out(LCR, v[k]);
            wait_dsr();
        }
        box_.pass(10 * kTicksPerUs);
        out(LCR, 0x03);
        msr();
        msr();
    }

private:
    static uint8_t msr() { return PortIn(kBase + MSR); }
    void wait_dsr() {
        const Time limit = box_.now() + kTicksPerMs * 100;
        while (!(msr() & 0x02)) ASSERT_LT(box_.now(), limit) << "no DSR change";
    }
    // Samples runs until one is longer than `limit`, then returns at once.
    void runs_until_longer_than(int limit) {
        int runs = 0, length = 0;
        while (runs < 500 && length <= limit) {
            if (msr() & 0x02) {
                length = 0;
                ++runs;
            } else {
                ++length;
            }
        }
    }

    sim::VirtualBox& box_;
    int mean_ = 0, gap_ = 0;
};

TEST_F(DeckSim, PanasonicDeckReadsTheBreakKeyedOnDsrAndObeysInBlockTwo) {
    struct Case { uint8_t command; int from, to; const char* options; int block = 2; };
    const Case cases[] = {
        {0x0A, 0x10, 0x18, ""},
        {0x00, 0x18, 0x10, ",deck1_rate=60"},
        {0x02, 0x08, 0x02, ",deck_jitter_us=30"},
        {0x03, 0x00, 0x03, ",reads_per_s=150000"},
        {0x08, 0x18, 0x1A, ",deck1_rate=60,deck_jitter_us=20,reads_per_s=3000000"},
        {0x0D, 0x08, 0x00, ""},
        {0x0C, 0xF8, 0xF0, ""},
        {0x33, 0x08, 0x00, ""},
        {0x3D, 0x0A, 0x00, ""},
        {0x0B, 0x00, 0x08, ""},
        {0x06, 0x18, 0x19, ""},
        {0x06, 0x09, 0x08, ",deck1_rate=60"},
        {0x06, 0x1A, 0x1B, ""},
        {0x06, 0x0B, 0x0A, ""},
        {0x06, 0x03, 0x03, ""},
        {0x55, 0x08, 0x08, ""},
        // A command keyed into any other block is none.
        {0x0A, 0x10, 0x10, "", 1},
        {0x0A, 0x10, 0x10, ",deck1_rate=60", 3},
        {0x02, 0x18, 0x18, "", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command) + " from " + std::to_string(c.from) + c.options +
                     " in block " + std::to_string(c.block));
        start("deck1=panasonic,deck1_status=" + std::to_string(c.from) + c.options);
        PanasonicHost host(*box);
        select(1);
        host.measure();
        host.send(c.command, c.block);
        const Time done = box->now();
        box->pass(60 * kTicksPerMs);
        const auto log = finish();
        // The telegram during which the command went out carries it (the
        // line is released 10 us after the last bit's run, which in block 7
        // is after the telegram's end); the one after it shows the new status.
        const auto tg = std::find_if(log.begin(), log.end(),
                                     [&](const Telegram& t) { return t.end + 100 * kTicksPerUs > done; });
        ASSERT_NE(tg, log.end());
        // The host's bytes of blocks 1 to 7, FF where it keyed nothing.
        std::string expect;
        for (int b = 1; b <= 7; ++b) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", b == c.block ? c.command : 0xFF);
            expect += hex;
        }
        EXPECT_EQ(tg->host, expect);
        EXPECT_EQ(tg->status, c.from);
        ASSERT_NE(tg + 1, log.end());
        EXPECT_EQ((tg + 1)->status, c.to);
        EXPECT_EQ((tg + 1)->host, "-");
        for (auto t = log.begin(); t != tg; ++t) EXPECT_EQ(t->host, "-");
    }
}

// A deck's start time code in either notation a person writes: the
// frames count, whichever separator stands before them.
TEST_F(DeckSim, StartTimeCodesInEitherNotation) {
    const struct {
        const char* time;
        int rate;
        int64_t fields;
    } cases[] = {
        {"0:00:03:12", 50, 174}, {"0:00:03.12", 50, 174}, {"00:00:03:12", 50, 174},
        {"-0:00:00.03", 50, -6}, {"1:00:00", 60, 216000},  {"9:59:59:29", 60, 2159998},
    };
    for (const auto& c : cases) {
        const auto o = sim::parse_options(std::string("deck2=panasonic,deck2_rate=") + std::to_string(c.rate) +
                                          ",deck2_time=" + c.time);
        EXPECT_EQ(o.deck[1].fields, c.fields) << c.time;
    }
}

TEST_F(DeckSim, BadDeckOptionsFailWithTheirKeyNamed) {
    struct Case { std::string options, key; };
    const Case cases[] = {
        {"deck1=jvc", "deck1"},
        {"deck4=sony", "deck4"},
        {"deck1=sony,deck1_time=1:2:3:4:5", "deck1_time"},
        {"deck1=sony,deck1_time=0:60:00:00", "deck1_time"},
        {"deck1=sony,deck1_time=0:00:00.5.5", "deck1_time"},
        {"deck1=sony,deck1_time=100:00:00:00", "deck1_time"},
        {"deck1=sony,deck1_time=0:00:00:25", "deck1_time"},
        {"deck1=sony,deck1_rate=60,deck1_time=0:00:00:30", "deck1_time"},
        {"deck2=panasonic,deck2_rate=25", "deck2_rate"},
        {"deck2=panasonic,deck2_status=256", "deck2_status"},
        {"deck3=sony,deck3_quiet_ms=-1", "deck3_quiet_ms"},
        {"deck3=sony,deck3_speed=2", "deck3_speed"},
        {"deck1=sony,deck2_time=0:00:01:00", "deck2_time"},
        {"deck_jitter_us=51", "deck_jitter_us"},
        {"deck_log=", "deck_log"},
        {"deck1=sony,deck1=panasonic", "deck1"},
        {"deck1=sony,deck1_accept=0", "deck1_accept"},
        {"deck2_accept=2", "deck2_accept"},
        {"bus_latency_us=1e3", "bus_latency_us"},
        {"bus_jitter_us=1001", "bus_jitter_us"},
        {"sony_slot_us=1000", "sony_slot_us"},
        {"deck3=sony,deck3_ppm=1001", "deck3_ppm"},
        {"deck3=sony,deck3_ppm=+5", "deck3_ppm"},
        {"deck1=sony,deck1_kinds=3+16", "deck1_kinds"},
        {"deck1=sony,deck1_kinds=3++4", "deck1_kinds"},
        {"deck1=panasonic,deck1_kinds=32+48", "deck1_kinds"},
        {"deck1=sony,deck1_kinds=1+2+3+4+5+6+7+8+9+10+11+12+13+14+15+0+1", "deck1_kinds"},
        {"deck1=sony,deck1_user=12345", "deck1_user"},
        {"deck1=sony,deck1_user=12G4", "deck1_user"},
        {"deck1=sony,deck1_head=000000", "deck1_head"},
        {"deck1=panasonic,deck1_head=00000", "deck1_head"},
        {"deck1=sony,deck1_spare=2", "deck1_spare"},
        {"deck1=panasonic,deck1_gap_us=999", "deck1_gap_us"},
        {"deck2_kinds=3", "deck2_kinds"},
        {"deck_phase_us=20001", "deck_phase_us"},
        {"pana_cts_early=2", "pana_cts_early"},
        {"pana_cts_skew_us=-51", "pana_cts_skew_us"},
        {"pana_cts_bounce_us=51", "pana_cts_bounce_us"},
    };
    for (const Case& c : cases) {
        setenv("KEL_PORT", ("sim:" + c.options).c_str(), 1);
        platform::install(nullptr);
        Setup_9600();
        char msg[512];
        EXPECT_EQ(KEL_get_Fehler(msg, sizeof msg), KEL_ERR_PORT) << c.options;
        EXPECT_NE(std::string(msg).find("\"" + c.key + "\""), std::string::npos) << c.options << ": " << msg;
    }
    setenv("KEL_PORT", "sim:deck_log=/nonexistent/kel/decks.log", 1);
    platform::install(nullptr);
    Setup_9600();
    char msg[512];
    EXPECT_EQ(KEL_get_Fehler(msg, sizeof msg), KEL_ERR_PORT);
    EXPECT_NE(std::string(msg).find("deck_log"), std::string::npos) << msg;

    setenv("KEL_PORT",
           "sim:deck1=sony,deck1_rate=60,deck1_time=-0:00:00:29,deck1_accept=3,deck2=none,deck3=panasonic,"
           "deck3_ppm=-80,bus_latency_us=150,bus_jitter_us=30,sony_slot_us=1500,deck1_kinds=2+4+9,deck1_user=beEF,"
           "deck1_spare=1,deck3_kinds=0+32+64+96,deck3_head=a5A5a5,deck3_gap_us=4000,deck_phase_us=250,"
           "pana_cts_early=1,pana_cts_skew_us=-3,pana_cts_bounce_us=2",
           1);
    platform::install(nullptr);
    Setup_9600();
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_OK);
}

}  // namespace
