// SPDX-License-Identifier: GPL-2.0-or-later
// Infrared learning: the analysis of a capture in both learning modes,
// its findings and bounds, and the learning exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "fake_fixture.h"
#include "infrared.h"
#include "kel_dll.h"
#include "library_state.h"
#include "port.h"
#include "settings.h"

using namespace kel;

namespace {

using Lengths = std::vector<int64_t>;
using Slots = std::vector<int32_t>;

const Lengths kFrame = {600, 600, 1200, 600, 600, 600, 1200, 600, 600};

// count frames separated by gaps, as a handset sends them.
Lengths frames(const Lengths& frame, int count, int64_t gap = 30000) {
    Lengths out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out.push_back(gap);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

struct Outcome {
    int32_t result;
    std::string code, meldung, hinweis;
};

class Learning : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        KEL_Init();
        // Slots the analysis must fill or leave alone carry a marker.
        for (auto& v : befehl) v = 77;
        befehl[0] = 1;
    }

    // Leaves lengths in Messpuffer as a capture does.
    static void capture(const Lengths& lengths, const std::string& findings = "") {
        Messpuffer.fill(0);
        for (size_t i = 0; i < lengths.size(); ++i) Messpuffer[i + 1] = lengths[i];
        IR_Anzahl = static_cast<int32_t>(lengths.size());
        IR_Meldung = findings;
    }

    Outcome learn(int32_t mode, bool optimise) {
        Werte.Lernmodus = mode;
        Outcome o;
        o.result = ir_auswerten(befehl, o.code, o.meldung, o.hinweis, optimise);
        return o;
    }

    // Slots 0 up to and including the n-th after slot 0.
    Slots head(size_t n) const { return Slots(befehl, befehl + n + 1); }

    void expect_ends_clean() const {
        EXPECT_EQ(befehl[799], 0);
        EXPECT_EQ(befehl[800], 0);
        EXPECT_GE(befehl[0], 1);
    }

    int32_t befehl[kIrSlots];
};

TEST_F(Learning, ThreeFramesMode2Optimising) {
    capture(frames(kFrame, 3));
    const Outcome o = learn(2, true);
    EXPECT_EQ(IR_Einheit, 600);
    EXPECT_EQ(head(13), (Slots{3, 600, 600, 1200, 600, 600, 600, 1200, 600, 600, 30000, 0, 0, 0}));
    EXPECT_EQ(o.code, "B5 A0 ");
    EXPECT_EQ(o.meldung, "");
    EXPECT_EQ(o.hinweis, "");
    EXPECT_EQ(o.result, 1);
    expect_ends_clean();
}

TEST_F(Learning, ThreeFramesMode2Raw) {
    const Lengths raw = frames(kFrame, 3);
    capture(raw);
    const Outcome o = learn(2, false);
    Slots want{1};
    want.insert(want.end(), raw.begin(), raw.end());
    want.push_back(0);
    EXPECT_EQ(head(30), want);
    EXPECT_EQ(o.code, "B5 A0 ");
    EXPECT_EQ(o.hinweis, "Befehl nicht sauber");
    EXPECT_EQ(o.meldung, "");
    EXPECT_EQ(o.result, 1);
    expect_ends_clean();
}

TEST_F(Learning, ThreeFramesMode1Optimising) {
    capture(frames(kFrame, 3));
    const Outcome o = learn(1, true);
    EXPECT_EQ(head(12), (Slots{3, 520, 680, 1120, 680, 520, 680, 1120, 680, 520, 30080, 0, 0}));
    EXPECT_EQ(o.code, "B5 A0 ");
    EXPECT_EQ(o.meldung, "");
    EXPECT_EQ(o.hinweis, "");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(IR_Teilung, 9);
    EXPECT_EQ(Mittel_Anzahl, 9);
    expect_ends_clean();
}

