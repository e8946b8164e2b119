// SPDX-License-Identifier: GPL-2.0-or-later
// UART programming and line access, checked on the register trace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "fake_fixture.h"
#include "fake_port_io.h"
#include "kel_dll.h"
#include "library_state.h"
#include "port.h"
#include "settings.h"

using namespace kel;
using test::Access;

namespace {

// Each test runs on the fake backend, whose log keeps every port access in order; outs builds the
// expected log from writes alone.
class Port : public test::OnFakeBackend {
protected:
    // KEL_set_Com takes a pointer, so the value goes through a local copy.
    void set_com(int32_t c) { KEL_set_Com(&c); }
    std::vector<Access> outs(std::initializer_list<std::pair<uint16_t, uint8_t>> l) {
        std::vector<Access> v;
        for (auto [a, b] : l) v.push_back({Access::Out, a, b});
        return v;
    }
};

// Only the message text is returned; the tests read the error code separately with
// KEL_get_Fehler(nullptr, 0).
std::string fehler() {
    char buf[256];
    KEL_get_Fehler(buf, sizeof buf);
    return buf;
}

}  // namespace

// With base 0x3E8, LCR (base+3) first gets 0x83 to reach the divisor latch. Then comes divisor 12
// (low byte at base, high byte 0 at base+1), LCR 3 to leave the latch, then base+1 and base+2 are
// cleared. The cached addresses follow the base: MSR 0x3E8+6, LSR +5, MCR +4.
TEST_F(Port, ComSetupOnCom3WritesSixRegistersInOrder) {
    set_com(3);
    COM_setup(9600, 3);
    EXPECT_EQ(fake->log, outs({{0x3EB, 0x83}, {0x3E8, 12}, {0x3E9, 0}, {0x3EB, 3}, {0x3E9, 0}, {0x3EA, 0}}));
    EXPECT_EQ(Port_MSR, 0x3EE);
    EXPECT_EQ(Port_Daten, 0x3E8);
    EXPECT_EQ(Port_LSR, 0x3ED);
    EXPECT_EQ(Port_MCR, 0x3EC);
}

// No Com was chosen, so the base is COM1's 0x3F8. Code 115 gives divisor 1, and line setting 2
// appears as 0x82 with the latch bit, then 2.
TEST_F(Port, ComSetup115200SevenBitsOnCom1) {
    COM_setup(115, 2);
    EXPECT_EQ(fake->log, outs({{0x3FB, 0x82}, {0x3F8, 1}, {0x3F9, 0}, {0x3FB, 2}, {0x3F9, 0}, {0x3FA, 0}}));
}

// Only log[1], the low divisor byte, is checked. Listed rates give 115200 divided by the rate (600
// gives 192), and unknown codes such as 300, 0 and 65535 fall back to 12.
TEST_F(Port, BaudCodesAndDivisors) {
    struct Case { uint16_t code; uint8_t divisor; };
    const Case cases[] = {{115, 1},   {600, 192},  {1200, 96}, {2400, 48}, {4800, 24}, {9600, 12},
                          {19200, 6}, {38400, 3},  {57600, 2}, {300, 12},  {0, 12},    {65535, 12}};
    for (Case c : cases) {
        fake->log.clear();
        COM_setup(c.code, 3);
        ASSERT_GE(fake->log.size(), 2u);
        EXPECT_EQ(fake->log[1], (Access{Access::Out, 0x3F8, c.divisor})) << "code " << c.code;
    }
}

