// SPDX-License-Identifier: GPL-2.0-or-later
// Loop calibration: the statistics, the sampler on scripted LSR reads and
// the whole calibration against a small model of a transmitter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "fake_fixture.h"
#include "kel_dll.h"
#include "library_state.h"
#include "port.h"
#include "settings.h"
#include "timing.h"

using namespace kel;
using test::Access;

namespace {

constexpr uint16_t kLsr = 0x3FD;  // COM1
constexpr uint16_t kThr = 0x3F8;
constexpr uint16_t kLcr = 0x3FB;

// A 16550 transmitter at 9600 baud with the FIFO off, in virtual time:
// every port access takes 1/reads_per_s, busy-loop turns 1/turns_per_ms
// ms each. A byte written while the shift register is busy waits in THR
// (THRE clear) until the one before has gone out.
class TxModel final : public platform::Backend {
public:
    TxModel(int64_t access_ps, int64_t turn_ps) : access_ps_(access_ps), turn_ps_(turn_ps) {}
    // From the n-th byte written on, THR never empties again.
    int64_t stall_after = -1;
    int64_t bytes = 0;
    int64_t lsr_reads = 0;

    uint8_t port_in(uint16_t a) override {
        now_ += access_ps_;
        advance();
        if (a != kLsr) return 0;
        ++lsr_reads;
        const bool stalled = stall_after >= 0 && bytes >= stall_after;
        return (thr_full_ || stalled) ? 0 : uart::LSR_THRE;
    }
    void port_out(uint16_t a, uint8_t v) override {
        now_ += access_ps_;
        advance();
        if (a == kLcr) dlab_ = (v & uart::LCR_DLAB) != 0;
        if (a != kThr || dlab_) return;
        ++bytes;
        if (shift_end_ <= now_) {
            shift_end_ = now_ + kBytePs;
        } else {
            thr_full_ = true;
        }
    }
    void interrupts_off() override {}
    void interrupts_on() override {}
    int64_t counter() override { return now_ / 100000; }
    int64_t frequency() override { return 10'000'000; }
    void turns(int64_t n) override { now_ += n * turn_ps_; }

private:
    static constexpr int64_t kBytePs = 1'000'000'000'000 / 960;
    void advance() {
        if (thr_full_ && shift_end_ <= now_) {
            thr_full_ = false;
            shift_end_ += kBytePs;
        }
    }
    int64_t access_ps_, turn_ps_;
    int64_t now_ = 0;
    int64_t shift_end_ = 0;
    bool thr_full_ = false;
    bool dlab_ = false;
};

class Calibration : public test::OnFakeBackend {
protected:
    // Installs the transmitter model in place of the scripted backend.
    TxModel& install_model(int64_t access_ps, int64_t turn_ps) {
        auto m = std::make_unique<TxModel>(access_ps, turn_ps);
        TxModel& ref = *m;
        platform::install(std::move(m));
        fake = nullptr;
        return ref;
    }

    // LSR answers: for byte time k, clear[k] reads with THRE clear, then
    // one with THRE set (the last entry repeats).
    void script_byte_times(std::vector<int64_t> clear) {
        auto slot = std::make_shared<size_t>(0);
        auto left = std::make_shared<int64_t>(clear[0]);
        fake->on_read = [clear, slot, left](uint16_t) -> uint8_t {
            if (*left > 0) {
                --*left;
                return 0;
            }
            *slot = std::min(*slot + 1, clear.size() - 1);
            *left = clear[*slot];
            return uart::LSR_THRE;
        };
    }
};

// The bytes sent (the divisor latch shares the address but gets 12).
size_t bytes_sent(const test::FakeState& f) {
    size_t n = 0;
    for (const Access& a : f.writes())
        if (a.address == kThr && a.value == 0xFF) ++n;
    return n;
}

}  // namespace

// ---- Statistics ----

