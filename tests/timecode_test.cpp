// SPDX-License-Identifier: GPL-2.0-or-later
// Time codes and text fields through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "errors.h"
#include "kel_dll.h"
#include "library_state.h"
#include "settings.h"
#include "timecode.h"

using namespace kel;

namespace {

class TimeCode : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        KEL_Init();
    }
};

void set_rate(int32_t r) { Werte.Halbbildrate = r; }

std::string fehler() {
    char buf[256];
    KEL_get_Fehler(buf, sizeof buf);
    return buf;
}

// Calls a text export twice, once to measure and once into a buffer of
// exactly the measured size, and checks both agree.
using TextCall = std::function<int32_t(char*, int32_t)>;
std::string text_of(const TextCall& call) {
    const int32_t len = call(nullptr, 0);
    EXPECT_GE(len, 0);
    std::vector<char> buf(static_cast<size_t>(len) + 1, 'x');
    EXPECT_EQ(call(buf.data(), len + 1), len);
    EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(len));
    return std::string(buf.data());
}

std::string nur(const std::string& t, int32_t n) {
    return text_of([&](char* o, int32_t s) { return NurZeitString(t.c_str(), n, o, s); });
}
std::string voll(const std::string& t, int32_t n) {
    return text_of([&](char* o, int32_t s) { return Voll_Format(t.c_str(), n, o, s); });
}
std::string inc(const std::string& t) {
    return text_of([&](char* o, int32_t s) { return incZString(t.c_str(), o, s); });
}
std::string dec(const std::string& t) {
    return text_of([&](char* o, int32_t s) { return decZString(t.c_str(), o, s); });
}
std::string c_z2str(const TZeit& z) {
    return text_of([&](char* o, int32_t s) { return Z2Str(&z, o, s); });
}
std::string c_z2str_frame(const TZeit& z) {
    return text_of([&](char* o, int32_t s) { return Z2Str_frame(&z, o, s); });
}
std::string c_zint2str(int32_t v) {
    return text_of([&](char* o, int32_t s) { return ZInt2Str(v, o, s); });
}
std::string c_zint2str_frame(int32_t v) {
    return text_of([&](char* o, int32_t s) { return ZInt2Str_Frame(v, o, s); });
}

struct Rec {
    char sign;
    int32_t h, m, s, f;
};
void expect_record(const TZeit& z, Rec r, const std::string& where) {
    EXPECT_EQ(z.Vorzeichen, r.sign) << where;
    EXPECT_EQ(z.Stunden, r.h) << where;
    EXPECT_EQ(z.Minuten, r.m) << where;
    EXPECT_EQ(z.Sekunden, r.s) << where;
    EXPECT_EQ(z.Halbbilder, r.f) << where;
}

}  // namespace

// ---- From text, at 50 fields per second ----