// A set-up that was refused leaves the port as it was: not set up at all,
// or set up as before on the old port.
TEST_F(Port, LineAbove255IsRangeErrorAndKeepsThePortAsItWas) {
    // With nothing set up before, Set_RTS_DTR afterwards fails with code 3 and writes nothing.
    // With COM1 set up before, it still writes MCR 0x3FC even though Com is now 2.
    struct Case {
        const char* name;
        bool set_up_before;
        std::vector<Access> set_rts_dtr;  // what Set_RTS_DTR(1, 1) writes afterwards
        int32_t code;                     // and its error
    };
    const Case cases[] = {
        {"nothing set up before", false, {}, 3},
        {"COM1 set up before", true, outs({{0x3FC, 3}}), 0},
    };
    for (const Case& c : cases) {
        // SetUp and TearDown run by hand around each case so that the second case does not inherit
        // the first one's set-up.
        SetUp();
        if (c.set_up_before) COM_setup(9600, 3);
        set_com(2);
        fake->log.clear();
        // A line setting of 256 fails with code 1 and a message naming 256, before any register is
        // written.
        COM_setup(9600, 256);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 1) << c.name;
        EXPECT_NE(fehler().find("256"), std::string::npos) << c.name;
        EXPECT_TRUE(fake->log.empty()) << c.name;
        EXPECT_EQ(Port_MCR, c.set_up_before ? 0x3FC : 0) << c.name;
        Set_RTS_DTR(1, 1);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), c.code) << c.name;
        EXPECT_EQ(fake->log, c.set_rts_dtr) << c.name;
        TearDown();
    }
}

// Com 1 to 8 index the base table, and any other value, including 0, 9 and -1, gives 0x3F8;
// COM_Basis needs no set-up.
TEST_F(Port, ComOutsideOneToEightMeansCom1) {
    const std::pair<int32_t, uint16_t> cases[] = {{0, 0x3F8}, {9, 0x3F8}, {-1, 0x3F8}, {1, 0x3F8},
                                                  {2, 0x2F8}, {3, 0x3E8}, {4, 0x2E8}, {5, 0x2F0},
                                                  {6, 0x3E0}, {7, 0x2E0}, {8, 0x260}};
    for (auto [com, base] : cases) {
        set_com(com);
        EXPECT_EQ(COM_Basis(), base) << "Com " << com;
    }
}

// Only the low two bits of the channel reach MCR: 7 and -1 give 3, and 4 gives 0. Only channel 3
// makes the fake count turns, 200 with Drehungen set to 10, and MCR is the only register written.
TEST_F(Port, WaehleKanalUsesLowTwoBitsAndWaitsOnChannel3) {
    COM_setup(9600, 3);
    const int32_t d = 10;
    KEL_set_Drehungen(&d);
    struct Case { int32_t channel; uint8_t mcr; int64_t turns; };
    for (Case c : {Case{7, 3, 200}, Case{4, 0, 0}, Case{-1, 3, 200}, Case{1, 1, 0}, Case{2, 2, 0}}) {
        fake->log.clear();
        fake->turns = 0;
        EXPECT_EQ(Waehle_Kanal(c.channel), 1);
        EXPECT_EQ(fake->writes(), outs({{0x3FC, c.mcr}})) << "channel " << c.channel;
        EXPECT_EQ(fake->turns, c.turns) << "channel " << c.channel;
    }
}

// A nonzero RTS sets MCR bit value 2 and a nonzero DTR sets value 1, so 7 and 9 give 3.
TEST_F(Port, SetRtsDtr) {
    COM_setup(9600, 3);
    fake->log.clear();
    Set_RTS_DTR(1, 0);
    Set_RTS_DTR(0, 1);
    Set_RTS_DTR(7, 9);
    Set_RTS_DTR(0, 0);
    EXPECT_EQ(fake->log, outs({{0x3FC, 2}, {0x3FC, 1}, {0x3FC, 3}, {0x3FC, 0}}));
}

// Port addresses are fixed at COM_setup, so choosing COM2 afterwards leaves Waehle_Kanal on COM1's
// MCR 0x3FC until the next set-up.
TEST_F(Port, CachedAddressesStayUntilNextSetup) {
    COM_setup(9600, 3);
    set_com(2);
    fake->log.clear();
    Waehle_Kanal(1);
    EXPECT_EQ(fake->writes(), outs({{0x3FC, 1}}));
}