TEST_F(Learning, Mode2SnapsJitteredLengthsToTheUnit) {
    // A receiver that is a little off in every length.
    // The gap of 49.5 units rounds to 50.
    capture({610, 590, 1230, 570, 580, 620, 1190, 620, 580, 29700,
             590, 610, 1180, 600, 620, 580, 1220, 580, 600, 30300,
             600, 600, 1200, 600, 600, 600, 1200, 600, 600});
    const Outcome o = learn(2, true);
    EXPECT_EQ(IR_Einheit, 600);
    EXPECT_EQ(head(13), (Slots{3, 600, 600, 1200, 600, 600, 600, 1200, 600, 600, 30000, 0, 0, 0}));
    EXPECT_EQ(o.code, "B5 A0 ");
    EXPECT_EQ(o.result, 1);
}

TEST_F(Learning, Mode1KeepsTheLongestValueOfEveryRepetition) {
    Lengths l = frames(kFrame, 3);
    l[2] = 1250;       // frame 1, third length
    l[10 + 4] = 700;   // frame 2, fifth length
    l[20 + 8] = 640;   // frame 3, last pulse
    capture(l);
    const Outcome o = learn(1, true);
    EXPECT_EQ(head(12), (Slots{3, 520, 680, 1170, 680, 620, 680, 1120, 680, 560, 30080, 0, 0}));
    EXPECT_EQ(o.result, 1);
}

TEST_F(Learning, Mode2WithoutGapKeepsEveryLengthAndDropsTheLastFromTheCode) {
    // 23 lengths of 1 unit, no gap.
    capture(Lengths(23, 500));
    const Outcome o = learn(2, true);
    EXPECT_EQ(IR_Teilung, 23);
    EXPECT_EQ(befehl[0], 1);
    for (int i = 1; i <= 23; ++i) EXPECT_EQ(befehl[i], 500) << i;
    EXPECT_EQ(head(26).back(), 0);
    // 22 bits 1010...10 (the last pulse left out).
    EXPECT_EQ(o.code, "AA AA A8 ");
    EXPECT_EQ(o.result, 1);
}

// The capture as mode 1 returns it raw: every pulse shortened by k, the
// pause behind it lengthened by as much.
Lengths corrected(Lengths l, int64_t k = 80) {
    for (size_t i = 0; i < l.size(); i += 2) {
        l[i] -= k;
        if (i + 1 < l.size()) l[i + 1] += k;
    }
    return l;
}

// A frame with a 9 ms leader pulse and a 4.5 ms leader pause before ten
// bits of 560 microsecond units, alone as a single key press sends it.
Lengths leader_frame() {
    Lengths l = {9000, 4500};
    for (int bit = 0; bit < 10; ++bit) l.insert(l.end(), {560, bit % 3 == 0 ? 1690 : 560});
    l.push_back(560);
    return l;
}

TEST_F(Learning, CleanedCommandThatIsAnotherSignalIsRefused) {
    // A frame split in two halves 30 ms apart that differ in one pause:
    // mode 1 takes the halves for repetitions and merges them place by
    // place into a half that the handset never sent first.
    Lengths halves = kFrame;
    halves.push_back(30000);
    halves.insert(halves.end(), {600, 600, 1200, 1800, 600, 600, 1200, 600, 600});
    // Pulses of 400 between pauses of 900 and 1900: the unit is 650, and
    // the pulses and the short pauses snap 250 away from their length.
    const Lengths off_unit = {400, 900, 400, 1900, 400, 900, 400, 900, 400, 1900, 400, 900, 400,
                              900, 400, 1900, 400, 1900, 400, 900, 400, 900, 400};
    struct Case {
        const char* name;
        int32_t mode;
        Lengths capture;
        Lengths returned;
    };
    const Case cases[] = {
        // Mode 2 takes the leader pulse for the gap: the command would be
        // that pulse alone.
        {"long leader", 2, leader_frame(), leader_frame()},
        // The unit is 2500: every pulse would snap to 0.
        {"short pulses", 2, {300, 4700, 300, 7300, 300, 4700, 300, 4700, 300, 7300, 300, 4700, 300},
         {300, 4700, 300, 7300, 300, 4700, 300, 4700, 300, 7300, 300, 4700, 300}},
        // A third of a unit snaps to 0 and would cut the frame there.
        {"one short pause", 2, {600, 600, 600, 600, 1400, 200, 600, 600, 600, 600, 600, 600, 600},
         {600, 600, 600, 600, 1400, 200, 600, 600, 600, 600, 600, 600, 600}},
        {"lengths off the unit", 2, off_unit, off_unit},
        {"halves that differ", 1, halves, corrected(halves)},
    };
    for (const auto& c : cases) {
        SetUp();
        capture(c.capture);
        const Outcome o = learn(c.mode, true);
        Slots want{1};
        want.insert(want.end(), c.returned.begin(), c.returned.end());
        want.push_back(0);
        EXPECT_EQ(head(c.returned.size() + 1), want) << c.name;
        EXPECT_EQ(o.meldung, " *bereinigter Befehl verworfen* ") << c.name;
        EXPECT_EQ(o.hinweis, "Befehl nicht sauber") << c.name;
        EXPECT_EQ(o.result, 0) << c.name;
        expect_ends_clean();
    }
}