TEST_F(TimeCode, TextTableHoldsRowForRow) {
    struct Row {
        const char* text;
        const char* nur;
        Rec rec;
        int32_t zint;
        const char* voll;
        const char* inc;
        const char* dec;
    };
    const Row rows[] = {
        {"1:02:03.12", "1:02:03.12", {' ', 1, 2, 3, 24}, 186174, " 1:02:03.12", " 1:02:03.13", " 1:02:03.11"},
        {"02:03", "02:03", {' ', 0, 2, 3, 0}, 6150, " 0:02:03.00", " 0:02:03.01", " 0:02:02.24"},
        {"45", "45", {' ', 0, 0, 45, 0}, 2250, " 0:00:45.00", " 0:00:45.01", " 0:00:44.24"},
        {"12.5", "12.5", {' ', 0, 0, 12, 10}, 610, " 0:00:12.05", " 0:00:12.06", " 0:00:12.04"},
        {"-0:00:10.00", "-0:00:10.00", {'-', 0, 0, 10, 0}, -500, "-0:00:10.00", "-0:00:09.24", "-0:00:10.01"},
        {"1-2", "1-2", {'-', 0, 0, 1, 0}, -50, "-0:00:01.00", "-0:00:00.24", "-0:00:01.01"},
        {"1:2:3:4", "1:2:3:4", {' ', 1, 2, 3, 0}, 186150, " 1:02:03.00", " 1:02:03.01", " 1:02:02.24"},
        {"0:75:00", "0:75:00", {' ', 0, 75, 0, 0}, 225000, " 1:15:00.00", " 1:15:00.01", " 1:14:59.24"},
        {"0:00:00.30", "0:00:00.30", {' ', 0, 0, 0, 60}, 60, " 0:00:01.05", " 0:00:01.06", " 0:00:01.04"},
        {"12:00:00", "12:00:00", {' ', 12, 0, 0, 0}, 2160000, " 2:00:00.00", " 2:00:00.01", " 1:59:59.24"},
        {"abc 1:23:45.12 xyz", "1:23:45.12", {' ', 1, 23, 45, 24}, 251274, " 1:23:45.12", " 1:23:45.13",
         " 1:23:45.11"},
        {"0:00:10 - 0:00:20", "0:00:10 - 0:00:20", {'-', 0, 0, 10, 0}, -500, "-0:00:10.00", "-0:00:09.24",
         "-0:00:10.01"},
        {"Band 2 Pos 0:12:00.10", "2", {' ', 0, 0, 2, 0}, 100, " 0:00:02.00", " 0:00:02.01", " 0:00:01.24"},
        {"x", "", {' ', 0, 0, 0, 0}, 0, " 0:00:00.00", "x", "x"},
        {" : ", "", {' ', 0, 0, 0, 0}, 0, " 0:00:00.00", " : ", " : "},
    };
    for (const Row& r : rows) {
        const std::string where = std::string("text \"") + r.text + "\"";
        EXPECT_EQ(nur(r.text, 1), r.nur) << where;
        TZeit z;
        std::memset(&z, 0x55, sizeof z);
        Str2Z(r.text, 1, &z);
        expect_record(z, r.rec, where);
        EXPECT_EQ(Str2ZInt(r.text, 1), r.zint) << where;
        EXPECT_EQ(voll(r.text, 1), r.voll) << where;
        EXPECT_EQ(inc(r.text), r.inc) << where;
        EXPECT_EQ(dec(r.text), r.dec) << where;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << where;
    }
}

TEST_F(TimeCode, LaterRunsAreCountedWhetherOrNotTheyHoldADigit) {
    EXPECT_EQ(nur("Band 2 Pos 0:12:00.10", 2), "0:12:00.10");
    EXPECT_EQ(Str2ZInt("Band 2 Pos 0:12:00.10", 2), 36020);
    EXPECT_EQ(nur("A - B 0:01:00", 1), "") << "first run \" - \" has no digit";
    EXPECT_EQ(nur("A - B 0:01:00", 2), "0:01:00");
    EXPECT_EQ(nur("1 2", 2), "") << "\"1 2\" is one run";
    EXPECT_EQ(nur("a1b", 2), "");
    EXPECT_EQ(inc("abc 0:00:01.00 def"), " 0:00:01.01");
    EXPECT_EQ(dec("abc 0:00:01.00 def"), " 0:00:00.24");
}

TEST_F(TimeCode, NBelowOneGivesNoRun) {
    for (int32_t n : {0, -1, INT32_MIN}) {
        EXPECT_EQ(nur("1:02:03.12", n), "") << n;
        TZeit z{'-', 9, 9, 9, 9};
        Str2Z("1:02:03.12", n, &z);
        expect_record(z, {' ', 0, 0, 0, 0}, "n " + std::to_string(n));
        EXPECT_EQ(Str2ZInt("1:02:03.12", n), 0) << n;
        EXPECT_EQ(voll("1:02:03.12", n), " 0:00:00.00") << n;
    }
}

TEST_F(TimeCode, HugeNEndsAtTheEndOfTheText) {
    // Each pass past the last run finds nothing; the call must not walk
    // through two billion of them.
    EXPECT_EQ(nur("1:00 2:00", INT32_MAX), "");
    EXPECT_EQ(Str2ZInt("1:00 2:00", INT32_MAX), 0);
    EXPECT_EQ(Str2I("12 34", INT32_MAX), 0);
}

// ---- From ZInt, at 50 fields per second ----

