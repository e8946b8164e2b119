// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the time-code exports with random texts, n, rates, field counts,
// records and buffer sizes.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "kel_dll.h"
#include "settings.h"

namespace {

// Accepts blank, minus, dot and '0' through ':', which in ASCII are the ten digits followed by the
// colon.
bool is_time_char(char c) { return c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= ':'); }

// Sixteen rates, so the low four bits of one byte select any of them; zero, negative and extreme
// values reach the rate checks below.
const int32_t kRates[16] = {50, 60, 25, 1, 0, -1, 1000, 1001, INT32_MAX, INT32_MIN, 30, 2, 100, -50, 7, 3600};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int32_t rate = kRates[in.byte() & 15];
    // The checks below depend on this rate: with a positive rate the conversions must succeed, and
    // with any other they must fail with KEL_ERR_RANGE.
    kel::Werte.Halbbildrate = rate;
    const int32_t n = in.number();
    const int32_t out_size = in.out_size();
    const int32_t v = in.number();
    // The fields come straight from the input, so the record need not be a valid time.
    TZeit record;
    record.Vorzeichen = static_cast<char>(in.byte());
    record.Stunden = in.number();
    record.Minuten = in.number();
    record.Sekunden = in.number();
    record.Halbbilder = in.number();
    size_t length = 0;
    const auto owned = in.text(length);
    const char* text = owned.get();
    const size_t large = length + 128;

    // Time texts.
    const std::string run = fuzz::check_text("NurZeitString", out_size, large,
                                             [&](char* o, int32_t s) { return NurZeitString(text, n, o, s); });
    FUZZ_REQUIRE("NurZeitString", KEL_get_Fehler(nullptr, 0) == KEL_OK);
    // A nonempty time text has no outer blanks and holds only time characters.
    if (!run.empty()) {
        FUZZ_REQUIRE("NurZeitString", run.front() != ' ' && run.back() != ' ');
        for (char c : run) FUZZ_REQUIRE("NurZeitString", is_time_char(c));
    }
    fuzz::check_text("Voll_Format", out_size, large,
                     [&](char* o, int32_t s) { return Voll_Format(text, n, o, s); });
    fuzz::check_text("incZString", out_size, large, [&](char* o, int32_t s) { return incZString(text, o, s); });
    fuzz::check_text("decZString", out_size, large, [&](char* o, int32_t s) { return decZString(text, o, s); });

    const int32_t fields = Str2ZInt(text, n);
    const int32_t fields_code = KEL_get_Fehler(nullptr, 0);
    if (rate <= 0) FUZZ_REQUIRE("Str2ZInt", fields_code == KEL_ERR_RANGE && fields == 0);
    // A text with no time in it reads as 0 fields without error.
    if (run.empty() && rate > 0) FUZZ_REQUIRE("Str2ZInt", fields_code == KEL_OK && fields == 0);
    // The result of Str2ms is not checked; the call only has to complete.
    Str2ms(text);

    // read starts as a copy of record, so that a failed Str2Z can be shown to leave its output
    // untouched.
    TZeit read = record;
    Str2Z(text, n, &read);
    if (KEL_get_Fehler(nullptr, 0) != KEL_OK) {
        FUZZ_REQUIRE("Str2Z", std::memcmp(&read, &record, sizeof read) == 0);
        // A digit run above 2147483647 reads as 0: only a frame number
        // doubled beyond 32 bits fails a reading.
        FUZZ_REQUIRE("Str2Z", run.find('.') != std::string::npos);
    }
    else if (run.empty())
        FUZZ_REQUIRE("Str2Z", read.Vorzeichen == ' ' && read.Stunden == 0 && read.Minuten == 0 &&
                                  read.Sekunden == 0 && read.Halbbilder == 0);

    // Field counts and records.
    fuzz::check_text("ZInt2Str", out_size, large, [&](char* o, int32_t s) { return ZInt2Str(v, o, s); });
    fuzz::check_text("ZInt2Str_Frame", out_size, large,
                     [&](char* o, int32_t s) { return ZInt2Str_Frame(v, o, s); });
    fuzz::check_text("Z2Str", out_size, large, [&](char* o, int32_t s) { return Z2Str(&record, o, s); });
    fuzz::check_text("Z2Str_frame", out_size, large,
                     [&](char* o, int32_t s) { return Z2Str_frame(&record, o, s); });
    // The result is not checked: converting an arbitrary record only has to complete.
    Z2Zint(&record);

    TZeit normal;
    ZInt2Z(v, &normal);
    if (rate > 0) {
        FUZZ_REQUIRE("ZInt2Z", KEL_get_Fehler(nullptr, 0) == KEL_OK);
        // Minutes and seconds must land in 0 to 59 and frames in 0 to rate minus 1, and Z2Zint
        // must give v back.
        FUZZ_REQUIRE("ZInt2Z", normal.Minuten >= 0 && normal.Minuten < 60 && normal.Sekunden >= 0 &&
                                   normal.Sekunden < 60 && normal.Halbbilder >= 0 && normal.Halbbilder < rate);
        FUZZ_REQUIRE("ZInt2Z", Z2Zint(&normal) == v);
    } else {
        FUZZ_REQUIRE("ZInt2Z", KEL_get_Fehler(nullptr, 0) == KEL_ERR_RANGE);
    }
    ZClear(&normal);
    return 0;
}