TEST_F(Learning, CleanedLengthsMayMoveAQuarterUnitFromTheCapture) {
    // One length of the first repetition is what the cleaning moves; the
    // capture is compared without the receiver's stretch (80 taken off
    // each pulse and added to the pause behind it). Mode 2 snaps the
    // pause behind the first 1200 pulse (so that the unit stays 600):
    // 670 becomes 600, 150 from 670 + 80. Mode 1 merges the same pause, or
    // the gap, of a longer second frame into the first: the gap may move
    // by a quarter of its own length.
    struct Case {
        const char* name;
        int32_t mode;
        size_t slot;            // index in the frame and its gap
        int64_t first, second;  // that length in frames 1 and 2
        bool kept;
    };
    const Case cases[] = {
        {"mode 2, pause 670", 2, 3, 670, 600, true},
        {"mode 2, pause 671", 2, 3, 671, 600, false},
        {"mode 1, pause 600 merged with 750", 1, 3, 600, 750, true},
        {"mode 1, pause 600 merged with 751", 1, 3, 600, 751, false},
        {"mode 1, gap 30000 merged with 37000", 1, 9, 30000, 37000, true},
        {"mode 1, gap 30000 merged with 40000", 1, 9, 30000, 40000, false},
    };
    for (const auto& c : cases) {
        SetUp();
        Lengths l = frames(kFrame, 3);
        l[c.slot] = c.first;
        l[10 + c.slot] = c.second;
        capture(l);
        const Outcome o = learn(c.mode, true);
        EXPECT_EQ(o.result, c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(o.meldung, c.kept ? "" : " *bereinigter Befehl verworfen* ") << c.name;
        EXPECT_EQ(o.hinweis, c.kept ? "" : "Befehl nicht sauber") << c.name;
        EXPECT_EQ(befehl[0], c.kept ? 3 : 1) << c.name;
        // Kept: the first repetition ends with its gap. Refused: the
        // second frame follows (pulse-corrected in mode 1).
        EXPECT_EQ(befehl[11], c.kept ? 0 : l[10] - (c.mode == 1 ? 80 : 0)) << c.name;
    }
}

TEST_F(Learning, OnlyTheFirstRepetitionDecidesInMode2) {
    // A glitch pulse of 250 after the third frame snaps to 0, which ends
    // the later scans there but leaves the first frame and the count of
    // the gaps before it whole.
    Lengths l = frames(kFrame, 3);
    l.insert(l.end(), {2000, 250});
    capture(l);
    const Outcome o = learn(2, true);
    EXPECT_EQ(head(13), (Slots{3, 600, 600, 1200, 600, 600, 600, 1200, 600, 600, 30000, 0, 0, 0}));
    EXPECT_EQ(o.code, "B5 A0 ");
    EXPECT_EQ(o.meldung, "");
    EXPECT_EQ(o.hinweis, "");
    EXPECT_EQ(o.result, 1);
}

TEST_F(Learning, Mode2FewShortPairsIsRestless) {
    // Only two pairs near the shortest: the unit stays from those two, the
    // finding turns the call into the raw result.
    const Lengths raw = {500, 500, 500, 500, 2000, 2000, 2000, 2000, 2000, 20000, 500};
    capture(raw);
    const Outcome o = learn(2, true);
    EXPECT_EQ(IR_Einheit, 500);
    EXPECT_EQ(o.meldung, "unruhiger Verlauf");
    EXPECT_EQ(o.hinweis, "Befehl nicht sauber");
    EXPECT_EQ(o.result, 0);
    Slots want{1};
    want.insert(want.end(), raw.begin(), raw.end());
    want.push_back(0);
    EXPECT_EQ(head(12), want);
    expect_ends_clean();
}

TEST_F(Learning, Mode2UnitIsFiveHundredWithoutShortPair) {
    // A capture whose first pause is 0 takes no pair at all.
    capture({700}, " *falsche # IR Impulse ");
    const Outcome o = learn(2, true);
    EXPECT_EQ(IR_Einheit, 500);
    EXPECT_EQ(o.meldung, " *falsche # IR Impulse unruhiger Verlauf");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(head(2), (Slots{1, 700, 0}));
}

TEST_F(Learning, CaptureFindingsGiveTheRawResultInBothModes) {
    for (int32_t mode : {1, 2}) {
        SetUp();
        const Lengths raw = frames(kFrame, 3);
        capture(raw, " *Impulse zu kurz* ");
        const Outcome o = learn(mode, true);
        EXPECT_EQ(o.result, 0) << "mode " << mode;
        EXPECT_EQ(o.meldung, " *Impulse zu kurz* ") << "mode " << mode;
        EXPECT_EQ(o.hinweis, "Befehl nicht sauber") << "mode " << mode;
        EXPECT_EQ(o.code, "B5 A0 ") << "mode " << mode;
        // Uncorrected: the pulse correction only runs on a clean capture.
        EXPECT_EQ(head(3), (Slots{1, 600, 600, 1200})) << "mode " << mode;
        EXPECT_EQ(befehl[30], 0) << "mode " << mode;
        expect_ends_clean();
    }
}

TEST_F(Learning, Mode1Findings) {
    struct Case {
        const char* name;
        Lengths capture;
        int32_t korrektur;
        std::string meldung;
        Slots head;
    };
    Lengths one_frame = kFrame;
    Lengths uneven = frames(kFrame, 2);
    uneven.insert(uneven.end(), {600, 600, 30000});  // a gap at 22 instead of 20
    uneven.insert(uneven.end(), kFrame.begin(), kFrame.end());
    const Case cases[] = {
        {"single frame", one_frame, 80, "*Wiederhlg teilweise*", {1, 520, 680, 1120}},
        {"frame and a half", [] {
             Lengths l = frames(kFrame, 2);
             l.resize(15);
             return l;
         }(),
         80, "*Wiederhlg teilweise*", {1, 520, 680, 1120}},
        {"uneven gaps", uneven, 80, " * Aufsetzpunkt falsch**Wiederhlg teilweise*", {1, 520, 680, 1120}},
        // A pulse of 2 x 300 or less: corrected anyway, then reported.
        {"pulse too short", frames(kFrame, 3), 300, "Impuls zu kurz ", {1, 300, 900, 900}},
    };
    for (const auto& c : cases) {
        SetUp();
        Werte.Impulskorrektur = c.korrektur;
        capture(c.capture);
        const Outcome o = learn(1, true);
        EXPECT_EQ(o.meldung, c.meldung) << c.name;
        EXPECT_EQ(o.result, 0) << c.name;
        EXPECT_EQ(o.hinweis, "Befehl nicht sauber") << c.name;
        EXPECT_EQ(head(3), c.head) << c.name;
        expect_ends_clean();
    }
}

TEST_F(Learning, Mode1RawIsCorrectedButNotMerged) {
    capture(frames(kFrame, 3));
    const Outcome o = learn(1, false);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.meldung, "");
    EXPECT_EQ(o.hinweis, "Befehl nicht sauber");
    EXPECT_EQ(o.code, "B5 A0 ");
    EXPECT_EQ(head(3), (Slots{1, 520, 680, 1120}));
    EXPECT_EQ(befehl[29], 520);
    EXPECT_EQ(befehl[30], 0);
}

