// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's settings file: strict reading with the faulty line named,
// any subset of the slots, only regular files of a settings file's size,
// and writing of only the slots that changed.
#include "settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"

namespace fs = std::filesystem;
using namespace kel_tool;

namespace {

const TWerte kSample{2, 123456, 654321, 10, 80, 1, 7, 9, 60, 3};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SettingsFile, WrittenTextReadsBackTheSameRecord) {
    const SettingsFile back = parse_settings(format_settings(kSample));
    EXPECT_EQ(back.given, kAllSlots);
    EXPECT_EQ(0, std::memcmp(&back.values, &kSample, sizeof back.values));
}

// A file may name any of the slots; the others keep the values they had.
TEST(SettingsFile, ASubsetReplacesOnlyTheSlotsItNames) {
    const SettingsFile f = parse_settings("# only the rate\nHalbbildrate = 60\nBitversatz_2 = 9\n");
    EXPECT_EQ(f.given, (1u << settings_slot("Halbbildrate")) | (1u << settings_slot("Bitversatz_2")));
    TWerte expected = kSample;
    expected.Halbbildrate = 60;
    expected.Bitversatz_2 = 9;
    const TWerte w = apply_settings(f, kSample);
    EXPECT_EQ(0, std::memcmp(&w, &expected, sizeof w));
    EXPECT_EQ(parse_settings("").given, 0u);
}

TEST(SettingsFile, AcceptsCommentsBlanksAnyOrderAndAByteOrderMark) {
    const TWerte w = parse_settings(
        "\xEF\xBB\xBF# hand written\n\n  IR_Sendekanal=3\nHalbbildrate = 60 # PAL? no\nBitversatz_2= 9\n"
        "Bitversatz_1 =7\r\nLernmodus = 1\nImpulskorrektur = 80\nToleranz = 10\nAnfragen = 654321\n"
        "Drehungen = 123456\nCom = 2\n").values;
    EXPECT_EQ(0, std::memcmp(&w, &kSample, sizeof w));
}

TEST(SettingsFile, DamagedTextIsRefusedNamingTheLine) {
    const std::string good = format_settings(kSample);
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"no equals sign", good + "Drehungen 5\n", "line 14: expected \"Name = value\""},
        {"unknown name", "Speed = 5\n" + good, "line 1: \"Speed\" is not a setting"},
        {"given twice", good + "Com = 3\n", "line 14: Com is given twice (also on line 4)"},
        {"not a number", "Com = one\n", "line 1: Com: \"one\" is not a whole number"},
        {"trailing junk", "Com = 1x\n", "line 1: Com: \"1x\" is not a whole number"},
        {"beyond 32 bits", "Drehungen = 2147483648\n", "line 1: Drehungen: \"2147483648\" is not"},
        {"empty value", "Com =\n", "line 1: Com: \"\" is not"},
    };
    for (const auto& c : cases) {
        try {
            parse_settings(c.text);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SettingsFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

class SettingsFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("kel_settings_" + std::to_string(getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(SettingsFileOnDisk, UpdateWritesOnlyTheChangedSlotsAndKeepsTheRestOfTheFile) {
    const fs::path path = dir / "a" / "settings";
    EXPECT_FALSE(load_settings(path).has_value());
    const SlotMask rates = (1u << settings_slot("Drehungen")) | (1u << settings_slot("Anfragen"));
    update_settings(path, kSample, rates);
    EXPECT_EQ(slurp(path), format_settings(kSample, rates));

    // A hand-edited file: its comments, order and other slots stay.
    const std::string edited = "# my PC\nAnfragen = 1\nHalbbildrate = 60 # NTSC deck\n\nDrehungen = 2\n";
    std::ofstream(path) << edited;
    TWerte w = kSample;
    w.Anfragen = 333;
    w.Halbbildrate = 50;  // not among the changed slots: not written
    update_settings(path, w, 1u << settings_slot("Anfragen"));
    EXPECT_EQ(slurp(path), "# my PC\nAnfragen = 333\nHalbbildrate = 60 # NTSC deck\n\nDrehungen = 2\n");
    update_settings(path, w, 1u << settings_slot("Bitversatz_1"));
    EXPECT_TRUE(slurp(path).ends_with("Drehungen = 2\nBitversatz_1 = 7\n")) << slurp(path);

    // Nothing but the file and its lock file is left behind.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir / "a"), fs::directory_iterator()));
    EXPECT_TRUE(fs::exists(dir / "a" / "settings.lock"));
}

TEST_F(SettingsFileOnDisk, ADamagedFileIsNotOverwrittenByAnUpdate) {
    fs::create_directories(dir);
    const fs::path path = dir / "settings";
    std::ofstream(path) << "Com = 1\nDrehungen = fast\n";
    EXPECT_THROW(update_settings(path, kSample, kAllSlots), SettingsFileError);
    EXPECT_EQ(slurp(path), "Com = 1\nDrehungen = fast\n");
}

// Only a regular file of a settings file's size is read: a FIFO would
// block for ever, a device or a huge file would be read without end.
TEST_F(SettingsFileOnDisk, OnlyARegularFileOfBoundedSizeIsRead) {
    fs::create_directories(dir);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big");
        big << "Com = 1\n";
    }
    fs::resize_file(dir / "big", 1ull << 30);  // sparse
    std::ofstream(dir / "at_cap") << "Com = 1\n" << std::string(kMaxSettingsBytes - 8, '#');
    EXPECT_TRUE(load_settings(dir / "at_cap").has_value());
    struct Case {
        fs::path path;
        const char* message;
    } cases[] = {
        {dir / "fifo", "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {dir / "big", "is larger than"},
        {dir, "is a directory"},
    };
    for (const auto& c : cases) {
        try {
            load_settings(c.path);
            ADD_FAILURE() << c.path << ": accepted";
        } catch (const SettingsFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.path.string() + ": " + c.message), std::string::npos)
                << e.what();
        }
    }
}

TEST(SettingsFile, ReadsAsASettingsFileByItsHeaderOrItsSlots) {
    EXPECT_TRUE(is_settings_text(format_settings(kSample, 0)));
    EXPECT_TRUE(is_settings_text("Halbbildrate = 60\n"));
    EXPECT_TRUE(is_settings_text("# kel settings: damaged\nDrehungen = quick\n"));
    EXPECT_TRUE(is_settings_text("Com = 1\nDrehungen = quick\n"));
    EXPECT_FALSE(is_settings_text("Com = 1\nSpeed = 5\n"));
    EXPECT_FALSE(is_settings_text("# kel\n\nA README.\n"));
    EXPECT_FALSE(is_settings_text(""));
    EXPECT_FALSE(is_settings_text("# only a comment\n"));
}

TEST_F(SettingsFileOnDisk, LoadNamesThePathOfADamagedFile) {
    fs::create_directories(dir);
    const fs::path path = dir / "settings";
    std::ofstream(path) << "Com = 1\nDrehungen = fast\n";
    try {
        load_settings(path);
        FAIL() << "accepted";
    } catch (const SettingsFileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": line 2: Drehungen", 0), 0u) << e.what();
    }
}

