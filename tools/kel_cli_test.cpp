// SPDX-License-Identifier: GPL-2.0-or-later
// The kel tool as a user runs it: the built binary in a child process,
// its output, its files and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "tool_test_run.h"

namespace fs = std::filesystem;

namespace {

using namespace kel_tool_test;

// Runs kel with standard error on a terminal; returns what the terminal
// showed, standard output goes to a file.
Result run_on_terminal(const fs::path& dir, const std::vector<std::string>& args) {
    const fs::path out = dir / ".stdout";
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fo < 0) _exit(126);
        dup2(fo, 1);
        unsetenv("KEL_PORT");
        // The kept settings and toggle bits go to the test's folder, never
        // the user's, even where the tool ignored the XDG variables.
        setenv("XDG_CONFIG_HOME", (fs::absolute(dir) / ".config").c_str(), 1);
        setenv("XDG_STATE_HOME", (fs::absolute(dir) / ".local/state").c_str(), 1);
        setenv("HOME", fs::absolute(dir).c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KEL_TOOL)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KEL_TOOL, argv.data());
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            screen.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    close(master);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return {exit_status(wstatus), slurp(out), screen};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class KelTool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kel_cli_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    Result kel(const std::vector<std::string>& args, const std::string& input = "") {
        return run_in(dir, KEL_TOOL, args, input);
    }
    fs::path file(const std::string& name, const std::string& text) {
        spit(dir / name, text);
        return dir / name;
    }

    fs::path dir;
};

