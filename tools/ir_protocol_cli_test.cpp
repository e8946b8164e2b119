// SPDX-License-Identifier: GPL-2.0-or-later
// The kel tool and handset protocols: learned keys named by scancode, keys
// sent by scancode with their repeats and toggle bits, the carrier note
// and refusal, Flipper .ir and IRDB CSV files read, sent and written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_run.h"

namespace fs = std::filesystem;

namespace {

using namespace kel_tool_test;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kSource = KEL_SOURCE_DIR;
const std::string kCorpus = kSource + "/tests/data/ir-corpus/";
const std::string kHandsets = kSource + "/tests/data/ir-protocols/";
const std::string kRemotes = kSource + "/tests/data/remotes/";

class KelProtocols : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kel_irp_cli.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    Result kel(const std::vector<std::string>& args) { return run_in(dir, KEL_TOOL, args); }

    // What irsimreceive decodes in the transmitter's output: "KEY REPEAT" lines.
    std::vector<std::string> lirc_decode(const std::string& handset, const std::string& signal = "out.mode2") {
        const Result r = run_in(dir, "irsimreceive", {handset, signal});
        std::vector<std::string> got;
        std::istringstream in(r.out);
        std::string code, repeat, key, remote;
        while (in >> code >> repeat >> key >> remote) got.push_back(key + " " + repeat);
        return got;
    }

    bool have_lirc() { return run_in(dir, "sh", {"-c", "command -v irsimsend && command -v irsimreceive"}).status == 0; }

    fs::path dir;
};

// kel ir learn names what it learned, in words and in JSON, and kel ir
// show --decode names a command file the same way; an unknown signal stays
// raw and says so.
TEST_F(KelProtocols, LearnAndShowNameTheProtocolAndScancode) {
    if (!have_lirc()) GTEST_SKIP() << "LIRC's tools are missing";
    struct Case {
        std::string handset;
        const char* key;
        const char* scancode;  // nullptr: no protocol kel knows
    };
    const Case cases[] = {
        {kCorpus + "nec__RD-427E.lircd.conf", "KEY_POWER", "necx:0x18e908"},
        {kCorpus + "philips__TV3.lircd.conf", "KEY_1", "rc5:0x0001"},
        {kCorpus + "philips__HTS3544.lircd.conf", "KEY_POWER", "rc6_0:0x04c7"},
        {kCorpus + "sony__RM-S61.lircd.conf", "KEY_POWER", "sony12:0x100015"},
        {kHandsets + "kel__nec.lircd.conf", "KEY_1", "nec:0x0408"},
        {kCorpus + "conrad__RSLT2.lircd.conf", "LeftI", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run_in(dir, "irsimsend", {"-s", "200000", "-c", "2", "-k", c.key, c.handset}).status, 0);
        const Result text = kel({"--sim=ir_in=simsend.out,stretch=60,jitter=20", "ir", "learn", "-o", "key.ir"});
        EXPECT_EQ(text.status, 0) << c.key << text.err;
        const Result json = kel({"--sim=ir_in=simsend.out,stretch=60,jitter=20", "ir", "learn", "--json"});
        EXPECT_EQ(json.status, 0) << c.key << json.err;
        const Result shown = kel({"ir", "show", "key.ir", "--decode"});
        const Result shown_json = kel({"ir", "show", "key.ir", "--decode", "--json"});
        if (c.scancode != nullptr) {
            EXPECT_TRUE(contains(text.err, std::string("scancode: ") + c.scancode + " (")) << text.err;
            EXPECT_TRUE(contains(json.out, std::string("\"scancode\":\"") + c.scancode + "\"")) << json.out;
            EXPECT_TRUE(contains(shown.out, std::string("scancode: ") + c.scancode + "\n")) << shown.out;
            EXPECT_TRUE(contains(shown_json.out, std::string("\"scancode\":\"") + c.scancode + "\"")) << shown_json.out;
        } else {
            EXPECT_TRUE(contains(text.err, "scancode: none: the signal is no key of a protocol kel knows; it stays raw"))
                << text.err;
            EXPECT_TRUE(contains(json.out, "\"scancode\":null,\"protocol\":null")) << json.out;
            EXPECT_TRUE(contains(shown.out, "scancode: none:")) << shown.out;
        }
        // The JSON object holds the command when no file is named.
        EXPECT_TRUE(contains(json.out, "\"lengths_us\":[")) << json.out;
        EXPECT_TRUE(contains(json.out, "\"written\":null}")) << json.out;
    }
}