TEST_F(SettingsFileOnDisk, AFailedSaveLeavesNoTemporaryFileBehind) {
    // A directory where the file should be: refused, nothing written.
    const fs::path path = dir / "settings";
    fs::create_directories(path / "inside");
    EXPECT_THROW(update_settings(path, kSample, kAllSlots), SettingsFileError);
    EXPECT_EQ(2, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));  // and the lock
    EXPECT_TRUE(fs::is_directory(path / "inside"));
}

// Through symbolic links (a chain, relative and absolute, or one that
// dangles) the file they lead to gets the values; the links stay links.
// The file holds the sample's ten values.
bool holds_sample(const fs::path& p) {
    const auto f = load_settings(p.string());
    if (!f) return false;
    const TWerte w = apply_settings(*f, TWerte{});
    for (std::size_t k = 0; k < kSettingsSlots; ++k)
        if (settings_value(w, k) != settings_value(kSample, k)) return false;
    return true;
}

TEST_F(SettingsFileOnDisk, SaveWritesThroughSymbolicLinks) {
    fs::create_directories(dir / "real");
    const fs::path real = dir / "real" / "settings";
    std::ofstream(real) << "";
    fs::create_symlink("real/settings", dir / "first");
    fs::create_symlink(dir / "first", dir / "settings");
    update_settings(dir / "settings", kSample, kAllSlots);
    EXPECT_TRUE(fs::is_symlink(dir / "settings"));
    EXPECT_TRUE(fs::is_symlink(dir / "first"));
    EXPECT_TRUE(holds_sample(real));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()));

    fs::create_symlink("real/later", dir / "dangling");
    update_settings(dir / "dangling", kSample, kAllSlots);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_TRUE(holds_sample(dir / "real" / "later"));

    // A loop of links is refused, not replaced by a file.
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    EXPECT_THROW(update_settings(dir / "loop_a", kSample, kAllSlots), SettingsFileError);
    EXPECT_TRUE(fs::is_symlink(dir / "loop_a"));
}

// A read-only settings file (also for root, who may write anything) is
// refused and keeps its content, directly or through a link.
TEST_F(SettingsFileOnDisk, AReadOnlyFileIsRefusedNotReplaced) {
    fs::create_directories(dir);
    const fs::path path = dir / "settings";
    std::ofstream(path) << "Com = 2\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    fs::create_symlink("settings", dir / "link");
    for (const fs::path& p : {path, dir / "link"}) {
        try {
            update_settings(p, kSample, kAllSlots);
            ADD_FAILURE() << p << ": replaced";
        } catch (const SettingsFileError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
        }
        EXPECT_EQ(slurp(path), "Com = 2\n");
        EXPECT_LE(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);  // file, link, lock files
    }
}

// A character device or a FIFO is written in place and stays what it is;
// a FIFO that nobody reads is refused at once instead of waited for.
TEST_F(SettingsFileOnDisk, ADeviceOrAFifoIsWrittenInPlaceNeverReplaced) {
    fs::create_directories(dir);
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    try {
        write_file_atomically(fifo.string(), "nobody\n");
        ADD_FAILURE() << "written to a FIFO that nobody reads";
    } catch (const AtomicWriteError& e) {
        EXPECT_EQ(e.err(), ENXIO) << e.what();
    }
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write_file_atomically(fifo.string(), "through the fifo\n");
    char buf[64] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf - 1), 17);
    EXPECT_STREQ(buf, "through the fifo\n");
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // The null device, reached through a link of our own; and a device
    // node of our own where the system lets us make one.
    std::vector<fs::path> devices;
    fs::create_symlink("/dev/null", dir / "null_link");
    devices.push_back(dir / "null_link");
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) devices.push_back(dir / "null");
    for (const fs::path& d : devices) {
        write_file_atomically(d.string(), "gone\n");
        EXPECT_TRUE(fs::is_character_file(d)) << d;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "null_link"));
    // Nothing left beside them.
    EXPECT_EQ(static_cast<long>(1 + devices.size()),
              std::distance(fs::directory_iterator(dir), fs::directory_iterator()));

    // A socket or a directory is no file to write.
    EXPECT_THROW(write_file_atomically(dir.string(), "x"), AtomicWriteError);
}

}  // namespace
