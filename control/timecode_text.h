/* SPDX-License-Identifier: GPL-2.0-or-later */
// Time codes as a person types and reads them, for every host that takes
// one from a person: the tool, the panel, the deck control and the
// virtual box's options. (The Python package follows the same rules in
// kel/timecode.py.)
//
// Two notations are read alike:
//   H:MM:SS.FF   the library's full form (frames after a dot)
//   HH:MM:SS:FF  the form of edit decision lists (frames after a third colon)
// and the shorter forms the library reads, M:SS and S, each with .FF or
// without. Nothing is dropped in silence: a text that is no time code, a
// field beyond its range or a frame the rate does not have is refused with
// a message that says so.
//
// The library's own text functions read free text by their own rules
// (numbers behind a third colon are ignored); library_time_text() gives a
// text in which a time code of the second notation reads whole there too.
//
// Header only, without the library: the virtual box inside the library
// uses it as well.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kel::control {

// How time codes are written.
enum class TimeCodeForm {
  kDot,    // H:MM:SS.FF, all digits of the hours
  kColon,  // HH:MM:SS:FF
};

// The form named "dot" or "colon"; nothing for any other name.
inline std::optional<TimeCodeForm> time_code_form(std::string_view name) {
  if (name == "dot") return TimeCodeForm::kDot;
  if (name == "colon") return TimeCodeForm::kColon;
  return std::nullopt;
}

// A time code as read, before a rate makes fields of it.
struct TimeCodeParts {
  bool negative = false;
  int64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
};

namespace timecode_detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Built by appending: GCC 12 at -O3 takes "\"" put in front of a
// temporary for an overlapping copy (a false -Wrestrict).
inline std::string quoted(std::string_view text) {
  std::string q(1, '"');
  q += text;
  q += '"';
  return q;
}

inline std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  return t;
}

inline bool has_digit(std::string_view t) {
  for (char c : t)
    if (is_digit(c)) return true;
  return false;
}

// The library's time characters: blank, '-', '.', digits and ':'.
inline bool is_time_char(char c) { return c == ' ' || c == '-' || c == '.' || (c >= '0' && c <= ':'); }

}  // namespace timecode_detail

// Reads a time code that a person typed: [-]H:MM:SS.FF, [-]HH:MM:SS:FF,
// [-]H:MM:SS, M:SS[.FF] or S[.FF], blanks around it allowed. The first
// number may be of any size (75:00 is 75 minutes); the minutes and
// seconds behind it lie below 60, and minutes, seconds and frames have one
// or two digits. On failure returns nothing and sets *error to a message
// that quotes the text.
inline std::optional<TimeCodeParts> read_time_code(std::string_view text, std::string* error) {
  using namespace timecode_detail;
  const std::string_view t = trimmed(text);
  auto fail = [&](const std::string& why) -> std::optional<TimeCodeParts> {
    if (error) *error = why;
    return std::nullopt;
  };
  const std::string shown = quoted(text);
  if (!has_digit(t)) return fail(shown + " holds no time code");
  if (t.find(';') != std::string_view::npos)
    return fail(shown + ": drop-frame time codes (with ';') are not read; every frame is counted");
  const std::string want = shown + " is not a time code: write H:MM:SS.FF or HH:MM:SS:FF";

  TimeCodeParts p;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    p.negative = t[i] == '-';
    ++i;
  }
  // Up to four numbers between colons, then at most one after a dot.
  int64_t numbers[4] = {};
  size_t digits[4] = {};
  int count = 0;
  bool dot = false;
  int64_t frame = 0;
  size_t frame_digits = 0;
  for (;;) {
    if (count == 4) return fail(want);
    size_t n = 0;
    while (i < t.size() && is_digit(t[i])) {
      if (n == 9) return fail(shown + ": a number of more than nine digits is no part of a time code");
      numbers[count] = numbers[count] * 10 + (t[i] - '0');
      ++i;
      ++n;
    }
    if (n == 0) return fail(want);
    digits[count++] = n;
    if (i == t.size()) break;
    if (t[i] == ':') {
      ++i;
      continue;
    }
    if (t[i] != '.' || count == 4) return fail(want);
    ++i;
    dot = true;
    while (i < t.size() && is_digit(t[i])) {
      if (frame_digits == 2) return fail(want);
      frame = frame * 10 + (t[i] - '0');
      ++i;
      ++frame_digits;
    }
    if (frame_digits == 0 || i != t.size()) return fail(want);
    break;
  }
  if (count == 4) {
    frame = numbers[3];
    frame_digits = digits[3];
    dot = true;
    --count;
  }
  for (int k = 1; k < count; ++k)
    if (digits[k] > 2) return fail(want);
  if (dot && frame_digits > 2) return fail(want);
  int k = 0;
  if (count == 3) p.hours = numbers[k++];
  if (count >= 2) p.minutes = numbers[k++];
  p.seconds = numbers[k];
  p.frames = frame;
  if (count >= 3 && p.minutes > 59)
    return fail(shown + ": minutes " + std::to_string(p.minutes) + " are 60 or more");
  if (count >= 2 && p.seconds > 59)
    return fail(shown + ": seconds " + std::to_string(p.seconds) + " are 60 or more");
  return p;
}

