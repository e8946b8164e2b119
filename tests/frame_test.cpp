// SPDX-License-Identifier: GPL-2.0-or-later
// Settings record, error reporting and busy waits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "kel_dll.h"
#include "library_state.h"
#include "settings.h"
#include "timing.h"
#include "wirebus.h"

using namespace kel;

namespace {

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        fake = &test::install_fake();
    }
    void TearDown() override { test::uninstall(); }
    test::FakeState* fake = nullptr;
};

std::vector<int32_t> values() {
    TWerte w{};
    EXPECT_EQ(KEL_get_values(&w), 1);
    return {w.Com,          w.Drehungen,    w.Anfragen,     w.Toleranz,
            w.Impulskorrektur, w.Lernmodus, w.Bitversatz_1, w.Bitversatz_2,
            w.Halbbildrate, w.IR_Sendekanal};
}

std::string fehler() {
    char buf[256];
    KEL_get_Fehler(buf, sizeof buf);
    return buf;
}

}  // namespace

TEST_F(Frame, SettingsBeforeInitAreZeroAndInitStoresDefaults) {
    EXPECT_EQ(values(), std::vector<int32_t>(10, 0));
    EXPECT_EQ(KEL_Init(), 1);
    EXPECT_EQ(values(), (std::vector<int32_t>{1, 95000, 700000, 10, 80, 2, 0, 0, 50, 0}));
    EXPECT_TRUE(fake->log.empty()) << "KEL_Init touches no hardware";
}

