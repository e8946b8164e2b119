// SPDX-License-Identifier: GPL-2.0-or-later
// Handset protocols: scancodes encoded and decoded again, through a
// receiver that stretches pulses and moves edges; signals that other
// devices recorded; the notation and its refusals.
#include "ir_protocol.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>
#include <sstream>

namespace kel_tool {
namespace {

// Every protocol with scancodes that set its fields' top and bottom bits.
const std::vector<std::string> kCodes = {
    "nec:0x0408",        "nec:0xff00",        "nec:0x00ff",          "necx:0x18e908",     "necx:0x00df1c",
    "nec32:0x12345678",  "nec32:0xdf001ce4",  "sanyo:0x1fff00",      "sanyo:0x0000ff",    "sanyo:0x0d8146",
    "samsung32:0x070702", "samsung32:0xe0e0fd", "jvc:0x03f1",         "jvc:0xff00",        "sony12:0x010015",
    "sony12:0x1f007f",   "sony15:0x97007f",   "sony15:0x010000",     "sony20:0x1ada50",   "sony20:0x01007f",
    "rc5:0x1e3f",        "rc5:0x0001",        "rc5:0x1f7f",          "rc5:0x0040",        "rc5x_20:0x1f7f3f",
    "rc5x_20:0x010203",  "rc5_sz:0x2fff",     "rc5_sz:0x0041",       "rc6_0:0x040c",      "rc6_0:0xffff",
    "rc6_0:0x0000",      "rc6_6a_20:0xfabcd", "rc6_6a_24:0x123456",  "rc6_6a_32:0x80000001",
    "rc6_6a_32:0x0fedcba9", "rc6_mce:0x800f040c", "rc6_mce:0x800f7fff", "sharp:0x1fff",  "sharp:0x0001",
    "denon:0x1f55",      "denon:0x0100",      "kaseikyo:0x2002800d3d", "kaseikyo:0x325440b101",
    "kaseikyo:0xffffffffff", "mitsubishi:0x47ab", "mitsubishi:0xff00", "rca:0xf54", "rca:0x0ff",
    "rc-mm-12:0xabc",    "rc-mm-24:0x123456", "rc-mm-32:0xfedcba98", "xmp:0x3e100100", "xmp:0xffffffff",
    "xmp:0x00000000",
};

// A receiver as the learning benchmark models it: every pulse held `stretch`
// longer (the pause behind it shorter by as much) and every edge moved by
// up to `jitter`.
std::vector<int32_t> received(const std::vector<int32_t>& sent, int stretch, int jitter, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> j(-jitter, jitter);
    std::vector<int64_t> edges{0};
    for (int32_t l : sent) edges.push_back(edges.back() + l);
    for (size_t k = 1; k + 1 < edges.size(); ++k) edges[k] += j(rng) + (k % 2 == 1 ? stretch : 0);
    std::vector<int32_t> out;
    for (size_t k = 1; k < edges.size(); ++k) out.push_back(static_cast<int32_t>(edges[k] - edges[k - 1]));
    return out;
}

std::vector<int32_t> lengths_of(const IrCommand& cmd) {
    return {cmd.begin() + 1, cmd.begin() + 1 + count_lengths(cmd)};
}

TEST(IrProtocol, EveryProtocolDecodesWhatItEncodes) {
    std::set<IrProtocol> seen;
    for (const std::string& text : kCodes) {
        const Scancode code = parse_scancode(text);
        seen.insert(code.protocol);
        const bool toggles = protocol_info(code.protocol).toggle;
        for (bool toggle : {false, true}) {
            // Three transmissions: the frame and two repeats.
            const IrCommand cmd = scancode_command(code, toggle, 3);
            const std::vector<int32_t> one = lengths_of(cmd);
            // The box plays a command slot 0 times.
            std::vector<int32_t> played;
            for (int r = 0; r < cmd[0]; ++r) played.insert(played.end(), one.begin(), one.end());
            for (auto [stretch, jitter] : {std::pair{0, 0}, {60, 20}, {120, 30}, {-40, 20}}) {
                const auto got = decode_lengths(received(played, stretch, jitter, 7));
                ASSERT_TRUE(got) << text << " stretch " << stretch << " jitter " << jitter;
                EXPECT_EQ(format_scancode(got->code), text) << "stretch " << stretch;
                EXPECT_EQ(got->repeats, 2) << text << " stretch " << stretch;
                EXPECT_EQ(got->used, played.size()) << text;
                if (toggles)
                    EXPECT_EQ(got->toggle, std::optional<bool>(toggle)) << text;
                else
                    EXPECT_FALSE(got->toggle) << text;
            }
        }
    }
    EXPECT_EQ(seen.size(), ir_protocols().size()) << "a protocol without a case";
}

// Signals that other devices recorded, each with what its recorder
// decoded: the lengths as they stand in the recorder's file.
struct Recorded {
    const char* what;
    std::vector<int32_t> lengths;
    const char* scancode;
};

TEST(IrProtocol, DecodesSignalsRecordedElsewhere) {
    const Recorded cases[] = {
        // From the Flipper Zero firmware's infrared unit tests
        // (test_kaseikyo.irtest decoder_input1, address 41 54 32 00,
        // command 1B: Denon's maker code 0x3254).
        {"kaseikyo, Denon maker code",
         {3363, 1685, 407, 436, 411, 432, 415, 1240, 434, 410, 437, 1245, 439, 404, 433, 1249, 435, 408, 439, 431,
          406, 1249, 435, 435, 412, 405, 442, 1241, 433, 1249, 435, 408, 439, 405, 442, 428, 409, 434, 413, 430,
          407, 411, 436, 433, 414, 429, 408, 1248, 436, 407, 440, 1243, 441, 428, 409, 434, 413, 431, 406, 1249,
          435, 1248, 436, 406, 441, 1242, 442, 1240, 434, 409, 438, 431, 416, 428, 409, 408, 439, 430, 407, 411,
          436, 407, 440, 429, 408, 436, 411, 432, 415, 402, 435, 1247, 437, 1245, 439, 1243, 441, 1238, 436},
         "kaseikyo:0x325440b101"},
        // test_rca.irtest decoder_input1: address 0F, command 54 (that file
        // reads the command least significant bit first; RCA sends it most
        // significant bit first, 0x2a).
        {"rca",
         {3994, 3969, 552, 1945, 551, 1945, 552, 1945, 551, 1945, 552, 946, 551, 947, 550, 1947, 548, 951, 546,
          1953, 542, 979, 518, 1979, 517, 981, 492, 1006, 491, 1006, 492, 1006, 492, 1006, 492, 2005, 492, 2005,
          492, 1006, 492, 2005, 492, 1006, 492, 2005, 492, 1006, 492, 2006, 491},
         "rca:0xf2a"},
        // test_samsung32.irtest decoder_input1, its first press and repeat
        // code: address 0E, command 0C.
        {"samsung32 with its repeat code",
         {4513, 4483, 565, 530, 586, 1670, 563, 1664, 588, 1666, 566, 530, 586, 535, 560, 535, 591, 531, 565,
          531, 585, 1669, 563, 1666, 587, 1640, 593, 531, 566, 530, 587, 536, 559, 562, 564, 531, 585, 537, 558,
          1670, 562, 1665, 587, 534, 561, 534, 592, 530, 566, 529, 587, 1668, 564, 1664, 589, 533, 563, 533, 594,
          1661, 560, 1667, 565, 1661, 591, 1664, 558, 46325, 4517, 4480, 558, 1668, 595, 679127},
         "samsung32:0x0e0e0c"},
    };
    for (const Recorded& r : cases) {
        const auto got = decode_lengths(r.lengths);
        ASSERT_TRUE(got) << r.what;
        EXPECT_EQ(format_scancode(got->code), r.scancode) << r.what;
    }
    const auto samsung = decode_lengths(cases[2].lengths);
    EXPECT_EQ(samsung->repeats, 1) << "the repeat code after the frame";
}

// Signals that are no key of any protocol stay unknown, however close
// they come to one.
TEST(IrProtocol, RefusesWhatNoProtocolMakes) {
    const IrCommand nec = scancode_command(parse_scancode("nec:0x0408"), false, 1);
    std::vector<int32_t> l = lengths_of(nec);
    struct Case {
        const char* what;
        std::vector<int32_t> lengths;
    };
    auto changed = [&](size_t at, int32_t v) {
        std::vector<int32_t> c = l;
        c[at] = v;
        return c;
    };
    const std::vector<int32_t> cut(l.begin(), l.begin() + 40);
    std::vector<int32_t> short_gap = l;
    short_gap.back() = 3000;
    short_gap.insert(short_gap.end(), {560, 560, 560, 40000});
    const Case cases[] = {
        {"a data pause as long as neither bit", changed(10, 1100)},
        {"a pulse three times too long", changed(6, 1700)},
        {"a frame cut off", cut},
        {"a header pulse of 6 ms", changed(0, 6000)},
        {"a frame followed too closely by more pulses", short_gap},
        {"nothing", {}},
        {"one pulse", {560}},
        // The Conrad handset of the corpus: a raw timing table.
        {"a raw code of another kind",
         {620, 6289, 1358, 453, 690, 1096, 692, 1108, 1327, 496, 1309, 522, 668, 1141, 693, 1137, 1306, 510,
          643, 1140, 669, 1114, 1306, 515, 1305, 518, 671, 1139, 1326, 510, 1309, 541, 643, 1145, 1332, 473}},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode_lengths(c.lengths)) << c.what;

    // One bit flipped where a protocol checks it: the key is not named.
    struct Check {
        const char* code;
        size_t pause;     // the length that carries the bit
        int32_t zero, one;  // that pause for a 0 and a 1
    };
    const Check checks[] = {
        // the second bit of Sanyo's inverted address
        {"sanyo:0x0d8146", 2 + 2 * 14 + 1, 563, 1688},
        // a bit of Kaseikyo's xor byte
        {"kaseikyo:0x2002800d3d", 2 + 2 * 41 + 1, 432, 1296},
        // a bit of RCA's inverted command
        {"rca:0xf2a", 2 + 2 * 17 + 1, 1000, 2000},
        // a bit of Sharp's inverted command in the second frame
        {"sharp:0x0102", 32 + 2 * 7 + 1, 680, 1680},
    };
    for (const Check& c : checks) {
        std::vector<int32_t> l = lengths_of(scancode_command(parse_scancode(c.code), false, 1));
        ASSERT_TRUE(decode_lengths(l)) << c.code;
        l[c.pause] = l[c.pause] == c.zero ? c.one : c.zero;
        EXPECT_FALSE(decode_lengths(l)) << c.code;
    }
    // An XMP nibble one step off breaks its half's sum.
    std::vector<int32_t> xmp = lengths_of(scancode_command(parse_scancode("xmp:0x3e100100"), false, 1));
    xmp[3] += 136;
    EXPECT_FALSE(decode_lengths(xmp));
}

TEST(IrProtocol, RepeatsAsEachProtocolSendsThem) {
    struct Case {
        const char* code;
        int32_t first_lengths;   // of the first transmission, with its pause
        int32_t repeat_lengths;  // of a repeat
        int32_t period;          // from one transmission's start to the next; 0: no fixed period
    };
    const Case cases[] = {
        {"nec:0x0408", 68, 4, 108000},
        {"samsung32:0x070702", 68, 6, 108000},
        {"jvc:0x03f1", 36, 34, 59080},
        {"sony12:0x010015", 26, 26, 45000},
        {"sharp:0x0102", 64, 64, 0},
    };
    for (const Case& c : cases) {
        const IrFrames f = encode_scancode(parse_scancode(c.code), false);
        EXPECT_EQ(static_cast<int32_t>(f.first.size()), c.first_lengths) << c.code;
        EXPECT_EQ(static_cast<int32_t>(f.repeat.size()), c.repeat_lengths) << c.code;
        if (c.period > 0) {
            EXPECT_NEAR(std::accumulate(f.first.begin(), f.first.end(), 0), c.period, 1) << c.code;
            EXPECT_NEAR(std::accumulate(f.repeat.begin(), f.repeat.end(), 0), c.period, 1) << c.code;
        }
    }
    // The NEC repeat code: 9 ms, 2.25 ms, a stop pulse.
    const IrFrames nec = encode_scancode(parse_scancode("nec:0x0408"), false);
    EXPECT_EQ(std::vector<int32_t>(nec.repeat.begin(), nec.repeat.end() - 1), (std::vector<int32_t>{9000, 2250, 563}));
    EXPECT_EQ(std::vector<int32_t>(nec.first.begin(), nec.first.begin() + 4), (std::vector<int32_t>{9000, 4500, 563, 562}));

    // All alike: one repetition played n times; else spelled out.
    EXPECT_EQ(scancode_command(parse_scancode("sony12:0x010015"), false, std::nullopt)[0], 3);
    const IrCommand held = scancode_command(parse_scancode("nec:0x0408"), false, 5);
    EXPECT_EQ(held[0], 1);
    EXPECT_EQ(count_lengths(held), 68 + 4 * 4);
    EXPECT_EQ(count_lengths(scancode_command(parse_scancode("nec:0x0408"), false, 183)), 68 + 182 * 4);
    try {
        scancode_command(parse_scancode("nec:0x0408"), false, 184);
        ADD_FAILURE() << "184 NEC transmissions do not fit 798 lengths";
    } catch (const ScancodeError& e) {
        EXPECT_NE(std::string(e.what()).find("at most 183"), std::string::npos) << e.what();
    }
}

TEST(IrProtocol, TheToggleBitIsWhereEachProtocolKeepsIt) {
    // RC-5: the third bit; the same toggle gives the same signal.
    const Scancode rc5 = parse_scancode("rc5:0x0001");
    EXPECT_NE(encode_scancode(rc5, false).first, encode_scancode(rc5, true).first);
    EXPECT_EQ(decode_lengths(encode_scancode(rc5, true).first)->toggle, true);
    // rc6_mce: bit 15 of the code, the trailer bit stays 0.
    const Scancode mce = parse_scancode("rc6_mce:0x800f040c");
    const auto on = decode_lengths(encode_scancode(mce, true).first);
    EXPECT_EQ(format_scancode(on->code), "rc6_mce:0x800f040c");
    EXPECT_EQ(on->toggle, true);
    const auto as_6a = parse_scancode("rc6_6a_32:0x800f840c");
    EXPECT_EQ(encode_scancode(as_6a, false).first, encode_scancode(mce, true).first);
}

TEST(IrProtocol, NotationAndItsRefusals) {
    EXPECT_EQ(parse_scancode("NEC:1032"), (Scancode{IrProtocol::Nec, 0x0408}));
    EXPECT_EQ(parse_scancode("rc6-mce:0x800F840C"), (Scancode{IrProtocol::Rc6Mce, 0x800F040C}));
    EXPECT_EQ(parse_scancode("rc_mm_12:0xabc").protocol, IrProtocol::RcMm12);
    EXPECT_EQ(format_scancode({IrProtocol::Kaseikyo, 0x2002800D3D}), "kaseikyo:0x2002800d3d");
    EXPECT_EQ(format_scancode({IrProtocol::Rc6_6a20, 0x1}), "rc6_6a_20:0x00001");
    struct Bad {
        const char* text;
        const char* says;
    };
    const Bad bad[] = {
        {"0x0408", "PROTOCOL:VALUE"},
        {"nec:", "PROTOCOL:VALUE"},
        {"necc:0x0408", "unknown protocol 'necc'"},
        {"nec:0x10000", "carries only the bits 0xffff"},
        {"nec:0x04g8", "no number"},
        {"nec:-1", "no number"},
        {"sony12:0x000080", "carries only the bits"},
        {"rc6_mce:0x12340000", "starts with 0x800f"},
        {"nec:0x1ffffffffffffffff", "no number"},
    };
    for (const Bad& b : bad) {
        try {
            parse_scancode(b.text);
            ADD_FAILURE() << b.text << " was taken";
        } catch (const ScancodeError& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << b.text << ": " << e.what();
        }
    }
}

TEST(IrProtocol, CarriersTooFarOffAreRefused) {
    EXPECT_FALSE(carrier_verdict(38000).refused);
    EXPECT_EQ(carrier_verdict(38000).note, "");
    for (int32_t hz : {36000, 40000, 37000}) {
        EXPECT_FALSE(carrier_verdict(hz).refused) << hz;
        EXPECT_NE(carrier_verdict(hz).note.find(std::to_string(hz) + " Hz"), std::string::npos) << hz;
    }
    for (int32_t hz : {56000, 33000, 30000}) EXPECT_TRUE(carrier_verdict(hz).refused) << hz;
}

}  // namespace
}  // namespace kel_tool
