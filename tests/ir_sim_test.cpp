// SPDX-License-Identifier: GPL-2.0-or-later
// IR sending and capture on the virtual interface box: what the box's
// transmitter emits (ir_out) and what a handset file (ir_in) gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "errors.h"
#include "infrared.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"

using namespace kel;
namespace fs = std::filesystem;

namespace {

constexpr double kPeriodUs = 1e6 / 38400;

// Lengths of a mode2 text from its first pulse on.
std::vector<int64_t> read_mode2(const fs::path& p) {
    std::ifstream in(p);
    std::vector<int64_t> lengths;
    std::string kind;
    int64_t us;
    while (in >> kind >> us)
        if (kind == "pulse" || (kind == "space" && !lengths.empty())) lengths.push_back(us);
    return lengths;
}

void write_mode2(const fs::path& p, const std::vector<int64_t>& lengths) {
    std::ofstream out(p);
    for (size_t k = 0; k < lengths.size(); ++k) out << (k % 2 == 0 ? "pulse " : "space ") << lengths[k] << "\n";
}

std::vector<int64_t> nec_frame() {
    std::vector<int64_t> l = {9000, 4500};
    for (int b = 0; b < 32; ++b) {
        l.push_back(560);
        l.push_back((0x40BF12ED >> b) & 1 ? 1690 : 560);
    }
    l.push_back(560);
    return l;
}

struct Pulse {
    double start, length;
};

// Pulses of an emitted signal, starts counted from the first pulse.
std::vector<Pulse> pulses_of(const std::vector<int64_t>& lengths) {
    std::vector<Pulse> p;
    double t = 0;
    for (size_t k = 0; k < lengths.size(); ++k) {
        if (k % 2 == 0) p.push_back({t, static_cast<double>(lengths[k])});
        t += static_cast<double>(lengths[k]);
    }
    return p;
}

class OnTheBox : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        char tmpl[] = "/tmp/kel_ir_box_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        platform::install(nullptr);
        fs::remove_all(dir);
    }
    void box(const std::string& options) {
        platform::install(sim::make_backend(options));
        KEL_Init();
    }
    // Sends and returns the virtual milliseconds the call took.
    double send(const std::vector<int32_t>& slots, int32_t* result = nullptr) {
        std::vector<int32_t> a(KEL_IR_SLOTS, 0);
        std::copy(slots.begin(), slots.end(), a.begin());
        const int64_t c0 = QueryPerformanceCounter();
        const int32_t r = KEL_IR_Senden(a.data());
        if (result) *result = r;
        return static_cast<double>(QueryPerformanceCounter() - c0) * 1000.0 /
               static_cast<double>(QueryPerformanceFrequency());
    }
    // The emitted signal, without the closing space.
    std::vector<int64_t> emitted() {
        platform::install(nullptr);  // the box closes its output
        auto l = read_mode2(dir / "out.txt");
        if (!l.empty() && l.size() % 2 == 0) l.pop_back();
        return l;
    }
    void capture(const std::vector<int64_t>& handset, int32_t lernmodus, const std::string& extra = "") {
        write_mode2(dir / "in.txt", handset);
        box("ir_in=" + (dir / "in.txt").string() + ",presses=1" + extra);
        Werte.Lernmodus = lernmodus;
        IR_Meldung.clear();
        setup_9600();
        waehle_kanal(3);
        IR_Aufnahme();
    }
    std::string out_option() const { return "ir_out=" + (dir / "out.txt").string(); }
    fs::path dir;
};

void expect_captured(const std::vector<int64_t>& want, double tolerance_us) {
    ASSERT_EQ(IR_Anzahl, static_cast<int32_t>(want.size()));
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(static_cast<double>(Messpuffer[k + 1]), static_cast<double>(want[k]), tolerance_us)
            << "length " << k + 1;
}

}  // namespace

TEST_F(OnTheBox, PulsesAreWholeCarrierPeriods) {
    box(out_option());
    send({1, 600, 1000, 14, 1000, 1000, 1000, 9000, 1000, 0});
    const auto p = pulses_of(emitted());
    const int periods[] = {23, 1, 38, 346};
    ASSERT_EQ(p.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(p[i].length, periods[i] * kPeriodUs, 1.0) << "pulse " << i;
}

TEST_F(OnTheBox, DeadlinesCountFromTheStartOfEachRepetition) {
    // Within 3 us: on a chip whose baud clock restarts at the divisor write
    // of each repetition (one that runs on may start a character up to a
    // bit of 115200 baud later).
    box(out_option() + ",baud_phase_reset=1");
    send({2, 560, 560, 560, 1690, 560, 0});
    const auto p = pulses_of(emitted());
    // Whether the first repetition's last pulse and the second's first
    // come out as one pulse depends on the last character's idle tail, so
    // only the pulses around them are checked.
    ASSERT_GE(p.size(), 5u);
    EXPECT_NEAR(p[1].start, 1120, 3);
    EXPECT_NEAR(p[2].start, 3370, 3);
    EXPECT_NEAR(p[p.size() - 2].start, 3930 + 1120, 3);
    EXPECT_NEAR(p[p.size() - 1].start, 3930 + 3370, 3);
}

TEST_F(OnTheBox, RepetitionsFollowBackToBack) {
    // The last pulse has no pause: its time runs out as the next
    // repetition's first pulse starts, and the two come out as one.
    box(out_option());
    send({3, 600, 600, 625, 0});
    const auto p = pulses_of(emitted());
    ASSERT_EQ(p.size(), 4u);
    const double starts[] = {0, 1200, 3025, 4850};
    const double lengths[] = {23 * kPeriodUs, 1225, 1225, 24 * kPeriodUs};
    // A pulse's first character waits for the next bit boundary of the
    // UART's free-running baud clock (half a bit to one and a half bits
    // after its write), so pulse starts spread over one bit at 115200.
    const double start_spread = 1e6 / 115200;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(p[i].start, starts[i], 4 + start_spread) << "pulse " << i;
        EXPECT_NEAR(p[i].length, lengths[i], 4) << "pulse " << i;
    }
}

