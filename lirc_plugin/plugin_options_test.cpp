// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <lirc/driver.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugin_options.h"

namespace fs = std::filesystem;
using kel_plugin::Options;

TEST(PluginDevice, NamesThePortOrABackend) {
    struct Case {
        const char* device;
        bool ok;
        int com;
        const char* port;
    } cases[] = {
        {"auto", true, 0, ""},      {"", true, 0, ""},
        {"com3", true, 3, ""},      {"COM8", true, 8, ""},
        {"2", true, 2, ""},         {"/dev/ttyS0", true, 1, ""},
        {"/dev/ttyS7", true, 8, ""}, {"sim", true, 0, "sim"},
        {"sim:ir_out=x.txt", true, 0, "sim:ir_out=x.txt"},
        {"hw:com5=0xE800", true, 0, "hw:com5=0xE800"},
        {"com0", false, 0, ""},     {"9", false, 0, ""},
        {"/dev/ttyS8", false, 0, ""}, {"/dev/ttyUSB0", false, 0, ""},
        {"com1x", false, 0, ""},    {"simulator", false, 0, ""},
    };
    for (const auto& c : cases) {
        Options o;
        std::string why;
        EXPECT_EQ(kel_plugin::apply_device(o, c.device, &why), c.ok) << c.device;
        EXPECT_EQ(o.device_com, c.com) << c.device;
        EXPECT_EQ(o.com, 0) << c.device << ": the device keeps its port apart from the option";
        EXPECT_EQ(o.port, c.port) << c.device;
        EXPECT_EQ(why.empty(), c.ok) << c.device;
    }
}

// lircd opens the device again after the options: the device's port and
// the option's stay apart, the device wins, and the log is told.
TEST(PluginDevice, TheDeviceWinsOverTheComOption) {
    Options o;
    std::string why, note;
    ASSERT_TRUE(kel_plugin::apply_device(o, "com2", &why));
    ASSERT_EQ(kel_plugin::apply_option(o, "com", "3", &why), 0);
    ASSERT_TRUE(kel_plugin::apply_device(o, "com2", &why));  // the second open
    EXPECT_EQ(kel_plugin::chosen_com(o, &note), 2);
    EXPECT_NE(note.find("COM2"), std::string::npos) << note;
    EXPECT_NE(note.find("com:3"), std::string::npos) << note;
    EXPECT_NE(note.find("the device wins"), std::string::npos) << note;
    Options only_option;
    ASSERT_EQ(kel_plugin::apply_option(only_option, "com", "3", &why), 0);
    note.clear();
    EXPECT_EQ(kel_plugin::chosen_com(only_option, &note), 3);
    EXPECT_EQ(note, "");
    EXPECT_EQ(kel_plugin::chosen_com(Options{}, &note), 0);
}

TEST(PluginOptions, TakesKnownKeysInRangeOnly) {
    struct Case {
        const char* key;
        const char* value;
        int result;
    } cases[] = {
        {"com", "1", 0},           {"com", "8", 0},           {"com", "9", DRV_ERR_BAD_VALUE},
        {"com", "x", DRV_ERR_BAD_VALUE}, {"channel", "3", 0}, {"channel", "0", 0},
        // Channels 1 and 2 carry decks: no IR emitter there.
        {"channel", "1", DRV_ERR_BAD_VALUE}, {"channel", "2", DRV_ERR_BAD_VALUE},
        {"channel", "4", DRV_ERR_BAD_VALUE}, {"channel", "-1", DRV_ERR_BAD_VALUE},
        {"receive", "0", 0}, {"receive", "2", DRV_ERR_BAD_VALUE},
        {"capture_ms", "99", DRV_ERR_BAD_VALUE}, {"capture_ms", "50", DRV_ERR_BAD_VALUE}, {"capture_ms", "2000", 0},
        {"settings", "/x/y", 0},   {"settings", "", DRV_ERR_BAD_VALUE}, {"baud", "9600", DRV_ERR_BAD_OPTION},
        // lircd cuts values at 64 characters without a word.
        {"settings", "/a/path/of/exactly/sixty/three/characters/that/lircd/may/cut.txt", DRV_ERR_BAD_VALUE},
    };
    for (const auto& c : cases) {
        Options o;
        std::string why;
        EXPECT_EQ(kel_plugin::apply_option(o, c.key, c.value, &why), c.result) << c.key << ':' << c.value;
        EXPECT_EQ(why.empty(), c.result == 0) << c.key << ':' << c.value;
    }
}

