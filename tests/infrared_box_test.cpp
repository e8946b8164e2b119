// SPDX-License-Identifier: GPL-2.0-or-later
// Learning on the virtual interface box: a signal of three
// frames learned in each mode, and real handset signals learned, sent and
// decoded again with LIRC's tools.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "library_state.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

using Slots = std::vector<int32_t>;

struct Learned {
    int32_t result;
    std::string code, meldung, hinweis;
    int32_t befehl[KEL_IR_SLOTS];
};

class OnTheBox : public ::testing::Test {
protected:
    void SetUp() override {
        kel::test::reset_library_state();
        dir = fs::temp_directory_path() / ("kel_box_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override {
        kel::platform::install(nullptr);
        fs::remove_all(dir);
    }

    void box(const std::string& options) {
        kel::platform::install(kel::sim::make_backend(options));
        KEL_Init();
    }

    static void set_mode(int32_t mode) {
        TWerte w{};
        KEL_get_values(&w);
        KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, mode, w.Bitversatz_1,
                       w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
    }

    static Learned learn(bool optimise) {
        Learned l{};
        char code[512], meldung[256], hinweis[64];
        l.result = KEL_IR_Lernen(l.befehl, code, sizeof code, meldung, sizeof meldung, hinweis, sizeof hinweis,
                                 optimise ? 1 : 0, "");
        EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_OK);
        l.code = code;
        l.meldung = meldung;
        l.hinweis = hinweis;
        return l;
    }

    fs::path dir;
};

// Lengths up to and including the first 0 after slot 0.
Slots used(const int32_t* a) {
    Slots s{a[0]};
    for (int i = 1; i < KEL_IR_SLOTS; ++i) {
        s.push_back(a[i]);
        if (a[i] == 0) break;
    }
    return s;
}

// The slots agree within tol microseconds.
void expect_near(const Slots& got, const Slots& want, int32_t tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << ", slot " << i;
}

const std::vector<int32_t> kFrame = {600, 600, 1200, 600, 600, 600, 1200, 600, 600};

// Writes the handset file of three frames with gaps of 30000
// microseconds and returns the lengths.
std::vector<int32_t> three_frames(const fs::path& file) {
    std::vector<int32_t> capture;
    for (int frame = 0; frame < 3; ++frame) {
        if (frame > 0) capture.push_back(30000);
        capture.insert(capture.end(), kFrame.begin(), kFrame.end());
    }
    std::ofstream f(file);
    for (size_t i = 0; i < capture.size(); ++i) f << (i % 2 == 0 ? "pulse " : "space ") << capture[i] << "\n";
    return capture;
}

TEST_F(OnTheBox, ThreeFramesInEveryMode) {
    const fs::path in = dir / "handset.txt";
    const std::vector<int32_t> capture = three_frames(in);
    // One poll at the box's default speed is 1/700000 s.
    const int32_t poll = 2;
    box("ir_in=" + in.string() + ",stretch=0,jitter=0");

    set_mode(2);
    Learned l = learn(true);
    EXPECT_EQ(used(l.befehl), (Slots{3, 600, 600, 1200, 600, 600, 600, 1200, 600, 600, 30000, 0}));
    EXPECT_EQ(l.befehl[12], 0);
    EXPECT_EQ(l.befehl[13], 0);
    EXPECT_EQ(l.code, "B5 A0 ");
    EXPECT_EQ(l.meldung, "");
    EXPECT_EQ(l.hinweis, "");
    EXPECT_EQ(l.result, 1);

    l = learn(false);
    Slots raw{1};
    raw.insert(raw.end(), capture.begin(), capture.end());
    raw.push_back(0);
    expect_near(used(l.befehl), raw, poll, "mode 2 raw");
    EXPECT_EQ(l.code, "B5 A0 ");
    EXPECT_EQ(l.meldung, "");
    EXPECT_EQ(l.hinweis, "Befehl nicht sauber");
    EXPECT_EQ(l.result, 1);

    set_mode(1);
    l = learn(true);
    expect_near(used(l.befehl), Slots{3, 520, 680, 1120, 680, 520, 680, 1120, 680, 520, 30080, 0}, poll,
                "mode 1 optimised");
    EXPECT_EQ(l.befehl[12], 0);
    EXPECT_EQ(l.code, "B5 A0 ");
    EXPECT_EQ(l.meldung, "");
    EXPECT_EQ(l.hinweis, "");
    EXPECT_EQ(l.result, 1);
}

