// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual interface box: UART conformance, the IR receiver and
// transmitter, the trace, the options and the simulated operating system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../sim/box.h"
#include "../sim/sim.h"
#include "../sim/uart.h"
#include "errors.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "port.h"
#include "settings.h"
#include "temp_folder.h"

using namespace kel;
using sim::kTicksPerMs;
using sim::kTicksPerUs;
using sim::Time;

namespace {

constexpr uint16_t kBase = 0x3F8;
enum Reg : uint16_t { RBR = 0, THR = 0, IER = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4, LSR = 5, MSR = 6, SCR = 7 };


void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

class Sim : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        KEL_Init();
    }
    void TearDown() override {
        platform::install(nullptr);
        unsetenv("KEL_PORT");
    }
    // Installs a fresh virtual box with these options.
    sim::VirtualBox& start(const std::string& options) {
        auto b = std::make_unique<sim::VirtualBox>(sim::parse_options(options));
        box = b.get();
        platform::install(std::move(b));
        return *box;
    }
    // Drops the box: its files are complete afterwards.
    void stop() {
        platform::install(nullptr);
        box = nullptr;
    }
    static void out(uint16_t reg, uint8_t v) { PortOut(kBase + reg, v); }
    static uint8_t in(uint16_t reg) { return PortIn(kBase + reg); }
    // A file of this test's own folder, removed with it.
    std::string temp_path(const std::string& name) const { return folder.file(name); }
    static void program(uint16_t divisor, uint8_t lcr) {
        out(LCR, 0x80 | lcr);
        out(RBR, static_cast<uint8_t>(divisor));
        out(IER, static_cast<uint8_t>(divisor >> 8));
        out(LCR, lcr);
    }
    // Polls LSR until (value & mask) == want; returns the time of the read
    // that saw it.
    Time poll_lsr(uint8_t mask, uint8_t want) {
        for (int i = 0; i < 50'000'000; ++i)
            if ((in(LSR) & mask) == want) return box->now();
        ADD_FAILURE() << "LSR never showed the bits";
        return 0;
    }

    test::TempFolder folder;
    sim::VirtualBox* box = nullptr;
};

// ---- UART --------------------------------------------------------------------

