/* SPDX-License-Identifier: GPL-2.0-or-later */
// Shared parts of the text-interface fuzz targets: reading parameters from
// the fuzzer's bytes, and the checks every text result must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kel_dll.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "fuzz check failed in %s: %s\n", what, detail);
    std::abort();
}

#define FUZZ_REQUIRE(what, cond) \
    do {                         \
        if (!(cond)) ::fuzz::fail(what, #cond); \
    } while (0)

// Reads parameters from the front of the input; the rest is the text.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // A tag byte below 0x80 gives a small number (-64 to 63, so that the
    // interesting ones come often); otherwise four bytes give any value.
    int32_t number() {
        const uint8_t tag = byte();
        if (tag < 0x80) return static_cast<int32_t>(tag) - 0x40;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        int32_t out;
        std::memcpy(&out, &v, sizeof out);
        return out;
    }

    // A buffer size: mostly small, sometimes up to 4096, sometimes negative.
    int32_t out_size() {
        const int32_t v = number();
        if (v < -8) return v;
        if (v < 0) return v + 8;
        return v % 4097;
    }

    // The rest as a C text, in an allocation of exactly its length + 1 so
    // that a read past the NUL is caught. The text ends at its first NUL.
    std::unique_ptr<char[]> text(size_t& length) {
        const char* rest = reinterpret_cast<const char*>(data_ + pos_);
        const size_t left = size_ - pos_;
        length = strnlen(rest, left);
        std::unique_ptr<char[]> t(new char[length + 1]);
        std::memcpy(t.get(), rest, length);
        t[length] = '\0';
        pos_ = size_;
        return t;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Calls a text export into a buffer of out_size bytes (allocated exactly,
// so that a write past it is caught) and again into a large one, and
// checks: a negative size fails and writes nothing, the NUL is always
// there, the small result is the start of the large one, and the returned
// length is what the large call writes. Returns the full text.
template <class Call>
std::string check_text(const char* what, int32_t out_size, size_t large, Call call) {
    int32_t length = 0, code = KEL_OK;
    std::unique_ptr<char[]> small;
    if (out_size < 0) {
        char canary[8];
        std::memset(canary, 'C', sizeof canary);
        FUZZ_REQUIRE(what, call(canary, out_size) == 0);
        FUZZ_REQUIRE(what, KEL_get_Fehler(nullptr, 0) == KEL_ERR_ARGUMENT);
        for (char c : canary) FUZZ_REQUIRE(what, c == 'C');
        // Measure for the large call below.
        length = call(nullptr, 0);
        code = KEL_get_Fehler(nullptr, 0);
    } else {
        // Size 0 alternates between NULL and an empty allocation.
        if (out_size > 0 || (large & 1)) small.reset(new char[static_cast<size_t>(out_size)]);
        if (out_size > 0) std::memset(small.get(), 0xAA, static_cast<size_t>(out_size));
        length = call(small.get(), out_size);
        code = KEL_get_Fehler(nullptr, 0);
    }
    FUZZ_REQUIRE(what, length >= 0);
    FUZZ_REQUIRE(what, static_cast<size_t>(length) < large);

    std::unique_ptr<char[]> big(new char[large]);
    std::memset(big.get(), 0xAA, large);
    FUZZ_REQUIRE(what, call(big.get(), static_cast<int32_t>(large)) == length);
    FUZZ_REQUIRE(what, KEL_get_Fehler(nullptr, 0) == code);
    const void* nul = std::memchr(big.get(), 0, large);
    FUZZ_REQUIRE(what, nul != nullptr);
    FUZZ_REQUIRE(what, static_cast<const char*>(nul) - big.get() == length);
    if (code != KEL_OK) FUZZ_REQUIRE(what, length == 0);

    if (out_size > 0) {
        const void* small_nul = std::memchr(small.get(), 0, static_cast<size_t>(out_size));
        FUZZ_REQUIRE(what, small_nul != nullptr);
        const size_t kept = static_cast<size_t>(static_cast<const char*>(small_nul) - small.get());
        const size_t expected = static_cast<size_t>(length) < static_cast<size_t>(out_size - 1)
                                    ? static_cast<size_t>(length)
                                    : static_cast<size_t>(out_size - 1);
        FUZZ_REQUIRE(what, kept == expected);
        FUZZ_REQUIRE(what, std::memcmp(small.get(), big.get(), kept) == 0);
    }
    return std::string(big.get(), static_cast<size_t>(length));
}

}  // namespace fuzz
