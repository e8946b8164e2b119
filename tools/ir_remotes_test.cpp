// SPDX-License-Identifier: GPL-2.0-or-later
// Flipper .ir and IRDB CSV files: their fields read as the scancodes those
// projects mean, keys written and read back, damaged files refused.
#include "ir_remotes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kel_tool {
namespace {

std::string flipper_key(const char* protocol, const char* address, const char* command) {
    return std::string("Filetype: IR signals file\nVersion: 1\n#\nname: K\ntype: parsed\nprotocol: ") + protocol +
           "\naddress: " + address + "\ncommand: " + command + "\n";
}

// Each Flipper protocol's fields, with the scancode they stand for. The
// Kaseikyo, RCA and Samsung32 rows are those of the Flipper Zero
// firmware's infrared unit tests, whose recorded signals kel's decoders
// read as the same scancodes (ir_protocol_test).
TEST(FlipperFile, FieldsMeanTheScancodesTheirProtocolsCarry) {
    struct Case {
        const char* protocol;
        const char* address;
        const char* command;
        const char* scancode;
    };
    const Case cases[] = {
        {"NEC", "04 00 00 00", "08 00 00 00", "nec:0x0408"},
        {"NECext", "00 DF 00 00", "1C E3 00 00", "necx:0x00df1c"},
        {"NECext", "00 DF 00 00", "1C 00 00 00", "necx:0x00df1c"},
        {"NECext", "EE 87 00 00", "5D A0 00 00", "nec32:0x87eea05d"},
        {"NECext", "04 FB 00 00", "08 F7 00 00", "nec:0x0408"},
        {"NECext", "00 DF 00 00", "1C 12 00 00", "nec32:0xdf00121c"},
        {"NEC42", "7B 00 00 00", "00 00 00 00", "sanyo:0x007b00"},
        {"Samsung32", "0E 00 00 00", "0C 00 00 00", "samsung32:0x0e0e0c"},
        {"RC6", "00 00 00 00", "0C 00 00 00", "rc6_0:0x000c"},
        {"RC5", "05 00 00 00", "35 00 00 00", "rc5:0x0535"},
        {"RC5X", "12 00 00 00", "25 00 00 00", "rc5:0x1265"},
        {"RC5X", "12 00 00 00", "65 00 00 00", "rc5:0x1265"},
        {"SIRC", "01 00 00 00", "15 00 00 00", "sony12:0x010015"},
        {"SIRC15", "97 00 00 00", "0A 00 00 00", "sony15:0x97000a"},
        {"SIRC20", "5A 1B 00 00", "50 00 00 00", "sony20:0x1ada50"},
        {"Kaseikyo", "41 54 32 00", "1B 00 00 00", "kaseikyo:0x325440b101"},
        {"Kaseikyo", "80 02 20 00", "D0 03 00 00", "kaseikyo:0x200280003d"},
        // A maker code whose nibbles do not cancel (JVC's 0x0103): the
        // parity nibble, sent below genre 1, is theirs xored.
        {"Kaseikyo", "41 03 01 00", "1B 00 00 00", "kaseikyo:0x010342b101"},
        {"RCA", "0F 00 00 00", "54 00 00 00", "rca:0xf2a"},
    };
    for (const Case& c : cases) {
        std::istringstream in(flipper_key(c.protocol, c.address, c.command));
        const auto keys = read_flipper(in);
        ASSERT_EQ(keys.size(), 1u) << c.protocol;
        ASSERT_TRUE(keys[0].code) << c.protocol;
        EXPECT_EQ(format_scancode(*keys[0].code), c.scancode) << c.protocol << " " << c.address << " " << c.command;
    }
}

// Every protocol written to either file and read back gives the same key:
// parsed where the file has a name for the protocol, raw (Flipper) or
// refused (IRDB) where not.
TEST(RemoteFiles, KeysWrittenAreReadBackAlike) {
    const char* codes[] = {"nec:0x0408",      "necx:0x18e908",    "nec32:0x12345678", "sanyo:0x0d8146",
                           "samsung32:0x070702", "samsung32:0x070802", "jvc:0x03f1",  "sony12:0x010015",
                           "sony15:0x97000a", "sony20:0x1ada50",  "rc5:0x1e3f",       "rc5:0x0541",
                           "rc5x_20:0x010203", "rc5_sz:0x2fff",   "rc6_0:0x040c",     "rc6_6a_20:0xfabcd",
                           "rc6_6a_24:0x123456", "rc6_6a_32:0x80000001", "rc6_mce:0x800f040c", "sharp:0x0102",
                           "denon:0x1f55",    "kaseikyo:0x2002800d3d", "kaseikyo:0x325440b101", "kaseikyo:0x2002810d3d",
                           "mitsubishi:0x47ab", "rca:0xf2a",      "rc-mm-24:0x123456", "xmp:0x3e100100"};
    for (const char* text : codes) {
        RemoteKey k;
        k.name = "KEY";
        k.code = parse_scancode(text);
        std::ostringstream flipper;
        write_flipper(flipper, {k});
        std::istringstream fin(flipper.str());
        const auto f = read_flipper(fin);
        ASSERT_EQ(f.size(), 1u) << text;
        if (f[0].code) {
            EXPECT_EQ(format_scancode(*f[0].code), text) << flipper.str();
        } else {
            // Raw: the key's lengths, less the pause after its last pulse.
            const IrFrames frames = encode_scancode(*k.code, false);
            EXPECT_EQ(std::vector<int32_t>(f[0].lengths.begin(), f[0].lengths.end() - 1),
                      std::vector<int32_t>(frames.first.begin(), frames.first.end() - 1))
                << text;
            EXPECT_EQ(f[0].carrier_hz, protocol_info(k.code->protocol).carrier_hz) << text;
        }
        std::ostringstream irdb;
        try {
            write_irdb(irdb, {k});
        } catch (const RemoteFileError& e) {
            EXPECT_NE(std::string(e.what()).find("IRDB has no name for"), std::string::npos) << e.what();
            continue;
        }
        std::istringstream iin(irdb.str());
        const auto i = read_irdb(iin);
        ASSERT_EQ(i.size(), 1u) << text;
        EXPECT_EQ(format_scancode(*i[0].code), text) << irdb.str();
    }
}

TEST(RemoteFiles, DamagedFilesAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        bool flipper;
        const char* says;
    };
    const Case cases[] = {
        {"", true, "the file is empty"},
        {"Filetype: IR signals file\nVersion: 2\n", true, "line 2: version 2 is not read"},
        {"Filetype: IR signals file\nVersion: 1\n#\ntype: raw\n", true, "line 4: 'type:' before the first 'name:'"},
        {"Filetype: IR signals file\nVersion: 1\n#\nname: A\ntype: raw\nfrequency: 38000\ndata: 900 -4\n", true,
         "line 7: '-4' is no length"},
        {"Filetype: IR signals file\nVersion: 1\n#\nname: A\ntype: raw\ndata: 900 400 900\n", true,
         "line 4: the key has no 'frequency:' line"},
        {"Filetype: IR signals file\nVersion: 1\n#\nname: A\ntype: parsed\nprotocol: NEC\naddress: 04 00 00 00\n"
         "command: 108 00 00 00\n",
         true, "line 8: command: '108' is no hex byte"},
        {"Filetype: IR signals file\nVersion: 1\n#\nname: A\ntype: parsed\nprotocol: SIRC\naddress: 20 00 00 00\n"
         "command: 01 00 00 00\n",
         true, "line 6: SIRC carries an address up to 0x1F"},
        {"Filetype: IR signals file\nVersion: 1\n#\nname: A\ntype: wave\n", true, "line 5: type 'wave'"},
        {"name,protocol\nA,NEC1\n", false, "line 1: not an IRDB file: the header has no 'device' column"},
        {"functionname,protocol,device,subdevice,function\nA,NEC1,4,-1\n", false, "line 2: the row has no 'function'"},
        {"functionname,protocol,device,subdevice,function\nA,NEC1,4,-1,x\n", false, "line 2: device, subdevice"},
        {"functionname,protocol,device,subdevice,function\n\"A,NEC1,4,-1,1\n", false, "line 2: a quoted field"},
        {"functionname,protocol,device,subdevice,function\nA,Sony12,32,-1,1\n", false,
         "line 2: Sony12: device 32 is outside 0 to 31"},
        {"functionname,protocol,device,subdevice,function\nA,Zenith,1,-1,1\n", false,
         "line 2: protocol 'Zenith' is not one kel knows"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        try {
            if (c.flipper)
                read_flipper(in);
            else
                read_irdb(in);
            ADD_FAILURE() << c.says << ": read";
        } catch (const RemoteFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kel_tool
