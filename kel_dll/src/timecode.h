/* SPDX-License-Identifier: GPL-2.0-or-later */
// Time codes (fields at Halbbildrate per second) and small text helpers.
//
// A time code has three forms: the record TZeit (sign and magnitudes), a
// signed count of fields ("ZInt") and text. The unit below the second is
// the field; a frame is two fields. Everything that turns fields into
// seconds or back reads Werte.Halbbildrate afresh and fails with a range
// error when it is 0 or below; a field count outside 32 bits fails too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kel_dll.h"

namespace kel {

// ---- Text fields ---------------------------------------------------------

// The n-th run of decimal digits of text (n from 1); 0 when there is none,
// when n < 1, or when the run's value exceeds 2147483647.
int32_t str2i(std::string_view text, int32_t n);

// A byte as two uppercase hex digits.
std::string Byte2Hex(uint8_t b);

// The text before the first ';' (all of it when there is none).
std::string befehl(std::string_view text);
// At most 500 characters after the first ';'; empty without one.
std::string kommentar(std::string_view text);
// Characters 2 up to the one before the first ','; empty without one.
std::string vorkomma(std::string_view text);
// At most 100 characters after the first ','; empty without one.
std::string nachkomma(std::string_view text);

// ---- Time codes ----------------------------------------------------------

// The current Halbbildrate; a range error when it is 0 or below.
int32_t halbbildrate();

// Decimal text of at least two characters: "0" in front of anything below
// 10 (negative numbers too: -5 gives "0-5").
std::string Zweistellig(int32_t v);

void zclear(TZeit& z);
// The normalised record of v fields.
void zint2z(int32_t v, TZeit& z);
// The field count of z, each field at face value; a range error when it
// does not fit 32 bits.
int32_t z2zint(const TZeit& z);
// " h:mm:ss" and " h:mm:ss.ff". Only the units digit of the hours shows.
std::string z2str(const TZeit& z);
std::string z2str_frame(const TZeit& z);
std::string zint2str(int32_t v);
std::string zint2str_frame(int32_t v);

// The n-th run of time characters (blank, '-', '.', digits, ':'), trimmed;
// empty when there is none or it holds no digit.
std::string nur_zeit_string(std::string_view text, int32_t n);
// Reads a time text into z as it stands (not normalised).
void ZeitString2Z(std::string_view t, TZeit& z);
void str2z(std::string_view text, int32_t n, TZeit& z);
int32_t str2zint(std::string_view text, int32_t n);
int32_t str2ms(std::string_view text);
std::string voll_format(std::string_view text, int32_t n);
// The first time run one frame later / earlier in full form; the text
// unchanged when it holds no time.
std::string inc_zstring(std::string_view text);
std::string dec_zstring(std::string_view text);

}  // namespace kel