TEST_F(Frame, SetValuesRoundTripAndInitRestores) {
    KEL_Init();
    EXPECT_EQ(KEL_set_values(11, 12, 13, 14, 15, 16, 17, 18, 19, 20), 1);
    EXPECT_EQ(values(), (std::vector<int32_t>{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(KEL_get_Drehungen(), 12);
    EXPECT_EQ(KEL_get_Anfragen(), 13);
    KEL_Init();
    EXPECT_EQ(values(), (std::vector<int32_t>{1, 95000, 700000, 10, 80, 2, 0, 0, 50, 0}));
}

TEST_F(Frame, ByReferenceSettersStoreUnchecked) {
    KEL_Init();
    for (int32_t v : {0, 9, -3}) {
        const int32_t com = v;
        EXPECT_EQ(KEL_set_Com(&com), 1);
        EXPECT_EQ(values()[0], v);
    }
    const int32_t d = 1234, a = 5678;
    EXPECT_EQ(KEL_set_Drehungen(&d), 1);
    EXPECT_EQ(KEL_set_Anfragen(&a), 1);
    EXPECT_EQ(KEL_set_IR_Sendekanal(3), 1);
    EXPECT_EQ(values()[1], 1234);
    EXPECT_EQ(values()[2], 5678);
    EXPECT_EQ(values()[9], 3);
}

TEST_F(Frame, NullPointersFailWithCode4AndKeepSettings) {
    KEL_Init();
    EXPECT_EQ(KEL_set_Com(nullptr), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 4);
    EXPECT_NE(fehler().find("Com"), std::string::npos);
    EXPECT_EQ(KEL_get_values(nullptr), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 4);
    EXPECT_EQ(values()[0], 1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0) << "a successful call clears the error";
}

TEST_F(Frame, Addiere) {
    struct Case { int32_t a, b, sum; };
    for (Case c : {Case{2147483647, 1, INT32_MIN}, Case{-5, 3, -2}, Case{INT32_MIN, -1, INT32_MAX}})
        EXPECT_EQ(KEL_Addiere(c.a, c.b), c.sum);
}

TEST_F(Frame, NullsetzenClearsExactlyNPlusOneAndChecksBounds) {
    int32_t a[451];
    std::fill(std::begin(a), std::end(a), 7);
    Nullsetzen(a, 450, -1);
    EXPECT_EQ(a[0], 7);
    Nullsetzen(a, 450, 450);
    for (int32_t v : a) EXPECT_EQ(v, 0);
    int32_t small[3] = {1, 1, 1};
    EXPECT_THROW(Nullsetzen(small, 1, 2), KelError);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[1], 0);
    EXPECT_EQ(small[2], 1) << "stops before the index outside its bound";
}

TEST_F(Frame, InitResetsWireBusSampleArraysAndNothingElseOfTheBus) {
    Pana_Tel.Laengen[450] = 5;
    Pana_Tel.CTS_Zaehler[0] = 5;
    Pana_Tel.Worte[4] = 0x18;
    Pana_Tel.Status.Code = 0x18;
    Sony_Tel.Pausen[3] = 7;
    Sony_Tel.Status.Text = ">   06";
    Sony_Luecke = 99;
    Pana_Luecke = 120;
    Pana_Mittel = 9;
    Pana_Bildtelegramm = true;
    KEL_Init();
    EXPECT_EQ(Pana_Tel.Laengen[450], 0);
    EXPECT_EQ(Pana_Tel.CTS_Zaehler[0], 0);
    EXPECT_EQ(Sony_Luecke, 0);
    EXPECT_FALSE(Pana_Bildtelegramm);
    // The decoded records and the Panasonic thresholds stay.
    EXPECT_EQ(Pana_Tel.Worte[4], 0x18);
    EXPECT_EQ(Pana_Tel.Status.Code, 0x18);
    EXPECT_EQ(Sony_Tel.Pausen[3], 7);
    EXPECT_EQ(Sony_Tel.Status.Text, ">   06");
    EXPECT_EQ(Pana_Luecke, 120);
    EXPECT_EQ(Pana_Mittel, 9);
}

TEST_F(Frame, TextBufferConventionIsSnprintfLike) {
    std::string s = "abcdef";
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(put_text(s, buf, 4), 6);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(put_text(s, nullptr, 0), 6);
    char one[1] = {'x'};
    EXPECT_EQ(put_text(s, one, 1), 6);
    EXPECT_EQ(one[0], '\0');
    EXPECT_THROW(check_buffer(nullptr, 5, "out"), KelError);
    EXPECT_THROW(check_buffer(buf, -1, "out"), KelError);
    EXPECT_NO_THROW(check_buffer(nullptr, 0, "out"));
}

TEST_F(Frame, GetFehlerWritesMessageIntoSmallBuffer) {
    KEL_set_Com(nullptr);
    char buf[8];
    std::memset(buf, 'z', sizeof buf);
    EXPECT_EQ(KEL_get_Fehler(buf, 8), 4);
    EXPECT_EQ(std::strlen(buf), 7u);
}

// ---- Busy waits ----

TEST_F(Frame, WarteRunsTurnsAndReportsThem) {
    KEL_Init();
    Warte(0);
    Warte(-5);
    EXPECT_EQ(fake->turns, 0);
    Warte(12345);
    EXPECT_EQ(fake->turns, 12345);
}

TEST_F(Frame, WarteMsUsesDrehungenAfresh) {
    KEL_Init();
    const int32_t d = 1000;
    KEL_set_Drehungen(&d);
    Warte_ms(3);
    EXPECT_EQ(fake->turns, 3000);
    const int32_t zero = 0;
    KEL_set_Drehungen(&zero);
    Warte_ms(5);
    EXPECT_EQ(fake->turns, 3000);
    Warte_ms(-1);
    EXPECT_EQ(fake->turns, 3000);
}

TEST_F(Frame, MaxMin) {
    EXPECT_EQ(Max(2, 2), 2);
    EXPECT_EQ(Max(-1, 0), 0);
    EXPECT_EQ(Min(-1, 0), -1);
}

TEST_F(Frame, MittelwertUeber) {
    struct Case { std::vector<int32_t> list; int32_t threshold; int32_t mean; };
    const Case cases[] = {
        {{5, 0, 10, -1}, 0, 7},
        {{5, 0, 10, -1}, 5, 10},
        {{-1}, 0, 0},
        {{0, 0, -1}, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Mittelwert_ueber(c.list.data(), static_cast<int32_t>(c.list.size()) - 1, c.threshold),
                  c.mean);
    const int32_t no_end[3] = {1, 2, 3};
    EXPECT_THROW(Mittelwert_ueber(no_end, 2, 0), KelError);
}