TEST_F(Calibration, StreuungIsSampleDeviationRoundedHalfToEven) {
    struct Case {
        std::vector<int32_t> list;
        int32_t expected;
    };
    const Case cases[] = {
        {{5, 0, 10, -1}, 6},           // mean 7 of the two non-zero entries, 62 / 2
        {{4, -1}, 0},                  // a single entry has no spread
        {{0, 0, -1}, 0},               // mean 0, every deviation 0
        {{14, 7, 10, 10, 10, -1}, 2},  // sqrt(25 / 4) = 2.5 rounds down to even
        {{16, 7, 8, 10, 10, -1}, 4},   // sqrt(49 / 4) = 3.5 rounds up to even
        {{3, 5, -1, 1000}, 1},         // entries behind the end mark do not count
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Streuung(c.list.data(), static_cast<int32_t>(c.list.size()) - 1), c.expected)
            << "list starting " << c.list[0] << ", " << c.list[1];
    }
}

TEST_F(Calibration, StreuungWithoutEndMarkIsRangeError) {
    const int32_t list[3] = {1, 2, 3};
    try {
        Streuung(list, 2);
        FAIL() << "no range error";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kRange);
    }
}

TEST_F(Calibration, DrehzahlAusAnfragen) {
    struct Case {
        int32_t a, b, c, expected;
    };
    const Case cases[] = {
        {700000, 350000, 1000, 1920},   // half the byte time in 1000 turns
        {700000, 0, 0, 35000},          // undelayed: a div 20
        {700000, 700000, 500, 100},     // the delay took nothing away
        {0, 0, 0, 100},
        {700000, 710000, 500, 100},     // delayed rate above the undelayed
        {700000, 0, 500, 100},          // nothing left of the byte time
        {700000, 350000, -5, 100},      // negative delay
        {-700000, 0, 0, -35000},        // a div 20 whenever c is 0
        // A delay of three million turns (a fast machine) goes through
        // c * 960 beyond 32 bits.
        {2000000, 1000000, 3000000, 5760000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Drehzahl_aus_Anfragen(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

TEST_F(Calibration, DrehzahlAusAnfragenBeyond32BitsIsRangeError) {
    try {
        Drehzahl_aus_Anfragen(2147483647, 2147483646, 1000000);
        FAIL() << "no range error";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kRange);
    }
}

// ---- One sampler run on scripted LSR reads ----

TEST_F(Calibration, SamplerRunOf729ReadsPerByteTime) {
    script_byte_times({729});
    int32_t rate = -1, count = -1;
    Messe_Anfragen(7, rate, count);

    EXPECT_EQ(rate, 700800);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(mp(10), 729);  // outside the used slots: the raw count
    for (int k = 11; k <= 1010; ++k) ASSERT_EQ(mp(k), 730) << "slot " << k;
    EXPECT_EQ(mp(1011), 729);

    // The port is programmed for 9600 8N1, then exactly one byte 0xFF and
    // one delay follow each read that finds THRE set.
    const auto w = fake->writes();
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(w[0], (Access{Access::Out, kLcr, 0x83}));
    EXPECT_EQ(w[1], (Access{Access::Out, kThr, 12}));
    EXPECT_EQ(w.size(), 6 + 1021u);
    EXPECT_EQ(bytes_sent(*fake), 1021u);
    EXPECT_EQ(fake->reads_of(kLsr), 1021u * 730u);
    EXPECT_EQ(fake->turns, 1021 * 7);
}

TEST_F(Calibration, SamplerKeepsOnlyByteTimesWithinToleranz) {
    struct Case {
        const char* what;
        int32_t toleranz;
        std::function<int64_t(int)> clear;  // THRE-clear reads of byte time k
        int32_t count, rate;
    };
    const Case cases[] = {
        // max 730, threshold 659: 659 is left out, 660 counts.
        {"boundary", 10,
         [](int k) -> int64_t { return k >= 11 && k <= 20 ? 658 : k == 21 ? 659 : 729; }, 990,
         static_cast<int32_t>((989LL * 730 + 660) * 1000 / 990 * 96 / 100)},
        // Byte times outside slots 11 to 1010 do not set the maximum.
        {"outside", 10, [](int k) -> int64_t { return k == 5 || k == 1015 ? 5000 : 729; }, 1000, 700800},
        // Toleranz 0: only the largest value itself counts.
        {"tight", 0, [](int k) -> int64_t { return k % 2 ? 728 : 729; }, 500, 700800},
        // Below 100 reads per byte time max div 100 is 0 and the band
        // shrinks to one read: only the largest value counts.
        {"small", 10, [](int k) -> int64_t { return k % 2 ? 96 : 97; }, 500, 98 * 960},
        // A band wider than the maximum: everything above 1 counts.
        {"wide", 200, [](int k) -> int64_t { return k % 2 ? 99 : 729; }, 1000,
         static_cast<int32_t>((500LL * 730 + 500 * 100) * 1000 / 1000 * 96 / 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::reset_library_state();
        fake = &test::install_fake();
        KEL_Init();
        Werte.Toleranz = c.toleranz;
        std::vector<int64_t> clear;
        for (int k = 0; k < 1021; ++k) clear.push_back(c.clear(k));
        script_byte_times(clear);
        int32_t rate = -1, count = -1;
        Messe_Anfragen(0, rate, count);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(rate, c.rate);
    }
}

TEST_F(Calibration, SamplerWithNoByteTimeAboveThresholdGivesZero) {
    // Every read shows THRE at once, as an address without a UART does.
    fake->fallback[kLsr] = 0xFF;
    int32_t rate = -1, count = -1;
    Messe_Anfragen(0, rate, count);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bytes_sent(*fake), 1021u);
    EXPECT_EQ(fake->reads_of(kLsr), 1021u);
}

TEST_F(Calibration, SamplerAboveTwoMillionReadsPerSecond) {
    // 2.5 million accesses per second: the products of the rate exceed 32
    // bits. One access per byte time is the write of the next byte.
    install_model(400'000, 25'000);
    int32_t rate = 0, count = 0;
    Messe_Anfragen(0, rate, count);
    EXPECT_EQ(count, 1000);
    EXPECT_NEAR(rate, 2'500'000 - 960, 2);
}

TEST_F(Calibration, SamplerGivesUpOnStoppedTransmitter) {
    TxModel& m = install_model(1'000'000, 25'000);
    m.stall_after = 50;
    int32_t rate = -1, count = -1;
    try {
        Messe_Anfragen(0, rate, count);
        FAIL() << "no error";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kPort);
        EXPECT_NE(std::string(e.what()).find("THRE"), std::string::npos);
    }
    EXPECT_EQ(m.bytes, 50);
    EXPECT_EQ(rate, -1);
}

// ---- The whole calibration ----

TEST_F(Calibration, TransmitterNotReadyAfterSetupReportsComAndSendsNothing) {
    fake->scripted[kLsr] = {0x00};
    KEL_set_values(1, 1234, 5678, 10, 80, 2, 0, 0, 50, 0);
    int32_t runs = 77, spread = 77, meancount = 77;
    char text[32];
    std::memset(text, 'x', sizeof text);

    EXPECT_EQ(KEL_Bestimme_Drehzahl(&runs, &spread, &meancount, text, sizeof text), -1);
    EXPECT_STREQ(text, " *COM ? ");
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(spread, 0);
    EXPECT_EQ(meancount, 0);
    EXPECT_EQ(Werte.Drehungen, 1234);
    EXPECT_EQ(Werte.Anfragen, 5678);
    EXPECT_EQ(fake->writes().size(), 6u);  // the set-up alone
    // The bounded wait for the transmitter to empty, then the THRE test.
    EXPECT_EQ(fake->reads_of(kLsr), static_cast<size_t>(kMinDrainReads) + 1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);

    fake->log.clear();
    fake->scripted[kLsr] = {0x00};
    EXPECT_EQ(KEL_Bestimme_Drehzahl_solo(), -1);
    EXPECT_EQ(fake->writes().size(), 6u);
}

// THRE set at every read gives no byte time to count: the port has no
// UART, and the figures of such a run must not become the settings.
TEST_F(Calibration, PortWithoutUartFailsWithCode3AndKeepsSettings) {
    struct Case {
        const char* name;
        uint8_t lsr;
        size_t bytes_sent;
    };
    const Case cases[] = {
        {"every read all bits set", 0xFF, 0},
        {"THRE and TEMT always set", 0x60, 1021},  // found by the first run
    };
    for (const Case& c : cases) {
        SetUp();
        fake->fallback[kLsr] = c.lsr;
        KEL_set_values(1, 1234, 5678, 10, 80, 2, 0, 0, 50, 0);
        int32_t runs = 77, spread = 77, meancount = 77;
        char text[64] = "x";
        EXPECT_EQ(KEL_Bestimme_Drehzahl(&runs, &spread, &meancount, text, sizeof text), -1) << c.name;
        char message[128];
        EXPECT_EQ(KEL_get_Fehler(message, sizeof message), kPort) << c.name;
        EXPECT_NE(std::string(message).find("no UART answers at COM1"), std::string::npos) << message;
        EXPECT_STREQ(text, " *COM ? ") << c.name;
        EXPECT_EQ(runs, 0) << c.name;
        EXPECT_EQ(meancount, 0) << c.name;
        EXPECT_EQ(Werte.Drehungen, 1234) << c.name;
        EXPECT_EQ(Werte.Anfragen, 5678) << c.name;
        EXPECT_EQ(bytes_sent(*fake), c.bytes_sent) << c.name;
        EXPECT_EQ(KEL_Bestimme_Drehzahl_solo(), -1) << c.name;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kPort) << c.name;
        TearDown();
    }
}

TEST_F(Calibration, NullOutputsAreRejectedBeforeThePortIsTouched) {
    int32_t v = 0;
    char text[8];
    struct Case {
        int32_t *runs, *spread, *meancount;
        char* text;
        int32_t size;
    };
    const Case cases[] = {
        {nullptr, &v, &v, text, 8},
        {&v, nullptr, &v, text, 8},
        {&v, &v, nullptr, text, 8},
        {&v, &v, &v, nullptr, 8},
        {&v, &v, &v, text, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KEL_Bestimme_Drehzahl(c.runs, c.spread, c.meancount, c.text, c.size), 0);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), kArgument);
    }
    EXPECT_TRUE(fake->log.empty());
}

TEST_F(Calibration, FullCalibrationRecoversReadAndTurnRates) {
    // 500000 accesses per second, 40000 turns per millisecond. Each byte
    // time also holds the write of the next byte, so the reads come to
    // 960 per second fewer than the accesses, and the turn estimate is
    // low by the same share.
    install_model(2'000'000, 25'000);
    int32_t runs = 0, spread = -1, meancount = 0;
    char text[64] = "x";
    const int32_t r = KEL_Bestimme_Drehzahl(&runs, &spread, &meancount, text, sizeof text);
    ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    EXPECT_EQ(r, 30);
    EXPECT_EQ(runs, 30);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(meancount, 1000);
    EXPECT_NEAR(Werte.Anfragen, 500000 - 960, 2);
    EXPECT_NEAR(Werte.Drehungen, 40000.0 * (500000 - 960) / 500000, 40);
    EXPECT_LT(spread, 400);
    EXPECT_GE(spread, 0);
}

TEST_F(Calibration, DelayBeyondByteTimeStopsAfterOneDelayedRun) {
    // The first delay is guessed from the read rate (turns = reads div 20
    // per ms); on a machine whose loop is 50 times slower than that guess
    // the delay outlasts the byte time and the rate drops to nothing.
    install_model(4'000'000, 1'000'000'000 / 250);
    int32_t runs = 0, spread = 0, meancount = 0;
    char text[64];
    EXPECT_EQ(KEL_Bestimme_Drehzahl(&runs, &spread, &meancount, text, sizeof text), 0);
    EXPECT_STREQ(text, "** Achtung: Iterationen < 3 **");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(meancount, 0);
    EXPECT_EQ(Werte.Drehungen, 100);
    EXPECT_NEAR(Werte.Anfragen, 250000 - 960, 2);
}