// ---- Usage ---------------------------------------------------------------

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class KelUsage : public KelTool, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(KelUsage, IsRefusedWithStatus2AndAMessage) {
    file("a.ir", "1\n500\n500\n0\n");
    Result r = kel(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, GetParam().message)) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, KelUsage,
    ::testing::Values(
        UsageCase{"no_command", {}, "a command is required"},
        UsageCase{"ir_without_command", {"ir"}, "ir needs a command"},
        UsageCase{"unknown_ir_command", {"ir", "learnn"}, "learnn"},
        UsageCase{"unknown_command", {"frobnicate"}, "frobnicate"},
        UsageCase{"mistyped_command", {"dek"}, "\"dek\" is not a command; did you mean \"deck\"?"},
        UsageCase{"mistyped_deck_command", {"--sim", "deck", "stat"}, "did you mean \"status\"?"},
        UsageCase{"mistyped_setting", {"settings", "set", "Halbildrate", "60"}, "did you mean Halbbildrate?"},
        UsageCase{"com_out_of_range", {"--com", "9", "ir", "show", "a.ir"}, "--com"},
        UsageCase{"com_not_a_number", {"--com", "two", "ir", "show", "a.ir"}, "--com"},
        UsageCase{"send_without_file", {"ir", "send"}, "FILE"},
        UsageCase{"channel_out_of_range", {"ir", "send", "a.ir", "--channel", "4"}, "--channel"},
        UsageCase{"learn_mode_3", {"ir", "learn", "--mode", "3"}, "--mode"},
        UsageCase{"unknown_option", {"ir", "show", "a.ir", "--fast"}, "--fast"},
        UsageCase{"unknown_timecode_op", {"timecode", "round", "1:00"}, "round"},
        UsageCase{"deck_without_command", {"deck"}, "deck needs a command"},
        UsageCase{"settings_without_command", {"settings"}, "settings needs a command"},
        UsageCase{"deck_channel_out_of_range", {"deck", "status", "--channel", "4"}, "--channel"},
        UsageCase{"deck_wait_without_time", {"--sim", "deck", "wait", "soon"}, "holds no time code"},
        UsageCase{"deck_measure_sweep", {"deck", "measure", "--sweep", "12"}, "--sweep"},
        UsageCase{"deck_measure_probes_and_sweep", {"deck", "measure", "--probes", "100", "--sweep", "5"}, "--sweep"},
        UsageCase{"count_zero", {"ir", "send", "a.ir", "--count", "0"}, "--count"},
        UsageCase{"unknown_format", {"ir", "show", "a.ir", "--format", "wav"}, "--format"},
        UsageCase{"wav_suffix_alone", {"--sim", "ir", "learn", "--wav", ".wav"}, "--wav needs a name"},
        UsageCase{"export_without_remote", {"ir", "export", "KEY_A=a.ir"}, "--lirc"},
        UsageCase{"export_pair_without_file", {"ir", "export", "--lirc", "tv", "KEY_A"}, "KEY=FILE"},
        UsageCase{"export_key_twice", {"ir", "export", "--lirc", "tv", "KEY_A=a.ir", "KEY_A=a.ir"},
                  "KEY_A is given twice"},
        UsageCase{"export_remote_with_blank", {"ir", "export", "--lirc", "my tv", "KEY_A=a.ir"},
                  "cannot name a LIRC remote"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KelTool, HelpOnEveryLevel) {
    const std::vector<std::vector<std::string>> levels = {
        {"--help"},         {"ir", "--help"},          {"ir", "learn", "--help"},
        {"ir", "send", "-h"}, {"ir", "show", "--help"},  {"timecode", "--help"},
        {"timecode", "ms", "--help"}, {"calibrate", "--help"}};
    for (const auto& args : levels) {
        Result r = kel(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_TRUE(contains(r.out, "Usage: kel")) << r.out;
    }
    for (const char* flag : {"--version", "-V"}) {
        Result version = kel({flag});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "kel " KEL_VERSION "\n");
    }
}

// Each command's help gives its own exit statuses and the global
// options; the time-code help speaks of neither learning nor decks.
TEST_F(KelTool, EachCommandsHelpListsItsOwnExitStatusesAndTheGlobalOptions) {
    struct Case {
        std::vector<std::string> args;
        const char* status_line;
    } cases[] = {
        {{"ir", "learn", "--help"}, "1 the command written may not work"},
        {{"ir", "send", "--help"}, "0 sent; 2 usage error"},
        {{"timecode", "fields", "--help"}, "2 usage error, or a text without a time code"},
        {{"calibrate", "--help"}, "1 the calibration warned"},
        {{"deck", "wait", "--help"}, "1 the deck stopped short of it"},
        {{"deck", "status", "--help"}, "1 no deck answers on the channel"},
        {{"settings", "reset", "--help"}, "2 the file is not a settings file"},
    };
    for (const auto& c : cases) {
        Result r = kel(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_TRUE(contains(r.out, std::string("Exit status: 0 ")) && contains(r.out, c.status_line))
            << r.out;
        EXPECT_TRUE(contains(r.out, "--sim[=OPTIONS]") && contains(r.out, "--settings FILE") &&
                    contains(r.out, "--rate 50|60"))
            << r.out;
    }
    Result tc = kel({"timecode", "inc", "--help"});
    EXPECT_FALSE(contains(tc.out, "learn") || contains(tc.out, "deck")) << tc.out;
}

// -v says which settings file was loaded; -q drops notes and progress.
TEST_F(KelTool, QuietAndVerbose) {
    Result v = kel({"-v", "--sim", "settings", "show"});
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(contains(v.err, "kel: no settings file at ")) << v.err;
    EXPECT_TRUE(contains(v.err, "settings-sim: the defaults apply")) << v.err;
    Result q = run_on_terminal(dir, {"-q", "--sim", "calibrate"});
    EXPECT_EQ(q.status, 0);
    EXPECT_FALSE(contains(q.err, "calibrating")) << q.err;
    EXPECT_EQ(kel({"-q", "-v", "timecode", "ms", "1:00"}).status, 2);
}

// ---- ir show and file refusals -------------------------------------------

TEST_F(KelTool, ShowListsCommandFileAndMode2FromStandardInput) {
    file("key.ir", "# two presses\n2\n9000\n4500\n560\n40000\n0\n");
    Result r = kel({"ir", "show", "key.ir"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "repetitions: 2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "     1     9000     4500   ################________\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "54060 us (54.060 ms) per repetition, 108120 us")) << r.out;

    r = kel({"ir", "show", "-"}, "space 100000\npulse 600\nspace 600\npulse 1200\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "mode2 file")) << r.out;
    EXPECT_TRUE(contains(r.out, "repetitions: 1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "lengths: 3 (2 pulses)\n")) << r.out;
}

struct BadFileCase {
    const char* name;
    std::string text;
    const char* message;
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class KelBadFile : public KelTool, public ::testing::WithParamInterface<BadFileCase> {};

// Both commands that read a file refuse it before anything reaches the
// box: no signal is written.
TEST_P(KelBadFile, IsRefusedNamingTheLineAndNothingIsSent) {
    file("bad.ir", GetParam().text);
    for (const char* command : {"send", "show"}) {
        Result r = kel({"--sim=ir_out=out.txt", "ir", command, "bad.ir"});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_TRUE(contains(r.err, std::string("kel: bad.ir: ") + GetParam().message))
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir / "out.txt")) << command;
    }
}

std::string too_long_file() {
    std::string s = "1\n";
    for (int i = 0; i < 799; ++i) s += "500\n";
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Files, KelBadFile,
    ::testing::Values(
        BadFileCase{"negative", "1\n600\n-600\n0\n", "line 3: negative value -600"},
        BadFileCase{"word", "1\n600\nsix hundred\n0\n", "line 3: 'six' is not a number"},
        BadFileCase{"too_long", too_long_file(), "line 800: more than 798 lengths"},
        BadFileCase{"empty", "", "the file holds no number"},
        BadFileCase{"mode2_zero", "pulse 600\nspace 0\n", "line 2: a length of 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that read well but hold no command: sending and exporting refuse
// them, naming why, and nothing reaches the box.
TEST_F(KelTool, FilesWithoutACommandAreRefusedWithTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"1\n", "holds no pulse or pause lengths"},
        {"1\n0\n600\n", "holds no pulse or pause lengths"},
        {"0\n600\n600\n0\n", "its repetitions are 0: nothing would be sent"},
    };
    for (const auto& [text, message] : cases) {
        file("none.ir", text);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--sim=ir_out=out.txt", "ir", "send", "none.ir"},
              std::vector<std::string>{"ir", "export", "--lirc", "tv", "KEY_A=none.ir"},
              std::vector<std::string>{"ir", "show", "none.ir", "--format", "mode2"}}) {
            Result r = kel(args);
            EXPECT_EQ(r.status, 2) << text << args[1];
            EXPECT_TRUE(contains(r.err, std::string("kel: none.ir: ") + message)) << r.err;
            EXPECT_EQ(r.out, "") << args[1];
            EXPECT_FALSE(fs::exists(dir / "out.txt")) << text;
        }
    }
    // --count gives a command of 0 repetitions its count.
    Result counted = kel({"--sim=ir_out=out.txt", "ir", "send", "none.ir", "--count", "1"});
    EXPECT_EQ(counted.status, 0) << counted.err;
    EXPECT_TRUE(contains(slurp(dir / "out.txt"), "pulse ")) << "nothing was sent";
}

// The pulses the box emitted, from its ir_out file.
int pulses_sent(const fs::path& ir_out) {
    std::istringstream in(slurp(ir_out));
    int n = 0;
    for (std::string word, value; in >> word >> value;) n += word == "pulse";
    return n;
}

TEST_F(KelTool, CountReplacesTheRepetitionsOfTheFile) {
    file("two.ir", "2\n600\n600\n1200\n5000\n0\n");
    ASSERT_EQ(kel({"--sim=ir_out=out.txt", "ir", "send", "two.ir"}).status, 0);
    EXPECT_EQ(pulses_sent(dir / "out.txt"), 4);
    fs::remove(dir / "out.txt");
    Result r = kel({"--sim=ir_out=out.txt", "ir", "send", "two.ir", "--count", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pulses_sent(dir / "out.txt"), 10);

    Result shown = kel({"ir", "show", "two.ir", "--count", "3", "--format", "kel"});
    EXPECT_EQ(shown.out, "3\n600\n600\n1200\n5000\n0\n");
}

TEST_F(KelTool, UnreadableFilesAndUnwritableOutputsAreRefused) {
    fs::create_directory(dir / "sub");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ir", "show", "nothing-here.ir"}, "kel: nothing-here.ir: cannot open"},
        {{"ir", "send", "sub"}, "kel: sub: is a directory"},
        {{"--sim", "ir", "learn", "-o", "sub"}, "kel: sub: is a directory"},
        {{"--sim", "ir", "learn", "-o", "no/such/dir/key.ir"}, "kel: no/such/dir/key.ir: cannot create"},
    };
    for (const auto& [args, message] : cases) {
        Result r = kel(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_TRUE(contains(r.err, message)) << r.err;
    }
}

// An output that is a device or a FIFO is written in place and stays
// what it is, never replaced by a plain file; a FIFO that nobody reads is
// refused at once with status 2.
TEST_F(KelTool, OutputsThatAreDevicesOrFifosAreWrittenInPlace) {
    file("key.ir", "1\n9000\n4500\n560\n0\n");
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> exporting = {"ir", "export", "--lirc", "r", "K=key.ir", "-o", "fifo"};
    Result nobody = kel(exporting);
    EXPECT_EQ(nobody.status, 2);
    EXPECT_TRUE(contains(nobody.err, "kel: fifo: cannot open a FIFO that nobody reads")) << nobody.err;
    EXPECT_TRUE(fs::is_fifo(fifo));

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Result r = kel(exporting);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got(65536, '\0');
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_TRUE(contains(got, "begin remote")) << got;
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A null device of the test's own, as a learned key's output.
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        Result learned = kel({"--sim", "ir", "learn", "-o", "null"});
        EXPECT_EQ(learned.status, 0) << learned.err;
        EXPECT_TRUE(fs::is_character_file(dir / "null"));
    }
    // Nothing left beside them.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(contains(e.path().filename().string(), ".kel-")) << e.path();
}

// Command files are read up to 4 MiB: a device without end, a larger
// file or more on standard input is refused by name with status 2.
TEST_F(KelTool, CommandFilesAreReadUpTo4MiB) {
    const std::string over(4 * 1024 * 1024 + 1, '#');
    file("big.ir", over);
    struct Case {
        std::vector<std::string> args;
        std::string input, name;
    };
    const Case cases[] = {
        {{"ir", "show", "/dev/zero"}, "", "/dev/zero"},
        {{"ir", "show", "big.ir"}, "", "big.ir"},
        {{"ir", "show", "-"}, over, "standard input"},
        {{"--sim", "ir", "send", "/dev/zero"}, "", "/dev/zero"},
        {{"ir", "export", "--lirc", "r", "K=/dev/zero", "-o", "r.conf"}, "", "/dev/zero"},
    };
    for (const Case& c : cases) {
        Result r = kel(c.args, c.input);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(contains(r.err, "kel: " + c.name + ": larger than 4194304 bytes")) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "r.conf"));
    // At the limit the file is read (and is a command with no lengths).
    file("big.ir", over.substr(1));
    EXPECT_FALSE(contains(kel({"ir", "show", "big.ir"}).err, "larger than"));
}

// A LIRC length holds 24 bits: longer lengths inside a frame are refused
// by key, and a gap that twice a long pause would make is cut to the most
// LIRC holds; no 32-bit arithmetic overflows on the way.
TEST_F(KelTool, LircExportRefusesLengthsThatLircCannotHold) {
    file("huge.ir", "1\n1000000000\n1500000000\n560\n0\n");
    Result huge = kel({"ir", "export", "--lirc", "r", "K=huge.ir", "-o", "r.conf"});
    EXPECT_EQ(huge.status, 2);
    EXPECT_TRUE(contains(huge.err, "key K: a pulse of 1000000000 us inside its frame; LIRC holds at most "
                                   "16777215 us")) << huge.err;
    EXPECT_FALSE(fs::exists(dir / "r.conf"));

    file("long.ir", "1\n5000000\n10000000\n560\n0\n");
    Result cut = kel({"ir", "export", "--lirc", "r", "K=long.ir", "-o", "r.conf"});
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_TRUE(contains(slurp(dir / "r.conf"), "  gap         16777215\n")) << slurp(dir / "r.conf");

    file("edge.ir", "1\n10000000\n16777215\n560\n0\n");
    Result edge = kel({"ir", "export", "--lirc", "r", "K=edge.ir", "-o", "e.conf"});
    EXPECT_EQ(edge.status, 2);
    EXPECT_TRUE(contains(edge.err, "needs a longer gap")) << edge.err;
}

// ---- timecode --------------------------------------------------------------

struct TimecodeRow {
    const char* text;
    const char* format;
    const char* inc;
    const char* dec;
    const char* fields;
};

// Rows of the library's time-code behaviour at 50 fields per second.
const TimecodeRow kTimecodeRows[] = {
    {"1:02:03.12", " 1:02:03.12", " 1:02:03.13", " 1:02:03.11", "186174"},
    {"12.5", " 0:00:12.05", " 0:00:12.06", " 0:00:12.04", "610"},
    {"-0:00:10.00", "-0:00:10.00", "-0:00:09.24", "-0:00:10.01", "-500"},
    {"12:00:00", " 2:00:00.00", " 2:00:00.01", " 1:59:59.24", "2160000"},
    {"abc 1:23:45.12 xyz", " 1:23:45.12", " 1:23:45.13", " 1:23:45.11", "251274"},
    {"0:00:10 - 0:00:20", "-0:00:10.00", "-0:00:09.24", "-0:00:10.01", "-500"},
};

TEST_F(KelTool, TimecodeAnswersOneLinePerTextAsTheLibraryDoes) {
    std::vector<std::string> texts;
    std::string expected[4];
    for (const auto& row : kTimecodeRows) {
        texts.push_back(row.text);
        expected[0] += std::string(row.format) + "\n";
        expected[1] += std::string(row.inc) + "\n";
        expected[2] += std::string(row.dec) + "\n";
        expected[3] += std::string(row.fields) + "\n";
    }
    const char* ops[4] = {"format", "inc", "dec", "fields"};
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> args{"timecode", ops[i], "--"};
        args.insert(args.end(), texts.begin(), texts.end());
        Result r = kel(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected[i]) << ops[i];
    }

    Result ms = kel({"timecode", "ms", "0:00:01.00", "1:00", "0:00:00.01"});
    EXPECT_EQ(ms.out, "1000\n60000\n40\n");
}

TEST_F(KelTool, TimecodeReadsStandardInputWhenNoTextIsGiven) {
    std::string input, expected;
    for (const auto& row : kTimecodeRows) {
        input += std::string(row.text) + "\r\n";
        expected += std::string(row.inc) + "\n";
    }
    Result r = kel({"timecode", "inc"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// Library answers for one operation of `kel timecode`.
std::string library_answer(const std::string& op, const std::string& text) {
    char buf[1024];
    const char* t = text.c_str();
    if (op == "inc") return incZString(t, buf, sizeof buf) >= 0 ? buf : "";
    if (op == "dec") return decZString(t, buf, sizeof buf) >= 0 ? buf : "";
    if (op == "format") return Voll_Format(t, 1, buf, sizeof buf) >= 0 ? buf : "";
    if (op == "fields") return std::to_string(Str2ZInt(t, 1));
    return std::to_string(Str2ms(t));
}

// Odd texts, compared line by line with the library's own answers.
TEST_F(KelTool, TimecodeMatchesTheLibraryOnOddTexts) {
    KEL_Init();
    const std::vector<std::string> texts = {
        "1:2:3:4:5", "Band 2 Pos 0:12:00.10", "9:59:59.24", "-0:00:00.01", "0:00:00.30",
        std::string(200, 'y') + " 0:00:01.00"};
    std::string input;
    for (const auto& t : texts) input += t + "\n";
    for (const char* op : {"inc", "dec", "format", "fields", "ms"}) {
        std::string expected;
        for (const auto& t : texts) expected += library_answer(op, t) + "\n";
        Result r = kel({"timecode", op}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected) << op;
    }
}

// A digit run beyond 32 bits reads as 0 in the library, and the tool
// prints what the library reads. A time code whose count of fields does
// not fit 32 bits is an error of the library (1): the tool stops there
// with status 2, after the answers to the texts before it.
TEST_F(KelTool, TimecodeDigitRunsBeyond32BitsAndFieldCountsThatDoNotFit) {
    KEL_Init();
    const std::vector<std::string> texts = {"2147483648", "1:00.2147483648", "1420 2147483648:",
                                            "1:99999999999", "0:00:00.4294967296"};
    for (const char* op : {"inc", "dec", "format", "fields", "ms"}) {
        std::string expected;
        for (const auto& t : texts) expected += library_answer(op, t) + "\n";
        std::vector<std::string> args = {"timecode", op, "--"};
        args.insert(args.end(), texts.begin(), texts.end());
        Result r = kel(args);
        EXPECT_EQ(r.status, 0) << op << r.err;
        EXPECT_EQ(r.out, expected) << op;
    }
    EXPECT_EQ(library_answer("inc", "1420 2147483648:"), " 3:40:00.01");
    for (const char* op : {"inc", "dec", "format", "fields", "ms"}) {
        Result r = kel({"timecode", op, "--", "1:00", "99999:00:00", "2:00"});
        EXPECT_EQ(r.status, 2) << op;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_TRUE(contains(r.err, "(error 1)")) << r.err;
        EXPECT_TRUE(contains(r.err, "17999820000")) << r.err;
    }
}

// A text whose first time run holds no digit is refused by name, after
// the answers to the texts before it; a deck wait with one never starts.
TEST_F(KelTool, TextsWithoutATimeCodeAreRefusedByName) {
    for (const char* text : {"abc", "", " : ", "A - B 0:01:00"}) {
        for (const char* op : {"inc", "fields"}) {
            Result r = kel({"timecode", op, "--", "1:00", text, "2:00"});
            EXPECT_EQ(r.status, 2) << op << " '" << text << "'";
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
            EXPECT_TRUE(contains(r.err, std::string("\"") + text + "\" holds no time code")) << r.err;
        }
    }
    Result in = kel({"timecode", "ms"}, "0:01\nsoon\n0:02\n");
    EXPECT_EQ(in.status, 2);
    EXPECT_EQ(in.out, "1000\n");
    EXPECT_TRUE(contains(in.err, "\"soon\" holds no time code")) << in.err;
    Result wait = kel({"--sim=deck1=sony", "deck", "wait", "later"});
    EXPECT_EQ(wait.status, 2);
    EXPECT_TRUE(contains(wait.err, "\"later\" holds no time code")) << wait.err;
    EXPECT_EQ(wait.out, "");
}

// Fields beyond their range are counted at face value, as the library
// does, but not in silence; a frame is beyond range at half the rate.
TEST_F(KelTool, FieldsBeyondTheirRangeAreWarnedAbout) {
    struct Case {
        std::vector<std::string> args;
        const char* answer;
        const char* warning;  // empty: none
    } cases[] = {
        {{"timecode", "fields", "0:99:99.99"}, "302148\n",
         "\"0:99:99.99\": minutes 99 are 60 or more, seconds 99 are 60 or more, frame 99 is 25 or more"},
        {{"timecode", "fields", "1:00:60"}, "183000\n", "seconds 60 are 60 or more"},
        {{"timecode", "fields", "0:00:00.24"}, "48\n", ""},
        {{"timecode", "fields", "0:00:00.25"}, "50\n", "frame 25 is 25 or more (50 fields per second)"},
        {{"--rate", "60", "timecode", "fields", "0:00:00.29"}, "58\n", ""},
        {{"--rate", "60", "timecode", "fields", "0:00:00.30"}, "60\n", "frame 30 is 30 or more (60 fields per second)"},
        {{"timecode", "fields", "0:00:00.99999999999"}, "", "99999999999 is above 2147483647"},
        // Numbers the library does not read, and what its full form cannot show.
        {{"timecode", "fields", "--", "0:00:10 - 0:00:20"}, "-500\n",
         "\"0:00:10 - 0:00:20\": the library reads 3 of its 6 numbers; the '-' inside it makes it negative"},
        {{"timecode", "fields", "1:2:3:4:5"}, "186150\n", "the library reads 3 of its 5 numbers"},
        {{"timecode", "format", "12:00:00"}, " 2:00:00.00\n",
         "\"12:00:00\": 12 hours show as 2 in the library's full form (--tc colon shows them whole)"},
        {{"--tc", "colon", "timecode", "format", "12:00:00"}, "12:00:00:00\n", ""},
    };
    for (const auto& c : cases) {
        Result r = kel(c.args);
        if (*c.answer) {
            EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
            EXPECT_EQ(r.out, c.answer) << c.args.back();
        }
        if (*c.warning)
            EXPECT_TRUE(contains(r.err, std::string("kel: warning: ") ) && contains(r.err, c.warning))
                << r.err;
        else
            EXPECT_EQ(r.err, "") << c.args.back();
    }
}

// Both notations of a time code read alike wherever the tool takes one;
// --tc colon prints in the other form what the dot form prints.
TEST_F(KelTool, BothTimeCodeNotationsReadAlikeAndPrintInTheChosenForm) {
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"timecode", "format", "1:02:03:12"}, " 1:02:03.12\n"},
        {{"timecode", "fields", "--", "01:02:03:12", "1:02:03.12", "abc 01:02:03:12 xyz"}, "186174\n186174\n186174\n"},
        {{"timecode", "inc", "--", "-00:00:00:01"}, " 0:00:00.00\n"},
        {{"timecode", "ms", "0:00:01:12"}, "1480\n"},
        {{"--tc", "colon", "timecode", "inc", "1:02:03.12", "23:59:59:24"}, "01:02:03:13\n24:00:00:00\n"},
        {{"timecode", "dec", "0:00:00.00", "--tc", "colon"}, "-00:00:00:01\n"},
        {{"--rate", "60", "--tc", "colon", "timecode", "format", "0:00:00:29"}, "00:00:00:29\n"},
    };
    for (const auto& c : cases) {
        Result r = kel(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }

    // A deck waits to the frame, whichever notation names it, and the
    // virtual deck starts at a time code of either.
    KEL_Init();
    for (const char* target : {"0:00:03:12", "00:00:03:12", "0:00:03.12"}) {
        Result r = kel({"--sim=deck1=sony,deck1_time=0:00:02.12,deck1_status=6", "deck", "wait", target});
        ASSERT_EQ(r.status, 0) << target << ": " << r.err;
        const auto at = r.out.find("time code: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const int32_t reached = Str2ZInt(r.out.c_str() + at + 11, 1);
        EXPECT_GE(reached, 174) << target << ": " << r.out;
        // The reading after the wait comes a few frames later.
        EXPECT_LT(reached, 200) << target << ": " << r.out;
    }
    Result colon = kel({"--tc", "colon", "--sim=deck1=panasonic,deck1_time=01:02:03:04", "deck", "status", "--json"});
    EXPECT_TRUE(colon.out.starts_with(R"({"channel":1,"make":"Panasonic","time_code":"01:02:03:0)")) << colon.out;
    for (const auto& [target, why] : std::vector<std::pair<std::string, std::string>>{
             {"0:00:03:25", "frame 25 does not exist at 50 fields per second (0 to 24)"},
             {"1:2:3:4:5", "is not a time code: write H:MM:SS.FF or HH:MM:SS:FF"},
             {"0:61:00", "minutes 61 are 60 or more"}}) {
        Result r = kel({"--sim=deck1=sony,deck1_status=6", "deck", "wait", target});
        EXPECT_EQ(r.status, 2) << target;
        EXPECT_TRUE(contains(r.err, "kel: \"" + target + "\": " + why) || contains(r.err, "\"" + target + "\" " + why))
            << r.err;
        EXPECT_EQ(r.out, "") << target;
    }
}

// Global options stand before or after the command; --sim takes its
// options only after '=', never the next word.
TEST_F(KelTool, GlobalOptionsStandBeforeOrAfterTheCommand) {
    file("a.ir", "1\n500\n500\n0\n");
    Result send = kel({"ir", "send", "a.ir", "--sim=ir_out=out.txt"});
    EXPECT_EQ(send.status, 0) << send.err;
    EXPECT_TRUE(contains(slurp(dir / "out.txt"), "pulse ")) << slurp(dir / "out.txt");
    // The time code stays the command's: the virtual box has no deck.
    Result wait = kel({"deck", "wait", "--sim", "0:00:01.00"});
    EXPECT_EQ(wait.status, 2);
    EXPECT_TRUE(contains(wait.err, "no deck answers on channel 1")) << wait.err;
    Result help = kel({"deck", "wait", "--help"});
    EXPECT_TRUE(contains(help.out, "Global options, before or after the command")) << help.out;
}

// ---- ir send on the virtual box -------------------------------------------------

// A mode2 file made by LIRC goes out unchanged on the channels where the
// box's IR transmitter listens (0 and 3), and not on a deck's channel.
TEST_F(KelTool, SendsAMode2FileOnTheChosenChannel) {
    const std::string remote = std::string(KEL_CORPUS_DIR) + "/nec__RD-427E.lircd.conf";
    ASSERT_EQ(run_in(dir, "irsimsend", {"-s", "200000", "-c", "1", "-k", "KEY_POWER", remote}).status,
              0);
    for (const char* channel : {"0", "3", "1"}) {
        fs::remove(dir / "out.txt");
        Result sent = kel({"--sim=ir_out=out.txt", "ir", "send", "simsend.out", "--channel", channel});
        ASSERT_EQ(sent.status, 0) << sent.err;
        Result decoded = run_in(dir, "irsimreceive", {remote, "out.txt"});
        EXPECT_EQ(contains(decoded.out, " KEY_POWER "), std::string(channel) != "1")
            << "channel " << channel << ": " << decoded.out;
    }
}

// ---- ir learn and send on the virtual box -------------------------------------

struct Key {
    const char* remote;
    const char* key;
    std::vector<std::string> learn_options;
};

void PrintTo(const Key& k, std::ostream* os) {
    *os << k.remote << " " << k.key;
    for (const auto& o : k.learn_options) *os << " " << o;
}

class KelLearnSend : public KelTool, public ::testing::WithParamInterface<Key> {};

// A handset key played into the virtual box, learned into a file, sent
// from the file in a second process and decoded by LIRC as the same key.
TEST_P(KelLearnSend, LearnedKeySentAgainDecodesAsTheKey) {
    const std::string remote = std::string(KEL_CORPUS_DIR) + "/" + GetParam().remote;
    Result made = run_in(dir, "irsimsend", {"-s", "200000", "-c", "2", "-k", GetParam().key, remote});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(fs::exists(dir / "simsend.out"));

    std::vector<std::string> learn{"--sim=ir_in=simsend.out,ir_out=out.txt", "ir", "learn",
                                   "-o", "key.ir"};
    learn.insert(learn.end(), GetParam().learn_options.begin(), GetParam().learn_options.end());
    Result learned = kel(learn);
    ASSERT_EQ(learned.status, 0) << learned.err;
    EXPECT_TRUE(contains(learned.err, "code: ")) << learned.err;
    EXPECT_TRUE(contains(learned.err, "findings: none")) << learned.err;

    Result sent = kel({"--sim=ir_out=out.txt", "ir", "send", "key.ir"});
    ASSERT_EQ(sent.status, 0) << sent.err;

    Result decoded = run_in(dir, "irsimreceive", {remote, "out.txt"});
    EXPECT_TRUE(contains(decoded.out, std::string(" ") + GetParam().key + " ")) << decoded.out
                                                                               << decoded.err;
}

// Learning mode 2 keeps a frame only up to its first length above eight
// base units, which cuts a long leader such as NEC's short: that key is
// learned raw.
INSTANTIATE_TEST_SUITE_P(
    Corpus, KelLearnSend,
    ::testing::Values(Key{"nec__RD-427E.lircd.conf", "KEY_POWER", {"--raw"}},
                      Key{"philips__TV3.lircd.conf", "KEY_1", {}},
                      Key{"sony__RM-S61.lircd.conf", "KEY_SLEEP", {}},
                      Key{"panasonic__VSQS0531.lircd.conf", "KEY_POWER", {"--mode", "1"}}),
    [](const auto& info) {
        std::string remote = info.param.remote;
        std::string name = remote.substr(0, remote.find("__")) + "_" + info.param.key;
        for (const auto& o : info.param.learn_options)
            for (char c : o)
                if (isalnum(static_cast<unsigned char>(c))) name += c;
        return name;
    });

// A NEC-style key in the default mode: the cleaned command would cut its
// long leader, so the raw capture is written; it reproduces what came,
// so learning ends with 0 and the finding as a note.
TEST_F(KelTool, LearningANecKeyInTheDefaultModeExitsWith0AndANote) {
    const std::string remote = std::string(KEL_CORPUS_DIR) + "/nec__RD-427E.lircd.conf";
    Result made = run_in(dir, "irsimsend", {"-s", "200000", "-c", "2", "-k", "KEY_POWER", remote});
    ASSERT_EQ(made.status, 0) << made.err;
    Result learned = kel({"--sim=ir_in=simsend.out", "ir", "learn", "-o", "key.ir"});
    EXPECT_EQ(learned.status, 0) << learned.err;
    EXPECT_TRUE(contains(learned.err, "*bereinigter Befehl verworfen* means: the cleaned command would not "
                                      "reproduce the capture"))
        << learned.err;
    EXPECT_TRUE(contains(learned.err, "kel: note: the raw capture was written")) << learned.err;
    Result sent = kel({"--sim=ir_out=out.txt", "ir", "send", "key.ir"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    Result decoded = run_in(dir, "irsimreceive", {remote, "out.txt"});
    EXPECT_TRUE(contains(decoded.out, " KEY_POWER ")) << decoded.out << decoded.err;
}

// Slot 1 of an IR command file: the first pulse.
long first_pulse(const std::string& ir_file) {
    std::istringstream in(ir_file);
    long reps = 0, pulse = -1;
    in >> reps >> pulse;
    return pulse;
}

TEST_F(KelTool, LearnOptionsReachTheLibrary) {
    file("key.txt", "pulse 2400\nspace 600\npulse 1200\nspace 600\npulse 600\nspace 600\n"
                    "pulse 1200\nspace 600\npulse 600\nspace 600\npulse 600\nspace 600\n"
                    "pulse 1200\nspace 600\npulse 600\nspace 600\npulse 600\nspace 600\n"
                    "pulse 1200\nspace 600\npulse 600\nspace 600\npulse 600\nspace 30000\n");
    Result m2 = kel({"--sim=ir_in=key.txt", "ir", "learn", "--raw", "--mode", "2", "--wav", "dump"});
    ASSERT_EQ(m2.status, 0) << m2.err;
    EXPECT_EQ(slurp(dir / "dump.wav").substr(0, 4), "RIFF");
    EXPECT_TRUE(contains(m2.err, "hint: Befehl nicht sauber")) << m2.err;

    // Learning mode 1 takes the receiver's stretch (80 us) off every pulse.
    Result m1 = kel({"--sim=ir_in=key.txt", "ir", "learn", "--raw", "--mode", "1"});
    ASSERT_EQ(m1.status, 0) << m1.err;
    EXPECT_NEAR(first_pulse(m1.out), first_pulse(m2.out) - 80, 2) << m1.out << m2.out;
}

TEST_F(KelTool, LearningWithFindingsWritesTheCaptureAndExitsWith1) {
    // A header and 13 bits, one of whose pulses (60 us) is shorter than a
    // receiver passes on.
    std::string signal = "pulse 9000\nspace 4500\n";
    for (int bit = 0; bit < 13; ++bit)
        signal += std::string(bit == 4 ? "pulse 60\n" : "pulse 560\n") + "space 560\n";
    file("short.txt", signal + "pulse 560\nspace 40000\n");
    Result r = kel({"--sim=ir_in=short.txt", "ir", "learn"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "findings: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "Impulse zu kurz")) << r.err;
    EXPECT_TRUE(contains(r.err, "\n  *Impulse zu kurz* means: a pulse or pause shorter than 100 us"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "hint: ")) << r.err;
    // The capture went to standard output as an IR command file.
    EXPECT_EQ(r.out.rfind("1\n9", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n0\n")) << r.out;
}

TEST_F(KelTool, FailedLearningKeepsTheOldFileAndExitsWith2) {
    file("key.ir", "1\n500\n500\n0\n");
    Result r = kel({"--sim=no_such_key=1", "ir", "learn", "-o", "key.ir"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "no_such_key")) << r.err;
    EXPECT_EQ(slurp(dir / "key.ir"), "1\n500\n500\n0\n");
}

// No key pressed, or a lone edge: nothing usable came. The old file stays
// byte for byte, nothing is left beside it, and the status is 3.
TEST_F(KelTool, LearningThatCapturesNothingUsableLeavesTheFileAlone) {
    const std::string old = "# the living-room handset\n2\n9000\n4500\n560\n40000\n0\n";
    file("blip.txt", "pulse 600\nspace 100000\n");
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    const Case cases[] = {
        {{"--sim=presses=0", "ir", "learn"}, "no signal came"},
        {{"--sim=ir_in=blip.txt", "ir", "learn", "--mode", "1", "--raw"}, "only 1 length"},
    };
    for (const Case& c : cases) {
        file("key.ir", old);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "key.ir"});
        Result r = kel(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("kel: nothing usable was captured (") + c.why +
                                        "): key.ir was left as it was"))
            << r.err;
        EXPECT_EQ(slurp(dir / "key.ir"), old);
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_FALSE(contains(e.path().filename().string(), "key.ir.")) << e.path();

        Result to_stdout = kel(c.args);
        EXPECT_EQ(to_stdout.status, 3) << to_stdout.err;
        EXPECT_EQ(to_stdout.out, "");
        EXPECT_TRUE(contains(to_stdout.err, "nothing was written")) << to_stdout.err;
    }
}

// A usable learn replaces the file whole, keeps its permissions, and
// through a symbolic link replaces the file the link points to.
TEST_F(KelTool, LearningReplacesTheFileWholeKeepingItsModeAndLinks) {
    file("real.ir", std::string(5000, 'x'));
    fs::permissions(dir / "real.ir", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.ir", dir / "link.ir");
    Result r = kel({"--sim", "ir", "learn", "-o", "link.ir"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.ir"));
    const std::string text = slurp(dir / "real.ir");
    EXPECT_TRUE(text.ends_with("\n0\n")) << text;
    EXPECT_EQ(text.find('x'), std::string::npos) << "old bytes left";
    struct stat st {};
    ASSERT_EQ(stat((dir / "real.ir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(KelTool, WavNameWithOrWithoutTheSuffixGivesOneDumpFile) {
    for (const char* name : {"cap", "cap.wav"}) {
        fs::remove(dir / "cap.wav");
        Result r = kel({"--sim", "ir", "learn", "--wav", name, "-o", "key.ir"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(dir / "cap.wav").substr(0, 4), "RIFF") << name;
        EXPECT_FALSE(fs::exists(dir / "cap.wav.wav")) << name;
    }
}

// ---- other forms of a signal, decoded by LIRC --------------------------------------

// The "repeat key" pairs LIRC decoded from a signal.
std::vector<std::string> decoded_keys(const std::string& irsimreceive_out) {
    std::vector<std::string> got;
    std::istringstream lines(irsimreceive_out);
    for (std::string code, rep, key, name; lines >> code >> rep >> key >> name;) got.push_back(rep + " " + key);
    return got;
}

// The lengths of a mode2 file, leading space dropped.
std::vector<long> mode2_lengths(const std::string& text) {
    std::istringstream in(text);
    std::vector<long> v;
    for (std::string word; in >> word;) {
        long n = 0;
        in >> n;
        if (v.empty() && word == "space") continue;
        v.push_back(n);
    }
    return v;
}

// A key sent from ir-ctl's text and from a Pronto code, each spelled out
// by the test from LIRC's own signal, decodes as the key. The Pronto code
// has NEC's frame as its once part and NEC's repeat code as its repeat
// part, so --count 2 sends the frame and two repeat codes.
TEST_F(KelTool, IrCtlTextAndProntoCodesAreSentAsTheKey) {
    const std::string remote = std::string(KEL_CORPUS_DIR) + "/nec__RD-427E.lircd.conf";
    ASSERT_EQ(run_in(dir, "irsimsend", {"-c", "1", "-k", "KEY_POWER", remote}).status, 0);
    const std::vector<long> frame = mode2_lengths(slurp(dir / "simsend.out"));
    ASSERT_EQ(frame.size(), 68u);

    std::string irctl = "\xEF\xBB\xBF# KEY_POWER in ir-ctl's words\ncarrier 38000\n";
    for (size_t i = 0; i < frame.size(); ++i)
        irctl.append(1, i % 2 == 0 ? '+' : '-').append(std::to_string(frame[i])).append(1, i % 8 == 7 ? '\n' : ' ');
    file("power.txt", irctl + "\n");

    // Carrier word 0x6D: 26.296 us a period.
    const std::vector<long> repeat = {9000, 2250, 642, 96000};
    auto words = [](const std::vector<long>& lengths) {
        std::string s;
        char w[24];
        for (long v : lengths) {
            std::snprintf(w, sizeof w, " %04lX", std::lround(v / (109 * 0.241246)));
            s += w;
        }
        return s;
    };
    char header[48];
    std::snprintf(header, sizeof header, "0000 006D %04zX %04zX", frame.size() / 2, repeat.size() / 2);
    file("power.pronto", header + words(frame) + words(repeat) + "\n");

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> decoded;
    };
    const Case cases[] = {
        {{"ir", "send", "power.txt"}, {"00 KEY_POWER"}},
        {{"ir", "send", "power.pronto"}, {"00 KEY_POWER", "01 KEY_POWER"}},
        {{"ir", "send", "power.pronto", "--count", "2"}, {"00 KEY_POWER", "01 KEY_POWER", "02 KEY_POWER"}},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "out.txt");
        std::vector<std::string> args{"--sim=ir_out=out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result sent = kel(args);
        ASSERT_EQ(sent.status, 0) << sent.err;
        Result decoded = run_in(dir, "irsimreceive", {remote, "out.txt"});
        EXPECT_EQ(decoded_keys(decoded.out), c.decoded) << c.args.back() << decoded.err;
    }
}

struct FormatCase {
    const char* format;
    const char* starts_with;
    int decoded;  // how often LIRC decodes the key from what is sent
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format; }

class KelLearnFormat : public KelTool, public ::testing::WithParamInterface<FormatCase> {};

// Two presses learned cleaned (one frame, 2 repetitions) into each form,
// read back by ir send and decoded by LIRC. Pronto keeps no count, so its
// one repetition decodes once, and the tool says how to send it twice.
TEST_P(KelLearnFormat, LearnedFileIsReadBackAndSentAsTheKey) {
    const std::string remote = std::string(KEL_CORPUS_DIR) + "/sony__RM-S61.lircd.conf";
    ASSERT_EQ(run_in(dir, "irsimsend", {"-s", "200000", "-c", "2", "-k", "KEY_SLEEP", remote}).status, 0);
    const std::string name = std::string("key.") + GetParam().format;
    Result learned = kel({"--sim=ir_in=simsend.out", "ir", "learn", "--format", GetParam().format, "-o", name});
    ASSERT_EQ(learned.status, 0) << learned.err;
    EXPECT_EQ(slurp(dir / name).rfind(GetParam().starts_with, 0), 0u) << slurp(dir / name);
    EXPECT_EQ(contains(learned.err, "send it with --count 2"), std::string(GetParam().format) == "pronto")
        << learned.err;

    Result sent = kel({"--sim=ir_out=out.txt", "ir", "send", name});
    ASSERT_EQ(sent.status, 0) << sent.err;
    Result decoded = run_in(dir, "irsimreceive", {remote, "out.txt"});
    int n = 0;
    for (size_t at = 0; (at = decoded.out.find(" KEY_SLEEP ", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, GetParam().decoded) << decoded.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, KelLearnFormat,
                         ::testing::Values(FormatCase{"kel", "2\n", 2}, FormatCase{"mode2", "pulse ", 2},
                                           FormatCase{"pronto", "0000 006C 0000 ", 1}),
                         [](const auto& info) { return std::string(info.param.format); });

// Two keys of different handsets, one learned raw (a frame and a repeat
// code), one cleaned (one frame, 2 repetitions): LIRC decodes every frame
// sent by the written remote, which takes the remote's gap to be no
// longer than the shorter of the two keys' gaps.
TEST_F(KelTool, ExportedLircRemoteDecodesEachLearnedKey) {
    const std::string corpus = KEL_CORPUS_DIR;
    struct Key {
        const char* handset;
        const char* handset_key;
        const char* name;
        std::vector<std::string> learn_options;
        std::vector<std::string> decoded;
    };
    const Key keys[] = {
        {"nec__RD-427E.lircd.conf", "KEY_POWER", "POWER", {"--raw"}, {"00 POWER"}},
        {"sony__RM-S61.lircd.conf", "KEY_SLEEP", "SLEEP", {}, {"00 SLEEP", "01 SLEEP"}},
    };
    for (const Key& k : keys) {
        ASSERT_EQ(run_in(dir, "irsimsend", {"-s", "200000", "-c", "2", "-k", k.handset_key, corpus + "/" + k.handset})
                      .status,
                  0);
        std::vector<std::string> learn{"--sim=ir_in=simsend.out", "ir", "learn", "-o", std::string(k.name) + ".ir"};
        learn.insert(learn.end(), k.learn_options.begin(), k.learn_options.end());
        Result r = kel(learn);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    Result exported = kel({"ir", "export", "--lirc", "living_room", "POWER=POWER.ir", "SLEEP=SLEEP.ir",
                           "-o", "living_room.conf"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    for (const Key& k : keys) {
        fs::remove(dir / "out.txt");
        ASSERT_EQ(kel({"--sim=ir_out=out.txt", "ir", "send", std::string(k.name) + ".ir"}).status, 0);
        Result decoded = run_in(dir, "irsimreceive", {"living_room.conf", "out.txt"});
        EXPECT_EQ(decoded_keys(decoded.out), k.decoded) << k.name << decoded.err;
    }
}

// ---- calibrate -----------------------------------------------------------------

// The value of a "name: value" line of the calibration report.
long report_value(const std::string& out, const std::string& name) {
    auto at = out.find(name + ": ");
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + name.size() + 2, nullptr, 10);
}

TEST_F(KelTool, CalibrateRecoversTheSpeedOfTheVirtualPc) {
    Result r = kel({"--sim=reads_per_s=300000,turns_per_ms=40000", "calibrate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "progress is shown on a terminal only";
    long runs = report_value(r.out, "runs");
    EXPECT_GE(runs, 3) << r.out;
    EXPECT_LE(runs, 30) << r.out;
    EXPECT_NEAR(report_value(r.out, "Anfragen"), 300000, 6000) << r.out;
    EXPECT_NEAR(report_value(r.out, "Drehungen"), 40000, 2000) << r.out;
    EXPECT_TRUE(contains(r.out, "text: \n")) << r.out;
}

TEST_F(KelTool, CalibrateShowsProgressOnATerminal) {
    Result r = run_on_terminal(dir, {"--sim", "calibrate"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "calibrating [")) << r.err;
    EXPECT_TRUE(contains(r.err, "of about 33 s")) << r.err;
    EXPECT_TRUE(contains(r.out, "runs: ")) << r.out;
}

TEST_F(KelTool, CalibrateTellsWarningAndFailureByItsExitStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text_line;
        const char* message;
    };
    const Case cases[] = {
        // A busy loop far slower than the first guess: one delayed run.
        {{"--sim=reads_per_s=4000000,turns_per_ms=1000", "calibrate"}, 1,
         "text: ** Achtung: Iterationen < 3 **\n", "kel: warning: ** Achtung: Iterationen < 3 **"},
        // No UART at COM2: a failed call, the settings untouched.
        {{"--sim=com=1", "--com", "2", "calibrate"}, 2, "",
         "KEL_Bestimme_Drehzahl failed (error 3): port access: no UART answers at COM2"},
        {{"--sim=tx_stuck=1", "calibrate"}, 2, "text:  *COM ? \n", "*COM ?"},
    };
    for (const Case& c : cases) {
        Result r = kel(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_TRUE(contains(r.out, c.text_line)) << r.out;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
}

// The share of byte times the system took from the calibration, in words
// and in JSON; above 3 % a warning, but the values are kept all the same.
TEST_F(KelTool, CalibrateSaysHowMuchTheMachineDisturbedIt) {
    struct Case {
        const char* sim;
        bool json;
        const char* out;
        bool warned;
    };
    const Case cases[] = {
        {"--sim", false, "disturbed byte times: 0.0 % (fine for the bus)\n", false},
        {"--sim=os_jitter=1", false, "disturbed byte times: 1.6 % (fine for the bus)\n", false},
        {"--sim=os_jitter=5", false, "disturbed byte times: 6.7 % (too many for the bus)\n", true},
        {"--sim=os_jitter=5", true, "\"disturbed_percent\":6.7,\"fit_for_the_bus\":false,\"kept_in\":\"", true},
        {"--sim", true, "\"disturbed_percent\":0.0,\"fit_for_the_bus\":true,", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.sim, "calibrate"};
        if (c.json) args.push_back("--json");
        Result r = kel(args);
        EXPECT_EQ(r.status, 0) << c.sim << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_EQ(contains(r.err, "kel: warning: the system took the processor from the calibration in 6.7 % of its "
                                  "byte times (fine up to 3.0 %)"),
                  c.warned)
            << r.err;
        EXPECT_EQ(contains(r.out, "kept in ") || contains(r.out, "\"kept_in\":\""), true) << r.out;
    }
}

// ---- The kept settings ------------------------------------------------------

// The value of a "Name = value" line of kel settings show.
long setting(const std::string& out, const std::string& name) {
    auto at = out.find("\n" + name + " = ");
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + name.size() + 4, nullptr, 10);
}

TEST_F(KelTool, CalibrationIsKeptAndLoadedByLaterCommands) {
    // On the virtual box the values go to its own file beside the
    // hardware's, and later commands on the virtual box load them.
    Result r = kel({"--sim=reads_per_s=300000,turns_per_ms=40000", "calibrate"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path kept = dir / ".config" / "kel" / "settings-sim";
    EXPECT_TRUE(contains(r.out, "kept in " + kept.string() + " (the virtual box's own")) << r.out;

    Result show = kel({"--sim", "settings", "show"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_TRUE(contains(show.out, "# from " + kept.string())) << show.out;
    EXPECT_NEAR(setting(show.out, "Anfragen"), 300000, 6000) << show.out;
    EXPECT_NEAR(setting(show.out, "Drehungen"), 40000, 2000) << show.out;
    EXPECT_EQ(setting(show.out, "Halbbildrate"), 50) << show.out;

    // The hardware's file was not made; --settings names another file.
    EXPECT_FALSE(fs::exists(dir / ".config" / "kel" / "settings"));
    EXPECT_EQ(setting(kel({"settings", "show"}).out, "Anfragen"), 700000);
    Result other = kel({"--settings", (dir / "other").string(), "settings", "show"});
    EXPECT_TRUE(contains(other.out, "# defaults: no settings file at")) << other.out;
    EXPECT_EQ(setting(other.out, "Anfragen"), 700000) << other.out;

    Result reset = kel({"--sim", "settings", "reset"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_TRUE(contains(reset.out, "removed " + kept.string())) << reset.out;
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(setting(kel({"--sim", "settings", "show"}).out, "Anfragen"), 700000);
}

// What the docs' examples do on the virtual box leaves a calibrated PC's
// file byte for byte, through --sim and through KEL_PORT alike.
TEST_F(KelTool, TheVirtualBoxNeverWritesTheHardwareSettingsFile) {
    fs::create_directories(dir / ".config" / "kel");
    const std::string calibrated = "# calibrated on this PC\nDrehungen = 39879\nAnfragen = 299040\n";
    const fs::path hardware = file(".config/kel/settings", calibrated);
    const std::vector<std::vector<std::string>> commands = {
        {"--sim=deck1=sony,deck1_status=2", "deck", "cmd", "play"},  // measures the bus first
        {"--sim=deck1=sony", "deck", "measure"},
        {"--sim", "calibrate"},
        {"--sim", "settings", "set", "Lernmodus", "1"},
        {"--sim", "settings", "reset"},
    };
    for (const auto& args : commands) {
        Result r = kel(args);
        EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
        EXPECT_EQ(slurp(hardware), calibrated) << args[1];
    }
    Result env = run_in(dir, "env", {"KEL_PORT=sim:deck1=sony", KEL_TOOL, "deck", "measure"});
    EXPECT_EQ(env.status, 0) << env.err;
    EXPECT_TRUE(contains(env.out, "settings-sim (the virtual box's own")) << env.out;
    EXPECT_EQ(slurp(hardware), calibrated);
    // Hardware commands still load it.
    EXPECT_EQ(setting(kel({"settings", "show"}).out, "Drehungen"), 39879);
}

TEST_F(KelTool, SettingsResetRemovesOnlyASettingsFile) {
    const std::string readme = "# kel\n\nA README.\n";
    const fs::path notes = file("README.md", readme);
    Result r = kel({"--settings", notes.string(), "settings", "reset"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "does not read as a kel settings file: left as it is")) << r.err;
    EXPECT_EQ(slurp(notes), readme);
    const fs::path mine = file("mine", "Halbbildrate = 60\n");
    EXPECT_EQ(kel({"--settings", mine.string(), "settings", "reset"}).status, 0);
    EXPECT_FALSE(fs::exists(mine));
}

// A file of some of the slots: the rest are KEL_Init's. settings set
// changes one slot and leaves every other line of the file as it was.
TEST_F(KelTool, SettingsFileOfSomeSlotsAndSettingsSet) {
    fs::create_directories(dir / ".config" / "kel");
    const fs::path kept = file(".config/kel/settings", "# NTSC decks here\nHalbbildrate = 60\n");
    EXPECT_EQ(kel({"timecode", "fields", "1:00"}).out, "3600\n");
    Result show = kel({"settings", "show"});
    EXPECT_EQ(setting(show.out, "Drehungen"), 95000) << show.out;

    Result set = kel({"settings", "set", "Drehungen", "12345"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(contains(set.out, "kept in " + kept.string())) << set.out;
    EXPECT_EQ(slurp(kept), "# NTSC decks here\nHalbbildrate = 60\nDrehungen = 12345\n");
    EXPECT_EQ(kel({"settings", "set", "Halbbildrate", "50"}).status, 0);
    EXPECT_EQ(slurp(kept), "# NTSC decks here\nHalbbildrate = 50\nDrehungen = 12345\n");

    // --rate holds for one command and is never kept.
    EXPECT_EQ(kel({"--rate", "60", "timecode", "fields", "1:00"}).out, "3600\n");
    EXPECT_EQ(kel({"--rate", "60", "settings", "set", "Com", "2"}).status, 0);
    EXPECT_EQ(slurp(kept), "# NTSC decks here\nHalbbildrate = 50\nDrehungen = 12345\nCom = 2\n");

    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"settings", "set", "Speed", "1"}, {"settings", "set", "Com", "two"},
             {"settings", "set", "Com", "2147483648"}, {"--rate", "55", "settings", "show"}}) {
        Result r = kel(bad);
        EXPECT_EQ(r.status, 2) << bad[2];
    }
    EXPECT_EQ(slurp(kept), "# NTSC decks here\nHalbbildrate = 50\nDrehungen = 12345\nCom = 2\n");
}

// kel settings set takes what the options take, and a settings file is
// held to the same values: one check for all three. Names are read in any
// case and kept as the record names them.
TEST_F(KelTool, SettingsSetRefusesWhatTheOptionsRefuse) {
    file("a.ir", "1\n500\n500\n0\n");
    struct Case {
        const char* name;
        const char* value;
        std::vector<std::string> option;  // the same value through an option; empty: none sets the slot
        bool taken;
    } cases[] = {
        {"Halbbildrate", "55", {"--rate", "55", "timecode", "fields", "1:00"}, false},
        {"Halbbildrate", "60", {"--rate", "60", "timecode", "fields", "1:00"}, true},
        {"Com", "9", {"--com", "9", "settings", "show"}, false},
        {"Com", "0", {"--com", "0", "settings", "show"}, false},
        {"Com", "8", {"--com", "8", "settings", "show"}, true},
        {"Lernmodus", "3", {"ir", "learn", "--mode", "3"}, false},
        {"IR_Sendekanal", "4", {"ir", "send", "a.ir", "--channel", "4"}, false},
        {"IR_Sendekanal", "3", {"--sim", "ir", "send", "a.ir", "--channel", "3"}, true},
        {"Drehungen", "0", {}, false},
        {"Anfragen", "-700000", {}, false},
        {"Toleranz", "101", {}, false},
        {"Impulskorrektur", "-80", {}, false},
        {"Bitversatz_1", "-5", {}, true},
    };
    const fs::path kept = dir / ".config" / "kel" / "settings";
    for (const auto& c : cases) {
        fs::remove(kept);
        Result set = kel({"settings", "set", c.name, c.value});
        EXPECT_EQ(set.status, c.taken ? 0 : 2) << c.name << " " << c.value << ": " << set.err;
        EXPECT_EQ(fs::exists(kept), c.taken) << c.name << " " << c.value;
        if (!c.taken) {
            EXPECT_TRUE(contains(set.err, std::string(c.name) + ": " + c.value + " is not ")) << set.err;
        }
        if (!c.option.empty()) {
            EXPECT_EQ(kel(c.option).status, c.taken ? 0 : 2) << c.name << " " << c.value;
        }
    }
    // Any case; kept under the record's name.
    fs::remove(kept);
    EXPECT_EQ(kel({"settings", "set", "halbbildrate", "60"}).status, 0);
    EXPECT_TRUE(contains(slurp(kept), "\nHalbbildrate = 60\n")) << slurp(kept);
    // A file edited by hand to a value no option takes stops every command.
    spit(kept, "IR_Sendekanal = 3\nhalbbildrate = 55\n");
    Result r = kel({"timecode", "fields", "1:00"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "line 2: Halbbildrate: 55 is not 50 or 60")) << r.err;
    EXPECT_EQ(r.out, "");
}

// What each setting means, in its unit, where the settings are shown.
TEST_F(KelTool, SettingsShowAndItsHelpSayWhatEachSettingMeans) {
    Result show = kel({"settings", "show"});
    Result help = kel({"settings", "set", "--help"});
    for (const char* line : {"Com = 1", "Drehungen = 95000", "Anfragen = 700000", "Toleranz = 10",
                             "Impulskorrektur = 80", "Lernmodus = 2", "Bitversatz_1 = 0", "Bitversatz_2 = 0",
                             "Halbbildrate = 50", "IR_Sendekanal = 0"}) {
        const auto at = show.out.find(std::string("\n") + line + " ");
        ASSERT_NE(at, std::string::npos) << line << "\n" << show.out;
        const std::string rest = show.out.substr(at + 1, show.out.find('\n', at + 1) - at - 1);
        EXPECT_TRUE(contains(rest, "# ")) << rest;
        const std::string name = std::string(line).substr(0, std::string(line).find(' '));
        EXPECT_TRUE(contains(help.out, "  " + name + " ")) << name;
    }
    for (const char* unit : {"turns per millisecond", "reads per second", "percent", "microseconds",
                             "fields per second", "channel"}) {
        EXPECT_TRUE(contains(show.out, unit)) << unit;
        EXPECT_TRUE(contains(help.out, unit)) << unit;
    }
    // The shown record reads back as a settings file.
    const fs::path copy = file("copy", show.out);
    const std::string again = kel({"--settings", copy.string(), "settings", "show"}).out;
    EXPECT_EQ(again.substr(again.find('\n')), show.out.substr(show.out.find('\n')));
}

// A settings file is a few hundred bytes of a regular file: a FIFO, a
// device or a huge file is refused by name with status 2, without
// waiting on it or reading it whole.
TEST_F(KelTool, ASettingsFileThatIsNoSmallRegularFileIsRefused) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Valid all through: a full record, then a megabyte of comment.
    const fs::path big = file("big", "Com = 1\n" + std::string(1 << 20, '#') + "\n");
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {(dir / "fifo").string(), "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {big.string(), "is larger than 16384 bytes"},
    };
    for (const auto& c : cases) {
        Result r = run_in(dir, KEL_TOOL, {"--settings", c.path, "timecode", "fields", "1:00"}, "", 60);
        EXPECT_EQ(r.status, 2) << c.path << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.path + ": " + c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Two commands that keep settings at the same time: calibrate loads the
// file, a bus measurement keeps its delays while calibrate runs, and
// calibrate then keeps its rates. Both values stay.
TEST_F(KelTool, TwoWritersKeepBothTheirMeasurements) {
    const fs::path kept = dir / "settings";
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int fo = open("/dev/null", O_WRONLY);
        if (fo < 0) _exit(126);
        dup2(fo, 1);
        unsetenv("KEL_PORT");
        setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
        alarm(120);
        execl(KEL_TOOL, KEL_TOOL, "--settings", kept.c_str(), "--sim=turns_per_ms=40000", "calibrate",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Its progress shows once it has loaded the settings: hold it there.
    std::string screen;
    char buf[512];
    while (!contains(screen, "calibrating")) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        screen.append(buf, static_cast<size_t>(n));
    }
    kill(pid, SIGSTOP);
    Result m = kel({"--settings", kept.string(), "--sim=deck1=sony", "deck", "measure"});
    kill(pid, SIGCONT);
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(master);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_EQ(m.status, 0) << m.err;
    ASSERT_EQ(exit_status(wstatus), 0) << screen;
    Result show = kel({"--settings", kept.string(), "settings", "show"});
    EXPECT_GT(setting(show.out, "Bitversatz_1"), 0) << show.out;
    EXPECT_EQ(setting(show.out, "Bitversatz_1"), report_value(m.out, "Bitversatz_1")) << show.out;
    EXPECT_NEAR(setting(show.out, "Drehungen"), 40000, 2000) << show.out;
}

TEST_F(KelTool, ADamagedSettingsFileStopsEveryCommandButReset) {
    fs::create_directories(dir / ".config" / "kel");
    const std::string damaged = "Com = 1\nDrehungen = quick\n";
    file(".config/kel/settings", damaged);
    Result r = kel({"timecode", "fields", "1:00"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "line 2: Drehungen")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(dir / ".config" / "kel" / "settings"), damaged);
    EXPECT_EQ(kel({"settings", "reset"}).status, 0);
    EXPECT_EQ(kel({"timecode", "fields", "1:00"}).out, "3000\n");
}

TEST_F(KelTool, ComeFromTheSettingsFileUnlessGivenOnTheCommandLine) {
    fs::create_directories(dir / ".config" / "kel");
    file(".config/kel/settings",
         "Com = 2\nDrehungen = 95000\nAnfragen = 700000\nToleranz = 10\nImpulskorrektur = 80\n"
         "Lernmodus = 2\nBitversatz_1 = 0\nBitversatz_2 = 0\nHalbbildrate = 60\nIR_Sendekanal = 0\n");
    EXPECT_EQ(setting(kel({"settings", "show"}).out, "Com"), 2);
    EXPECT_EQ(setting(kel({"--com", "3", "settings", "show"}).out, "Com"), 3);
    // Halbbildrate 60 from the file: a minute is 3600 fields.
    EXPECT_EQ(kel({"timecode", "fields", "1:00"}).out, "3600\n");
}

// ---- Decks on the wire bus -------------------------------------------------------

TEST_F(KelTool, DeckStatusReadsARunningDeckOfEitherMake) {
    struct Case {
        const char* sim;
        const char* make;
        const char* status;
    } cases[] = {
        {"--sim=deck1=sony,deck1_time=0:10:00:00,deck1_status=6", "Sony", "status: >   06 (play)\n"},
        {"--sim=deck1=panasonic,deck1_time=0:10:00:00,deck1_status=24", "Panasonic", "status: >  18 (play)\n"},
    };
    for (const auto& c : cases) {
        Result r = kel({c.sim, "deck", "status", "--channel", "1"});
        EXPECT_EQ(r.status, 0) << c.make << ": " << r.err;
        EXPECT_TRUE(contains(r.out, std::string("make: ") + c.make + "\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "time code:  0:10:00.")) << r.out;
        EXPECT_TRUE(contains(r.out, c.status)) << r.out;
        EXPECT_TRUE(contains(r.out, "running: yes\n")) << r.out;
    }
}

TEST_F(KelTool, DeckStatusWithoutADeckSaysSoWithStatus1) {
    Result r = kel({"--sim=deck1=sony", "deck", "status", "--channel", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "channel: 2\nmake: none\n");
    EXPECT_TRUE(contains(r.err, "no deck answers on channel 2")) << r.err;
    Result cmd = kel({"--sim", "deck", "cmd", "play"});
    EXPECT_EQ(cmd.status, 2);
    EXPECT_TRUE(contains(cmd.err, "no deck answers on channel 1")) << cmd.err;
}

// A reading the bus spoiled prints no time code: a deck that went quiet
// in the middle of a telegram, or telegrams the system kept interrupting
// (one slice in five byte times).
TEST_F(KelTool, DeckStatusFromASpoiledReadingSaysWhatHappenedWithStatus1) {
    struct Case {
        const char* sim;
        const char* says;
    } cases[] = {
        {"--sim=deck1=sony,deck1_status=6,deck1_time=1:00:00:00,deck1_quiet_ms=165",
         "channel 1: the deck went quiet in the middle of its telegram"},
        {"--sim=deck1=sony,deck1_status=6,deck1_time=1:00:00:00,deck1_quiet_ms=50",
         "channel 1: the deck went quiet in the middle of its telegram"},
        {"--sim=deck1=panasonic,deck1_status=24,deck1_time=1:00:00:00,deck1_quiet_ms=75",
         "channel 1: the deck went quiet in the middle of its telegram"},
        {"--sim=deck1=panasonic,deck1_status=24,deck1_time=1:02:03:04,os_jitter=20",
         "the deck's telegram was damaged (the system interrupted the reading); try again"},
    };
    for (const auto& c : cases) {
        Result r = kel({c.sim, "deck", "status"});
        EXPECT_EQ(r.status, 1) << c.sim << ": " << r.out << r.err;
        EXPECT_FALSE(contains(r.out, "time code:")) << c.sim << ": " << r.out;
        EXPECT_FALSE(contains(r.out, "running:")) << c.sim << ": " << r.out;
        EXPECT_TRUE(contains(r.err, c.says)) << c.sim << ": " << r.err;
    }
}

TEST_F(KelTool, DeckCommandPlayStartsAStoppedDeckOfEitherMake) {
    for (const char* sim : {"--sim=deck2=sony,deck2_status=2", "--sim=deck2=panasonic"}) {
        Result r = kel({sim, "deck", "cmd", "play", "--channel", "2"});
        EXPECT_EQ(r.status, 0) << sim << ": " << r.err << r.out;
        EXPECT_TRUE(contains(r.out, "command: 1\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "(sent; ")) << r.out;
        EXPECT_TRUE(contains(r.out, "running: yes\n")) << r.out;
    }
}

TEST_F(KelTool, DeckMeasureKeepsTheDelaysForLaterCommands) {
    Result m = kel({"--sim=deck1=sony", "deck", "measure"});
    ASSERT_EQ(m.status, 0) << m.err;
    const long b1 = report_value(m.out, "Bitversatz_1"), b2 = report_value(m.out, "Bitversatz_2");
    // Bit positions 1 and 2 start 208 and 313 us after a slot's start
    // edge, and the UART's start bit follows a write by 52 to 156 us, on
    // the mean a bit: the delays are a bit and two less the 2 us it takes
    // to see the edge and write (95 turns a microsecond on the default
    // virtual PC).
    EXPECT_NEAR(b1, 102 * 95, 5 * 95) << m.out;
    EXPECT_NEAR(b2 - b1, 1e6 / 9600 * 95, 2) << m.out;
    // With the estimated error of each, in turns and microseconds.
    EXPECT_TRUE(contains(m.out, "turns (bit position 1) +- ")) << m.out;
    EXPECT_TRUE(contains(m.out, " us +- ")) << m.out;
    EXPECT_TRUE(contains(m.out, "test bytes: 240 of 240")) << m.out;
    Result show = kel({"--sim", "settings", "show"});
    EXPECT_EQ(setting(show.out, "Bitversatz_1"), b1) << show.out;
    EXPECT_EQ(setting(show.out, "Bitversatz_2"), b2) << show.out;

    // The next command uses them and does not measure again.
    Result r = kel({"--sim=deck1=sony", "deck", "cmd", "rew"});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_FALSE(contains(r.err, "measuring")) << r.err;
    EXPECT_TRUE(contains(r.out, "status: <<")) << r.out;

    // The sweep, as asked for, keeps its own result.
    Result sweep = kel({"--sim=deck1=sony", "deck", "measure", "--sweep", "5"});
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    EXPECT_FALSE(contains(sweep.out, "+-")) << sweep.out;
    EXPECT_EQ(setting(kel({"--sim", "settings", "show"}).out, "Bitversatz_1"), report_value(sweep.out, "Bitversatz_1"));
}

TEST_F(KelTool, DeckMeasureThatMeasuredNothingFailsAndKeepsTheOldDelays) {
    // The deck goes quiet right after the status query found it: there is
    // no telegram rhythm to measure.
    Result first = kel({"--sim=deck1=sony", "deck", "measure", "--probes", "64"});
    ASSERT_EQ(first.status, 0) << first.err;
    const long b1 = report_value(first.out, "Bitversatz_1");
    for (const char* method : {"--probes=240", "--sweep=5"}) {
        Result r = kel({"--sim=deck1=sony,deck1_status=6,deck1_quiet_ms=250", "deck", "measure", method});
        EXPECT_EQ(r.status, 1) << method << ": " << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "channel 1: no telegram rhythm")) << r.err;
        EXPECT_TRUE(contains(r.err, "the kept delays stay as they were")) << r.err;
        EXPECT_FALSE(contains(r.out, "kept in")) << r.out;
        EXPECT_EQ(setting(kel({"--sim", "settings", "show"}).out, "Bitversatz_1"), b1) << method;
    }
}

TEST_F(KelTool, DeckSaysWhichCommandsCannotLandWhenTheBusIsLate) {
    // 150 us from a bus edge to CTS: a byte at bit position 1 (208 us after
    // the edge) would have to be written before the edge is seen.
    const std::string late = "--sim=deck1=sony,deck1_status=6,bus_latency_us=150";
    Result cmd = kel({late, "deck", "cmd", "rew"});  // 0x36: bit position 1
    EXPECT_TRUE(contains(cmd.err, "measuring the bus first")) << cmd.err;
    EXPECT_TRUE(contains(cmd.err, "kel: command 4 cannot land reliably on this bus: the byte starts at bit "
                                  "position 1")) << cmd.err;
    EXPECT_LT(setting(kel({"--sim", "settings", "show"}).out, "Bitversatz_1"), 0) << cmd.out;
    Result measure = kel({late, "deck", "measure", "--probes", "64"});
    EXPECT_EQ(measure.status, 0) << measure.err;
    EXPECT_TRUE(contains(measure.err, "on this bus commands 3, 4, 6, 8, 12 and 13 cannot land reliably")) << measure.err;
    // A command whose byte starts later is placed as usual, without a word.
    Result ff = kel({late, "deck", "cmd", "ff"});  // 0x38: bit position 3
    EXPECT_EQ(ff.status, 0) << ff.err;
    EXPECT_FALSE(contains(ff.err, "cannot land")) << ff.err;
    EXPECT_TRUE(contains(ff.out, "status: >>")) << ff.out;
    // On a bus of ordinary latency nothing is said.
    Result quick = kel({"--sim=deck1=sony", "deck", "measure", "--probes", "64"});
    EXPECT_FALSE(contains(quick.err, "cannot land")) << quick.err;
}

TEST_F(KelTool, DeckMeasureRefusesAPanasonicDeck) {
    Result r = kel({"--sim=deck1=panasonic", "deck", "measure"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "needs a Sony deck; channel 1 has a Panasonic deck")) << r.err;
}

// The status byte in words, by the table of each make: Sony by the whole
// byte, Panasonic by its low four bits (0x19 is a pause, as 0x09).
TEST_F(KelTool, DeckStatusInWordsForEitherMake) {
    struct Case {
        const char* make;
        int status;
        const char* line;
    } cases[] = {
        {"sony", 2, "status:     02 (stop)\n"},         {"sony", 3, "status: >>  03 (fast forward)\n"},
        {"sony", 4, "status: *   04 (record)\n"},        {"sony", 7, "status: II  07 (pause)\n"},
        {"sony", 20, "status: II  14 (record pause)\n"}, {"sony", 131, "status: <<  83 (rewind)\n"},
        {"sony", 151, "status: I<  97\n"},
        {"panasonic", 0, "status:    00 (stop)\n"},        {"panasonic", 0x12, "status: << 12 (rewind)\n"},
        {"panasonic", 0x19, "status: II 19 (pause)\n"},    {"panasonic", 0x1A, "status: *  1A (record)\n"},
        {"panasonic", 0x1B, "status: II 1B (record pause)\n"},
    };
    for (const auto& c : cases) {
        const std::string sim = std::string("--sim=deck1=") + c.make + ",deck1_status=" + std::to_string(c.status);
        Result r = kel({sim, "deck", "status"});
        EXPECT_EQ(r.status, 0) << sim << r.err;
        EXPECT_TRUE(contains(r.out, c.line)) << sim << "\n" << r.out;
    }
}

TEST_F(KelTool, DeckStatusAndIrShowAsJson) {
    Result r = kel({"--sim=deck1=sony,deck1_time=0:10:00:00,deck1_status=6", "deck", "status", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(R"({"channel":1,"make":"Sony","time_code":" 0:10:00.)")) << r.out;
    EXPECT_TRUE(contains(r.out, R"("status_text":">   06","status_code":6,"status":"play","running":true})"))
        << r.out;
    Result none = kel({"--sim", "deck", "status", "--json"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "{\"channel\":1,\"make\":null}\n");

    file("key.ir", "2\n9000\n4500\n560\n40000\n0\n");
    Result show = kel({"ir", "show", "key.ir", "--json"});
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_EQ(show.out, "{\"kind\":\"kel\",\"carrier_hz\":null,\"repetitions\":2,\"lengths_us\":[9000,4500,560,40000]}\n");
}

// A wait of any length ends at its time: the tool waits again while the
// deck plays and the tape is short of the target.
TEST_F(KelTool, DeckWaitEndsAtItsTimeHoweverFarAway) {
    for (const char* make : {"sony", "panasonic"}) {
        const std::string sim = std::string("--sim=deck1=") + make + ",deck1_time=0:00:00:00,deck1_status=" +
                                (std::string(make) == "sony" ? "6" : "24");
        Result r = kel({sim, "deck", "wait", "0:01:00.00"});
        EXPECT_EQ(r.status, 0) << make << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "time code:  0:01:00.")) << make << ": " << r.out;
        EXPECT_EQ(r.err, "") << make;
    }
    // On a terminal the time code shows as it passes.
    Result shown = run_on_terminal(dir, {"--sim=deck1=sony,deck1_status=6", "deck", "wait", "0:00:30.00"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(contains(shown.err, "waiting for 0:00:30.00: 0:00:1")) << shown.err;
}

TEST_F(KelTool, DeckWaitSaysWhenTheTapeIsAlreadyPastOrTheDeckStopped) {
    Result r = kel({"--sim=deck1=sony,deck1_time=0:00:05:00,deck1_status=6", "deck", "wait", "0:00:06.00"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "time code:  0:00:06.")) << r.out;

    Result past = kel({"--sim=deck1=sony,deck1_time=0:00:20:00,deck1_status=6", "deck", "wait", "0:00:06.00"});
    EXPECT_EQ(past.status, 0) << past.err;
    EXPECT_TRUE(contains(past.err, "kel: already past: the tape stands at 0:00:20.")) << past.err;
    EXPECT_TRUE(contains(past.err, ", beyond 0:00:06.00")) << past.err;
    EXPECT_TRUE(contains(past.out, "time code:  0:00:20.")) << past.out;
    EXPECT_EQ(kel({"-q", "--sim=deck1=sony,deck1_time=0:00:20:00,deck1_status=6", "deck", "wait", "0:00:06.00"}).err,
              "");

    for (const char* sim : {"--sim=deck1=sony,deck1_time=0:00:05:00,deck1_status=2",
                            "--sim=deck1=panasonic,deck1_time=0:00:05:00,deck1_status=0"}) {
        Result stopped = kel({sim, "deck", "wait", "0:00:06.00"});
        EXPECT_EQ(stopped.status, 1) << sim;
        EXPECT_TRUE(contains(stopped.err, "the deck stopped at 0:00:05.00, short of 0:00:06.00")) << stopped.err;
    }
}

// A Panasonic deck's counter has hours 0 to 15: a wait for a time beyond
// is refused at once with status 2, naming why; a Sony deck waits for it.
TEST_F(KelTool, DeckWaitRefusesATimeTheDeckCannotShow) {
    for (const char* target : {"16:00:00.00", "-16:00:00.00"}) {
        Result r = kel({"--sim=deck1=panasonic,deck1_time=15:59:58:00,deck1_status=24", "deck", "wait", target});
        EXPECT_EQ(r.status, 2) << target << ": " << r.err;
        EXPECT_TRUE(contains(r.err, std::string("cannot show ") + target)) << r.err;
        EXPECT_TRUE(contains(r.err, "hours 0 to 15")) << r.err;
    }
    Result sony = kel({"--sim=deck1=sony,deck1_time=15:59:59:00,deck1_status=6", "deck", "wait", "16:00:00.00"});
    EXPECT_EQ(sony.status, 0) << sony.err;
}

// A deck of 60 fields a second: with --rate 60 its time codes read as it
// counts them, frames up to 29.
TEST_F(KelTool, DeckWaitAtSixtyFields) {
    const char* sim = "--sim=deck1=sony,deck1_rate=60,deck1_time=0:00:05:00,deck1_status=6";
    Result r = kel({"--rate", "60", sim, "deck", "wait", "0:00:06.27"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "time code:  0:00:06.2") || contains(r.out, "time code:  0:00:07.0")) << r.out;
    // At 50 fields a second there is no frame 27: the wait does not start.
    Result at50 = kel({sim, "deck", "wait", "0:00:06.27"});
    EXPECT_EQ(at50.status, 2);
    EXPECT_TRUE(contains(at50.err, "\"0:00:06.27\": frame 27 does not exist at 50 fields per second (0 to 24)"))
        << at50.err;
    EXPECT_EQ(at50.out, "");
}

// Numbers outside the command table are refused before the port is
// touched: the virtual box never starts, so its trace stays unwritten.
TEST_F(KelTool, DeckCmdRefusesAnUnknownCommandBeforeTouchingThePort) {
    for (const char* command : {"0", "10", "11", "15", "fly"}) {
        Result r = kel({"--sim=deck1=sony,trace=trace.txt", "deck", "cmd", command});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_TRUE(contains(r.err, std::string("\"") + command + "\" is not a deck command")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "trace.txt")) << command;
    }
}

}  // namespace
