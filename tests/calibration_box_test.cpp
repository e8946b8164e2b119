// SPDX-License-Identifier: GPL-2.0-or-later
// The whole calibration on the virtual box, whose true read and turn rates
// are its options. The rates are kept small so that a calibration (about
// 33 s of virtual time) takes well under a second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "errors.h"
#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"
#include "settings.h"

using namespace kel;

namespace {

class CalibrationOnBox : public ::testing::Test {
protected:
    void SetUp() override { test::reset_library_state(); }
    void TearDown() override { platform::install(nullptr); }

    void box(const std::string& options) {
        platform::install(sim::make_backend(options));
        KEL_Init();
    }

    int32_t calibrate() {
        return KEL_Bestimme_Drehzahl(&runs, &spread, &meancount, text, sizeof text);
    }

    int32_t runs = -1, spread = -1, meancount = -1;
    char text[64] = "x";
};

double deviation_pct(int32_t measured, int64_t truth) {
    return 100.0 * (static_cast<double>(measured) - static_cast<double>(truth)) / static_cast<double>(truth);
}

}  // namespace

TEST_F(CalibrationOnBox, RecoversReadAndTurnRatesWithinOnePercent) {
    struct Case {
        int64_t reads_per_s, turns_per_ms, os_jitter, seed;
    };
    const Case cases[] = {
        {400000, 10000, 0, 1},
        {400000, 10000, 5, 7},  // 5 % of byte times lose time to the system
    };
    for (const Case& c : cases) {
        const std::string options = "reads_per_s=" + std::to_string(c.reads_per_s) +
                                    ",turns_per_ms=" + std::to_string(c.turns_per_ms) +
                                    ",os_jitter=" + std::to_string(c.os_jitter) +
                                    ",seed=" + std::to_string(c.seed);
        SCOPED_TRACE(options);
        box(options);
        const int32_t r = calibrate();
        ASSERT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(r, runs);
        EXPECT_NEAR(deviation_pct(Werte.Anfragen, c.reads_per_s), 0.0, 1.0);
        EXPECT_NEAR(deviation_pct(Werte.Drehungen, c.turns_per_ms), 0.0, 1.0);
        if (c.os_jitter == 0) {
            EXPECT_EQ(runs, 30);
            EXPECT_EQ(meancount, 1000);
        } else {
            // Disturbed byte times are left out, and told by the count.
            EXPECT_GE(runs, 3);
            EXPECT_LT(meancount, 1000);
            EXPECT_GT(meancount, 400);
        }
    }
}

TEST_F(CalibrationOnBox, StuckTransmitterIsReportedAndKeepsSettings) {
    box("tx_stuck=1");
    KEL_set_values(1, 1234, 5678, 10, 80, 2, 0, 0, 50, 0);
    EXPECT_EQ(calibrate(), -1);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
    EXPECT_STREQ(text, " *COM ? ");
    EXPECT_EQ(Werte.Drehungen, 1234);
    EXPECT_EQ(Werte.Anfragen, 5678);
}

TEST_F(CalibrationOnBox, PortWithoutUartFailsAndKeepsSettings) {
    // The box sits on COM2; COM1 answers every read with all bits set.
    box("com=2");
    KEL_set_values(1, 1234, 5678, 10, 80, 2, 0, 0, 50, 0);
    EXPECT_EQ(calibrate(), -1);
    char message[128];
    EXPECT_EQ(KEL_get_Fehler(message, sizeof message), KEL_ERR_PORT);
    EXPECT_NE(std::string(message).find("no UART answers at COM1"), std::string::npos) << message;
    EXPECT_STREQ(text, " *COM ? ");
    EXPECT_EQ(Werte.Drehungen, 1234);
    EXPECT_EQ(Werte.Anfragen, 5678);

    // On the box's own port the calibration works.
    const int32_t com = 2;
    KEL_set_Com(&com);
    EXPECT_GE(calibrate(), 3);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
}

TEST_F(CalibrationOnBox, BackToBackCalibrationsBothWork) {
    // The first run leaves its last bytes in the transmitter; the second
    // waits for them to go before it tests THRE.
    box("reads_per_s=400000,turns_per_ms=10000");
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(calibrate(), 30) << "calibration " << k + 1;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), 0);
        EXPECT_STREQ(text, "") << "calibration " << k + 1;
        EXPECT_NEAR(deviation_pct(Werte.Anfragen, 400000), 0.0, 1.0);
    }
}
