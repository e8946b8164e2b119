// SPDX-License-Identifier: GPL-2.0-or-later
#include "timecode.h"

#include <string>

#include "errors.h"
#include "kel_dll.h"
#include "settings.h"

namespace kel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blank, '-', '.', the digits and ':'.
bool is_time_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || u == '-' || u == '.' || (u >= '0' && u <= ':');
}

// Decimal text of a 128-bit value (std::to_string has no overload for it).
std::string to_text(__int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    unsigned __int128 a = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    while (a != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(a % 10)));
        a /= 10;
    }
    return negative ? "-" + digits : digits;
}

// Narrows a field count to 32 bits; a range error names the count and what
// it came from.
int32_t fields_to_i32(__int128 v, const std::string& what) {
    if (v < INT32_MIN || v > INT32_MAX)
        range_error(what + " is " + to_text(v) +
                    " fields, outside the 32-bit range of a time code (-2147483648 to 2147483647)");
    return static_cast<int32_t>(v);
}

std::string describe(const TZeit& z) {
    return std::string("time code ") + (z.Vorzeichen == '-' ? "- " : "") + std::to_string(z.Stunden) + " h " +
           std::to_string(z.Minuten) + " min " + std::to_string(z.Sekunden) + " s " +
           std::to_string(z.Halbbilder) + " fields";
}

}  // namespace

// ---- Text fields ---------------------------------------------------------

int32_t str2i(std::string_view text, int32_t n) {
    if (n < 1) return 0;
    size_t pos = 0;
    int32_t value = 0;
    for (int32_t pass = 0; pass < n; ++pass) {
        // A pass that starts at the end finds nothing, and neither does any
        // later one: stop here rather than count up to a huge n.
        if (pos >= text.size()) return 0;
        while (pos < text.size() && !is_digit(text[pos])) ++pos;
        int64_t v = 0;
        bool any = false, overflow = false;
        while (pos < text.size() && is_digit(text[pos])) {
            any = true;
            if (!overflow) {
                v = v * 10 + (text[pos] - '0');
                if (v > INT32_MAX) overflow = true;
            }
            ++pos;
        }
        value = (!any || overflow) ? 0 : static_cast<int32_t>(v);
    }
    return value;
}

std::string Byte2Hex(uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string{digits[b >> 4], digits[b & 15]};
}

std::string befehl(std::string_view text) {
    const size_t p = text.find(';');
    return std::string(p == std::string_view::npos ? text : text.substr(0, p));
}

std::string kommentar(std::string_view text) {
    const size_t p = text.find(';');
    if (p == std::string_view::npos) return {};
    return std::string(text.substr(p + 1, 500));
}

std::string vorkomma(std::string_view text) {
    // p is the comma's 0-based index: the result is indices 1 to p - 1.
    const size_t p = text.find(',');
    if (p == std::string_view::npos || p < 2) return {};
    return std::string(text.substr(1, p - 1));
}

std::string nachkomma(std::string_view text) {
    const size_t p = text.find(',');
    if (p == std::string_view::npos) return {};
    return std::string(text.substr(p + 1, 100));
}

// ---- Time codes ----------------------------------------------------------

int32_t halbbildrate() {
    const int32_t r = load_halbbildrate();
    if (r <= 0)
        throw KelError(kRange, "time code operations need Halbbildrate > 0 (it is " + std::to_string(r) + ")");
    return r;
}

std::string Zweistellig(int32_t v) {
    std::string s = std::to_string(v);
    return v < 10 ? "0" + s : s;
}

void zclear(TZeit& z) { z = TZeit{' ', 0, 0, 0, 0}; }

void zint2z(int32_t v, TZeit& z) {
    const int64_t r = halbbildrate();
    int64_t a = v < 0 ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // a <= 2^31 and every divisor is at least 1, so the four parts fit.
    TZeit t{v < 0 ? '-' : ' ', 0, 0, 0, 0};
    t.Stunden = static_cast<int32_t>(a / (r * 3600));
    a %= r * 3600;
    t.Minuten = static_cast<int32_t>(a / (r * 60));
    a %= r * 60;
    t.Sekunden = static_cast<int32_t>(a / r);
    t.Halbbilder = static_cast<int32_t>(a % r);
    z = t;
}