TEST_F(TimeCode, ZIntTableHoldsRowForRow) {
    struct Row {
        int32_t zint;
        Rec rec;
        const char* short_form;
        const char* full_form;
    };
    const Row rows[] = {
        {0, {' ', 0, 0, 0, 0}, " 0:00:00", " 0:00:00.00"},
        {1, {' ', 0, 0, 0, 1}, " 0:00:00", " 0:00:00.00"},
        {25, {' ', 0, 0, 0, 25}, " 0:00:00", " 0:00:00.12"},
        {50, {' ', 0, 0, 1, 0}, " 0:00:01", " 0:00:01.00"},
        {186174, {' ', 1, 2, 3, 24}, " 1:02:03", " 1:02:03.12"},
        {-2, {'-', 0, 0, 0, 2}, "-0:00:00", "-0:00:00.01"},
        {-500, {'-', 0, 0, 10, 0}, "-0:00:10", "-0:00:10.00"},
        {2160000, {' ', 12, 0, 0, 0}, " 2:00:00", " 2:00:00.00"},
    };
    for (const Row& r : rows) {
        const std::string where = "ZInt " + std::to_string(r.zint);
        TZeit z;
        std::memset(&z, 0x55, sizeof z);
        ZInt2Z(r.zint, &z);
        expect_record(z, r.rec, where);
        EXPECT_EQ(Z2Zint(&z), r.zint) << where;
        EXPECT_EQ(c_zint2str(r.zint), r.short_form) << where;
        EXPECT_EQ(c_zint2str_frame(r.zint), r.full_form) << where;
        EXPECT_EQ(c_z2str(z), r.short_form) << where;
        EXPECT_EQ(c_z2str_frame(z), r.full_form) << where;
    }
}

TEST_F(TimeCode, RecordsAreTakenAtFaceValue) {
    TZeit z{'?', 3, 75, 61, 99};
    EXPECT_EQ(Z2Zint(&z), 99 + 61 * 50 + 75 * 3000 + 3 * 180000) << "only '-' is negative";
    EXPECT_EQ(c_z2str(z), "?3:75:61") << "the sign character is copied";
    EXPECT_EQ(c_z2str_frame(z), "?3:75:61.49");
    ZClear(&z);
    expect_record(z, {' ', 0, 0, 0, 0}, "ZClear");
    EXPECT_EQ(c_z2str(z), " 0:00:00");
    EXPECT_EQ(c_z2str_frame(z), " 0:00:00.00");
}

TEST_F(TimeCode, HoursLoseTheirTensDigitAndZeroHasABlankSign) {
    EXPECT_EQ(c_zint2str(2160000), " 2:00:00");
    EXPECT_EQ(c_zint2str(123 * 180000), " 2:00:00") << "123 hours show the tens digit 2";
    EXPECT_EQ(inc(" 9:59:59.24"), " 0:00:00.00");
    EXPECT_EQ(dec(" 0:00:00.00"), "-0:00:00.01");
    EXPECT_EQ(inc("-0:00:00.01"), " 0:00:00.00");
}

TEST_F(TimeCode, ZweistelligPutsAZeroInFrontOfEverythingBelowTen) {
    struct Case { int32_t v; const char* text; };
    for (Case c : {Case{0, "00"}, Case{7, "07"}, Case{42, "42"}, Case{123, "123"}, Case{-5, "0-5"},
                   Case{-12, "0-12"}})
        EXPECT_EQ(Zweistellig(c.v), c.text) << c.v;
    TZeit z{' ', 0, -5, 3, 0};
    EXPECT_EQ(c_z2str(z), " 0:0-5:03");
}

TEST_F(TimeCode, ZeroedRecordFromCWritesABlankSign) {
    // A NUL sign would end the C string after no characters at all.
    TZeit z;
    std::memset(&z, 0, sizeof z);
    EXPECT_EQ(c_z2str(z), " 0:00:00");
    EXPECT_EQ(Z2Zint(&z), 0);
}

// ---- The rate ----

TEST_F(TimeCode, Str2msUsesTheTruncatedQuotient) {
    struct Case { int32_t rate; const char* text; int32_t ms; };
    const Case cases[] = {
        {50, "0:00:01.00", 1000}, {50, "1:00", 60000}, {50, "0:00:00.01", 40}, {50, "-0:00:02", -2000},
        {60, "0:00:01", 960},     {60, "0:00:00.01", 32}, {1001, "1:00:00", 0},
    };
    for (Case c : cases) {
        set_rate(c.rate);
        EXPECT_EQ(Str2ms(c.text), c.ms) << c.text << " at " << c.rate;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    }
}

TEST_F(TimeCode, RateIsReadAtEachCall) {
    set_rate(60);
    EXPECT_EQ(Str2ZInt("1:00:00.00", 1), 216000);
    EXPECT_EQ(c_zint2str_frame(61), " 0:00:01.00");
    set_rate(25);
    EXPECT_EQ(Str2ZInt("1:00:00.00", 1), 90000);
    TZeit z;
    ZInt2Z(90000 + 25 + 3, &z);
    expect_record(z, {' ', 1, 0, 1, 3}, "rate 25");
}

