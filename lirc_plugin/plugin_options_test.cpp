// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <lirc/driver.h>

#include <cstdlib>

#include "plugin_options.h"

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
        EXPECT_EQ(o.com, c.com) << c.device;
        EXPECT_EQ(o.port, c.port) << c.device;
        EXPECT_EQ(why.empty(), c.ok) << c.device;
    }
}

TEST(PluginOptions, TakesKnownKeysInRangeOnly) {
    struct Case {
        const char* key;
        const char* value;
        int result;
    } cases[] = {
        {"com", "1", 0},           {"com", "8", 0},           {"com", "9", DRV_ERR_BAD_VALUE},
        {"com", "x", DRV_ERR_BAD_VALUE}, {"channel", "3", 0}, {"channel", "4", DRV_ERR_BAD_VALUE},
        {"channel", "-1", DRV_ERR_BAD_VALUE}, {"receive", "0", 0}, {"receive", "2", DRV_ERR_BAD_VALUE},
        {"capture_ms", "99", DRV_ERR_BAD_VALUE}, {"capture_ms", "2000", 0},
        {"settings", "/x/y", 0},   {"baud", "9600", DRV_ERR_BAD_OPTION},
        // lircd cuts values at 64 characters without a word.
        {"settings", "/a/path/of/exactly/sixty/three/characters/that/lircd/may/cut.txt", DRV_ERR_BAD_VALUE},
    };
    for (const auto& c : cases) {
        Options o;
        std::string why;
        EXPECT_EQ(kel_plugin::apply_option(o, c.key, c.value, &why), c.result) << c.key << ':' << c.value;
        EXPECT_EQ(why.empty(), c.result == 0) << c.key << ':' << c.value;
    }
    Options o;
    std::string why;
    kel_plugin::apply_option(o, "channel", "2", &why);
    kel_plugin::apply_option(o, "receive", "0", &why);
    kel_plugin::apply_option(o, "capture_ms", "2500", &why);
    EXPECT_EQ(o.channel, 2);
    EXPECT_FALSE(o.receive);
    EXPECT_EQ(o.capture_ms, 2500);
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