int32_t z2zint(const TZeit& z) {
    const __int128 r = halbbildrate();
    // Exact in 128 bits: no part exceeds 2^31 * 2^31 * 3600.
    __int128 t = static_cast<__int128>(z.Halbbilder) + z.Sekunden * r + z.Minuten * r * 60 + z.Stunden * r * 3600;
    if (z.Vorzeichen == '-') t = -t;
    return fields_to_i32(t, describe(z) + " at Halbbildrate " + to_text(r));
}

std::string z2str(const TZeit& z) {
    // The sign is copied as it stands, but a NUL would cut the text short
    // for a C caller (a record zeroed with memset has one): it shows as the
    // blank of a positive value.
    const char sign = z.Vorzeichen == '\0' ? ' ' : z.Vorzeichen;
    const std::string h = Zweistellig(z.Stunden);
    std::string s(1, sign);
    s += h[1];
    s += ':' + Zweistellig(z.Minuten) + ':' + Zweistellig(z.Sekunden);
    return s;
}

std::string z2str_frame(const TZeit& z) { return z2str(z) + '.' + Zweistellig(z.Halbbilder / 2); }

std::string zint2str(int32_t v) {
    TZeit z;
    zint2z(v, z);
    return z2str(z);
}

std::string zint2str_frame(int32_t v) {
    TZeit z;
    zint2z(v, z);
    return z2str_frame(z);
}

std::string nur_zeit_string(std::string_view text, int32_t n) {
    size_t pos = 0;
    std::string_view run;
    bool has_digit = false;
    for (int32_t pass = 0; pass < n; ++pass) {
        // From the end of the text every further pass leaves the run empty.
        if (pos >= text.size()) {
            run = {};
            has_digit = false;
            break;
        }
        while (pos < text.size() && !is_time_char(text[pos])) ++pos;
        const size_t start = pos;
        has_digit = false;
        while (pos < text.size() && is_time_char(text[pos])) {
            if (is_digit(text[pos])) has_digit = true;
            ++pos;
        }
        run = text.substr(start, pos - start);
    }
    if (!has_digit) return {};
    size_t b = 0, e = run.size();
    while (b < e && static_cast<unsigned char>(run[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(run[e - 1]) <= 32) --e;
    return std::string(run.substr(b, e - b));
}

// A number above 2147483647 reads as 0 (str2i), so the field that it
// would fill is 0; a later number of the same text still reads.
void ZeitString2Z(std::string_view time_text, TZeit& z) {
    TZeit r;
    zclear(r);
    std::string t(time_text);
    if (t.find('-') != std::string::npos) r.Vorzeichen = '-';
    bool has_minutes = false;
    if (const size_t c = t.find(':'); c != std::string::npos) {
        t[c] = ' ';
        has_minutes = true;
    }
    const bool has_hours = t.find(':') != std::string::npos;
    const bool has_frames = t.find('.') != std::string::npos;
    // The numbers are taken in the order they stand; the separators only
    // decide which fields are read.
    int32_t k = 1;
    if (has_hours) r.Stunden = str2i(t, k++);
    if (has_minutes) r.Minuten = str2i(t, k++);
    r.Sekunden = str2i(t, k++);
    if (has_frames) {
        const int32_t frame = str2i(t, k);
        r.Halbbilder = fields_to_i32(static_cast<__int128>(frame) * 2,
                                     "frame number " + std::to_string(frame) + " of \"" + std::string(time_text) + "\"");
    }
    z = r;
}

void str2z(std::string_view text, int32_t n, TZeit& z) { ZeitString2Z(nur_zeit_string(text, n), z); }

int32_t str2zint(std::string_view text, int32_t n) {
    halbbildrate();
    const std::string run = nur_zeit_string(text, n);
    if (run.empty()) return 0;
    TZeit z;
    ZeitString2Z(run, z);
    return z2zint(z);
}

int32_t str2ms(std::string_view text) {
    const int32_t r = halbbildrate();
    const int32_t fields = str2zint(text, 1);
    // The quotient is taken first and truncated: 20 ms a field at 50, 16 at 60.
    const int32_t ms_per_field = 1000 / r;
    const int64_t ms = static_cast<int64_t>(fields) * ms_per_field;
    if (ms < INT32_MIN || ms > INT32_MAX)
        range_error(std::to_string(fields) + " fields x " + std::to_string(ms_per_field) + " ms = " +
                    std::to_string(ms) + " ms does not fit in 32 bits");
    return static_cast<int32_t>(ms);
}

std::string voll_format(std::string_view text, int32_t n) { return zint2str_frame(str2zint(text, n)); }

namespace {
std::string step_zstring(std::string_view text, int32_t fields) {
    halbbildrate();
    if (nur_zeit_string(text, 1).empty()) return std::string(text);
    const int32_t v = str2zint(text, 1);
    return zint2str_frame(fields_to_i32(static_cast<__int128>(v) + fields,
                                        "time code " + std::to_string(v) + (fields < 0 ? " - " : " + ") +
                                            std::to_string(fields < 0 ? -fields : fields) + " fields"));
}
}  // namespace

std::string inc_zstring(std::string_view text) { return step_zstring(text, 2); }
std::string dec_zstring(std::string_view text) { return step_zstring(text, -2); }

}  // namespace kel

namespace {

// Runs a text export: the buffer is checked first and holds an empty text
// from then on, so that even a failed call leaves a valid string in it.
template <class F>
int32_t text_export(char* out, int32_t out_size, F&& make) {
    return kel::guard(0, [&] {
        kel::check_buffer(out, out_size, "out");
        if (out_size > 0) out[0] = '\0';
        return kel::put_text(make(), out, out_size);
    });
}

}  // namespace

using kel::guard;
using kel::guard_void;
using kel::require;
using kel::take_text;

extern "C" {

KEL_API int32_t Str2I(const char* text, int32_t n) {
    return guard(0, [&] { return kel::str2i(take_text(text, "text"), n); });
}

KEL_API int32_t Befehl(const char* text, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::befehl(take_text(text, "text")); });
}