TEST_F(TimeCode, RateZeroOrBelowFailsEveryOperationThatNeedsIt) {
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"ZInt2Z", [] { TZeit z{'-', 1, 2, 3, 4}; ZInt2Z(5, &z); expect_record(z, {'-', 1, 2, 3, 4}, "untouched"); }},
        {"Z2Zint", [] { TZeit z{' ', 0, 0, 1, 0}; EXPECT_EQ(Z2Zint(&z), 0); }},
        {"ZInt2Str", [] { char b[16] = "junk"; EXPECT_EQ(ZInt2Str(5, b, 16), 0); EXPECT_STREQ(b, ""); }},
        {"ZInt2Str_Frame", [] { char b[16]; EXPECT_EQ(ZInt2Str_Frame(5, b, 16), 0); EXPECT_STREQ(b, ""); }},
        {"Str2ZInt", [] { EXPECT_EQ(Str2ZInt("1:00", 1), 0); }},
        {"Str2ZInt without a time", [] { EXPECT_EQ(Str2ZInt("x", 1), 0); }},
        {"Str2ms", [] { EXPECT_EQ(Str2ms("1:00"), 0); }},
        {"Voll_Format", [] { char b[16]; EXPECT_EQ(Voll_Format("1:00", 1, b, 16), 0); EXPECT_STREQ(b, ""); }},
        {"incZString", [] { char b[16]; EXPECT_EQ(incZString("1:00", b, 16), 0); EXPECT_STREQ(b, ""); }},
        {"decZString", [] { char b[16]; EXPECT_EQ(decZString("x", b, 16), 0); }},
    };
    for (int32_t rate : {0, -50, INT32_MIN}) {
        set_rate(rate);
        const std::string message =
            "time code operations need Halbbildrate > 0 (it is " + std::to_string(rate) + ")";
        for (const auto& [name, op] : ops) {
            op();
            EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_RANGE) << name << " at " << rate;
            EXPECT_EQ(fehler(), message) << name;
        }
    }
}

TEST_F(TimeCode, OperationsWithoutTheRateWorkAtRateZero) {
    set_rate(0);
    EXPECT_EQ(nur("abc 1:02:03.12", 1), "1:02:03.12");
    TZeit z;
    Str2Z("1:02:03.12", 1, &z);
    expect_record(z, {' ', 1, 2, 3, 24}, "Str2Z at rate 0");
    EXPECT_EQ(c_z2str(z), " 1:02:03");
    EXPECT_EQ(c_z2str_frame(z), " 1:02:03.12");
    ZClear(&z);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
}

// ---- 32-bit limits ----

TEST_F(TimeCode, FieldCountsBeyond32BitsFailNamingTheValue) {
    struct Case { const char* what; std::function<int32_t()> op; const char* value; };
    const Case cases[] = {
        {"Str2ZInt of 12000 hours", [] { return Str2ZInt("12000:00:00", 1); }, "2160000000"},
        {"Str2ZInt of -12000 hours", [] { return Str2ZInt("-12000:00:00", 1); }, "-2160000000"},
        {"Z2Zint of the largest fields",
         [] { TZeit z{' ', INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}; return Z2Zint(&z); },
         "393099029066997"},
        {"frame number doubled", [] { return Str2ZInt("0.1500000000", 1); }, "3000000000"},
        {"Str2ms", [] { return Str2ms("600:00:00"); }, "2160000000"},
        {"incZString at the top",
         [] { char b[16]; return incZString("11930:27:52.23", b, 16); }, "2147483648"},
        {"99999 hours", [] { return Str2ZInt("99999:00:00", 1); }, "17999820000"},
        {"2147483647 seconds", [] { return Str2ms("2147483647"); }, "107374182350"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.op(), 0) << c.what;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_RANGE) << c.what;
        EXPECT_NE(fehler().find(c.value), std::string::npos) << c.what << ": " << fehler();
    }
    TZeit z{'-', 9, 9, 9, 9};
    Str2Z("1.1500000000", 1, &z);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_RANGE);
    expect_record(z, {'-', 9, 9, 9, 9}, "a failed Str2Z leaves the record");
}

