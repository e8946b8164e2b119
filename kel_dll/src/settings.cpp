// SPDX-License-Identifier: GPL-2.0-or-later
#include "settings.h"

#include "errors.h"
#include "wirebus.h"

namespace kel {

TWerte Werte{};
std::array<int64_t, kMesspufferSize> Messpuffer{};
std::string IR_Meldung;
std::string IR_Wav_Name;

// Returns a reference, so callers read and write the buffer through it; an index of -1 or 1401
// raises a range error before any access.
int64_t& mp(int64_t index) {
    if (index < 0 || index >= kMesspufferSize)
        range_error("Messpuffer index " + std::to_string(index) + " outside 0 to 1400");
    return Messpuffer[static_cast<size_t>(index)];
}

// The counter is 64 bits, so the loop still ends when n is INT32_MAX and high is as large.
void Nullsetzen(int32_t* a, int32_t high, int32_t n) {
    for (int64_t i = 0; i <= n; ++i) {
        if (i < 0 || i > high)
            range_error("array index " + std::to_string(i) + " outside 0 to " + std::to_string(high));
        a[i] = 0;
    }
}

}  // namespace kel

using namespace kel;

extern "C" {

// Restores the defaults and clears the recognition state. Halbbildrate 50 gives 20 ms per field in
// the time-code exports.
KEL_API int32_t KEL_Init(void) {
    return guard_exclusive(0, [] {
        Werte.Com = 1;
        Werte.Drehungen = 95000;
        Werte.Anfragen = 700000;
        Werte.Toleranz = 10;
        Werte.Impulskorrektur = 80;
        Werte.Lernmodus = 2;
        store_halbbildrate(50);
        Werte.IR_Sendekanal = 0;
        Werte.Bitversatz_1 = 0;
        Werte.Bitversatz_2 = 0;
        Sony_Luecke = 0;
        Erkannt_Kanal = 0;
        Erkannt_Hersteller.clear();
        Pana_Bildtelegramm = false;
        // Passing kPanaHigh as both bound and last index clears every element, 0 to kPanaHigh.
        Nullsetzen(Pana_Tel.CTS_Zaehler.data(), kPanaHigh, kPanaHigh);
        Nullsetzen(Pana_Tel.Laengen.data(), kPanaHigh, kPanaHigh);
        return 1;
    });
}

// Replaces every setting in one call without range checks. A Halbbildrate of 0 or below is
// accepted here, but later time-code calls then fail with a range error.
KEL_API int32_t KEL_set_values(int32_t Com, int32_t Drehungen, int32_t Anfragen, int32_t Toleranz,
                               int32_t Impulskorrektur, int32_t Lernmodus, int32_t Bitversatz_1,
                               int32_t Bitversatz_2, int32_t Halbbildrate, int32_t IR_Sendekanal) {
    return guard_exclusive(0, [&] {
        Werte.Com = Com;
        Werte.Drehungen = Drehungen;
        Werte.Anfragen = Anfragen;
        Werte.Toleranz = Toleranz;
        Werte.Impulskorrektur = Impulskorrektur;
        Werte.Lernmodus = Lernmodus;
        Werte.Bitversatz_1 = Bitversatz_1;
        Werte.Bitversatz_2 = Bitversatz_2;
        store_halbbildrate(Halbbildrate);
        Werte.IR_Sendekanal = IR_Sendekanal;
        return 1;
    });
}

KEL_API int32_t KEL_get_values(TWerte* out) {
    return guard_exclusive(0, [&] {
        *require(out, "TWerte record") = Werte;
        return 1;
    });
}

// Unlike KEL_set_IR_Sendekanal, these three setters take their value through a pointer, which
// require checks before it is read.
KEL_API int32_t KEL_set_Com(const int32_t* v) {
    return guard_exclusive(0, [&] {
        Werte.Com = *require(v, "Com");
        return 1;
    });
}

KEL_API int32_t KEL_set_Drehungen(const int32_t* v) {
    return guard_exclusive(0, [&] {
        Werte.Drehungen = *require(v, "Drehungen");
        return 1;
    });
}

KEL_API int32_t KEL_set_Anfragen(const int32_t* v) {
    return guard_exclusive(0, [&] {
        Werte.Anfragen = *require(v, "Anfragen");
        return 1;
    });
}

KEL_API int32_t KEL_set_IR_Sendekanal(int32_t Kanal) {
    return guard_exclusive(0, [&] {
        Werte.IR_Sendekanal = Kanal;
        return 1;
    });
}

KEL_API int32_t KEL_get_Drehungen(void) {
    return guard_exclusive(0, [] { return Werte.Drehungen; });
}

KEL_API int32_t KEL_get_Anfragen(void) {
    return guard_exclusive(0, [] { return Werte.Anfragen; });
}

// The sum is formed in unsigned 32 bits, so overflow wraps instead of being undefined: 2147483647
// + 1 gives -2147483648.
KEL_API int32_t KEL_Addiere(int32_t a, int32_t b) {
    clear_error();
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // extern "C"