TEST_F(Sim, ComSetupTraceAndChannelWait) {
    const std::string trace = temp_path("setup.trace");
    setenv("KEL_PORT", ("sim:trace=" + trace).c_str(), 1);
    platform::install(nullptr);  // KEL_PORT is read at the next access
    const int32_t com = 3;
    KEL_set_Com(&com);
    COM_setup(9600, 3);
    EXPECT_EQ(Waehle_Kanal(7), 1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    platform::install(nullptr);

    const auto lines = read_lines(trace);
    ASSERT_EQ(lines.size(), 7u + 20u);
    const char* expected[] = {"out 0x3EB 0x83", "out 0x3E8 0x0C", "out 0x3E9 0x00", "out 0x3EB 0x03",
                              "out 0x3E9 0x00", "out 0x3EA 0x00", "out 0x3EC 0x03"};
    long long prev = 0;
    for (int i = 0; i < 7; ++i) {
        long long t;
        char rest[64];
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%lld %63[^\n]", &t, rest), 2) << lines[i];
        EXPECT_EQ(std::string(rest), expected[i]);
        // One access every 1/700000 s.
        EXPECT_NEAR(t - prev, 1428.57, 1.0) << lines[i];
        prev = t;
    }
    // Then twenty busy loops of one millisecond each.
    for (int k = 0; k < 20; ++k) {
        long long t, n;
        ASSERT_EQ(std::sscanf(lines[7 + k].c_str(), "%lld warte %lld", &t, &n), 2) << lines[7 + k];
        EXPECT_EQ(n, 95000);
        EXPECT_EQ(t, prev + k * 1'000'000LL);
    }
}

TEST_F(Sim, ChannelSelectionAdvancesClock) {
    start("");
    COM_setup(9600, 3);
    const Time access = sim::kTicksPerSecond / 700000;  // rounded down
    Time t0 = box->now();
    EXPECT_EQ(Waehle_Kanal(7), 1);
    EXPECT_EQ(box->channel(), 3);
    EXPECT_GE(box->now() - t0, 20 * kTicksPerMs + access);
    EXPECT_LE(box->now() - t0, 20 * kTicksPerMs + access + 1);
    t0 = box->now();
    Waehle_Kanal(4);
    EXPECT_EQ(box->channel(), 0);
    EXPECT_LE(box->now() - t0, access + 1);
}

TEST_F(Sim, CharacterTimeFollowsDivisorAndLineFormat) {
    // 100 million reads per second: the clock is read to 10 ns.
    start("reads_per_s=100000000");
    const Time bit = sim::kBitAtDivisor1;
    struct Case { uint16_t divisor; uint8_t lcr; Time ticks; const char* what; };
    const Case cases[] = {
        {12, 0x03, 10 * 12 * bit, "9600 8N1"},
        {1, 0x02, 9 * bit, "115200 7N1: 78.125 us"},
        {2, 0x1B, 11 * 2 * bit, "57600 8E1"},
        {1, 0x07, 11 * bit, "115200 8N2"},
        {1, 0x04, 7 * bit + bit / 2, "115200 5N1.5"},
        {192, 0x03, 10 * 192 * bit, "600 8N1"},
    };
    for (const Case& c : cases) {
        program(c.divisor, c.lcr);
        out(LCR, 0x80 | c.lcr);
        EXPECT_EQ(in(RBR), c.divisor & 0xFF) << c.what;
        EXPECT_EQ(in(IER), c.divisor >> 8) << c.what;
        out(LCR, c.lcr);
        EXPECT_EQ(in(LCR), c.lcr) << c.what;
        out(THR, 0x55);
        const Time written = box->now();
        // THR is full until the start bit begins, half a bit to one and a
        // half bits after the write; then the character takes its time.
        EXPECT_EQ(in(LSR) & 0x60, 0x00) << c.what << ": THRE drops at the write";
        const Time started = poll_lsr(0x20, 0x20);
        const Time bit_here = c.divisor * bit;
        EXPECT_GE(started - written, bit_here / 2) << c.what;
        EXPECT_LT(started - written, 3 * bit_here / 2 + 2 * 90000) << c.what;
        EXPECT_EQ(in(LSR) & 0x40, 0x00) << c.what << ": shifting";
        const Time done = poll_lsr(0x40, 0x40);
        EXPECT_GE(done - started, c.ticks - 90000) << c.what;
        EXPECT_LT(done - started, c.ticks + 2 * 90000) << c.what;
    }
}

TEST_F(Sim, SecondByteKeepsThreClearForOneByteTime) {
    start("reads_per_s=100000000");
    program(12, 0x03);
    const Time byte = 10 * 12 * sim::kBitAtDivisor1;
    out(THR, 0xFF);
    const Time first = poll_lsr(0x20, 0x20);  // in the shift register
    out(THR, 0xFF);
    EXPECT_EQ(in(LSR) & 0x60, 0);
    // The second byte follows the first without a gap.
    const Time thre = poll_lsr(0x20, 0x20);
    EXPECT_GE(thre - first, byte - 90000);
    EXPECT_LT(thre - first, byte + 2 * 90000);
    EXPECT_EQ(in(LSR) & 0x40, 0);  // the second byte is still shifting
    const Time temt = poll_lsr(0x40, 0x40);
    EXPECT_GE(temt - first, 2 * byte - 90000);
    EXPECT_LT(temt - first, 2 * byte + 2 * 90000);
}

TEST_F(Sim, FifoSendsSixteenCharactersBackToBack) {
    start("reads_per_s=100000000");
    program(1, 0x02);
    out(FCR, 0x01);
    EXPECT_EQ(in(IIR) & 0xC0, 0xC0);
    const Time bit = sim::kBitAtDivisor1;
    const Time ch = 9 * bit;
    for (int i = 0; i < 16; ++i) out(THR, 0x5B);
    const Time t0 = box->now() - 15 * 90000;  // the first write
    const Time thre = poll_lsr(0x20, 0x20);   // the last one enters the shift register
    const Time temt = poll_lsr(0x40, 0x40);
    EXPECT_NEAR(static_cast<double>(temt - thre), static_cast<double>(ch), 2 * 90000);
    // The first started half a bit to one and a half bits after its write.
    EXPECT_GE(thre - t0 - 15 * ch, bit / 2);
    EXPECT_LT(thre - t0 - 15 * ch, 3 * bit / 2 + 2 * 90000);
}

TEST_F(Sim, TransmitterStartsOnTheNextBitOfTheBaudClock) {
    // One access per nanosecond: the test places its writes to the ns. On
    // a chip whose divisor write reloads the baud clock.
    start("reads_per_s=1000000000,baud_phase_reset=1");
    const Time ns = sim::kTicksPerNs;
    const Time bit = sim::kBitAtDivisor1;  // 115200 baud
    const Time tick16 = bit / 16;          // one cycle of the 16x clock
    out(LCR, 0x83);
    out(RBR, 1);
    out(IER, 0);  // the divisor write: the baud clock restarts here
    const Time reload = box->now();
    out(LCR, 0x03);
    // Writes THR at `at` and returns when the start bit began.
    auto start_of = [&](Time at) {
        box->pass(at - box->now() - ns);
        out(THR, 0x55);
        EXPECT_EQ(box->now(), at);
        while (box->tx_mark()) in(LSR);
        const Time began = box->now();
        while (!(in(LSR) & 0x40)) {
        }
        return began;
    };
    // Bit boundaries lie at reload + k bits; the start bit begins at the
    // first one at least 8 cycles of the 16x clock after the write.
    struct Case { Time after_reload; Time start; };
    const Case cases[] = {
        {20 * bit, 21 * bit},                  // 16 cycles
        {30 * bit + 8 * tick16, 31 * bit},     // 8 cycles: the shortest
        {40 * bit + 8 * tick16 + ns, 42 * bit},  // just under 24: the longest
        {50 * bit + 13 * tick16, 52 * bit},
    };
    for (const Case& c : cases) {
        const Time began = start_of(reload + c.after_reload);
        EXPECT_GE(began - reload, c.start) << c.after_reload / tick16;
        EXPECT_LE(began - reload, c.start + ns) << c.after_reload / tick16;
    }
    // Over all phases of the write the delay spreads evenly over 8 to 24
    // cycles.
    int per_cycle[24] = {};
    const Time base = box->now() - (box->now() - reload) % bit + 10 * bit;
    for (int j = 0; j < 64; ++j) {
        const Time at = base + j * 20 * bit + j * bit / 64 + ns;
        const Time delay = start_of(at) - at;
        ASSERT_GE(delay, 8 * tick16 - ns) << j;
        ASSERT_LT(delay, 24 * tick16 + ns) << j;
        ++per_cycle[std::min<Time>(23, std::max<Time>(8, delay / tick16))];
    }
    for (int c = 8; c < 24; ++c) EXPECT_EQ(per_cycle[c], 4) << "cycle " << c;
}

TEST_F(Sim, ADivisorWriteKeepsTheBitPhaseUnlessTheChipReloadsItsClock) {
    const Time ns = sim::kTicksPerNs;
    const Time bit = sim::kBitAtDivisor1;
    // When the start bit of a byte written at the present time began: a
    // bit boundary of the baud clock.
    auto boundary = [&] {
        out(THR, 0x00);
        while (box->tx_mark()) in(LSR);
        const Time began = box->now();
        while (!(in(LSR) & 0x40)) {
        }
        return began;
    };
    for (int reset : {0, 1}) {
        SCOPED_TRACE(reset);
        start("reads_per_s=1000000000,baud_phase_reset=" + std::to_string(reset));
        program(1, 0x03);
        const Time before = boundary();
        box->pass(5 * bit + bit / 3);
        // Half a bit at divisor 2: the clock advances a quarter bit less.
        out(LCR, 0x83);
        out(RBR, 2);
        const Time slow = box->now();
        box->pass(bit / 2 - (box->now() - slow) - ns);
        out(RBR, 1);
        const Time back = box->now();
        out(LCR, 0x03);
        box->pass(3 * bit + bit / 7);
        const Time after = boundary();
        const Time from = reset ? back : before + bit / 4 + (back - slow - bit / 2) / 2;
        const Time off = ((after - from) % bit + bit) % bit;
        EXPECT_LE(std::min(off, bit - off), 2 * ns) << "boundary " << off / ns << " ns off";
    }
}

TEST_F(Sim, LoopbackDataReadyInTheMiddleOfTheStopBit) {
    start("reads_per_s=1000000000");
    program(1, 0x03);
    out(MCR, 0x10);
    const Time bit = sim::kBitAtDivisor1;
    out(THR, 0xC3);
    while (box->tx_mark() && (in(LSR) & 0x20) == 0) {
    }
    const Time started = box->now();  // THR went to the shift register
    while (!(in(LSR) & 0x01)) {
    }
    EXPECT_NEAR(static_cast<double>(box->now() - started), 9.5 * bit, 2 * sim::kTicksPerNs);
    EXPECT_EQ(in(RBR), 0xC3);
}

TEST_F(Sim, DivisorZeroIsAWarningInTheTrace) {
    // A divisor of 0 is taken as 65536 (a bit lasts 0.57 s); the first
    // character sent or received with it is reported in the trace, once
    // until the divisor is written again.
    const std::string trace = temp_path("divisor0.trace");
    start("trace=" + trace);
    auto send = [&](uint8_t byte) {
        while (!(in(LSR) & 0x20)) box->pass(10 * kTicksPerMs);
        out(THR, byte);
    };
    auto idle = [&] {
        while (!(in(LSR) & 0x40)) box->pass(10 * kTicksPerMs);
    };
    send(0x41);  // the divisor latch is 0 from power-on
    send(0x42);
    idle();
    program(0, 0x03);
    send(0x43);
    idle();
    program(12, 0x03);
    send(0x44);
    idle();
    stop();
    std::vector<long long> at;
    for (const auto& line : read_lines(trace)) {
        long long t;
        char what[128];
        if (std::sscanf(line.c_str(), "%lld warning %127[^\n]", &t, what) == 2) {
            EXPECT_EQ(std::string(what), "divisor 0: the chip's baud rate is undefined; taken as 65536");
            at.push_back(t);
        }
    }
    ASSERT_EQ(at.size(), 2u);
    // Not for the second character: the next warning comes after both (7
    // bits each, 5N1 as after power-on, of 0.57 s).
    EXPECT_GT(at[1] - at[0], 14 * 568'888'888LL);
}

TEST_F(Sim, ModemStatusChangeBitsClearOnRead) {
    start("");
    program(1, 0x03);
    // Loopback: RTS drives CTS, DTR DSR, OUT1 RI, OUT2 DCD.
    struct Case { uint8_t mcr, first, second; };
    const Case cases[] = {
        {0x10, 0x00, 0x00}, {0x11, 0x22, 0x20}, {0x13, 0x31, 0x30}, {0x17, 0x70, 0x70},
        {0x13, 0x34, 0x30}, {0x1B, 0xB8, 0xB0}, {0x10, 0x0B, 0x00},
    };
    for (const Case& c : cases) {
        out(MCR, c.mcr);
        EXPECT_EQ(in(MSR), c.first) << "MCR " << int(c.mcr);
        EXPECT_EQ(in(MSR), c.second) << "MCR " << int(c.mcr);
    }
    // Without loopback the box drives the inputs: channel 0 leaves them low.
    out(MCR, 0x00);
    EXPECT_EQ(in(MSR), 0x00);
}

TEST_F(Sim, ReceivedBytesAreConsumedByReadingRbr) {
    start("");
    program(1, 0x03);
    out(MCR, 0x10);  // loopback: what is sent comes back
    out(THR, 0x41);
    box->pass(100 * kTicksPerUs);
    EXPECT_EQ(in(LSR), 0x61);
    EXPECT_EQ(in(RBR), 0x41);
    EXPECT_EQ(in(LSR), 0x60);

    // Two bytes without a read: the second overruns the first. (The
    // second is written once the first has left THR; written at once it
    // would replace the first in THR.)
    out(THR, 0x01);
    while (!(in(LSR) & 0x20)) {
    }
    out(THR, 0x02);
    box->pass(200 * kTicksPerUs);
    EXPECT_EQ(in(LSR), 0x63);
    EXPECT_EQ(in(RBR), 0x02);
    EXPECT_EQ(in(LSR), 0x60);  // reading LSR cleared OE

    // With the FIFO they queue; IIR reports data and the empty THR.
    out(FCR, 0x01);
    out(IER, 0x03);
    EXPECT_EQ(in(IIR), 0xC2);
    EXPECT_EQ(in(IIR), 0xC1);  // reading IIR answered the THRE interrupt
    for (uint8_t b : {1, 2, 3}) out(THR, b);
    box->pass(300 * kTicksPerUs);
    EXPECT_EQ(in(IIR), 0xC4);
    for (uint8_t b : {1, 2, 3}) EXPECT_EQ(in(RBR), b);
    EXPECT_EQ(in(LSR) & 0x01, 0);

    // Seven data bits arrive as seven bits.
    out(LCR, 0x02);
    out(THR, 0xC1);
    box->pass(100 * kTicksPerUs);
    EXPECT_EQ(in(RBR), 0x41);
    out(SCR, 0xA5);
    EXPECT_EQ(in(SCR), 0xA5);
}

TEST_F(Sim, BreakHoldsLineAtSpace) {
    start("");
    program(1, 0x02);
    EXPECT_TRUE(box->tx_mark());
    out(LCR, 0x42);
    EXPECT_FALSE(box->tx_mark());
    out(THR, 0xFF);  // a character under break does not show
    for (int i = 0; i < 50; ++i) {
        in(LSR);
        EXPECT_FALSE(box->tx_mark());
    }
    out(LCR, 0x02);
    EXPECT_TRUE(box->tx_mark());
}

TEST_F(Sim, StuckTransmitterNeverEmpties) {
    start("tx_stuck=1");
    Setup_9600();
    EXPECT_EQ(in(LSR) & 0x60, 0);
    out(THR, 0xFF);
    box->pass(10 * kTicksPerMs);
    EXPECT_EQ(in(LSR) & 0x60, 0);
    const Time t0 = box->now();
    Warte_Sendebereit();
    EXPECT_TRUE(Sende_Timeout);
    // 20002 reads of LSR at 1/700000 s each.
    EXPECT_NEAR(static_cast<double>(box->now() - t0), 20002.0 * sim::kTicksPerSecond / 700000, 2);
}

TEST_F(Sim, OnlyComPortsAnswer) {
    start("com=2");
    EXPECT_EQ(PortIn(0x2F8 + LSR), 0x60);
    EXPECT_EQ(PortIn(0x3F8 + LSR), 0xFF);  // no UART at COM1
    try {
        PortIn(0x80);
        ADD_FAILURE() << "a port outside COM1..COM8 was read";
    } catch (const KelError& e) {
        EXPECT_EQ(e.code(), kPort);
    }
}

// ---- UART receiver -------------------------------------------------------------

// A UART whose receive pin the test drives directly, cell by cell.
class Line {
public:
    static constexpr Time kBit = 12 * sim::kBitAtDivisor1;  // 9600 baud

    explicit Line(uint8_t lcr, bool fifo = false) {
        uart.write(sim::Uart::LCR, static_cast<uint8_t>(0x80 | lcr), 0);
        uart.write(sim::Uart::RBR, 12, 0);
        uart.write(sim::Uart::IER, 0, 0);
        uart.write(sim::Uart::LCR, lcr, 0);
        uart.write(sim::Uart::IIR, fifo ? 0x01 : 0x00, 0);
    }
    // Brings the UART up to t, event by event.
    void advance(Time t) {
        while (uart.next_event() <= t) uart.step(uart.next_event());
    }
    uint8_t read(int reg, Time t) {
        advance(t);
        return uart.read(reg, t);
    }
    // Puts the cells on the line from t on, one bit each ('0' space, '1'
    // mark); the line stays at the last one. Returns the end of the cells.
    Time send(Time t, const std::string& cells) {
        for (char c : cells) {
            advance(t);
            uart.set_rx_line(t, c == '1');
            t += kBit;
        }
        return t;
    }
    // A frame: start bit, the data bits least significant first, an
    // optional parity cell, a stop cell.
    static std::string frame(uint8_t data, int bits, const std::string& parity = "", char stop = '1') {
        std::string s = "0";
        for (int i = 0; i < bits; ++i) s += ((data >> i) & 1) ? '1' : '0';
        return s + parity + stop;
    }

    sim::Uart uart{false, 1};
};

TEST(UartReceiver, ParityIsCheckedAsLcrSays) {
    struct Case { uint8_t lcr; uint8_t data; const char* parity; bool error; const char* what; };
    const Case cases[] = {
        {0x03, 0xA5, "", false, "8N1"},
        {0x0B, 0x55, "1", false, "8O1, four ones"},
        {0x0B, 0x55, "0", true, "8O1, four ones, parity 0"},
        {0x0B, 0x07, "0", false, "8O1, three ones"},
        {0x1B, 0x55, "0", false, "8E1, four ones"},
        {0x1B, 0x55, "1", true, "8E1, four ones, parity 1"},
        {0x1B, 0x07, "1", false, "8E1, three ones"},
        {0x2B, 0x00, "1", false, "stick parity 1"},
        {0x2B, 0xFF, "0", true, "stick parity 1 read as 0"},
        {0x3B, 0xFF, "0", false, "stick parity 0"},
        {0x3B, 0x00, "1", true, "stick parity 0 read as 1"},
        {0x1A, 0x41, "0", false, "7E1: the eighth cell is the parity bit"},
        {0x1A, 0x41, "1", true, "7E1, parity 1"},
    };
    for (const Case& c : cases) {
        Line line(c.lcr);
        const int bits = 5 + (c.lcr & 3);
        const Time end = line.send(Line::kBit, Line::frame(c.data, bits, c.parity));
        EXPECT_EQ(line.read(sim::Uart::LSR, end), c.error ? 0x65 : 0x61) << c.what;
        EXPECT_EQ(line.read(sim::Uart::RBR, end), c.data) << c.what;
        EXPECT_EQ(line.read(sim::Uart::LSR, end), 0x60) << c.what << ": reading LSR cleared PE";
    }
}

TEST(UartReceiver, DataReadyComesInTheMiddleOfTheStopBit) {
    struct Case { uint8_t lcr; double stop_sample; };
    const Case cases[] = {{0x03, 9.5}, {0x00, 6.5}, {0x07, 9.5}, {0x1B, 10.5}, {0x04, 6.5}};
    for (const Case& c : cases) {
        Line line(c.lcr);
        const Time t0 = 3 * Line::kBit;
        // The line is left at mark from the stop bit on.
        line.send(t0, Line::frame(0x15, 5 + (c.lcr & 3), (c.lcr & 0x08) ? "0" : "", '1'));
        const Time dr = t0 + static_cast<Time>(c.stop_sample * Line::kBit);
        EXPECT_EQ(line.read(sim::Uart::LSR, dr - 1) & 0x01, 0) << "LCR " << int(c.lcr);
        EXPECT_EQ(line.read(sim::Uart::LSR, dr) & 0x01, 1) << "LCR " << int(c.lcr);
        EXPECT_EQ(line.read(sim::Uart::RBR, dr), 0x15) << "LCR " << int(c.lcr);
    }
}

TEST(UartReceiver, StartBitIsCheckedInItsMiddle) {
    Line line(0x03);
    // Space for less than half a bit is a glitch, not a start bit.
    line.send(Line::kBit, "1");
    line.uart.set_rx_line(2 * Line::kBit, false);
    line.advance(2 * Line::kBit + Line::kBit * 4 / 10);
    line.uart.set_rx_line(2 * Line::kBit + Line::kBit * 4 / 10, true);
    EXPECT_EQ(line.read(sim::Uart::LSR, 20 * Line::kBit), 0x60);
    // A little more than half a bit is one: the rest of the character
    // reads mark.
    line.uart.set_rx_line(20 * Line::kBit, false);
    line.advance(20 * Line::kBit + Line::kBit * 6 / 10);
    line.uart.set_rx_line(20 * Line::kBit + Line::kBit * 6 / 10, true);
    EXPECT_EQ(line.read(sim::Uart::LSR, 40 * Line::kBit), 0x61);
    EXPECT_EQ(line.read(sim::Uart::RBR, 40 * Line::kBit), 0xFF);
}

TEST(UartReceiver, FramingErrorResynchronisesOnTheSpace) {
    // A stop bit at space sets FE, and that space is taken for the start
    // bit of the next character.
    Line line(0x03);
    Time t = line.send(Line::kBit, "1");
    t = line.send(t, Line::frame(0x0F, 8, "", '0'));
    EXPECT_EQ(line.read(sim::Uart::LSR, t), 0x69);
    EXPECT_EQ(line.read(sim::Uart::RBR, t), 0x0F);
    EXPECT_EQ(line.read(sim::Uart::LSR, t), 0x60);
    // The data of the next character follows the space at once.
    t = line.send(t, Line::frame(0x33, 8).substr(1) + "1");
    EXPECT_EQ(line.read(sim::Uart::LSR, t), 0x61);
    EXPECT_EQ(line.read(sim::Uart::RBR, t), 0x33);
}

TEST(UartReceiver, BreakLoadsOneZeroAndWaitsForMark) {
    for (bool fifo : {false, true}) {
        Line line(0x03, fifo);
        line.send(Line::kBit, "1");
        const Time space = 2 * Line::kBit;
        line.send(space, "0");
        // Space for three character times: one 0x00 with BI and FE, in the
        // middle of where the stop bit would be.
        const Time found = space + Line::kBit * 19 / 2;
        EXPECT_EQ(line.read(sim::Uart::LSR, found - 1) & 0x01, 0);
        // With the FIFO, bit 7 tells of an error in it.
        EXPECT_EQ(line.read(sim::Uart::LSR, found), fifo ? 0xF9 : 0x79) << "FIFO " << fifo;
        EXPECT_EQ(line.read(sim::Uart::LSR, found), 0x61) << "reading LSR cleared BI and FE";
        EXPECT_EQ(line.read(sim::Uart::RBR, found), 0x00);
        EXPECT_EQ(line.read(sim::Uart::LSR, space + 30 * Line::kBit), 0x60) << "no second character";
        // Back at mark, the next start bit counts again.
        Time t = line.send(space + 30 * Line::kBit, "11");
        t = line.send(t, Line::frame(0x5A, 8));
        EXPECT_EQ(line.read(sim::Uart::LSR, t), 0x61) << "FIFO " << fifo;
        EXPECT_EQ(line.read(sim::Uart::RBR, t), 0x5A);
    }
}

TEST(UartReceiver, FifoKeepsEachCharactersErrorsUntilItIsOnTop) {
    Line line(0x1B, true);  // 8E1
    Time t = line.send(0, "11");
    // 17 characters: the second with a parity error; the FIFO holds 16.
    for (int i = 0; i < 17; ++i) {
        const uint8_t data = static_cast<uint8_t>(i + 1);
        const bool odd_ones = __builtin_popcount(data) % 2 == 1;
        t = line.send(t, Line::frame(data, 8, odd_ones != (i == 1) ? "1" : "0"));
    }
    EXPECT_EQ(line.read(sim::Uart::LSR, t), 0xE3) << "DR, OE, and an error waiting in the FIFO";
    EXPECT_EQ(line.read(sim::Uart::RBR, t), 1);
    EXPECT_EQ(line.read(sim::Uart::LSR, t), 0xE5) << "PE now that its character is on top";
    EXPECT_EQ(line.read(sim::Uart::LSR, t), 0x61);
    for (int i = 2; i <= 16; ++i) EXPECT_EQ(line.read(sim::Uart::RBR, t), i);
    EXPECT_EQ(line.read(sim::Uart::LSR, t), 0x60) << "the seventeenth was lost";
}

// ---- IR receiver -------------------------------------------------------------

struct Edge {
    Time t;
    bool level;
};

// Polls MSR for `span` of virtual time and records every change of DSR.
std::vector<Edge> watch_dsr(sim::VirtualBox& box, Time span) {
    std::vector<Edge> edges;
    bool level = (PortIn(kBase + MSR) & 0x20) != 0;
    const Time end = box.now() + span;
    while (box.now() < end) {
        const bool now = (PortIn(kBase + MSR) & 0x20) != 0;
        if (now != level) edges.push_back({box.now(), now});
        level = now;
    }
    return edges;
}

TEST_F(Sim, HandsetFileComesBackThroughDsrPolling) {
    const std::string file = temp_path("handset.mode2");
    write_file(file,
               "# a test handset\n"
               " space 40000\n"
               "pulse 2400\nspace 600\npulse 1200  # trailing comment\n\n"
               "space 600\npulse 300\npulse 300\nspace 25000\npulse 600\nspace 50000\n");
    const std::vector<int64_t> lengths = {2400, 600, 1200, 600, 600, 25000, 600};
    for (int idle : {0, 1}) {
        start("ir_in=" + file + ",presses=2,press_gap_ms=700,ir_idle=" + std::to_string(idle));
        Setup_9600();
        Waehle_Kanal(3);
        const Time selected = box->now() - 20 * kTicksPerMs;  // the MCR write
        EXPECT_EQ((in(MSR) & 0x20) != 0, idle == 1);
        const auto edges = watch_dsr(*box, 1500 * kTicksPerMs);
        ASSERT_EQ(edges.size(), 16u) << "ir_idle " << idle;
        const double poll = 1e6 / 700000.0;  // microseconds
        EXPECT_NEAR((edges[0].t - selected) / 9e6, 300000.0, 2 * poll);
        for (size_t i = 0; i < edges.size(); ++i)
            EXPECT_EQ(edges[i].level, (i % 2 == 0) != (idle == 1)) << i;
        for (int press = 0; press < 2; ++press)
            for (size_t k = 0; k < lengths.size(); ++k) {
                const size_t i = press * 8 + k;
                EXPECT_NEAR((edges[i + 1].t - edges[i].t) / 9e6, lengths[k], poll)
                    << "press " << press << " length " << k;
            }
        // The second press starts press_gap_ms after the end of the first.
        EXPECT_NEAR((edges[8].t - edges[7].t) / 9e6, 700000.0, poll);
    }
}

TEST_F(Sim, BuiltInHandsetIsAFrameAndTwoRepeats) {
    start("presses=1");
    Setup_9600();
    Waehle_Kanal(3);
    const auto edges = watch_dsr(*box, 700 * kTicksPerMs);
    ASSERT_EQ(edges.size(), 204u);  // three frames of 67 lengths and two gaps
    EXPECT_NEAR((edges[1].t - edges[0].t) / 9e6, 3400, 2);
    EXPECT_NEAR((edges[2].t - edges[1].t) / 9e6, 1700, 2);
    EXPECT_NEAR((edges[68].t - edges[0].t) / 9e6, 108000, 2);  // the first repeat
    EXPECT_NEAR((edges[136].t - edges[68].t) / 9e6, 108000, 2);  // the second
}

TEST_F(Sim, StretchAndJitterMoveEdgesDeterministically) {
    const std::string file = temp_path("plain.mode2");
    std::string text;
    for (int i = 0; i < 40; ++i) text += "pulse 600\nspace 1200\n";
    text += "pulse 600\n";
    write_file(file, text);
    auto run = [&](const std::string& extra) {
        start("presses=1,ir_in=" + file + "," + extra);
        Setup_9600();
        Waehle_Kanal(3);
        auto e = watch_dsr(*box, 400 * kTicksPerMs);
        std::vector<double> lengths;
        for (size_t i = 1; i < e.size(); ++i) lengths.push_back((e[i].t - e[i - 1].t) / 9e6);
        return lengths;
    };
    const auto a = run("stretch=60,jitter=20,seed=5");
    ASSERT_EQ(a.size(), 81u);
    double smallest = 1e9, largest = -1e9;
    for (size_t i = 0; i < a.size(); ++i) {
        const double nominal = (i % 2 == 0) ? 660 : 1140;  // stretched pulse, shortened space
        const double off = a[i] - nominal;
        EXPECT_LE(std::abs(off), 40 + 3) << i;
        smallest = std::min(smallest, off);
        largest = std::max(largest, off);
    }
    EXPECT_GT(largest - smallest, 40);  // the edges really move
    EXPECT_EQ(run("stretch=60,jitter=20,seed=5"), a);
    EXPECT_NE(run("stretch=60,jitter=20,seed=6"), a);
}

// Virtual time ends after about 11.8 days (2^63 ticks). A signal longer
// than that keeps every edge that fits at its exact time; the rest, and
// any further press, never come.
TEST_F(Sim, SignalBeyondTheEndOfVirtualTimeNeverComes) {
    sim::Options o;
    o.signal.assign(20001, 60'000'000);  // 20001 minutes: about 13.9 days
    o.presses = 2;
    o.press_gap_ms = 0;
    sim::IrReceiver receiver(o);
    receiver.select(0, true, true);
    __int128 expected = 300 * static_cast<__int128>(kTicksPerMs);
    size_t edges = 0;
    for (Time t = receiver.next_event(); t != sim::kNever; t = receiver.next_event()) {
        ASSERT_LE(edges, o.signal.size()) << "more edges than the signal has";
        ASSERT_EQ(static_cast<__int128>(t), expected) << "edge " << edges;
        receiver.step(t);
        expected += static_cast<__int128>(o.signal[edges]) * kTicksPerUs;
        ++edges;
    }
    // Edge k comes at 0.3 s + k minutes: the last that fits is edge 17080.
    EXPECT_EQ(edges, 17081u);
}

TEST_F(Sim, ShortPulseBetweenReadsSetsDeltaDsr) {
    const std::string file = temp_path("short.mode2");
    write_file(file, "pulse 100\n");
    start("presses=1,ir_in=" + file);
    Setup_9600();
    Waehle_Kanal(3);
    in(MSR);
    box->pass(300 * kTicksPerMs);  // the pulse comes and goes in between
    EXPECT_EQ(in(MSR), 0x02);      // changed, and low again
    EXPECT_EQ(in(MSR), 0x00);
}

// ---- IR transmitter ----------------------------------------------------------

TEST_F(Sim, TransmitterDemodulatesCarrierCharacters) {
    const std::string file = temp_path("sent.mode2");
    std::remove(file.c_str());
    start("baud_phase_reset=1,ir_out=" + file);
    COM_setup(115, 2);
    out(FCR, 0x01);
    Waehle_Kanal(0);
    auto quiet = [&] { box->pass(600 * kTicksPerMs); };
    for (uint8_t c : {0x5B, 0xFB, 0xFF}) {  // 3, 2 and 1 carrier periods
        out(THR, c);
        quiet();
    }
    // A pulse of 600 us as the sender makes it: 23 periods.
    for (int i = 0; i < 7; ++i) {
        Warte_Sendebereit();
        out(THR, 0x5B);
    }
    Warte_Sendebereit();
    out(THR, 0xFB);
    quiet();
    Waehle_Kanal(1);  // no transmitter on channel 1
    out(THR, 0x5B);
    quiet();
    Waehle_Kanal(3);
    for (int i = 0; i < 16; ++i) out(THR, 0x5B);  // the FIFO keeps them back to back
    quiet();
    out(THR, 0x5B);
    box->pass(500 * kTicksPerUs);
    out(THR, 0x5B);
    quiet();
    out(LCR, 0x42);  // break lights the LED as long as it lasts
    box->pass(kTicksPerMs);
    out(LCR, 0x02);
    stop();

    const std::vector<std::string> expected = {
        "space 500000", "pulse 78",  "space 500000", "pulse 52",   "space 500000", "pulse 26",
        "space 500000", "pulse 599",  "space 500000", "pulse 1250", "space 500000",
        // Each send starts at the next bit boundary of the baud clock, 0.5
        // to 1.5 bits after its write: the two writes 501 us apart start
        // pulses 495 us apart here.
        "pulse 78",  "space 417",    "pulse 78",   "space 500000", "pulse 1001",
        "space 500000"};
    EXPECT_EQ(read_lines(file), expected);
}

TEST_F(Sim, CapturedHandsetSentAgainComesOutEdgeForEdge) {
    // The handset's signal through a capture loop of the library's kind
    // (DSR polled, edges stamped with the performance counter), then sent
    // as carrier characters against counter deadlines: what the
    // transmitter emits matches the handset within a carrier period.
    const std::string sent = temp_path("roundtrip.mode2");
    std::remove(sent.c_str());
    start("presses=1,ir_out=" + sent);
    Setup_9600();
    Waehle_Kanal(3);
    std::vector<int64_t> stamps;
    int level = in(MSR) & 0x20;
    for (int64_t quiet = 0; quiet <= 350000 || stamps.empty();) {
        const int cur = in(MSR) & 0x20;
        if (cur != level) {
            stamps.push_back(QueryPerformanceCounter());
            level = cur;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    const auto signal = sim::sample_signal();
    ASSERT_EQ(stamps.size(), signal.size() + 1);
    std::vector<int64_t> us;
    for (size_t i = 1; i < stamps.size(); ++i) us.push_back((stamps[i] - stamps[i - 1]) / 10);
    for (size_t i = 0; i < us.size(); ++i) EXPECT_NEAR(us[i], signal[i], 2) << i;

    COM_setup(115, 2);
    out(FCR, 0x01);
    Waehle_Kanal(0);
    const int64_t start_count = QueryPerformanceCounter();
    int64_t deadline = 0;
    for (size_t i = 0; i < us.size(); i += 2) {
        const int64_t periods = (us[i] * 38400 + 500000) / 1000000;
        for (int64_t k = 0; k < periods / 3; ++k) {
            Warte_Sendebereit();
            out(THR, 0x5B);
        }
        if (periods % 3) {
            Warte_Sendebereit();
            out(THR, periods % 3 == 1 ? 0xFF : 0xFB);
        }
        deadline += us[i] + (i + 1 < us.size() ? us[i + 1] : 0);
        while (QueryPerformanceCounter() <= start_count + deadline * 10) {
        }
    }
    box->pass(100 * kTicksPerMs);
    stop();
    std::string error;
    std::ifstream f(sent);
    std::stringstream text;
    text << f.rdbuf();
    const auto back = sim::parse_mode2(text.str(), error);
    ASSERT_EQ(back.size(), signal.size()) << error;
    for (size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], signal[i], 27) << i;
}

// ---- Trace, options, operating system ------------------------------------------

TEST_F(Sim, TraceRecordsEveryAccessWaitAndSection) {
    const std::string trace = temp_path("accesses.trace");
    start("trace=" + trace);
    COM_setup(115, 2);
    const uint8_t lsr = in(LSR);
    Warte(500);
    Interrupts_aus();
    out(THR, 0x5B);
    const uint8_t lsr2 = in(LSR);
    Interrupts_ein();
    in(MSR);
    stop();

    const auto lines = read_lines(trace);
    ASSERT_EQ(lines.size(), 12u);
    std::vector<std::string> what;
    std::vector<long long> times;
    for (const auto& l : lines) {
        long long t;
        char rest[64];
        ASSERT_EQ(std::sscanf(l.c_str(), "%lld %63[^\n]", &t, rest), 2) << l;
        times.push_back(t);
        what.push_back(rest);
    }
    char lsr_line[32], lsr2_line[32];
    std::snprintf(lsr_line, sizeof lsr_line, "in 0x3FD 0x%02X", lsr);
    std::snprintf(lsr2_line, sizeof lsr2_line, "in 0x3FD 0x%02X", lsr2);
    const std::vector<std::string> expected = {
        "out 0x3FB 0x82", "out 0x3F8 0x01", "out 0x3F9 0x00", "out 0x3FB 0x02",
        "out 0x3F9 0x00", "out 0x3FA 0x00", lsr_line,         "warte 500",
        what[8],          "out 0x3F8 0x5B", lsr2_line,        "in 0x3FE 0x00"};
    EXPECT_EQ(what, expected);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]) << lines[i];
    // The section: from its start to the read before Interrupts_ein.
    long long length;
    ASSERT_EQ(std::sscanf(what[8].c_str(), "irq_off %lld", &length), 1) << what[8];
    EXPECT_NEAR(static_cast<double>(times[8] + length), static_cast<double>(times[10]), 1);
    EXPECT_EQ(lsr2 & 0x20, 0x00);  // THR still holds the byte just written
}