// A digit run above 2147483647 reads as 0 wherever it stands, as Str2I
// reads it: the field that it would fill is 0 and the numbers after it
// still read. No error.
TEST_F(TimeCode, DigitRunsBeyond32BitsReadAsZero) {
    struct Case {
        const char* text;
        Rec record;      // Str2Z(text, 1)
        int32_t fields;  // Str2ZInt(text, 1)
        const char* later;  // incZString(text)
    };
    const Case cases[] = {
        {"1420 2147483648:", {' ', 0, 1420, 0, 0}, 4260000, " 3:40:00.01"},
        {"99999999999:01:02.03", {' ', 0, 1, 2, 6}, 3106, " 0:01:02.04"},
        {"1:99999999999:02.03", {' ', 1, 0, 2, 6}, 180106, " 1:00:02.04"},
        {"1:02:99999999999.03", {' ', 1, 2, 0, 6}, 186006, " 1:02:00.04"},
        {"1:02:03.99999999999", {' ', 1, 2, 3, 0}, 186150, " 1:02:03.01"},
        {"1:2:3:99999999999", {' ', 1, 2, 3, 0}, 186150, " 1:02:03.01"},
        {"2147483648", {' ', 0, 0, 0, 0}, 0, " 0:00:00.01"},
        {"-5000000000", {'-', 0, 0, 0, 0}, 0, " 0:00:00.01"},
        // Leading zeros do not overflow; the value does.
        {"0:000000000000000000000005", {' ', 0, 0, 5, 0}, 250, " 0:00:05.01"},
        {"0:00000000002147483648.01", {' ', 0, 0, 0, 2}, 2, " 0:00:00.02"},
        {"0:18446744073709551621", {' ', 0, 0, 0, 0}, 0, " 0:00:00.01"},
    };
    for (const Case& c : cases) {
        TZeit z{'x', 7, 7, 7, 7};
        Str2Z(c.text, 1, &z);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << c.text << ": " << fehler();
        expect_record(z, c.record, c.text);
        EXPECT_EQ(Str2ZInt(c.text, 1), c.fields) << c.text;
        EXPECT_EQ(inc(c.text), c.later) << c.text;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << c.text << ": " << fehler();
    }
    EXPECT_EQ(Str2ms("08.0382:2147483648499999999999Y2"), 862000);
    EXPECT_EQ(voll("x 1:00 y 9999999999", 2), " 0:00:00.00");
    EXPECT_EQ(dec("-5000000000"), "-0:00:00.01");
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << fehler();
}

TEST_F(TimeCode, TheWhole32BitRangeRoundTrips) {
    for (int32_t rate : {1, 50, 60, INT32_MAX}) {
        set_rate(rate);
        for (int32_t v : {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX}) {
            TZeit z;
            ZInt2Z(v, &z);
            EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << v << " at " << rate;
            EXPECT_EQ(Z2Zint(&z), v) << v << " at " << rate;
        }
    }
    set_rate(50);
    EXPECT_EQ(Str2ZInt("11930:27:52.23", 1), 2147483646);
    EXPECT_EQ(Str2ZInt("-11930:27:52.23", 1), -2147483646);
    EXPECT_EQ(Str2ZInt("2147483647", 1), 0) << "2147483647 seconds are too many fields, but fit as a number";
    EXPECT_NE(fehler().find("107374182350"), std::string::npos) << fehler();
    EXPECT_EQ(Str2ZInt("0:00:00.0000000000000000000000012", 1), 24) << "leading zeros make no number large";
}

// ---- The C buffer convention ----

TEST_F(TimeCode, TextResultsAreCutToTheBufferAndMeasured) {
    char b[5];
    std::memset(b, 'x', sizeof b);
    EXPECT_EQ(ZInt2Str_Frame(186174, b, 5), 11);
    EXPECT_STREQ(b, " 1:0");
    EXPECT_EQ(ZInt2Str_Frame(186174, nullptr, 0), 11);
    char one = 'x';
    EXPECT_EQ(incZString("x", &one, 1), 1);
    EXPECT_EQ(one, '\0');
}

