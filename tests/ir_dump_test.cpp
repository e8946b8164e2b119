// SPDX-License-Identifier: GPL-2.0-or-later
// The IR signal dump: the WAV file byte for byte, and its failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "errors.h"
#include "fake_backend.h"
#include "infrared.h"
#include "ir_line.h"
#include "kel_dll.h"
#include "library_state.h"
#include "port.h"
#include "settings.h"

using namespace kel;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The file as it must come out, built field by field.
Bytes expected_wav(const std::vector<int64_t>& lengths) {
    Bytes samples(500, 0x7F);
    for (size_t k = 0; k < lengths.size(); ++k)
        if (lengths[k] > 0) samples.insert(samples.end(), lengths[k], k % 2 == 0 ? 0xFA : 0x7F);
    samples.insert(samples.end(), 500, 0x7F);
    Bytes f;
    auto text = [&](const char* s) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(s[i]));
    };
    text("RIFF");
    put_le32(f, static_cast<uint32_t>(samples.size() + 36));
    text("WAVE");
    text("fmt ");
    put_le32(f, 16);
    f.insert(f.end(), {1, 0, 1, 0});  // PCM, mono
    put_le32(f, 8000);
    put_le32(f, 8000);
    f.insert(f.end(), {1, 0, 8, 0});  // block align 1, 8 bits
    text("data");
    put_le32(f, static_cast<uint32_t>(samples.size()));
    f.insert(f.end(), samples.begin(), samples.end());
    return f;
}

void put_lengths(const std::vector<int64_t>& lengths) {
    Messpuffer.fill(0);
    for (size_t k = 0; k < lengths.size(); ++k) Messpuffer[k + 1] = lengths[k];
}

// Three frames of the learning example, 29 lengths.
std::vector<int64_t> three_frames() {
    const std::vector<int64_t> frame = {600, 600, 1200, 600, 600, 600, 1200, 600, 600};
    std::vector<int64_t> l;
    for (int f = 0; f < 3; ++f) {
        if (f > 0) l.push_back(30000);
        l.insert(l.end(), frame.begin(), frame.end());
    }
    return l;
}

class Dump : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_library_state();
        char tmpl[] = "/tmp/kel_ir_dump_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        fs::remove_all(dir);
        test::uninstall();
    }
    // Dumps to dir/name and returns the error code (0 when it worked).
    int32_t dump(const std::string& name, std::string* message = nullptr) {
        IR_Wav_Name = (dir / name).string();
        try {
            IR_Wav_Schreiben();
            return 0;
        } catch (const KelError& e) {
            if (message) *message = e.what();
            return e.code();
        }
    }
    fs::path dir;
};

}  // namespace

TEST_F(Dump, FilesByteForByte) {
    struct Case {
        const char* name;
        std::vector<int64_t> lengths;
        size_t file_size;
    };
    const Case cases[] = {
        {"no edge", {}, 1044},
        {"three frames", three_frames(), 80844},
        {"negative length writes nothing", {600, -5, 700}, 44 + 1000 + 1300},
    };
    for (const Case& c : cases) {
        put_lengths(c.lengths);
        ASSERT_EQ(dump("x"), 0) << c.name;
        const Bytes got = read_file(dir / "x.wav");
        EXPECT_EQ(got.size(), c.file_size) << c.name;
        EXPECT_EQ(got, expected_wav(c.lengths)) << c.name;
    }
    // The first frame's samples begin at byte 544 with 600 pulse samples.
    put_lengths(three_frames());
    ASSERT_EQ(dump("x"), 0);
    const Bytes got = read_file(dir / "x.wav");
    EXPECT_EQ(got[543], 0x7F);
    EXPECT_EQ(Bytes(got.begin() + 544, got.begin() + 1144), Bytes(600, 0xFA));
    EXPECT_EQ(got[1144], 0x7F);
}

TEST_F(Dump, ReadsBackInPythonsWaveModule) {
    put_lengths(three_frames());
    ASSERT_EQ(dump("drei"), 0);
    const std::string cmd =
        "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
        "sys.exit(0 if (w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())=="
        "(1,1,8000,80800) else 1)\" " +
        (dir / "drei.wav").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST_F(Dump, ReplacesAnExistingFile) {
    std::ofstream(dir / "alt.wav") << std::string(5000, 'x');
    put_lengths({});
    ASSERT_EQ(dump("alt"), 0);
    EXPECT_EQ(read_file(dir / "alt.wav"), expected_wav({}));
}

TEST_F(Dump, FileErrorsNameTheFileAndTheReason) {
    put_lengths(three_frames());
    std::string msg;
    EXPECT_EQ(dump("fehlt/x", &msg), kFile);
    EXPECT_NE(msg.find((dir / "fehlt/x.wav").string()), std::string::npos) << msg;
    EXPECT_NE(msg.find("No such file or directory"), std::string::npos) << msg;

    // A full disk: the name leads to /dev/full.
    fs::create_symlink("/dev/full", dir / "voll.wav");
    msg.clear();
    EXPECT_EQ(dump("voll", &msg), kFile);
    EXPECT_NE(msg.find("voll.wav"), std::string::npos) << msg;
    EXPECT_NE(msg.find("No space left on device"), std::string::npos) << msg;
}

TEST_F(Dump, LengthBeyond32BitsFailsBeforeTheFileIsMade) {
    put_lengths({600, int64_t{1} << 32, 600});
    EXPECT_EQ(dump("gross"), kRange);
    EXPECT_FALSE(fs::exists(dir / "gross.wav"));
}

TEST_F(Dump, CaptureWritesTheDumpOnlyWhenNamed) {
    auto& line = test::install_ir_line();
    KEL_Init();
    Werte.Anfragen = 1'000'000;
    Werte.Lernmodus = 1;  // a single attempt, even for three lengths
    setup_9600();
    line.add_signal(1000, {9000, 4500, 560});
    IR_Wav_Name.clear();
    IR_Aufnahme();
    EXPECT_TRUE(fs::is_empty(dir));

    line.add_signal(line.now_ps / test::kPsPerUs + 1000, {9000, 4500, 560});
    IR_Wav_Name = (dir / "aufnahme").string();
    IR_Aufnahme();
    ASSERT_EQ(IR_Anzahl, 3);
    EXPECT_EQ(read_file(dir / "aufnahme.wav"),
              expected_wav({Messpuffer[1], Messpuffer[2], Messpuffer[3]}));
}