// The signed count of fields of p at rate fields per second (two fields a
// frame). Refuses (nothing, *error set) a frame the rate does not have and
// a count beyond 32 bits; text is the text p was read from, for messages.
inline std::optional<int32_t> time_code_fields(const TimeCodeParts& p, int rate, std::string_view text,
                                               std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<int32_t> {
    if (error) *error = why;
    return std::nullopt;
  };
  const std::string shown = timecode_detail::quoted(text);
  if (rate < 2) return fail("time codes need a field rate of 2 or more (it is " + std::to_string(rate) + ")");
  if (p.frames >= rate / 2)
    return fail(shown + ": frame " + std::to_string(p.frames) + " does not exist at " + std::to_string(rate) +
                " fields per second (0 to " + std::to_string(rate / 2 - 1) + ")");
  // Every part has at most nine digits, so the seconds fit 64 bits; a
  // count of fields beyond 32 bits is refused before it is multiplied.
  const int64_t seconds = (p.hours * 60 + p.minutes) * 60 + p.seconds;
  const int64_t fields = seconds > INT32_MAX / rate ? int64_t{INT32_MAX} + 1 : seconds * rate + 2 * p.frames;
  if (fields > INT32_MAX)
    return fail(shown + " is beyond the 32-bit count of fields at " + std::to_string(rate) + " fields per second");
  return static_cast<int32_t>(p.negative ? -fields : fields);
}

// read_time_code and time_code_fields in one.
inline std::optional<int32_t> read_time_code_fields(std::string_view text, int rate, std::string* error) {
  const auto parts = read_time_code(text, error);
  if (!parts) return std::nullopt;
  return time_code_fields(*parts, rate, text, error);
}

// fields at rate fields per second as text: "-1:02:03.04" (dot) or
// "-01:02:03:04" (colon). A field count that is odd shows the frame it
// begins. With sign_column, a time code in the dot form that is not
// negative begins with a blank where others have '-', as the library's
// full form does.
inline std::string time_code_text(int64_t fields, int rate, TimeCodeForm form, bool sign_column = false) {
  if (rate < 2) rate = 2;
  const bool negative = fields < 0;
  const int64_t a = negative ? -fields : fields;
  const int64_t seconds = a / rate;
  const int64_t frame = a % rate / 2;
  char buf[64];
  std::snprintf(buf, sizeof buf, form == TimeCodeForm::kDot ? "%s%lld:%02lld:%02lld.%02lld" : "%s%02lld:%02lld:%02lld:%02lld",
                negative ? "-" : (sign_column && form == TimeCodeForm::kDot ? " " : ""), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
                static_cast<long long>(frame));
  return buf;
}

// The text with its first time run (a longest run of blanks, '-', '.',
// digits and ':', as the library finds one) rewritten so that the
// library reads a time code of the form HH:MM:SS:FF whole: the frames'
// colon becomes a dot. Any other text comes back as it is.
inline std::string library_time_text(const std::string& text) {
  using namespace timecode_detail;
  size_t b = 0;
  while (b < text.size() && !is_time_char(text[b])) ++b;
  size_t e = b;
  while (e < text.size() && is_time_char(text[e])) ++e;
  // The run without its blanks: [-]D:D:D:D, digit groups only.
  size_t s = b, f = e;
  while (s < f && text[s] == ' ') ++s;
  while (f > s && text[f - 1] == ' ') --f;
  size_t i = s;
  if (i < f && text[i] == '-') ++i;
  int groups = 0;
  size_t last_colon = std::string::npos;
  while (i < f) {
    const size_t start = i;
    while (i < f && is_digit(text[i])) ++i;
    if (i == start) return text;
    ++groups;
    if (i == f) break;
    if (text[i] != ':') return text;
    last_colon = i++;
    if (i == f) return text;
  }
  if (groups != 4) return text;
  std::string out = text;
  out[last_colon] = '.';
  return out;
}

// Rewrites every HH:MM:SS:FF time code in a line (as the deck control
// writes them in its messages) into form, at rate fields per second.
inline std::string time_codes_in_form(const std::string& line, int rate, TimeCodeForm form) {
  using namespace timecode_detail;
  if (form == TimeCodeForm::kColon) return line;
  auto at = [&](size_t k) { return k < line.size() ? line[k] : '\0'; };
  auto two = [&](size_t k) { return is_digit(at(k)) && is_digit(at(k + 1)); };
  auto num = [&](size_t k) { return (line[k] - '0') * 10 + (line[k + 1] - '0'); };
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    const bool at_start = i == 0 || !(is_digit(line[i - 1]) || line[i - 1] == ':');
    const bool negative = at_start && line[i] == '-' && two(i + 1);
    const size_t d = negative ? i + 1 : i;
    if (at_start && two(d) && at(d + 2) == ':' && two(d + 3) && at(d + 5) == ':' && two(d + 6) && at(d + 8) == ':' &&
        two(d + 9) && !is_digit(at(d + 11)) && at(d + 11) != ':') {
      const int64_t fields = ((num(d) * 60LL + num(d + 3)) * 60 + num(d + 6)) * rate + 2 * num(d + 9);
      out += time_code_text(negative ? -fields : fields, rate, form);
      i = d + 11;
      continue;
    }
    out += line[i++];
  }
  return out;
}

}  // namespace kel::control