TEST_F(Sim, BadOptionsFailWithTheirKeyNamed) {
    const std::string bad_signal = temp_path("bad.mode2"), no_pulse = temp_path("nopulse.mode2");
    write_file(bad_signal, "pulse 500\nspace many\n");
    write_file(no_pulse, "# nothing\nspace 1000\n");
    const std::string too_long = temp_path("toolong.mode2");
    write_file(too_long, "pulse 500\nspace 60000001\npulse 500\n");
    // Files that the box refuses rather than read for ever, wait for or
    // read whole into memory: a pipe without a writer (or reader), a
    // device, a directory, a file above the documented size.
    const std::string pipe = temp_path("pipe");
    std::remove(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string huge = temp_path("huge.mode2");
    write_file(huge, "pulse 500\n");
    ASSERT_EQ(truncate(huge.c_str(), sim::kMaxSignalFile + 1), 0);  // sparse: no disk used
    struct Case { std::string options, key; };
    const Case cases[] = {
        {"sim:bogus=1", "bogus"},
        {"sim:stretch=abc", "stretch"},
        {"sim:jitter=-5", "jitter"},
        {"sim:ir_idle=2", "ir_idle"},
        {"sim:reads_per_s=0", "reads_per_s"},
        {"sim:turns_per_ms=", "turns_per_ms"},
        {"sim:presses", "presses"},
        {"sim:seed=1,seed=2", "seed"},
        {"sim:os_jitter=101", "os_jitter"},
        {"sim:com=9", "com"},
        {"sim:presses=1,", "empty option"},
        {"sim:ir_in=/nonexistent/kel/handset", "ir_in"},
        {"sim:ir_in=" + bad_signal, "ir_in"},
        {"sim:ir_in=" + no_pulse, "ir_in"},
        {"sim:ir_in=" + too_long, "ir_in"},
        {"sim:turns_per_ms=999", "turns_per_ms"},
        {"sim:trace=/nonexistent/kel/trace", "trace"},
        {"sim:ir_out=/nonexistent/kel/out", "ir_out"},
        {"sim:ir_in=" + pipe, "ir_in"},
        {"sim:ir_in=/dev/zero", "ir_in"},
        {"sim:ir_in=" + folder.path(), "ir_in"},
        {"sim:ir_in=" + huge, "ir_in"},
        {"sim:ir_out=" + pipe, "ir_out"},
        {"sim:trace=" + pipe, "trace"},
    };
    for (const Case& c : cases) {
        setenv("KEL_PORT", c.options.c_str(), 1);
        platform::install(nullptr);
        Setup_9600();
        char msg[512];
        EXPECT_EQ(KEL_get_Fehler(msg, sizeof msg), KEL_ERR_PORT) << c.options;
        EXPECT_NE(std::string(msg).find(c.key), std::string::npos) << c.options << ": " << msg;
        // Nothing falls back: the next call reads KEL_PORT again.
        Setup_9600();
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_PORT) << c.options;
    }
    setenv("KEL_PORT", "sim:presses=1", 1);
    Setup_9600();
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_OK);
    std::remove(pipe.c_str());
    std::remove(huge.c_str());

    // The largest handset file read is kMaxSignalFile bytes.
    write_file(huge, "pulse 500\n" + std::string(sim::kMaxSignalFile - 10, '\n'));
    EXPECT_EQ(sim::parse_options("ir_in=" + huge).signal, std::vector<int32_t>{500});
    std::remove(huge.c_str());
}