// LIRC's documentation writes key:value;key:value, which lircd hands over
// as one value; all of it is checked before any of it holds.
TEST(PluginOptions, OptionsJoinedBySemicolonsHoldAllOrNone) {
    struct Case {
        const char* key;
        const char* value;
        int result;
        int channel, capture_ms;
        bool receive;
    } cases[] = {
        {"channel", "3;capture_ms:2500;receive:0", 0, 3, 2500, false},
        {"capture_ms", "200;", 0, -1, 200, true},
        {"channel", "3;capture_ms:50", DRV_ERR_BAD_VALUE, -1, 0, true},
        {"channel", "3;colour:red", DRV_ERR_BAD_OPTION, -1, 0, true},
        {"channel", "3;receive", DRV_ERR_BAD_OPTION, -1, 0, true},
        {"channel", "3;;receive:0", DRV_ERR_BAD_OPTION, -1, 0, true},
    };
    for (const auto& c : cases) {
        Options o;
        std::string why;
        EXPECT_EQ(kel_plugin::apply_option(o, c.key, c.value, &why), c.result) << c.value;
        EXPECT_EQ(o.channel, c.channel) << c.value;
        EXPECT_EQ(o.capture_ms, c.capture_ms) << c.value;
        EXPECT_EQ(o.receive, c.receive) << c.value;
        if (c.result != 0) {
            EXPECT_FALSE(why.empty()) << c.value;
        }
    }
}

TEST(PluginOptions, TransmittersAreTheTwoEmitterChannels) {
    EXPECT_EQ(kel_plugin::mask_of_channel(0), 1u);
    EXPECT_EQ(kel_plugin::mask_of_channel(3), 2u);
    const std::pair<uint32_t, int> masks[] = {{1, 0}, {2, 3}, {3, -1}, {0, -1}, {4, -1}};
    for (const auto& [mask, channel] : masks) EXPECT_EQ(kel_plugin::channel_of_mask(mask), channel) << mask;
}

// The hardware reads the kel tool's kept file; the virtual box reads none
// unless an option names one.
TEST(PluginOptions, SettingsFileForHardwareOnly) {
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    Options o;
    EXPECT_EQ(kel_plugin::settings_path(o, nullptr), "/cfg/kel/settings");
    EXPECT_EQ(kel_plugin::settings_path(o, "hw:auto"), "/cfg/kel/settings");
    EXPECT_EQ(kel_plugin::settings_path(o, "sim"), "");
    EXPECT_EQ(kel_plugin::settings_path(o, "sim:ir_out=a"), "");
    o.port = "sim:seed=2";
    EXPECT_EQ(kel_plugin::settings_path(o, nullptr), "");
    o.port = "hw";
    EXPECT_EQ(kel_plugin::settings_path(o, "sim"), "/cfg/kel/settings");
    o.settings = "/mine";
    EXPECT_EQ(kel_plugin::settings_path(o, "sim"), "/mine");
}

TEST(PluginOptions, TheVirtualBoxKeepsToTheMachinesClock) {
    struct Case {
        const char *port, *env, *want;
    } cases[] = {
        {"", nullptr, ""},
        {"", "hw", "hw"},
        {"sim", nullptr, "sim:realtime=1"},
        {"sim:ir_out=a", nullptr, "sim:ir_out=a,realtime=1"},
        {"sim:realtime=0,ir_out=a", nullptr, "sim:realtime=0,ir_out=a"},
        {"sim:ir_out=a,realtime=0", nullptr, "sim:ir_out=a,realtime=0"},
        {"", "sim:seed=2", "sim:seed=2,realtime=1"},
        {"hw:auto", "sim", "hw:auto"},
    };
    for (const auto& c : cases) {
        Options o;
        o.port = c.port;
        EXPECT_EQ(kel_plugin::port_text(o, c.env), c.want) << c.port;
    }
}

// The devices listed are those the kernel found a UART at, by the address
// the library gives each COM port; others through hw:auto; always sim.
TEST(PluginDevices, ListsThePortsWithAUartAndTheVirtualBox) {
    const fs::path root = fs::temp_directory_path() / ("kel_plugin_sys." + std::to_string(getpid()));
    fs::remove_all(root);
    const auto tty = [&](int n, const char* type, const char* port) {
        const fs::path d = root / "class/tty" / ("ttyS" + std::to_string(n));
        fs::create_directories(d);
        std::ofstream(d / "type") << type << "\n";
        std::ofstream(d / "port") << port << "\n";
    };
    tty(0, "4", "0x3F8");  // COM1, a 16550A
    tty(1, "0", "0x2F8");  // no UART there
    tty(3, "4", "0x2E8");  // COM4
    auto got = kel_plugin::list_devices(root.string());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].starts_with("com1 ")) << got[0];
    EXPECT_NE(got[0].find("/dev/ttyS0"), std::string::npos) << got[0];
    EXPECT_TRUE(got[1].starts_with("com4 ")) << got[1];
    EXPECT_TRUE(got[2].starts_with("sim ")) << got[2];
    tty(4, "4", "0xE800");  // a card elsewhere
    got = kel_plugin::list_devices(root.string());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[2].starts_with("hw:auto ")) << got[2];
    // Every device listed is one the driver takes.
    for (const auto& line : got) {
        Options o;
        std::string why;
        EXPECT_TRUE(kel_plugin::apply_device(o, line.substr(0, line.find(' ')), &why)) << line << ": " << why;
    }
    EXPECT_EQ(kel_plugin::list_devices((root / "none").string()).size(), 1u);
    fs::remove_all(root);
}
