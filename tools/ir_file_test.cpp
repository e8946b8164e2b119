// SPDX-License-Identifier: GPL-2.0-or-later
// Reading and writing IR command files and the other forms of a signal;
// LIRC configurations; the meanings of the library's texts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cp1252.h"
#include "findings.h"
#include "ir_file.h"
#include "lirc_config.h"

using kel_tool::IrCommand;
using kel_tool::IrFile;
using kel_tool::IrFileError;
using kel_tool::IrFileKind;

namespace {

IrFile read(const std::string& text) {
    std::istringstream in(text);
    return kel_tool::read_ir_file(in);
}

// The command of the given leading slots, every other slot 0.
IrCommand command(const std::vector<int32_t>& leading) {
    IrCommand c{};
    for (size_t i = 0; i < leading.size(); ++i) c[i] = leading[i];
    return c;
}

struct GoodCase {
    const char* name;
    std::string text;
    IrFileKind kind;
    std::vector<int32_t> slots;
    int32_t carrier_hz = 0;
};

void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.name; }

class ReadsGoodFile : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ReadsGoodFile, GivesTheSlots) {
    const GoodCase& c = GetParam();
    IrFile f = read(c.text);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.slots, command(c.slots));
    EXPECT_EQ(f.carrier_hz, c.carrier_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadsGoodFile,
    ::testing::Values(
        GoodCase{"plain", "2\n600\n600\n1200\n0\n", IrFileKind::Command, {2, 600, 600, 1200}},
        GoodCase{"list_lines_comments_crlf",
                 "# learned on the sofa\n\n1 - 0\r\n920 - 1   # first pulse\r\n\t480 - 2\r\n",
                 IrFileKind::Command,
                 {1, 920, 480}},
        GoodCase{"stops_at_first_zero", "1\n500\n0\nnot a number\n-5\n", IrFileKind::Command,
                 {1, 500}},
        GoodCase{"ends_without_zero", "3\n100\n200", IrFileKind::Command, {3, 100, 200}},
        GoodCase{"zero_repetitions_keep_lengths", "0\n500\n500\n", IrFileKind::Command,
                 {0, 500, 500}},
        GoodCase{"mode2_leading_space_dropped",
                 "space 200000\npulse 9000\nspace 4500\npulse 560\nspace 40000\n",
                 IrFileKind::Mode2,
                 {1, 9000, 4500, 560, 40000}},
        GoodCase{"mode2_comments_timeout_and_runs_merged",
                 "# by hand\n  pulse 100\npulse 50\nspace 10 # gap\ntimeout 20\npulse 7\n",
                 IrFileKind::Mode2,
                 {1, 150, 30, 7}},
        GoodCase{"byte_order_mark_command", "\xEF\xBB\xBF" "2\n600\n600\n0\n", IrFileKind::Command,
                 {2, 600, 600}},
        GoodCase{"byte_order_mark_mode2", "\xEF\xBB\xBFpulse 600\nspace 600\n", IrFileKind::Mode2,
                 {1, 600, 600}},
        // ir-ctl's text: signed lengths, several to a line, a carrier line
        // anywhere, comments; a leading space is silence.
        GoodCase{"irctl_signed_lengths",
                 "+9000 -4500 # header\r\n+560 -560\n\ncarrier 38000\n+560 -1690 +560\n",
                 IrFileKind::IrCtl,
                 {1, 9000, 4500, 560, 560, 560, 1690, 560},
                 38000},
        GoodCase{"irctl_leading_silence", "-20000 +9000 -4500\n+560\n", IrFileKind::IrCtl,
                 {1, 9000, 4500, 560}},
        GoodCase{"irctl_carrier_first_and_keywords_mixed", "carrier 36000\n-5000\n+889 -889 pulse 1778\n",
                 IrFileKind::IrCtl,
                 {1, 889, 889, 1778},
                 36000},
        // Pronto: carrier word 0x6D is 26.296 us a period (38029 Hz); the
        // once part comes first.
        GoodCase{"pronto_once_and_repeat", "0000 006D 0001 0001 0010 0020 0030 0040\n",
                 IrFileKind::Pronto,
                 {1, 421, 841, 1262, 1683},
                 38029},
        GoodCase{"pronto_over_lines_lower_case", "\xEF\xBB\xBF" "0000 0073 0000 0002\n0155 00aa\n0015 0040 # NEC-like\n",
                 IrFileKind::Pronto,
                 {1, 9460, 4716, 583, 1776},
                 36045}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::string text;
    int line;
    const char* message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RefusesBadFile : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusesBadFile, NamesTheLine) {
    const BadCase& c = GetParam();
    try {
        read(c.text);
        FAIL() << "accepted";
    } catch (const IrFileError& e) {
        EXPECT_EQ(e.line(), c.line);
        std::string what = e.what();
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        if (c.line > 0) {
            EXPECT_EQ(what.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusesBadFile,
    ::testing::Values(
        BadCase{"empty", "", 0, "no number"},
        BadCase{"only_comments", "# nothing\n\n   \n", 0, "no number"},
        BadCase{"word", "1\n600\nabc\n", 3, "'abc' is not a number"},
        BadCase{"number_glued_to_text", "1\n12abc\n", 2, "not a number"},
        BadCase{"dash_without_blanks", "1\n920-17\n", 2, "not a number"},
        BadCase{"negative_length", "1\n600\n-5\n", 3, "negative value -5"},
        BadCase{"negative_repetitions", "-1\n600\n", 1, "negative"},
        BadCase{"beyond_32_bits", "1\n2147483648\n", 2, "too large"},
        BadCase{"binary_garbage", std::string("1\n\x01\x02\x03\n", 7), 2, "is not a number"},
        BadCase{"mode2_not_a_number", "pulse 100\nspace x\n", 2, "'x' is not a number"},
        BadCase{"mode2_negative", "pulse 100\nspace -4\n", 2, "negative"},
        BadCase{"mode2_zero", "pulse 100\nspace 0\n", 2, "length of 0"},
        BadCase{"mode2_bare_number", "pulse 100\n100\n", 2, "expected 'pulse N'"},
        BadCase{"mode2_extra_word", "pulse 100\nspace 100 200\n", 2, "expected 'pulse N'"},
        BadCase{"mode2_no_pulse", "space 100\ntimeout 5\n", 0, "no pulse"},
        BadCase{"mode2_merged_too_long", "pulse 2147483647\npulse 1\n", 2, "too large"},
        BadCase{"keyword_without_number", "pulse 100\nspace\n", 2, "'space' needs a number"},
        BadCase{"irctl_glued_text", "+9000 -45x0\n", 1, "'-45x0' is not a length"},
        BadCase{"irctl_zero", "+9000\n-0\n", 2, "length of 0"},
        BadCase{"irctl_carrier_zero", "+9000\ncarrier 0\n", 2, "carrier of 0"},
        BadCase{"irctl_scancode", "+9000\nscancode nec:0x40\n", 2, "found 'scancode'"},
        BadCase{"pronto_other_form", "0100 006D 0001 0000 0010 0020\n", 1, "Pronto form 0100 is not read"},
        BadCase{"pronto_zero_carrier", "0000 0000 0001 0000 0010 0020\n", 1, "carrier word of 0000"},
        BadCase{"pronto_no_pairs", "0000 006D 0000 0000\n", 0, "no burst pairs"},
        BadCase{"pronto_short", "0000 006D 0002 0000 0010 0020 0030\n", 0,
                "announces 2 burst pairs but holds 3 words"},
        BadCase{"pronto_bad_word", "0000 006D 0001 0000\n0010 00G0\n", 2, "'00G0' is not a four-digit hex"},
        BadCase{"pronto_zero_burst", "0000 006D 0001 0000\n0010 0000\n", 2, "0 carrier periods"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of n lengths, each 500; the lengths stand on lines 2 to n + 1.
std::string command_file(int n) {
    std::string s = "1\n";
    for (int i = 0; i < n; ++i) s += "500\n";
    return s;
}

std::string mode2_file(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += i % 2 == 0 ? "pulse 500\n" : "space 500\n";
    return s;
}

TEST(IrFileCapacity, HoldsAtMost798LengthsSoThatSlot799StaysZero) {
    IrFile full = read(command_file(798));
    EXPECT_EQ(kel_tool::count_lengths(full.slots), 798);
    EXPECT_EQ(full.slots[798], 500);
    EXPECT_EQ(full.slots[799], 0);
    EXPECT_EQ(full.slots[800], 0);
    EXPECT_EQ(kel_tool::count_lengths(read(mode2_file(798)).slots), 798);

    try {
        read(command_file(799));
        FAIL() << "799 lengths accepted";
    } catch (const IrFileError& e) {
        EXPECT_EQ(e.line(), 800);
    }
    try {
        read(mode2_file(799));
        FAIL() << "799 mode2 lengths accepted";
    } catch (const IrFileError& e) {
        EXPECT_EQ(e.line(), 799);
    }
    // Anything behind the closing 0 does not count.
    EXPECT_NO_THROW(read(command_file(798) + "0\n500\n500\n"));
}

TEST(IrFileWrite, WritesOneNumberPerLineEndingWithZeroAndReadsBack) {
    IrCommand cmd = command({2, 600, 600, 1200});
    cmd[6] = 77;  // behind the first 0: not part of the command
    std::ostringstream out;
    kel_tool::write_ir_file(out, cmd);
    EXPECT_EQ(out.str(), "2\n600\n600\n1200\n0\n");

    IrCommand full{};
    full[0] = 1;
    for (int i = 1; i <= kel_tool::kMaxLengths; ++i) full[i] = 100 + i;
    std::ostringstream big;
    kel_tool::write_ir_file(big, full);
    EXPECT_EQ(read(big.str()).slots, full);
}

TEST(IrFileShow, ListsPairsWithPictureAndDurations) {
    std::string text = kel_tool::describe_ir_command(command({3, 600, 600, 1200}));
    EXPECT_EQ(text,
              "repetitions: 3\n"
              "   no.    pulse    space   (one character = 600 us)\n"
              "     1      600      600   #_\n"
              "     2     1200        -   ##\n"
              "lengths: 3 (2 pulses)\n"
              "duration: 2400 us (2.400 ms) per repetition, 7200 us (7.200 ms) in all\n");

    // A long gap is cut short in the picture, not in the numbers.
    std::string gap = kel_tool::describe_ir_command(command({1, 500, 100000}));
    EXPECT_NE(gap.find("   500   100000   #______________________//\n"), std::string::npos) << gap;
    EXPECT_NE(gap.find("lengths: 2 (1 pulse)\n"), std::string::npos) << gap;

    EXPECT_NE(kel_tool::describe_ir_command(command({0, 500, 500})).find("(nothing is sent)"),
              std::string::npos);
}

// A Pronto code with both parts sends its once part once and its repeat
// part as the repetitions; other files repeat their whole sequence.
TEST(IrFileRepetitions, CountRepeatsTheRepeatPartOrTheWholeSequence) {
    const IrFile pronto = read("0000 006D 0001 0001 0010 0020 0030 0040\n");
    EXPECT_EQ(kel_tool::with_repetitions(pronto, 3),
              command({1, 421, 841, 1262, 1683, 1262, 1683, 1262, 1683}));
    EXPECT_EQ(kel_tool::with_repetitions(read("2\n600\n600\n0\n"), 5), command({5, 600, 600}));
    // 2 once lengths and 398 copies of 2 make 798: the most a command holds.
    EXPECT_EQ(kel_tool::count_lengths(kel_tool::with_repetitions(pronto, 398)), 798);
    EXPECT_THROW(kel_tool::with_repetitions(pronto, 399), IrFileError);
}

std::string written(const IrCommand& cmd, kel_tool::IrFormat format, bool* whole = nullptr) {
    std::ostringstream out;
    bool w = kel_tool::write_ir(out, cmd, format);
    if (whole) *whole = w;
    return out.str();
}

// mode2 text spells the repetitions out; a sequence ending with a pulse
// runs into the first pulse of the next repetition, as the carrier does.
TEST(IrFileWrite, Mode2SpellsRepetitionsOutAndReadsBackAsTheSameSignal) {
    bool whole = false;
    const std::string text = written(command({2, 600, 600, 1200}), kel_tool::IrFormat::Mode2, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(text, "pulse 600\nspace 600\npulse 1800\nspace 600\npulse 1200\n");
    EXPECT_EQ(read(text).slots, command({1, 600, 600, 1800, 600, 1200}));

    const IrCommand gap = command({3, 500, 700, 500, 30000});
    EXPECT_EQ(read(written(gap, kel_tool::IrFormat::Mode2)).slots,
              command({1, 500, 700, 500, 30000, 500, 700, 500, 30000, 500, 700, 500, 30000}));

    // Spelled out it would not fit a command: one repetition, count lost.
    IrCommand big{};
    big[0] = 2;
    for (int i = 1; i <= 500; ++i) big[i] = 100 + i;
    const std::string one = written(big, kel_tool::IrFormat::Mode2, &whole);
    EXPECT_FALSE(whole);
    IrCommand once = big;
    once[0] = 1;
    EXPECT_EQ(read(one).slots, once);
}

// Pronto hex at the box's carrier (word 006C, 26.05 us a period): each
// length read back is off by at most half a period.
TEST(IrFileWrite, ProntoKeepsLengthsToHalfACarrierPeriod) {
    const IrCommand nec = command({1, 9000, 4500, 560, 560, 560, 1690, 560, 40000});
    bool whole = false;
    const std::string text = written(nec, kel_tool::IrFormat::Pronto, &whole);
    EXPECT_TRUE(whole);
    EXPECT_EQ(text.rfind("0000 006C 0004 0000 ", 0), 0u) << text;
    const IrFile back = read(text);
    EXPECT_EQ(back.kind, IrFileKind::Pronto);
    EXPECT_EQ(back.carrier_hz, 38381);
    ASSERT_EQ(kel_tool::count_lengths(back.slots), 8);
    EXPECT_EQ(back.slots[0], 1);
    for (int i = 1; i <= 8; ++i) EXPECT_NEAR(back.slots[i], nec[i], 13) << "slot " << i;

    // Several repetitions: the repeat part, the count is not kept. A
    // sequence ending with a pulse gets a pause of one period.
    const std::string repeated = written(command({3, 600, 600, 1200}), kel_tool::IrFormat::Pronto, &whole);
    EXPECT_FALSE(whole);
    EXPECT_EQ(repeated, "0000 006C 0000 0002 0017 0017 002E 0001\n");

    EXPECT_THROW(written(command({1, 500, 2000000}), kel_tool::IrFormat::Pronto), IrFileError);
}

struct FrameCase {
    const char* name;
    std::vector<int32_t> slots;
    std::vector<int32_t> frame;
    int32_t gap;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FirstFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FirstFrame, EndsAtTheFirstGapWithAPulse) {
    const kel_tool::Frame f = kel_tool::first_frame(command(GetParam().slots));
    EXPECT_EQ(f.lengths, GetParam().frame);
    EXPECT_EQ(f.gap, GetParam().gap);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FirstFrame,
    ::testing::Values(
        // A cleaned learn: one frame and its closing gap.
        FrameCase{"cleaned", {2, 2400, 600, 1200, 600, 600, 25000}, {2400, 600, 1200, 600, 600}, 25000},
        // A raw capture of a frame and a repeat code: the gap is far
        // longer than the 9 ms header, the header pause is not.
        FrameCase{"raw_with_repeat",
                  {1, 9000, 4500, 560, 1690, 560, 41000, 9000, 2250, 560},
                  {9000, 4500, 560, 1690, 560},
                  41000},
        FrameCase{"ends_with_a_pulse", {1, 889, 889, 1778, 889, 889}, {889, 889, 1778, 889, 889}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LircNames, AreOneWordOfPrintableCharacters) {
    for (const char* good : {"KEY_POWER", "tv.1", "a+b-c"}) EXPECT_TRUE(kel_tool::is_lirc_name(good)) << good;
    for (const char* bad : {"", "KEY POWER", "KEY#1", "KEY\t", "\xC3\xA4"})
        EXPECT_FALSE(kel_tool::is_lirc_name(bad)) << bad;
}

TEST(Findings, EachKnownTextInTheOrderItStands) {
    auto germans = [](const std::string& text) {
        std::vector<std::string> g;
        for (const auto& m : kel_tool::explain(text)) {
            EXPECT_FALSE(m.english.empty()) << m.german;
            g.push_back(m.german);
        }
        return g;
    };
    EXPECT_EQ(germans(" *falsche # IR Impulse  *Timeout* unruhiger Verlauf"),
              (std::vector<std::string>{"*falsche # IR Impulse", "*Timeout*", "unruhiger Verlauf"}));
    // Mode 1's "Impuls zu kurz" is not the capture's "*Impulse zu kurz*".
    EXPECT_EQ(germans(" * Aufsetzpunkt falsch**Wiederhlg teilweise*Impuls zu kurz "),
              (std::vector<std::string>{"* Aufsetzpunkt falsch*", "*Wiederhlg teilweise*", "Impuls zu kurz"}));
    EXPECT_EQ(germans(" *Impulse zu kurz* "), (std::vector<std::string>{"*Impulse zu kurz*"}));
    EXPECT_EQ(germans(""), std::vector<std::string>{});
}

// The longest command repeated the most times lasts longer than 64 bits of
// microseconds can tell; the sums are shown exactly all the same.
TEST(IrFileShow, DurationsBeyond64BitsAreExact) {
    IrCommand cmd{};
    cmd[0] = 2147483647;
    for (int i = 1; i <= kel_tool::kMaxLengths; ++i) cmd[i] = 2147483647;
    const std::string text = kel_tool::describe_ir_command(cmd);
    EXPECT_NE(text.find("duration: 1713691950306 us (1713691950.306 ms) per repetition, "
                        "3680125439277671645982 us (3680125439277671645.982 ms) in all\n"),
              std::string::npos)
        << text;
}

TEST(Cp1252, ConvertsLibraryTextsToUtf8) {
    EXPECT_EQ(kel::control::cp1252_to_utf8("Befehl nicht sauber"), "Befehl nicht sauber");
    EXPECT_EQ(kel::control::cp1252_to_utf8("zu viele Eintr\xE4ge"), "zu viele Eintr\xC3\xA4ge");
    EXPECT_EQ(kel::control::cp1252_to_utf8("\x80\x9F\xFF"), "\xE2\x82\xAC\xC5\xB8\xC3\xBF");
    EXPECT_EQ(kel::control::cp1252_to_utf8("\x81"), "\xEF\xBF\xBD");
}

}  // namespace