// The built-in sample handset is what a new user learns first (the demo's
// default): the cleaned result must hold its whole frame, not a cut-off
// part, with the realistic receiver the demo runs with.
TEST_F(OnTheBox, BuiltInHandsetLearnsCleanly) {
    box("stretch=60,jitter=20");
    Setup_9600();
    const Learned l = learn(true);
    EXPECT_EQ(l.result, 1) << l.meldung;
    EXPECT_EQ(l.hinweis, "");
    EXPECT_EQ(l.befehl[0], 3);
    const Slots s = used(l.befehl);
    ASSERT_EQ(s.size(), 70u);  // repetitions, 67 lengths, the gap, the end mark
    EXPECT_GT(s[68], 40000) << "the frame closes with its long gap";
    EXPECT_EQ(s[69], 0);
}

// A receiver that never goes quiet, or keeps sending short bursts, cannot
// hold a learning call: it waits at most 15 s for the command (stray
// bursts included) and records at most 5 s of signal, counted in polls at
// Anfragen a second, and then ends with a finding.
TEST_F(OnTheBox, LearningEndsWithinItsBoundWhateverTheReceiverSends) {
    struct Case {
        const char* name;
        std::vector<int32_t> press;
        const char* options;
        const char* finding;
        double from_s, to_s;  // virtual time the call takes
    };
    const Case cases[] = {
        // 1397 edges fill the store after seven presses.
        {"a dense signal, pressed without a pause", std::vector<int32_t>(199, 500), "presses=1000,press_gap_ms=0",
         " *Ueberlauf* ", 0.9, 1.1},
        // The first edge 0.3 s after the channel is selected, then 5 s.
        {"a slow signal that never goes quiet", std::vector<int32_t>(41, 100000),
         "presses=1000,press_gap_ms=0", " *Ueberlauf* ", 5.3, 5.4},
        // 15 s, and the last burst's half second of quiet may run over.
        {"endless stray bursts", {500, 500, 500}, "presses=1000,press_gap_ms=600", " *Timeout* ", 15.0, 15.6},
    };
    for (const Case& c : cases) {
        const fs::path in = dir / "handset.txt";
        {
            std::ofstream f(in);
            for (size_t i = 0; i < c.press.size(); ++i) f << (i % 2 == 0 ? "pulse " : "space ") << c.press[i] << "\n";
        }
        box("ir_in=" + in.string() + ",reads_per_s=100000," + c.options);
        const int32_t anfragen = 100000;
        KEL_set_Anfragen(&anfragen);
        const int64_t start = kel::QueryPerformanceCounter();
        const Learned l = learn(true);
        const double seconds = static_cast<double>(kel::QueryPerformanceCounter() - start) /
                               static_cast<double>(kel::QueryPerformanceFrequency());
        EXPECT_EQ(l.result, 0) << c.name;
        EXPECT_NE(l.meldung.find(c.finding), std::string::npos) << c.name << ": " << l.meldung;
        EXPECT_GE(seconds, c.from_s) << c.name;
        EXPECT_LE(seconds, c.to_s) << c.name;
    }
}

TEST_F(OnTheBox, DumpFileFollowsDateiname) {
    const fs::path in = dir / "handset.txt";
    three_frames(in);
    box("ir_in=" + in.string());
    set_mode(2);
    int32_t befehl[KEL_IR_SLOTS];
    const std::string name = (dir / "capture").string();
    EXPECT_EQ(KEL_IR_Lernen(befehl, nullptr, 0, nullptr, 0, nullptr, 0, 1, name.c_str()), 1);
    // 44 header bytes, 1000 of lead-in and lead-out, one per microsecond.
    ASSERT_TRUE(fs::exists(name + ".wav"));
    EXPECT_NEAR(static_cast<double>(fs::file_size(name + ".wav")), 80844, 60);

    fs::remove(name + ".wav");
    EXPECT_EQ(KEL_IR_Lernen_pfiffig(befehl), 1);
    EXPECT_FALSE(fs::exists(name + ".wav")) << "the shortcuts never dump";

    const std::string bad = (dir / "no such dir" / "capture").string();
    EXPECT_EQ(KEL_IR_Lernen(befehl, nullptr, 0, nullptr, 0, nullptr, 0, 1, bad.c_str()), 0);
    EXPECT_EQ(KEL_get_Fehler(nullptr, 0), KEL_ERR_FILE);
}

