// SPDX-License-Identifier: GPL-2.0-or-later
// KEL_set_Port: choosing the port at run time instead of through KEL_PORT,
// keeping the port in use when the text is bad, and going back to the
// environment's choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"

namespace {

std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "kel_port_select_" + std::to_string(getpid()) + "_" + name;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
}

class PortSelect : public ::testing::Test {
protected:
    void SetUp() override {
        kel::test::reset_library_state();
        KEL_Init();
        // A fault that dropped the chosen box must not reach the hardware.
        setenv("KEL_PORT", "sim", 1);
        for (const char* n : {"a", "b", "out"}) paths.push_back(temp_path(n));
        for (const auto& p : paths) std::remove(p.c_str());
    }
    void TearDown() override {
        kel::platform::install(nullptr);
        unsetenv("KEL_PORT");
        for (const auto& p : paths) std::remove(p.c_str());
    }

    static int32_t error(std::string* message = nullptr) {
        char buf[512] = "";
        const int32_t code = KEL_get_Fehler(buf, sizeof buf);
        if (message) *message = buf;
        return code;
    }

    std::vector<std::string> paths;
};

// A box writes its trace out when it is dropped, so each trace is read
// after the port has moved on.
TEST_F(PortSelect, TheChosenPortWinsOverTheEnvironment) {
    setenv("KEL_PORT", ("sim:trace=" + temp_path("b")).c_str(), 1);
    ASSERT_EQ(KEL_set_Port(("sim:trace=" + temp_path("a")).c_str()), 1);
    EXPECT_EQ(error(), KEL_OK);
    Setup_9600();
    ASSERT_EQ(error(), KEL_OK);

    // A second choice replaces the first; the addresses of the last set-up
    // stay, so the channel can be chosen on the new box at once.
    ASSERT_EQ(KEL_set_Port(("sim:trace=" + temp_path("b")).c_str()), 1);
    EXPECT_FALSE(read_lines(temp_path("a")).empty()) << "the set-up went to the chosen box";
    EXPECT_EQ(Waehle_Kanal(1), 1);
    EXPECT_EQ(error(), KEL_OK);
    ASSERT_EQ(KEL_set_Port("sim"), 1);
    const std::vector<std::string> b = read_lines(temp_path("b"));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NE(b[0].find("out 0x3FC 0x01"), std::string::npos) << b[0];
}