// Before any set-up, each call reports code 3 with this message, and Waehle_Kanal also returns 0.
// Warte_Sendebereit throws KelError instead, and no port access or turn happens.
TEST_F(Port, OperationsBeforeSetupFailWithoutTouchingPorts) {
    uint8_t c = 9, d = 9, r = 9;
    Set_RTS_DTR(1, 1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 3);
    EXPECT_EQ(fehler(), "port access: port not set up: call COM_setup or Setup_9600 first");
    EXPECT_EQ(Waehle_Kanal(3), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 3);
    Get_CTS_DSR_RxD(&c, &d, &r);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 3);
    EXPECT_THROW(Warte_Sendebereit(), KelError);
    EXPECT_TRUE(fake->log.empty());
    EXPECT_EQ(fake->turns, 0);
}

// One scripted MSR value is read per call. 0x10 is the CTS level with no change. Each 0x01 (CTS
// changed) toggles Merker_CTS, so c reports 1 and then 0. Each 0x02 (DSR changed) likewise gives d
// 1 and then 0, whatever level bit 0x20 says.
TEST_F(Port, GetCtsDsrRxdLatches) {
    COM_setup(9600, 3);
    uint8_t c, d, r;
    // CTS high, no change: reported as the level, latch untouched.
    fake->scripted[0x3FE] = {0x10, 0x01, 0x01, 0x22, 0x02};
    Get_CTS_DSR_RxD(&c, &d, &r);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(Merker_CTS, 0);
    // CTS changed (now low): the latch flips and is reported.
    Get_CTS_DSR_RxD(&c, &d, &r);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(Merker_CTS, 1);
    Get_CTS_DSR_RxD(&c, &d, &r);
    EXPECT_EQ(c, 0);
    // DSR changed twice in a row: 1 then 0, whatever the level bit says.
    Get_CTS_DSR_RxD(&c, &d, &r);
    EXPECT_EQ(d, 1);
    Get_CTS_DSR_RxD(&c, &d, &r);
    EXPECT_EQ(d, 0);
}

// While LSR bit 0x01 says a byte waits, each call reads RBR at 0x3F8 exactly once and r toggles 1,
// 0, 1, 0. With that bit clear, r is 0 and RBR is left unread.
TEST_F(Port, RxdAlternatesPerReceivedByteAndReadsRbrOnce) {
    COM_setup(9600, 3);
    fake->fallback[0x3FD] = 0x01;  // a byte always waits
    uint8_t c, d, r;
    std::vector<uint8_t> seen;
    for (int i = 0; i < 4; ++i) {
        Get_CTS_DSR_RxD(&c, &d, &r);
        seen.push_back(r);
    }
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(fake->reads_of(0x3F8), 4u);
    fake->fallback[0x3FD] = 0x00;
    const size_t before = fake->reads_of(0x3F8);
    Get_CTS_DSR_RxD(&c, &d, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(fake->reads_of(0x3F8), before) << "no RBR read without DR";
}

// A null output pointer gives code 4 before even the status registers are read.
TEST_F(Port, GetCtsDsrRxdRejectsNull) {
    COM_setup(9600, 3);
    fake->log.clear();
    uint8_t c, d;
    Get_CTS_DSR_RxD(&c, &d, nullptr);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 4);
    EXPECT_TRUE(fake->log.empty());
}

// With no LSR value showing THRE, the first call gives up after 20002 reads and sets
// Sende_Timeout. With the flag set, the next call reads LSR only once.
TEST_F(Port, WarteSendebereitGivesUpAfter20002ReadsThenReadsOnce) {
    COM_setup(9600, 3);
    fake->log.clear();
    Warte_Sendebereit();
    EXPECT_EQ(fake->reads_of(0x3FD), 20002u);
    EXPECT_TRUE(Sende_Timeout);
    Warte_Sendebereit();
    EXPECT_EQ(fake->reads_of(0x3FD), 20003u);
}

// The third read shows THRE (0x20); that value is returned and the timeout flag stays clear.
TEST_F(Port, WarteSendebereitReturnsAtThre) {
    COM_setup(9600, 3);
    fake->log.clear();
    fake->scripted[0x3FD] = {0x00, 0x00, 0x20};
    EXPECT_EQ(Warte_Sendebereit(), 0x20);
    EXPECT_EQ(fake->reads_of(0x3FD), 3u);
    EXPECT_FALSE(Sende_Timeout);
}