TEST_F(OnTheBox, ShortPulseEndsEveryRepetition) {
    box(out_option());
    send({2, 600, 600, 13, 600, 600, 0});
    const auto p = pulses_of(emitted());
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NEAR(p[1].start, 1200, 3);
}

TEST_F(OnTheBox, NoRepetitionsOrStuckTransmitterSendNothingInTheNormalTime) {
    struct Case {
        const char* name;
        std::string options;
        int32_t channel;
        std::vector<int32_t> befehl;
        double ms;
    };
    const Case cases[] = {
        {"slot 0 = 0", "", 0, {0, 600, 600, 0}, 200},
        {"slot 0 negative", "", 0, {-1, 600, 600, 0}, 200},
        {"slot 0 = 0 on channel 3", "", 3, {0, 600, 600, 0}, 220},
        {"transmitter stuck", ",tx_stuck=1", 0, {2, 600, 600, 600, 30000, 0}, 200 + 2 * 31.8},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "out.txt");
        box(out_option() + c.options);
        KEL_set_IR_Sendekanal(c.channel);
        int32_t r = 0;
        EXPECT_NEAR(send(c.befehl, &r), c.ms, 1) << c.name;
        EXPECT_EQ(r, 1) << c.name;
        EXPECT_TRUE(emitted().empty()) << c.name;
    }
}

// The box's output files on a full disk: the send that cannot write its
// lines fails with a file error naming the option, instead of succeeding.
TEST_F(OnTheBox, WriteErrorOfABoxFileFailsTheSend) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
    for (const char* key : {"ir_out", "trace"}) {
        box(std::string(key) + "=/dev/full");
        std::vector<int32_t> a(KEL_IR_SLOTS, 0);
        const std::vector<int32_t> frame = {2, 600, 600, 1200, 600, 600, 30000};
        std::copy(frame.begin(), frame.end(), a.begin());
        EXPECT_EQ(KEL_IR_Senden(a.data()), 0) << key;
        char message[256];
        EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_FILE) << key;
        EXPECT_NE(std::string(message).find(std::string("\"") + key + "\": cannot write \"/dev/full\""),
                  std::string::npos)
            << message;
    }
}

TEST_F(OnTheBox, HandsetFramesComeBackWithinOnePoll) {
    // A poll is 1/700000 s; each edge is seen up to one poll late.
    auto frame = nec_frame();
    capture(frame, 2);
    expect_captured(frame, 1.5);
    EXPECT_EQ(IR_Meldung, "");

    // 67 edges: the last one starts a pulse that outlasts the capture.
    frame.pop_back();
    auto held = frame;
    held.push_back(2'000'000);
    capture(held, 2);
    expect_captured(frame, 1.5);
    EXPECT_EQ(IR_Meldung, " *falsche # IR Impulse ");
}

TEST_F(OnTheBox, StrayBurstDroppedInModeTwoKeptInModeOne) {
    // A press of a short burst, then the key 0.8 s later. (A press always
    // ends with the line at rest, so its burst has an even number of edges.)
    std::vector<int64_t> press = {500, 500, 500, 800000};
    const auto frame = nec_frame();
    press.insert(press.end(), frame.begin(), frame.end());

    capture(press, 2);
    expect_captured(frame, 1.5);
    EXPECT_EQ(IR_Meldung, "");

    capture(press, 1);
    expect_captured({500, 500, 500}, 1.5);
}

TEST_F(OnTheBox, LongAndShortSignals) {
    // 801 edges, the last one starting a pulse that outlasts the capture.
    auto many = std::vector<int64_t>(800, 400);
    many.push_back(2'000'000);
    capture(many, 2);
    EXPECT_EQ(IR_Anzahl, 800);
    EXPECT_EQ(IR_Meldung, " *falsche # IR Impulse  * IR Befehl zu lang *");

    // 99 us sits within a poll of the limit; 90 is clearly below it.
    auto frame = nec_frame();
    frame[20] = 90;
    capture(frame, 2);
    EXPECT_EQ(IR_Meldung, " *Impulse zu kurz* ");
    expect_captured(frame, 1.5);
}