// Reads per byte time of 1000 bytes sent back to back at 9600 baud, as a
// calibration counts them.
std::vector<int> reads_per_byte(bool interrupts_off) {
    std::vector<int> counts;
    if (interrupts_off) Interrupts_aus();
    int n = 0;
    while (counts.size() < 1000) {
        if (PortIn(kBase + LSR) & 0x20) {
            counts.push_back(n + 1);
            n = 0;
            PortOut(kBase + THR, 0xFF);
        } else {
            ++n;
        }
    }
    if (interrupts_off) Interrupts_ein();
    return counts;
}

TEST_F(Sim, OperatingSystemTakesSlicesOfByteTimes) {
    auto disturbed = [](const std::vector<int>& counts) {
        int d = 0;
        for (size_t i = 2; i < counts.size(); ++i) d += counts[i] < 700;
        return d;
    };
    start("");
    Setup_9600();
    auto calm = reads_per_byte(false);
    EXPECT_EQ(disturbed(calm), 0);
    for (size_t i = 2; i < calm.size(); ++i) EXPECT_NEAR(calm[i], 728.5, 0.5) << i;  // 729.17 accesses a byte, the write one of them

    start("os_jitter=5,seed=3");
    Setup_9600();
    const auto noisy = reads_per_byte(false);
    EXPECT_GT(disturbed(noisy), 20);
    EXPECT_LT(disturbed(noisy), 80);
    EXPECT_EQ(disturbed(reads_per_byte(true)), 0);  // not while interrupts are off

    start("os_jitter=5,seed=3");
    Setup_9600();
    EXPECT_EQ(reads_per_byte(false), noisy);
}