// The hardware backend on a real port, run only where KEL_TEST_HARDWARE
// names one (hw:comN=0xADDR, as KEL_PORT takes it): a test never reaches a
// port it was not given. Without port access, a clear code 3.
TEST(HardwarePort, RefusedPortAccessIsCode3AndProcessLives) {
    const char* named = std::getenv("KEL_TEST_HARDWARE");
    if (named == nullptr || *named == '\0')
        GTEST_SKIP() << "reaches a real I/O port: set KEL_TEST_HARDWARE=hw:comN=0xADDR to allow one";
    int com = 0;
    unsigned base = 0;
    // Both fields must parse: "hw:com2=0x2F8" gives com 2 and base 0x2F8.
    ASSERT_EQ(std::sscanf(named, "hw:com%d=0x%x", &com, &base), 2) << "KEL_TEST_HARDWARE=" << named;
    test::reset_library_state();
    // With the fake removed, KEL_Init takes its backend from KEL_PORT, which names the real port.
    test::uninstall();
    setenv("KEL_PORT", named, 1);
    KEL_Init();
    int32_t c = com;
    KEL_set_Com(&c);
    COM_setup(9600, 3);
    unsetenv("KEL_PORT");
    // Code 0 means the machine granted the port, so the refusal this test checks cannot happen
    // here.
    if (KEL_get_Fehler(nullptr, 0) == 0) {
        test::uninstall();
        GTEST_SKIP() << "this machine grants port access";
    }
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 3);
    char address[16];
    // Uppercase hex, such as 0x2F8, is the form searched for in the message.
    std::snprintf(address, sizeof address, "0x%X", base);
    const std::string m = fehler();
    EXPECT_NE(m.find(address), std::string::npos) << m;
    EXPECT_NE(m.find("KEL_PORT=sim"), std::string::npos) << m;
    test::uninstall();
}

TEST(HardwarePort, BadKelPortValueIsRefused) {
    test::reset_library_state();
    test::uninstall();
    setenv("KEL_PORT", "serial0", 1);
    KEL_Init();
    // KEL_PORT is acted on at the first access, so Setup_9600 is where the unknown value
    // serserial0 fails.
    Setup_9600();
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 3);
    EXPECT_NE(fehler().find("serial0"), std::string::npos);
    unsetenv("KEL_PORT");
    test::uninstall();
}

// A port that the kernel refuses is not set up: nothing reaches it later.
TEST(HardwarePort, RefusedGrantLeavesThePortNotSetUp) {
    test::reset_library_state();
    // The real hardware backend runs over a fake port I/O that refuses every grant with EPERM, so
    // nothing reaches a real port.
    auto io = std::make_shared<test::FakePortIoState>();
    io->refuse = EPERM;
    platform::install(platform::make_hardware_backend(test::make_fake_port_io(io)));
    KEL_Init();
    COM_setup(9600, 3);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 3);
    EXPECT_NE(fehler().find("0x3F8"), std::string::npos) << fehler();
    EXPECT_NE(fehler().find("KEL_PORT=sim"), std::string::npos) << fehler();
    EXPECT_EQ(Port_MCR, 0);
    Set_RTS_DTR(1, 1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 3);
    EXPECT_NE(fehler().find("not set up"), std::string::npos) << fehler();
    // A refused set-up leaves the port unset, so Set_RTS_DTR fails without asking for a second
    // grant.
    EXPECT_EQ(io->grants, 1) << "Set_RTS_DTR asked for no port";
    EXPECT_TRUE(io->outs.empty());
    EXPECT_EQ(io->faults, 0);
    test::uninstall();
}

TEST(HardwarePort, OnlyComRegistersAreEverOpened) {
    // This backend is built with no port I/O, and the accesses below throw before any port is
    // opened.
    auto hw = platform::make_hardware_backend();
    EXPECT_THROW(hw->port_in(0x80), KelError);
    EXPECT_THROW(hw->port_out(0x0, 1), KelError);
    // 0x3F8+8 = 0x400 is past COM1's eight registers, while 0x267 is the last register of COM8 at
    // 0x260.
    EXPECT_FALSE(platform::is_com_register(0x3F8 + 8));
    EXPECT_TRUE(platform::is_com_register(0x267));
}
