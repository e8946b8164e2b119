// The tool's settings file: strict reading with the faulty line named,
// and atomic writing.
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
    const TWerte back = parse_settings(format_settings(kSample));
    EXPECT_EQ(0, std::memcmp(&back, &kSample, sizeof back));
}

TEST(SettingsFile, AcceptsCommentsBlanksAnyOrderAndAByteOrderMark) {
    const TWerte w = parse_settings(
        "\xEF\xBB\xBF# hand written\n\n  IR_Sendekanal=3\nHalbbildrate = 60 # PAL? no\nBitversatz_2= 9\n"
        "Bitversatz_1 =7\r\nLernmodus = 1\nImpulskorrektur = 80\nToleranz = 10\nAnfragen = 654321\n"
        "Drehungen = 123456\nCom = 2\n");
    EXPECT_EQ(0, std::memcmp(&w, &kSample, sizeof w));
}

TEST(SettingsFile, DamagedTextIsRefusedNamingTheLine) {
    const std::string good = format_settings(kSample);
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"no equals sign", good + "Drehungen 5\n", "line 13: expected \"Name = value\""},
        {"unknown name", "Speed = 5\n" + good, "line 1: \"Speed\" is not a setting"},
        {"given twice", good + "Com = 3\n", "line 13: Com is given twice (also on line 3)"},
        {"not a number", "Com = one\n", "line 1: Com: \"one\" is not a whole number"},
        {"trailing junk", "Com = 1x\n", "line 1: Com: \"1x\" is not a whole number"},
        {"beyond 32 bits", "Drehungen = 2147483648\n", "line 1: Drehungen: \"2147483648\" is not"},
        {"empty value", "Com =\n", "line 1: Com: \"\" is not"},
        {"slot missing", "Com = 1\n", "Drehungen is missing"},
        {"empty file", "", "Com is missing"},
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

TEST_F(SettingsFileOnDisk, SaveCreatesTheDirectoryAndReplacesTheOldFileWhole) {
    const fs::path path = dir / "a" / "settings";
    EXPECT_FALSE(load_settings(path).has_value());
    save_settings(path, kSample);
    TWerte other = kSample;
    other.Drehungen = 5;
    save_settings(path, other);
    const auto back = load_settings(path);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(5, back->Drehungen);
    EXPECT_EQ(slurp(path), format_settings(other));
    // Nothing but the file is left behind.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir / "a"), fs::directory_iterator()));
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
    // A directory where the file should be: the final rename fails.
    const fs::path path = dir / "settings";
    fs::create_directories(path / "inside");
    EXPECT_THROW(save_settings(path, kSample), SettingsFileError);
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    EXPECT_TRUE(fs::is_directory(path / "inside"));
}

// Through symbolic links (a chain, relative and absolute, or one that
// dangles) the file they lead to gets the values; the links stay links.
TEST_F(SettingsFileOnDisk, SaveWritesThroughSymbolicLinks) {
    fs::create_directories(dir / "real");
    const fs::path real = dir / "real" / "settings";
    std::ofstream(real) << "old\n";
    fs::create_symlink("real/settings", dir / "first");
    fs::create_symlink(dir / "first", dir / "settings");
    save_settings(dir / "settings", kSample);
    EXPECT_TRUE(fs::is_symlink(dir / "settings"));
    EXPECT_TRUE(fs::is_symlink(dir / "first"));
    EXPECT_EQ(slurp(real), format_settings(kSample));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()));

    fs::create_symlink("real/later", dir / "dangling");
    save_settings(dir / "dangling", kSample);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(slurp(dir / "real" / "later"), format_settings(kSample));

    // A loop of links is refused, not replaced by a file.
    fs::create_symlink("loop_b", dir / "loop_a");
    fs::create_symlink("loop_a", dir / "loop_b");
    EXPECT_THROW(save_settings(dir / "loop_a", kSample), SettingsFileError);
    EXPECT_TRUE(fs::is_symlink(dir / "loop_a"));
}

// A read-only settings file (also for root, who may write anything) is
// refused and keeps its content, directly or through a link.
TEST_F(SettingsFileOnDisk, AReadOnlyFileIsRefusedNotReplaced) {
    fs::create_directories(dir);
    const fs::path path = dir / "settings";
    std::ofstream(path) << "kept\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
    fs::create_symlink("settings", dir / "link");
    for (const fs::path& p : {path, dir / "link"}) {
        try {
            save_settings(p, kSample);
            ADD_FAILURE() << p << ": replaced";
        } catch (const SettingsFileError& e) {
            EXPECT_NE(std::string(e.what()).find("cannot write"), std::string::npos) << e.what();
        }
        EXPECT_EQ(slurp(path), "kept\n");
        EXPECT_EQ(2, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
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