// A loop that waits for the counter (IR sending's pauses) reads it through
// counter_past, which lets the reads before the deadline go by in one
// step. It must end on the same read as a loop of single counter reads:
// the same value at the same instant, with every event on the way (handset
// edges, slices the operating system takes) where the single reads meet it.
TEST_F(Sim, CounterWaitEndsOnTheReadOfSingleReads) {
    struct Case {
        const char* name;
        std::string options;
        std::vector<int64_t> after;  // deadlines, in counts after the start
    };
    const Case cases[] = {
        {"quiet", "", {0, 1, 7, 10'000, 3'000'000}},
        {"handset edges", "jitter=20,seed=4", {1, 250, 9'999, 4'100'000, 13}},
        {"os slices", "os_jitter=30,seed=5", {3, 4'000, 77'777, 1'500'000}},
        {"deadline passed", "", {-5, -1'000'000}},
    };
    for (const Case& c : cases) {
        sim::VirtualBox single(sim::parse_options(c.options));
        sim::VirtualBox folded(sim::parse_options(c.options));
        for (sim::VirtualBox* b : {&single, &folded}) {
            b->port_out(kBase + LCR, 0x83);  // 9600 baud: os_jitter's byte times
            b->port_out(kBase + RBR, 12);
            b->port_out(kBase + LCR, 0x03);
            b->port_out(kBase + MCR, 3);  // channel 3: the handset plays onto DSR
        }
        for (int64_t after : c.after) {
            const int64_t deadline = single.counter() + after;
            ASSERT_EQ(folded.counter(), deadline - after) << c.name;
            int64_t a, b;
            int64_t reads = 0;
            do {
                a = single.counter();
                ++reads;
            } while (a <= deadline && reads < 100'000'000);
            do b = folded.counter_past(deadline);
            while (b <= deadline);
            EXPECT_EQ(b, a) << c.name << " " << after;
            EXPECT_EQ(folded.now(), single.now()) << c.name << " " << after;
            // The devices stand where they stood: the same modem status.
            EXPECT_EQ(folded.port_in(kBase + MSR), single.port_in(kBase + MSR)) << c.name << " " << after;
        }
    }
}

}  // namespace