TEST_F(Learning, OtherModesReturnFalseAndLeaveTheArray) {
    for (int32_t mode : {0, 3, -1}) {
        SetUp();
        capture(frames(kFrame, 3), " *Timeout* ");
        const Outcome o = learn(mode, true);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.code, "");
        EXPECT_EQ(o.meldung, "");
        EXPECT_EQ(o.hinweis, "");
        EXPECT_EQ(head(2), (Slots{1, 77, 77}));
    }
}

TEST_F(Learning, BoundsAreRangeErrors) {
    auto code_of = [&](int32_t mode) {
        try {
            learn(mode, true);
        } catch (const KelError& e) {
            return e.code();
        }
        return int32_t{kOk};
    };
    // Mode 2: the cleaned result takes slots up to IR_Teilung + 3.
    capture(Lengths(797, 500));
    EXPECT_EQ(code_of(2), kOk);
    EXPECT_EQ(IR_Teilung, 797);
    expect_ends_clean();
    capture(Lengths(798, 500));
    EXPECT_EQ(code_of(2), kRange);

    // Mode 1: 20 gaps are fine, a 21st is not.
    for (const auto& [count, want] : {std::pair{21, kOk}, std::pair{22, kRange}}) {
        capture(frames({600, 600, 600}, count));
        EXPECT_EQ(code_of(1), want) << count << " frames";
    }
}