TEST_F(TimeCode, BadPointersAndBuffersFailWithCode4) {
    char b[16] = "junk";
    const std::vector<std::pair<const char*, std::function<int32_t()>>> ops = {
        {"NurZeitString NULL text", [&] { return NurZeitString(nullptr, 1, b, 16); }},
        {"NurZeitString NULL out", [&] { return NurZeitString("1", 1, nullptr, 16); }},
        {"Voll_Format negative size", [&] { return Voll_Format("1", 1, b, -1); }},
        {"Str2ZInt NULL text", [] { return Str2ZInt(nullptr, 1); }},
        {"Str2ms NULL text", [] { return Str2ms(nullptr); }},
        {"Z2Zint NULL record", [] { return Z2Zint(nullptr); }},
        {"Z2Str NULL record", [&] { return Z2Str(nullptr, b, 16); }},
        {"Z2Str_frame NULL record", [&] { return Z2Str_frame(nullptr, b, 16); }},
        {"ZClear NULL record", [] { ZClear(nullptr); return 0; }},
        {"ZInt2Z NULL record", [] { ZInt2Z(1, nullptr); return 0; }},
        {"Str2Z NULL record", [] { Str2Z("1", 1, nullptr); return 0; }},
        {"Str2Z NULL text", [] { TZeit z; Str2Z(nullptr, 1, &z); return 0; }},
        {"Str2I NULL text", [] { return Str2I(nullptr, 1); }},
        {"Befehl NULL text", [&] { return Befehl(nullptr, b, 16); }},
        {"Kommentar NULL out", [&] { return Kommentar("a;b", nullptr, 3); }},
        {"Vorkomma NULL text", [&] { return Vorkomma(nullptr, b, 16); }},
        {"Nachkomma negative size", [&] { return Nachkomma("a,b", b, -5); }},
    };
    for (const auto& [name, op] : ops) {
        EXPECT_EQ(op(), 0) << name;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_ARGUMENT) << name;
    }
}

// ---- Text fields ----

TEST_F(TimeCode, Str2ITakesTheNthDigitRun) {
    struct Case { const char* text; int32_t n; int32_t value; };
    const Case cases[] = {
        {"abc12def345", 1, 12}, {"abc12def345", 2, 345}, {"abc12def345", 3, 0}, {"abc12def345", 0, 0},
        {"abc12def345", -1, 0}, {"-7", 1, 7},            {"1.5", 2, 5},          {"007", 1, 7},
        {"2147483647", 1, 2147483647}, {"2147483648", 1, 0}, {"99999999999 5", 2, 5}, {"920 - 17", 1, 920},
        {"", 1, 0},             {"12", 2, 0},
    };
    for (Case c : cases) EXPECT_EQ(Str2I(c.text, c.n), c.value) << c.text << " n " << c.n;
}

TEST_F(TimeCode, FieldSplitsAtTheFirstSeparator) {
    using Fn = int32_t (*)(const char*, char*, int32_t);
    struct Case { const char* name; Fn fn; const char* text; const char* result; };
    const Case cases[] = {
        {"Befehl", Befehl, "a;b;c", "a"},         {"Kommentar", Kommentar, "a;b;c", "b;c"},
        {"Befehl", Befehl, ";x", ""},             {"Kommentar", Kommentar, "a;", ""},
        {"Befehl", Befehl, "abc", "abc"},         {"Kommentar", Kommentar, "abc", ""},
        {"Vorkomma", Vorkomma, "X12,5", "12"},    {"Vorkomma", Vorkomma, "12,5", "2"},
        {"Vorkomma", Vorkomma, "1,5", ""},        {"Vorkomma", Vorkomma, ",5", ""},
        {"Vorkomma", Vorkomma, "125", ""},        {"Vorkomma", Vorkomma, "X1,2,3", "1"},
        {"Nachkomma", Nachkomma, "12,5", "5"},    {"Nachkomma", Nachkomma, "1,2,3", "2,3"},
        {"Nachkomma", Nachkomma, "12,", ""},      {"Nachkomma", Nachkomma, "125", ""},
    };
    for (Case c : cases)
        EXPECT_EQ(text_of([&](char* o, int32_t s) { return c.fn(c.text, o, s); }), c.result)
            << c.name << "(\"" << c.text << "\")";
}

TEST_F(TimeCode, CommentAndDecimalPartsAreCapped) {
    const std::string long600(600, 'k'), long150(150, 'n');
    const std::string comment = ";" + long600;
    const std::string decimals = "1," + long150;
    EXPECT_EQ(text_of([&](char* o, int32_t s) { return Kommentar(comment.c_str(), o, s); }), long600.substr(0, 500));
    EXPECT_EQ(text_of([&](char* o, int32_t s) { return Nachkomma(decimals.c_str(), o, s); }),
              long150.substr(0, 100));
}

TEST_F(TimeCode, Byte2HexIsTwoUppercaseDigits) {
    struct Case { uint8_t b; const char* hex; };
    for (Case c : {Case{0, "00"}, Case{10, "0A"}, Case{171, "AB"}, Case{255, "FF"}})
        EXPECT_EQ(Byte2Hex(c.b), c.hex);
}