// ---- Real handsets ------------------------------------------------------

// Runs a command line in dir; true when it exits with 0.
bool sh(const fs::path& dir, const std::string& command) {
    const std::string line = "cd '" + dir.string() + "' && { " + command + "; } >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// The keys irsimreceive finds in a signal file (first frames only).
std::vector<std::string> decode(const fs::path& dir, const std::string& handset, const fs::path& signal) {
    const fs::path out = dir / "decoded.txt";
    // irsimreceive leaves a file of its own in the current directory. The
    // signal is named relative to it: irsimreceive reads nothing from a
    // long path (as under a per-run TMPDIR).
    const std::string line = "cd '" + dir.string() + "' && irsimreceive '" + handset + "' '" +
                             fs::relative(signal, dir).string() + "' >'" + out.string() + "' 2>/dev/null";
    std::vector<std::string> keys;
    if (std::system(line.c_str()) != 0) return keys;
    std::ifstream in(out);
    std::string code, repeat, key, remote;
    while (in >> code >> repeat >> key >> remote)
        if (repeat == "00") keys.push_back(key);
    return keys;
}

TEST_F(OnTheBox, RealHandsetsRoundTrip) {
    if (!sh(dir, "command -v irsimsend && command -v irsimreceive")) GTEST_SKIP() << "LIRC's tools are missing";
    struct Way {
        int32_t mode;
        bool optimise;
        bool refused = false;  // the cleaned command does not reproduce the signal
    };
    struct Key {
        const char* file;
        const char* key;
        std::vector<Way> ways;
    };
    // Both raw ways for a code with a 9 ms header, a bi-phase code and a
    // raw timing table; a code whose header is short enough for mode 2 is
    // also learned cleaned. Cleaned in mode 2, the 9 ms header would be
    // taken for the gap, and in mode 1 the two differing halves of an XMP
    // frame would be merged into one: both come back raw, and decode.
    const std::vector<Way> raw = {{2, false}, {1, false}};
    const Key keys[] = {
        {"nec__RD-427E.lircd.conf", "KEY_POWER", {{2, false}, {1, false}, {2, true, true}}},
        {"philips__HTS3544.lircd.conf", "KEY_POWER", raw},
        {"conrad__RSLT2.lircd.conf", "LeftI", raw},
        {"sony__RM-S61.lircd.conf", "KEY_POWER", {{2, false}, {1, false}, {2, true}}},
        {"comcast__RNG-150.lircd.conf", "KEY_1", {{1, true, true}}},
    };
    for (const auto& k : keys) {
        const std::string handset = std::string(KEL_CORPUS_DIR) + "/" + k.file;
        ASSERT_TRUE(sh(dir, "irsimsend -c 1 -k '" + std::string(k.key) + "' '" + handset + "'")) << k.file;
        for (const Way w : k.ways) {
            const fs::path sent = dir / "sent.txt";
            fs::remove(sent);
            box("ir_in=" + (dir / "simsend.out").string() + ",ir_out=" + sent.string() +
                ",stretch=60,jitter=20,seed=7");
            set_mode(w.mode);
            Learned l = learn(w.optimise);
            ASSERT_EQ(KEL_IR_Senden(l.befehl), 1);
            kel::platform::install(nullptr);  // the box closes ir_out
            const auto got = decode(dir, handset, sent);
            EXPECT_EQ(got, std::vector<std::string>{k.key})
                << k.file << " mode " << w.mode << (w.optimise ? " cleaned" : " raw") << ": " << l.meldung;
            if (w.optimise) {
                EXPECT_EQ(l.result, w.refused ? 0 : 1) << k.file;
                EXPECT_EQ(l.meldung, w.refused ? " *bereinigter Befehl verworfen* " : "") << k.file;
                EXPECT_EQ(l.hinweis, w.refused ? "Befehl nicht sauber" : "") << k.file;
            }
        }
    }
}

}  // namespace