// A key sent by scancode with --count goes out as the remote's own would
// hold it: the frame and its repeat codes, which LIRC counts as repeats.
TEST_F(KelProtocols, SendByScancodeWithTheProtocolsRepeats) {
    if (!have_lirc()) GTEST_SKIP() << "LIRC's tools are missing";
    struct Case {
        const char* scancode;
        std::string handset;
        const char* key;
    };
    const Case cases[] = {
        {"nec:0x0408", kHandsets + "kel__nec.lircd.conf", "KEY_1"},
        {"sony20:0x1ada50", kHandsets + "kel__sony20.lircd.conf", "KEY_1"},
        {"kaseikyo:0x2002900a0a", kHandsets + "kel__kaseikyo.lircd.conf", "KEY_2"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "out.mode2");
        const Result sent = kel({"--sim=ir_out=out.mode2", "ir", "send", "--scancode", c.scancode, "--count", "3"});
        ASSERT_EQ(sent.status, 0) << c.scancode << sent.err;
        const std::string k = c.key;
        EXPECT_EQ(lirc_decode(c.handset), (std::vector<std::string>{k + " 00", k + " 01", k + " 02"})) << c.scancode;
        const Result decoded = kel({"ir", "show", "out.mode2", "--decode"});
        EXPECT_TRUE(contains(decoded.out, std::string("scancode: ") + c.scancode + "\n")) << decoded.out;
        EXPECT_TRUE(contains(decoded.out, "repeats: 2 after the first transmission\n")) << c.scancode << decoded.out;
    }
    // A key held longer than one command holds goes out as the library's
    // held key: the frame once, then its repeat code, one signal.
    fs::remove(dir / "out.mode2");
    const Result held = kel({"--sim=ir_out=out.mode2", "ir", "send", "--scancode", "nec:0x0408", "--count", "200"});
    ASSERT_EQ(held.status, 0) << held.err;
    const auto keys = lirc_decode(kHandsets + "kel__nec.lircd.conf");
    ASSERT_EQ(keys.size(), 200u);
    EXPECT_EQ(keys.front(), "KEY_1 00");
    EXPECT_EQ(keys.back(), "KEY_1 c7") << "LIRC counts 199 repeats of one press";
    // ir show cannot hold them all in one command and shows the first.
    const Result shown = kel({"ir", "show", "--scancode", "nec:0x0408", "--count", "200", "--json"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(contains(shown.out, "\"repetitions\":1,")) << shown.out;
}

// The toggle bit of an RC-5 key changes from one run to the next, and stays
// within one run's repeats; ir show tells the next press's bit without
// taking it.
TEST_F(KelProtocols, ToggleBitChangesFromRunToRun) {
    if (!have_lirc()) GTEST_SKIP() << "LIRC's tools are missing";
    const std::string tv = kCorpus + "philips__TV3.lircd.conf";
    for (int run = 0; run < 2; ++run) {
        const Result shown = kel({"--sim", "ir", "show", "--scancode", "rc5:0x000c", "--decode"});
        // A remote never pressed starts with the bit set, as lircd's first press.
        EXPECT_TRUE(contains(shown.out, std::string("toggle bit: ") + (run == 0 ? "1" : "0"))) << shown.out;
        EXPECT_EQ(kel({"--sim=ir_out=out.mode2", "ir", "send", "--scancode", "rc5:0x000c"}).status, 0);
    }
    EXPECT_EQ(lirc_decode(tv), (std::vector<std::string>{"KEY_POWER 00", "KEY_POWER 00"})) << "two presses";
    fs::remove(dir / "out.mode2");
    EXPECT_EQ(kel({"--sim=ir_out=out.mode2", "ir", "send", "--scancode", "rc5:0x000c", "--count", "2"}).status, 0);
    EXPECT_EQ(lirc_decode(tv), (std::vector<std::string>{"KEY_POWER 00", "KEY_POWER 01"})) << "one held press";
    EXPECT_TRUE(fs::exists(dir / ".local/state/kel/toggles-sim")) << "the virtual box keeps its own toggle state";
}

TEST_F(KelProtocols, CarriersFarOffAreRefusedAndNearOnesNoted) {
    const Result rca = kel({"--sim=ir_out=out.mode2", "ir", "send", "--scancode", "rca:0xf2a"});
    EXPECT_EQ(rca.status, 2);
    EXPECT_TRUE(contains(rca.err, "not sent: the key asks for a 56000 Hz carrier; the box sends at 38400 Hz, 31 % off"))
        << rca.err;
    EXPECT_FALSE(fs::exists(dir / "out.mode2")) << "nothing was sent";
    const Result rc5 = kel({"--sim=ir_out=out.mode2", "ir", "send", "--scancode", "rc5:0x000c"});
    EXPECT_EQ(rc5.status, 0) << rc5.err;
    EXPECT_TRUE(contains(rc5.err, "note: the key asks for a 36000 Hz carrier; the box sends at 38400 Hz (7 % off"))
        << rc5.err;
    const Result quiet = kel({"-q", "--sim=ir_out=out.mode2", "ir", "send", "--scancode", "rc5:0x000c"});
    EXPECT_EQ(quiet.err, "");
    const Result nec = kel({"--sim=ir_out=out.mode2", "ir", "send", "--scancode", "nec:0x0408"});
    EXPECT_EQ(nec.err, "") << "38 kHz is close enough to say nothing";
}

// Flipper Zero files: the keys of a library file listed by name and
// scancode, sent by name (parsed and raw), written and read back.
TEST_F(KelProtocols, FlipperFilesAreListedSentAndWritten) {
    const std::string tv = kRemotes + "flipper-tv.ir";
    const Result list = kel({"ir", "list", "--flipper", tv});
    ASSERT_EQ(list.status, 0) << list.err;
    for (const char* line : {"Power sony12:0x010015\n", "Vol_up nec:0x0800\n", "Power@line55 necx:0x00df1c\n",
                             "Power@line91 samsung32:0x0e0e0c\n", "Power@line127 rc6_0:0x000c\n",
                             "Power@line343 kaseikyo:0x200280003d\n", "Power@line361 rc5:0x000c\n",
                             "Power@line367 sanyo:0x007b00\n", "Power@line331 raw 62 lengths at 38000 Hz\n"})
        EXPECT_TRUE(contains(list.out, line)) << line;

    // By name: a parsed key goes out as its scancode, a raw one as it stands.
    const Result sent = kel({"--sim=ir_out=out.mode2", "ir", "send", "--flipper", tv, "Vol_up", "--count", "2"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_TRUE(contains(kel({"ir", "show", "out.mode2", "--decode"}).out, "scancode: nec:0x0800\n"));
    fs::remove(dir / "out.mode2");
    ASSERT_EQ(kel({"--sim=ir_out=out.mode2", "ir", "send", "--flipper", tv, "Power@line373"}).status, 0);
    // Whole carrier periods: each pulse within one period (26 us) of its length.
    std::istringstream raw(slurp(dir / "out.mode2"));
    std::vector<long> lengths;
    for (std::string word; raw >> word;)
        if (word == "pulse" || word == "space") {
            long v = 0;
            raw >> v;
            lengths.push_back(word == "pulse" ? v : -v);
        }
    ASSERT_GE(lengths.size(), 4u);
    EXPECT_NEAR(lengths[1], 10726, 26);
    EXPECT_NEAR(lengths[2], -41047, 26);
    EXPECT_NEAR(lengths[3], 10727, 26);
    const Result unknown = kel({"ir", "send", "--flipper", tv, "Standby"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(contains(unknown.err, "no key 'Standby'")) << unknown.err;

    // Written: keys of a known protocol parsed, others raw; read back alike.
    spit(dir / "odd.ir", "1\n3000\n1000\n500\n20000\n0\n");
    const Result written = kel({"ir", "export", "--flipper", "-o", "mine.ir", "Power=nec:0x0408", "Input=rc5:0x0541",
                                "Wide=sony20:0x1ada50", "Tape=kaseikyo:0x200280003d", "Mce=rc6_mce:0x800f040c",
                                "Odd=odd.ir"});
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string mine = slurp(dir / "mine.ir");
    EXPECT_TRUE(mine.starts_with("Filetype: IR signals file\nVersion: 1\n#\nname: Power\ntype: parsed\nprotocol: NEC\n"
                                 "address: 04 00 00 00\ncommand: 08 00 00 00\n"))
        << mine;
    EXPECT_TRUE(contains(mine, "name: Input\ntype: parsed\nprotocol: RC5X\naddress: 05 00 00 00\ncommand: 41 00 00 00\n"));
    EXPECT_TRUE(contains(mine, "name: Odd\ntype: raw\nfrequency: 38000\nduty_cycle: 0.330000\ndata: 3000 1000 500\n"));
    EXPECT_TRUE(contains(mine, "name: Mce\ntype: raw\nfrequency: 36000\n")) << "Flipper has no name for MCE";
    EXPECT_EQ(kel({"ir", "list", "--flipper", "mine.ir"}).out,
              "Power nec:0x0408\nInput rc5:0x0541\nWide sony20:0x1ada50\nTape kaseikyo:0x200280003d\n"
              "Mce raw 68 lengths at 36000 Hz\nOdd raw 4 lengths at 38000 Hz\n");
}

TEST_F(KelProtocols, IrdbFilesAreListedSentAndWritten) {
    const std::string samsung = kRemotes + "irdb-samsung-tv-7,7.csv";
    const Result list = kel({"ir", "list", "--irdb", samsung});
    EXPECT_TRUE(contains(list.out, "\nPOWER samsung32:0x070702\n")) << list.out;
    EXPECT_TRUE(contains(list.out, "\nVOLUME + samsung32:0x070707\n")) << list.out;
    EXPECT_TRUE(contains(kel({"ir", "list", "--irdb", kRemotes + "irdb-panasonic-tv-128,0.csv"}).out,
                         "POWER kaseikyo:0x200280003d\n"))
        << "the same key as the Flipper file's Panasonic power";
    const Result philips = kel({"ir", "list", "--irdb", kRemotes + "irdb-philips-tv-0,-1.csv"});
    EXPECT_TRUE(contains(philips.out, "POWER rc5:0x000c\nline23 rc5:0x000c\n")) << "rows without a name keep their line";

    ASSERT_EQ(kel({"--sim=ir_out=out.mode2", "ir", "send", "--irdb", samsung, "VOLUME +"}).status, 0);
    EXPECT_TRUE(contains(kel({"ir", "show", "out.mode2", "--decode"}).out, "scancode: samsung32:0x070707\n"));

    const Result written =
        kel({"ir", "export", "--irdb", "-o", "mine.csv", "POWER=necx:0x18e908", "PLAY, NOW=sony12:0x010015",
             "TV=rc5:0x000c"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(slurp(dir / "mine.csv"), "functionname,protocol,device,subdevice,function\nPOWER,NEC1,24,233,8\n"
                                       "\"PLAY, NOW\",Sony12,1,-1,21\nTV,RC5,0,-1,12\n");
    EXPECT_EQ(kel({"ir", "list", "--irdb", "mine.csv"}).out,
              "POWER necx:0x18e908\nPLAY, NOW sony12:0x010015\nTV rc5:0x000c\n");
    spit(dir / "odd.ir", "1\n3000\n1000\n500\n20000\n0\n");
    const Result raw = kel({"ir", "export", "--irdb", "-o", "raw.csv", "ODD=odd.ir"});
    EXPECT_EQ(raw.status, 2);
    EXPECT_TRUE(contains(raw.err, "key ODD is raw: an IRDB file holds only keys of a protocol")) << raw.err;
    EXPECT_FALSE(fs::exists(dir / "raw.csv"));
}

// What cannot be read or named is refused with status 2 and a message
// that names it; nothing is sent.
TEST_F(KelProtocols, BadScancodesKeysAndFilesAreRefused) {
    spit(dir / "broken.ir", "Filetype: IR signals file\nVersion: 1\n#\nname: A\ntype: parsed\nprotocol: NEC\n"
                            "address: 04 00 00\ncommand: 08 00 00 00\n");
    spit(dir / "alien.ir", "Filetype: IR signals file\nVersion: 1\n#\nname: A\ntype: parsed\nprotocol: Pioneer\n"
                           "address: 04 00 00 00\ncommand: 08 00 00 00\n");
    spit(dir / "bad.csv", "functionname,protocol,device,subdevice,function\nPOWER,NEC1,300,-1,2\n");
    spit(dir / "key.ir", "1\n500\n500\n500\n20000\n0\n");
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"ir", "send", "--scancode", "nex:0x0408"}, "--scancode: unknown protocol 'nex' (known: nec, necx"},
        {{"ir", "send", "--scancode", "nec:0x10408"}, "nec carries only the bits 0xffff"},
        {{"ir", "send", "--scancode", "nec:0x0408", "key.ir"}, "--scancode names the key: give no FILE with it"},
        {{"ir", "send", "--scancode", "nec:0x0408", "--remote", "x.conf"}, "excludes"},
        {{"ir", "send", "--flipper", "broken.ir", "A"}, "broken.ir: line 7: address must be four hex bytes"},
        {{"ir", "send", "--flipper", "alien.ir", "A"}, "alien.ir: line 6: protocol 'Pioneer' is not one kel knows"},
        {{"ir", "list", "--irdb", "bad.csv"}, "bad.csv: line 2: NEC1: device 300 is outside 0 to 255"},
        {{"ir", "list", "--flipper", "key.ir"}, "key.ir: line 1: not a Flipper IR file"},
        {{"ir", "list", "--flipper", "."}, ".: is a directory"},
        {{"ir", "list"}, "ir list needs --remote CONF, --flipper FILE or --irdb FILE"},
        {{"ir", "send"}, "ir send needs a FILE, --scancode CODE, or a key of --remote, --flipper or --irdb"},
        {{"ir", "export", "A=key.ir"}, "ir export needs --lirc NAME, --flipper or --irdb"},
        {{"ir", "export", "--flipper", "A=nec:0xfffff"}, "key A: nec:0xfffff: nec carries only the bits 0xffff"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--sim=ir_out=out.mode2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = kel(args);
        EXPECT_EQ(r.status, 2) << c.args[1] << " " << c.args.back();
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.mode2")) << c.says;
    }
}

}  // namespace