// ---- The exports --------------------------------------------------------

class LearningExport : public test::OnFakeBackend {
protected:
    void SetUp() override {
        OnFakeBackend::SetUp();
        Werte.Anfragen = 100;  // a short wait for the handset
        Werte.Drehungen = 10;
    }
    int32_t befehl[kIrSlots] = {};
};

TEST_F(LearningExport, BadArgumentsFailBeforeThePortIsTouched) {
    char code[8] = "x", meldung[8] = "x", hinweis[8] = "x";
    struct Case {
        const char* name;
        int32_t* array;
        char* meldung;
        int32_t meldung_size;
        const char* datei;
    };
    const Case cases[] = {
        {"NULL array", nullptr, meldung, 8, ""},
        {"NULL Meldung with a size", befehl, nullptr, 8, ""},
        {"negative size", befehl, meldung, -1, ""},
        {"NULL Dateiname", befehl, meldung, 8, nullptr},
    };
    for (const auto& c : cases) {
        fake->log.clear();
        EXPECT_EQ(KEL_IR_Lernen(c.array, code, 8, c.meldung, c.meldung_size, hinweis, 8, 1, c.datei), 0)
            << c.name;
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_ARGUMENT) << c.name;
        EXPECT_TRUE(fake->log.empty()) << c.name;
    }
    EXPECT_STREQ(code, "x");
    for (auto* f : {KEL_IR_Lernen_pur, KEL_IR_Lernen_pfiffig}) {
        EXPECT_EQ(f(nullptr), 0);
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_ARGUMENT);
    }
    EXPECT_TRUE(fake->log.empty());
}

TEST_F(LearningExport, NoHandsetReportsTimeoutThroughTheTexts) {
    // The receiver line never changes.
    char code[16] = "x", meldung[64] = "x", hinweis[32] = "x";
    befehl[0] = -5;
    befehl[400] = 9;
    EXPECT_EQ(KEL_IR_Lernen(befehl, code, sizeof code, meldung, sizeof meldung, hinweis, sizeof hinweis, 1, ""), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_OK);
    EXPECT_STREQ(meldung, " *Timeout* unruhiger Verlauf");
    EXPECT_STREQ(hinweis, "Befehl nicht sauber");
    EXPECT_STREQ(code, "");
    EXPECT_EQ(befehl[0], 1);
    EXPECT_EQ(befehl[1], 0);
    EXPECT_EQ(befehl[400], 0);
    // The port was set to 9600 baud and channel 3 (DTR and RTS).
    EXPECT_EQ(Port_MCR, COM_Basis() + uart::MCR);
    const auto w = fake->writes();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), (test::Access{test::Access::Out, Port_MCR, 3}));

    // A short Meldung buffer gets what fits.
    char kurz[5];
    EXPECT_EQ(KEL_IR_Lernen(befehl, nullptr, 0, kurz, sizeof kurz, nullptr, 0, 0, ""), 0);
    EXPECT_STREQ(kurz, " *Ti");

    EXPECT_EQ(KEL_IR_Lernen_pfiffig(befehl), 0);
    EXPECT_EQ(KEL_IR_Lernen_pur(befehl), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_OK);
}

}  // namespace
