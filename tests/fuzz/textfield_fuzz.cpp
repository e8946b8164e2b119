// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes Str2I and the field splitters with random texts, n and buffer
// sizes.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "kel_dll.h"

// Each run takes n, an output size and a text from the fuzz input, runs Str2I and the four
// splitters on that text, and checks their results against fixed bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t n = in.number();
    const int32_t out_size = in.out_size();
    size_t length = 0;
    const auto owned = in.text(length);
    const char* text = owned.get();
    // A second buffer size, 16 bytes beyond the text's length, given to each check_text call along
    // with the fuzzed out_size.
    const size_t large = length + 16;

    const int32_t value = Str2I(text, n);
    // Str2I must leave no error and return no negative value for any text.
    FUZZ_REQUIRE("Str2I", KEL_get_Fehler(nullptr, 0) == KEL_OK && value >= 0);
    if (n < 1) FUZZ_REQUIRE("Str2I", value == 0);

    const std::string command =
        fuzz::check_text("Befehl", out_size, large, [&](char* o, int32_t s) { return Befehl(text, o, s); });
    const std::string comment =
        fuzz::check_text("Kommentar", out_size, large, [&](char* o, int32_t s) { return Kommentar(text, o, s); });
    fuzz::check_text("Vorkomma", out_size, large, [&](char* o, int32_t s) { return Vorkomma(text, o, s); });
    const std::string decimals =
        fuzz::check_text("Nachkomma", out_size, large, [&](char* o, int32_t s) { return Nachkomma(text, o, s); });
    // The returned texts must stay within fixed lengths: 500 for the comment, 100 for the
    // decimals, and the command no longer than the text it came from.
    FUZZ_REQUIRE("Kommentar", comment.size() <= 500);
    FUZZ_REQUIRE("Nachkomma", decimals.size() <= 100);
    FUZZ_REQUIRE("Befehl", command.size() <= length);
    return 0;
}