KEL_API int32_t Kommentar(const char* text, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::kommentar(take_text(text, "text")); });
}

KEL_API int32_t Vorkomma(const char* text, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::vorkomma(take_text(text, "text")); });
}

KEL_API int32_t Nachkomma(const char* text, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::nachkomma(take_text(text, "text")); });
}

KEL_API void ZClear(TZeit* z) {
    guard_void([&] { kel::zclear(*require(z, "TZeit record")); });
}

KEL_API void ZInt2Z(int32_t v, TZeit* z) {
    guard_void([&] { kel::zint2z(v, *require(z, "TZeit record")); });
}

KEL_API int32_t Z2Zint(const TZeit* z) {
    return guard(0, [&] { return kel::z2zint(*require(z, "TZeit record")); });
}

KEL_API int32_t Z2Str(const TZeit* z, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::z2str(*require(z, "TZeit record")); });
}

KEL_API int32_t Z2Str_frame(const TZeit* z, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::z2str_frame(*require(z, "TZeit record")); });
}

KEL_API int32_t ZInt2Str(int32_t v, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::zint2str(v); });
}

KEL_API int32_t ZInt2Str_Frame(int32_t v, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::zint2str_frame(v); });
}

KEL_API int32_t NurZeitString(const char* text, int32_t n, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::nur_zeit_string(take_text(text, "text"), n); });
}

KEL_API void Str2Z(const char* text, int32_t n, TZeit* z) {
    guard_void([&] {
        TZeit& record = *require(z, "TZeit record");
        kel::str2z(take_text(text, "text"), n, record);
    });
}

KEL_API int32_t Str2ZInt(const char* text, int32_t n) {
    return guard(0, [&] { return kel::str2zint(take_text(text, "text"), n); });
}

KEL_API int32_t Str2ms(const char* text) {
    return guard(0, [&] { return kel::str2ms(take_text(text, "text")); });
}

KEL_API int32_t Voll_Format(const char* text, int32_t n, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::voll_format(take_text(text, "text"), n); });
}

KEL_API int32_t incZString(const char* text, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::inc_zstring(take_text(text, "text")); });
}

KEL_API int32_t decZString(const char* text, char* out, int32_t out_size) {
    return text_export(out, out_size, [&] { return kel::dec_zstring(take_text(text, "text")); });
}

}  // extern "C"
