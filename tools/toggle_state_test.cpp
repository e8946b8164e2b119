// SPDX-License-Identifier: GPL-2.0-or-later
// The toggle store: presses alternate per name across processes, two
// programs pressing at once both count, and a file that is not one is
// never overwritten.
#include "toggle_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kel_tool;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Toggles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("toggle_state_test." + std::to_string(getpid()) + "." +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "state/kel/toggles").string();
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    fs::path dir;
    std::string path;
};

}  // namespace

TEST_F(Toggles, PressesAlternatePerNameAndPeekRecordsNothing) {
    EXPECT_TRUE(peek_toggle(path, "PHILIPS_MULTI_TV3"));  // no file yet
    EXPECT_FALSE(fs::exists(path));
    const std::vector<bool> tv = {next_toggle(path, "PHILIPS_MULTI_TV3"), next_toggle(path, "PHILIPS_MULTI_TV3"),
                                  next_toggle(path, "PHILIPS_MULTI_TV3")};
    EXPECT_EQ(tv, (std::vector<bool>{true, false, true}));
    // Another name has its own state; a peek shows the next press only.
    EXPECT_TRUE(next_toggle(path, "Philips_HTS3544"));
    EXPECT_FALSE(peek_toggle(path, "PHILIPS_MULTI_TV3"));
    EXPECT_FALSE(peek_toggle(path, "PHILIPS_MULTI_TV3"));
    EXPECT_FALSE(next_toggle(path, "PHILIPS_MULTI_TV3"));
    EXPECT_FALSE(next_toggle(path, "Philips_HTS3544"));
    // The file says the last press of each, for the next program to read.
    const std::string text = slurp(path);
    EXPECT_NE(text.find("\nPHILIPS_MULTI_TV3 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPhilips_HTS3544 0\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// Four threads press the same remote 25 times each: every press counts,
// so the toggles handed out alternate and the last one recorded is the
// hundredth's.
TEST_F(Toggles, PressesAtTheSameTimeAllCount) {
    std::vector<std::thread> threads;
    std::vector<int> set(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) set[t] += next_toggle(path, "R");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(set[0] + set[1] + set[2] + set[3], 50);
    EXPECT_TRUE(peek_toggle(path, "R"));  // the hundredth press cleared it
}

// Another program's file at the place, or a damaged one, is refused and
// left as it was; so is a name the file could not read back.
TEST_F(Toggles, ForeignFilesAndBadNamesAreRefused) {
    fs::create_directories(fs::path(path).parent_path());
    for (const std::string text : {"volume = 7\n", "R 2\n", "R 1 extra\n", "# only a comment\nR\n"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        EXPECT_THROW(next_toggle(path, "R"), ToggleStateError) << text;
        EXPECT_THROW(peek_toggle(path, "R"), ToggleStateError) << text;
        EXPECT_EQ(slurp(path), text);
    }
    fs::remove(path);
    const std::vector<std::string> bad = {"", "two words", "a#b", std::string(129, 'x'), "tab\there"};
    for (const std::string& name : bad) {
        EXPECT_THROW(next_toggle(path, name), ToggleStateError) << name;
    }
    EXPECT_FALSE(fs::exists(path));
    fs::create_directories(path);  // a folder where the file belongs
    EXPECT_THROW(next_toggle(path, "R"), ToggleStateError);
}

TEST_F(Toggles, AFolderThatCannotBeWrittenRecordsNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes any folder";
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(next_toggle(path, "R"));
    const std::string before = slurp(path);
    fs::permissions(fs::path(path).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(next_toggle(path, "R"), ToggleStateError);
    fs::permissions(fs::path(path).parent_path(), fs::perms::owner_all);
    EXPECT_EQ(slurp(path), before);
    EXPECT_FALSE(next_toggle(path, "R"));
}

TEST(TogglePath, StateHomeThenHome) {
    struct Case {
        const char *state, *home, *want;
    };
    const Case cases[] = {{"/st", "/h", "/st/kel/toggles"},
                          {"relative", "/h", "/h/.local/state/kel/toggles"},
                          {nullptr, "/h", "/h/.local/state/kel/toggles"},
                          {nullptr, nullptr, ""}};
    // The virtual box keeps its own, as it keeps its own settings.
    setenv("XDG_STATE_HOME", "/st", 1);
    EXPECT_EQ(default_toggle_path(true), "/st/kel/toggles-sim");
    const std::string old_state = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(default_toggle_path(), c.want);
    }
    setenv("XDG_STATE_HOME", old_state.c_str(), 1);
    setenv("HOME", old_home.c_str(), 1);
}
