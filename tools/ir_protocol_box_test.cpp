// SPDX-License-Identifier: GPL-2.0-or-later
// Handset protocols held against LIRC: every key of the bundled handset
// definitions is made by irsimsend, learned on the virtual box through a
// receiver that stretches and jitters, decoded by kel, sent again by kel
// from its scancode and decoded back to the same key by irsimreceive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ir_handset_keys.h"
#include "ir_protocol.h"
#include "kel_dll.h"
#include "toggle_state.h"

namespace fs = std::filesystem;

namespace kel_tool {
namespace {

// The keys of the handsets written for each protocol and of the corpus,
// those with a known scancode.
std::vector<HandsetKey> bundled_keys() {
    std::vector<HandsetKey> keys = written_handset_keys(fs::path(KEL_SOURCE_DIR) / "tests/data/ir-protocols");
    for (const HandsetKey& k : corpus_keys(KEL_CORPUS_DIR))
        if (!k.scancode.empty()) keys.push_back(k);
    return keys;
}

class OnTheBox : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kel_irp.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        if (std::system("command -v irsimsend >/dev/null && command -v irsimreceive >/dev/null") != 0)
            GTEST_SKIP() << "LIRC's tools are missing";
    }
    void TearDown() override {
        KEL_set_Port("sim");
        fs::remove_all(dir);
    }

    // Runs a command line in dir; true when it exits with 0.
    bool sh(const std::string& command) const {
        return std::system(("cd '" + dir.string() + "' && { " + command + "; } >/dev/null 2>&1").c_str()) == 0;
    }

    // The key's signal as irsimsend makes it: two transmissions, a held key.
    fs::path press(const HandsetKey& k) const {
        fs::remove(dir / "simsend.out");
        if (!sh("irsimsend -s 200000 -c 2 -k '" + k.key + "' '" + k.file.string() + "'")) return {};
        return dir / "simsend.out";
    }

    // Learns on the virtual box, as kel ir learn does by default (mode 2,
    // cleaned), from a handset that plays `signal`.
    IrCommand learn(const fs::path& signal, unsigned seed) const {
        IrCommand cmd{};
        const std::string port = "sim:ir_in=" + signal.string() + ",stretch=60,jitter=20,seed=" + std::to_string(seed);
        if (KEL_set_Port(port.c_str()) != 1) return cmd;
        KEL_Init();
        KEL_IR_Lernen_pfiffig(cmd.data());
        return cmd;
    }

    // Sends commands on the virtual box one after the other; returns the
    // transmitter's output.
    fs::path send(const std::vector<IrCommand>& cmds) const {
        const fs::path out = dir / "sent.mode2";
        fs::remove(out);
        KEL_set_Port(("sim:ir_out=" + out.string()).c_str());
        KEL_Init();
        for (IrCommand c : cmds) KEL_IR_Senden(c.data());
        KEL_set_Port("sim");  // the box writes ir_out out
        return out;
    }

    // What irsimreceive decodes in a signal: "KEY REPEAT" per transmission.
    std::vector<std::string> lirc_decode(const fs::path& handset, const fs::path& signal) const {
        const fs::path out = dir / "decoded.txt";
        // irsimreceive reads nothing from a long path: name the signal relative.
        sh("irsimreceive '" + handset.string() + "' '" + fs::relative(signal, dir).string() + "' > '" +
           out.string() + "'");
        std::vector<std::string> got;
        std::ifstream in(out);
        std::string code, repeat, key, remote;
        while (in >> code >> repeat >> key >> remote) got.push_back(key + " " + repeat);
        return got;
    }

    fs::path dir;
};

TEST_F(OnTheBox, EveryBundledKeyLearnedDecodedAndSentBackByScancode) {
    const std::vector<HandsetKey> keys = bundled_keys();
    ASSERT_EQ(keys.size(), 263u) << "every key of the bundled handsets";
    std::vector<std::string> faults;
    int round_trips = 0;
    unsigned seed = 1;
    for (const HandsetKey& k : keys) {
        const std::string what = k.file.filename().string() + " " + k.key + " (" + k.scancode + ")";
        const fs::path signal = press(k);
        if (signal.empty()) {
            faults.push_back(what + ": irsimsend failed");
            continue;
        }
        const IrCommand learned = learn(signal, seed++);
        const auto decoded = decode_command(learned);
        const std::string got = decoded ? format_scancode(decoded->code) : "none";
        if (got != k.scancode) {
            faults.push_back(what + ": learned and decoded as " + got);
            continue;
        }
        if (!decoded) continue;
        const auto back = lirc_decode(k.file, send({scancode_command(decoded->code, false, std::nullopt)}));
        if (back.empty() || back.front() != k.key + " 00")
            faults.push_back(what + ": sent by scancode, irsimreceive found " + (back.empty() ? "nothing" : back.front()));
        else
            ++round_trips;
    }
    std::string all;
    for (const auto& f : faults) all += "\n  " + f;
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << keys.size() << " keys:" << all;
    EXPECT_GT(round_trips, 200);
}

// The toggle bit: two presses differ, so that LIRC sees two presses; the
// transmissions of one held key keep it, so that LIRC counts repeats.
TEST_F(OnTheBox, ToggleBitsAlternateOverTwoPresses) {
    const std::string state = (dir / "ir-toggles").string();
    struct Case {
        const char* handset;
        const char* key;
        const char* scancode;
    };
    const Case cases[] = {
        {"tests/data/ir-corpus/philips__TV3.lircd.conf", "KEY_POWER", "rc5:0x000c"},
        {"tests/data/ir-corpus/philips__HTS3544.lircd.conf", "KEY_POWER", "rc6_0:0x04c7"},
        {"tests/data/ir-protocols/kel__rc6_mce.lircd.conf", "KEY_1", "rc6_mce:0x800f040c"},
    };
    for (const Case& c : cases) {
        const fs::path handset = fs::path(KEL_SOURCE_DIR) / c.handset;
        const Scancode code = parse_scancode(c.scancode);
        const std::string remote = toggle_remote(code);
        const bool first = next_toggle(state, remote), second = next_toggle(state, remote);
        EXPECT_NE(first, second) << c.scancode;
        EXPECT_EQ(next_toggle(state, remote), first) << c.scancode;
        const fs::path two = send({scancode_command(code, first, 1), scancode_command(code, second, 1)});
        EXPECT_EQ(lirc_decode(handset, two), (std::vector<std::string>{std::string(c.key) + " 00", std::string(c.key) + " 00"}))
            << c.scancode << ": two presses";
        const fs::path held = send({scancode_command(code, first, 3)});
        EXPECT_EQ(lirc_decode(handset, held), (std::vector<std::string>{std::string(c.key) + " 00", std::string(c.key) + " 01",
                                                                        std::string(c.key) + " 02"}))
            << c.scancode << ": one press held for three transmissions";
    }
}

}  // namespace
}  // namespace kel_tool