TEST_F(OnTheBox, NoEdgeIsATimeout) {
    box("");
    setup_9600();
    waehle_kanal(0);  // the receiver drives DSR on channel 3 only
    IR_Aufnahme();
    EXPECT_EQ(IR_Anzahl, -1);
    EXPECT_EQ(IR_Meldung, " *Timeout* ");
}

// Listening on the box: the receiver's own lengths, the stretch of its
// pulses included, and the handset pressed only when asked.
class ListeningOnTheBox : public OnTheBox {
protected:
    // Listens in 50 ms slices until `until_ms` of virtual time, from a new
    // stream (the first call selects channel 3 and waits its 20 ms) or
    // going on with the last. Every length, and the start of every press
    // in virtual ms since the box was made.
    void listen_until(double until_ms, bool new_stream) {
        const auto now_ms = [] { return static_cast<double>(QueryPerformanceCounter()) / 1e4; };
        if (new_stream) {
            t_ms = now_ms() + 20;
            lengths.clear();
        }
        std::vector<int32_t> buf(4096);
        while (now_ms() < until_ms) {
            const int32_t n = KEL_IR_Hoeren(buf.data(), static_cast<int32_t>(buf.size()), 50, nullptr);
            ASSERT_GE(n, 0);
            for (int32_t i = 0; i < n; ++i) {
                if (buf[i] > 0 && (lengths.empty() || lengths.back() < -200'000)) press_starts.push_back(t_ms);
                t_ms += std::abs(buf[i]) / 1000.0;
                lengths.push_back(buf[i]);
            }
        }
    }
    std::vector<int32_t> lengths;
    std::vector<double> press_starts;
    double t_ms = 0;
};

TEST_F(ListeningOnTheBox, TheReceiversLengthsWithTheStretchOfItsPulses) {
    const std::vector<int64_t> frame = {889, 889, 889, 1778, 1778, 889, 889};
    write_mode2(dir / "in.txt", frame);
    box("ir_in=" + (dir / "in.txt").string() + ",presses=1,stretch=80");
    listen_until(1000, true);
    // A space from the start, then the frame: pulses 80 us longer, the
    // spaces after them as much shorter (within a poll).
    ASSERT_EQ(lengths.size(), frame.size() + 1);
    // The first press 300 ms after channel 3 is selected, 20 ms before
    // listening begins.
    EXPECT_NEAR(lengths[0], -280'000, 50);
    for (size_t k = 0; k < frame.size(); ++k) {
        const double want = k % 2 == 0 ? frame[k] + 80.0 : -(frame[k] - 80.0);
        EXPECT_NEAR(lengths[k + 1], want, 1.5) << "length " << k;
    }
}

// press_at: the presses come at their times of the virtual clock (N each,
// press_gap_ms apart), and selecting channel 3 again starts none.
TEST_F(ListeningOnTheBox, AHandsetThatPressesOnlyWhenAsked) {
    write_mode2(dir / "in.txt", {600, 600, 600});
    box("ir_in=" + (dir / "in.txt").string() + ",press_at=2000+5000*2,press_gap_ms=500");
    listen_until(1000, true);
    EXPECT_TRUE(lengths.empty()) << "no press before the first time asked for";
    KEL_get_Drehungen();  // another call: the next listening selects channel 3 again
    listen_until(9000, true);
    const auto& starts = press_starts;
    ASSERT_EQ(starts.size(), 3u) << ::testing::PrintToString(lengths);
    EXPECT_NEAR(starts[0], 2000, 1);
    EXPECT_NEAR(starts[1], 5000, 1);
    EXPECT_NEAR(starts[2], 5000 + 1.8 + 500, 1);
}

TEST(SimOptions, PressTimesAreCheckedWhenTheBoxIsMade) {
    for (const char* bad : {"press_at=", "press_at=5000+1000", "press_at=100*0", "press_at=100*1001",
                            "press_at=1x", "press_at=100,presses=2"}) {
        EXPECT_THROW(sim::make_backend(bad), KelError) << bad;
    }
    EXPECT_NO_THROW(sim::make_backend("press_at=0+100*3+200,press_gap_ms=10"));
}

// realtime: the virtual clock waits while it is ahead of the machine's and
// catches up while the library leaves the port alone. Only lower bounds:
// a loaded machine makes both larger.
TEST(SimRealtime, TheVirtualClockKeepsToTheMachines) {
    test::reset_library_state();
    platform::install(sim::make_backend("realtime=1"));
    KEL_Init();
    const auto t0 = std::chrono::steady_clock::now();
    Warte_ms(150);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 145);
    const int64_t c1 = QueryPerformanceCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Warte_ms(5);  // the next access meets the time that passed
    const int64_t c2 = QueryPerformanceCounter();
    EXPECT_GE((c2 - c1) / 10'000, 295) << "virtual ms while the port was left alone";
    platform::install(nullptr);
}