TEST_F(PortSelect, ABadTextFailsAndKeepsThePortInUse) {
    // Lines of one set-up, on a box of its own.
    ASSERT_EQ(KEL_set_Port(("sim:trace=" + temp_path("b")).c_str()), 1);
    Setup_9600();
    ASSERT_EQ(KEL_set_Port("sim"), 1);
    const size_t one = read_lines(temp_path("b")).size();
    ASSERT_GT(one, 0u);

    ASSERT_EQ(KEL_set_Port(("sim:trace=" + temp_path("a")).c_str()), 1);
    Setup_9600();
    struct Case {
        std::string port;
        const char* named;  // part of the message
    } cases[] = {
        {"bogus", "bogus"},
        {"SIM", "SIM"},
        {"sim:no_such_key=1", "no_such_key"},
        {"sim:seed=x", "seed"},
        {"sim:ir_in=" + temp_path("missing"), "ir_in"},
        {"hw:com9=0x100", "com9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(KEL_set_Port(c.port.c_str()), 0);
        std::string message;
        EXPECT_EQ(error(&message), KEL_ERR_PORT);
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
    EXPECT_EQ(KEL_set_Port(nullptr), 0);
    EXPECT_EQ(error(), KEL_ERR_ARGUMENT);

    // Still the same box: its trace holds both set-ups, the second later
    // in its virtual time than the first.
    Setup_9600();
    EXPECT_EQ(error(), KEL_OK);
    ASSERT_EQ(KEL_set_Port("sim"), 1);
    const std::vector<std::string> a = read_lines(temp_path("a"));
    ASSERT_EQ(a.size(), 2 * one);
    EXPECT_GT(std::stoll(a[one]), std::stoll(a[one - 1]));
}

TEST_F(PortSelect, HardwareIsChosenWithoutOpeningAPort) {
    // The hardware backend opens a port at its first access only, so the
    // choice itself succeeds anywhere; no access follows here.
    for (const char* port : {"hw", "hw:com5=0xE800"}) {
        EXPECT_EQ(KEL_set_Port(port), 1) << port;
        EXPECT_EQ(error(), KEL_OK) << port;
    }
}

TEST_F(PortSelect, AnEmptyTextGoesBackToTheEnvironment) {
    // The box of ir_out is dropped when the port changes, which closes its
    // file with the line that ends the last signal.
    ASSERT_EQ(KEL_set_Port(("sim:ir_out=" + temp_path("out")).c_str()), 1);
    KEL_set_IR_Sendekanal(0);
    int32_t befehl[KEL_IR_SLOTS] = {1, 600, 600, 1200, 0};
    ASSERT_EQ(KEL_IR_Senden(befehl), 1);
    ASSERT_EQ(error(), KEL_OK);
    EXPECT_NE(read_lines(temp_path("out")).back(), "space 500000");

    setenv("KEL_PORT", ("sim:trace=" + temp_path("b")).c_str(), 1);
    ASSERT_EQ(KEL_set_Port(""), 1);
    EXPECT_EQ(read_lines(temp_path("out")).back(), "space 500000");

    // KEL_PORT decides at the next access, and is read afresh after a bad
    // value, as without KEL_set_Port.
    setenv("KEL_PORT", "bogus", 1);
    Setup_9600();
    EXPECT_EQ(error(), KEL_ERR_PORT);
    setenv("KEL_PORT", ("sim:trace=" + temp_path("b")).c_str(), 1);
    Setup_9600();
    EXPECT_EQ(error(), KEL_OK);
    KEL_set_Port("sim");
    EXPECT_FALSE(read_lines(temp_path("b")).empty());
}

}  // namespace

// The same box chosen again: the old one writes out what it holds before
// the new one empties the trace, so the new trace holds the new box's
// lines alone, as a trace of a box chosen once does.
TEST_F(PortSelect, TheSameBoxChosenAgainStartsItsTraceClean) {
    const std::string text = "sim:trace=" + temp_path("a");
    auto content = [&] {
        std::ifstream f(temp_path("a"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    ASSERT_EQ(KEL_set_Port(text.c_str()), 1);
    Setup_9600();
    ASSERT_EQ(KEL_set_Port("sim"), 1);
    const std::string once = content();
    ASSERT_FALSE(once.empty());

    ASSERT_EQ(KEL_set_Port(text.c_str()), 1);
    for (int k = 0; k < 20; ++k) Setup_9600();
    ASSERT_EQ(KEL_set_Port(text.c_str()), 1);
    Setup_9600();
    ASSERT_EQ(KEL_set_Port("sim"), 1);
    const std::string again = content();
    EXPECT_EQ(again.find('\0'), std::string::npos) << "NUL bytes in the trace";
    EXPECT_EQ(again, once);
}

// A deck log that cannot be written fails the call that wrote it with a
// file error naming the option, as the trace and ir_out do.
TEST_F(PortSelect, AFullDeckLogFailsTheCall) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
    ASSERT_EQ(KEL_set_Port("sim:deck1=sony,deck_log=/dev/full"), 1);
    Setup_9600();
    TZeit z{};
    uint8_t running = 0;
    Update_Zaehler(1, &z, nullptr, 0, nullptr, 0, &running);
    std::string message;
    EXPECT_EQ(error(&message), KEL_ERR_FILE);
    EXPECT_NE(message.find("\"deck_log\": cannot write \"/dev/full\""), std::string::npos) << message;
}
