// SPDX-License-Identifier: GPL-2.0-or-later
// The IR signal dump: the lengths of the last capture as an 8-bit mono WAV
// file, one sample per microsecond, pulses high and pauses at the middle.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "errors.h"
#include "infrared.h"
#include "settings.h"

namespace kel {

namespace {

// The 44-byte RIFF/WAVE header (PCM, mono, 8000 samples per second, 8 bits)
// as hex text; the two size fields hold placeholders and are filled in.
// Four bytes 0x80 follow the header in the text and are not written.
constexpr char Wav_Kopf[] =
    "524946462F3D000057415645666D74201000000001000100401F0000401F000001000800646174610B3D000080808080";
constexpr size_t kHeaderBytes = 44;
constexpr size_t kRiffSizeAt = 4, kDataSizeAt = 40;

constexpr int64_t kLeadBytes = 500;
constexpr uint8_t kPulseSample = 0xFA, kPauseSample = 0x7F;

// Value of one uppercase hex digit.
uint8_t HexZiffer(char c) { return static_cast<uint8_t>(c < 'A' ? c - '0' : c - 'A' + 10); }

std::array<uint8_t, kHeaderBytes> header_for(uint32_t data_size) {
    std::array<uint8_t, kHeaderBytes> h{};
    for (size_t i = 0; i < kHeaderBytes; ++i)
        h[i] = static_cast<uint8_t>(HexZiffer(Wav_Kopf[2 * i]) << 4 | HexZiffer(Wav_Kopf[2 * i + 1]));
    auto put_le32 = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) h[at + b] = static_cast<uint8_t>(v >> (8 * b));
    };
    put_le32(kRiffSizeAt, data_size + 36);
    put_le32(kDataSizeAt, data_size);
    return h;
}

// Writes to one file and turns every failure into a file error naming it.
class DumpFile {
public:
    explicit DumpFile(std::string name) : name_(std::move(name)) {
        f_ = std::fopen(name_.c_str(), "wb");
        if (f_ == nullptr) fail("cannot create");
    }
    ~DumpFile() {
        if (f_ != nullptr) std::fclose(f_);
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    void write(const uint8_t* bytes, size_t n) {
        if (std::fwrite(bytes, 1, n, f_) != n) fail("cannot write");
    }
    // n bytes of one value.
    void fill(uint8_t value, int64_t n) {
        std::array<uint8_t, 4096> run;
        run.fill(value);
        while (n > 0) {
            const size_t chunk = n < static_cast<int64_t>(run.size()) ? static_cast<size_t>(n) : run.size();
            write(run.data(), chunk);
            n -= static_cast<int64_t>(chunk);
        }
    }
    void close() {
        std::FILE* f = f_;
        f_ = nullptr;
        // fflush reports a full disk that fclose might only hint at.
        const bool flushed = std::fflush(f) == 0;
        const int flush_errno = errno;
        const bool closed = std::fclose(f) == 0;
        if (!flushed) {
            errno = flush_errno;
            fail("cannot write");
        }
        if (!closed) fail("cannot close");
    }

private:
    [[noreturn]] void fail(const char* what) {
        const int e = errno;
        file_error(std::string(what) + " \"" + name_ + "\": " + std::strerror(e));
    }
    std::string name_;
    std::FILE* f_ = nullptr;
};

}  // namespace

void IR_Wav_Schreiben() {
    // The sample count comes first, so that a length that cannot be dumped
    // fails before the file is touched. A negative length writes no
    // samples and adds none, so that the header always matches the data.
    int64_t data_size = 2 * kLeadBytes;
    for (int64_t k = 1; mp(k) != 0; ++k) {
        const int32_t len = to_i32(mp(k), "IR length");
        if (len > 0) data_size += len;
    }
    if (data_size + 36 > static_cast<int64_t>(UINT32_MAX))
        range_error("IR dump of " + std::to_string(data_size) + " samples does not fit a WAV file");

    const auto header = header_for(static_cast<uint32_t>(data_size));
    DumpFile file(IR_Wav_Name + ".wav");
    file.write(header.data(), header.size());
    file.fill(kPauseSample, kLeadBytes);
    for (int64_t k = 1; mp(k) != 0; ++k) file.fill(k % 2 == 1 ? kPulseSample : kPauseSample, mp(k));
    file.fill(kPauseSample, kLeadBytes);
    file.close();
}

}  // namespace kel
