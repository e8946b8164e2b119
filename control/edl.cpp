// SPDX-License-Identifier: GPL-2.0-or-later
#include "edl.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kel::control {

namespace {

// A list of a thousand events is about 100 KiB; anything past this is not
// an edit decision list, and reading it whole would only exhaust memory.
constexpr std::size_t kMaxListBytes = 4u << 20;
constexpr std::size_t kMaxLineBytes = 4096;

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// "hh:mm:ss:ff" into fields. Drop-frame codes (a ';' or ',' before the
// frames) are refused: the decks count every frame.
int32_t read_time(const std::string& text, int field_rate, int line, const char* what) {
  const int fps = field_rate / 2;
  if (text.size() == 11 && (text[8] == ';' || text[8] == ',' || text[8] == '.'))
    throw EdlError(line, std::string(what) + " " + text +
                             " is a drop-frame time code; only non-drop-frame lists can be edited");
  int h, m, s, f;
  char tail;
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || text[8] != ':' ||
      std::sscanf(text.c_str(), "%2d:%2d:%2d:%2d%c", &h, &m, &s, &f, &tail) != 4 ||
      !std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[9])))
    throw EdlError(line, std::string(what) + " '" + text + "' is not a time code hh:mm:ss:ff");
  if (m > 59 || s > 59 || f >= fps)
    throw EdlError(line, std::string(what) + " " + text + " is out of range (minutes and seconds 0-59, frames 0-" +
                             std::to_string(fps - 1) + " at " + std::to_string(fps) + " frames a second)");
  // At most 99:59:59 at 60 fields: about 21.6 million fields, well inside 32 bits.
  return static_cast<int32_t>(((h * 3600 + m * 60 + s) * fps + f) * 2);
}

bool is_track(const std::string& t) {
  // V, A, A2..A9, AA, B and their pairs with the picture: "AA/V", "A2/V".
  static const char* const kTracks[] = {"V", "A", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9",
                                        "AA", "B", "A/V", "AA/V", "A2/V", "A3/V", "A4/V"};
  for (const char* k : kTracks)
    if (t == k) return true;
  return false;
}

std::string transition_name(const std::string& t) {
  if (t == "D") return "a dissolve (D)";
  if (!t.empty() && t[0] == 'W') return "a wipe (" + t + ")";
  if (!t.empty() && t[0] == 'K') return "a key (" + t + ")";
  return "transition '" + t + "'";
}

}  // namespace

EdlError::EdlError(int line, const std::string& what)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + what : what), line_(line) {}

bool EdlEvent::has_video() const {
  return track == "B" || track.find('V') != std::string::npos;
}

std::string frame_text(int64_t fields, int field_rate) {
  const int64_t fps = field_rate / 2;
  const bool negative = fields < 0;
  int64_t frames = (negative ? -fields : fields) / 2;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld:%02lld", negative ? "-" : "",
                static_cast<long long>(frames / (fps * 3600)),
                static_cast<long long>(frames / (fps * 60) % 60),
                static_cast<long long>(frames / fps % 60), static_cast<long long>(frames % fps));
  return buf;
}

Edl read_edl(std::istream& in, int field_rate) {
  if (field_rate != 50 && field_rate != 60)
    throw EdlError(0, "the field rate must be 50 or 60 (it is " + std::to_string(field_rate) + ")");
  Edl edl;
  edl.field_rate = field_rate;
  std::string raw;
  int line = 0;
  std::size_t total = 0;
  while (std::getline(in, raw)) {
    ++line;
    total += raw.size() + 1;
    if (total > kMaxListBytes)
      throw EdlError(line, "the list is larger than 4 MiB; this is not an edit decision list");
    if (raw.size() > kMaxLineBytes)
      throw EdlError(line, "the line is longer than 4096 characters");
    if (line == 1 && starts_with(raw, "\xEF\xBB\xBF")) raw.erase(0, 3);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string text = trim(raw);
    if (text.empty()) continue;
    const std::string up = upper(text);

    if (starts_with(up, "TITLE:")) {
      edl.title = trim(text.substr(6));
      continue;
    }
    if (starts_with(up, "FCM:")) {
      const std::string mode = trim(up.substr(4));
      if (mode == "NON-DROP FRAME" || mode == "NON DROP FRAME") continue;
      if (mode == "DROP FRAME")
        throw EdlError(line, "drop-frame lists (FCM: DROP FRAME) cannot be edited: the decks count every frame");
      throw EdlError(line, "unknown frame code mode '" + trim(text.substr(4)) + "'");
    }
    if (text[0] == '*') {
      const std::string note = trim(text.substr(1));
      if (edl.events.empty()) {
        edl.notes.push_back(note);
      } else {
        EdlEvent& ev = edl.events.back();
        const std::string nup = upper(note);
        if (starts_with(nup, "FROM CLIP NAME:")) ev.clip_name = trim(note.substr(15));
        ev.notes.push_back(note);
      }
      continue;
    }
    if (starts_with(up, "M2 ") || starts_with(up, "M2\t"))
      throw EdlError(line, "motion effects (M2) cannot be edited between decks: the player runs at play speed only");
    if (starts_with(up, "SPLIT:"))
      throw EdlError(line, "split edits (SPLIT:) are not supported: picture and sound are recorded together");
    if (starts_with(up, ">>>") || starts_with(up, "AUD ") || starts_with(up, "AUD\t")) {
      // Exporters' remarks and audio channel lines: kept, they change nothing.
      (edl.events.empty() ? edl.notes : edl.events.back().notes).push_back(text);
      continue;
    }

    const std::vector<std::string> w = words(text);
    if (w.empty() || !all_digits(w[0]))
      throw EdlError(line, "'" + text + "' is neither a title, an FCM line, an event nor a comment");
    if (w.size() < 8)
      throw EdlError(line, "event " + w[0] + " is incomplete: an event is 'number reel track transition "
                               "source-in source-out record-in record-out'");
    if (w[0].size() > 6)
      throw EdlError(line, "event number " + w[0] + " has more than 6 digits");
    EdlEvent ev;
    ev.line = line;
    ev.number = std::stoi(w[0]);
    ev.reel = w[1];
    if (ev.reel.size() > 32) throw EdlError(line, "reel name '" + ev.reel + "' is longer than 32 characters");
    ev.track = upper(w[2]);
    if (!is_track(ev.track))
      throw EdlError(line, "event " + w[0] + ": unknown track '" + w[2] + "' (V, A, A2, AA, B or AA/V)");
    const std::string trans = upper(w[3]);
    std::size_t next = 4;
    if (trans != "C") {
      throw EdlError(line, "event " + w[0] + ": " + transition_name(trans) +
                               " cannot be edited between two decks; only cuts (C) can");
    }
    // Some exporters write a zero duration after a cut.
    if (w.size() == 9 && all_digits(w[4])) next = 5;
    if (w.size() != next + 4)
      throw EdlError(line, "event " + w[0] + ": expected four time codes after the transition");
    ev.source_in = read_time(w[next], field_rate, line, "source in");
    ev.source_out = read_time(w[next + 1], field_rate, line, "source out");
    ev.record_in = read_time(w[next + 2], field_rate, line, "record in");
    ev.record_out = read_time(w[next + 3], field_rate, line, "record out");
    if (ev.source_out <= ev.source_in)
      throw EdlError(line, "event " + w[0] + ": source out " + w[next + 1] + " is not after source in " + w[next]);
    if (ev.record_out <= ev.record_in)
      throw EdlError(line, "event " + w[0] + ": record out " + w[next + 3] + " is not after record in " +
                               w[next + 2]);
    if (ev.source_out - ev.source_in != ev.record_out - ev.record_in)
      throw EdlError(line, "event " + w[0] + ": the source range (" + frame_text(ev.source_out - ev.source_in, field_rate) +
                               ") and the record range (" + frame_text(ev.record_out - ev.record_in, field_rate) +
                               ") differ in length");
    edl.events.push_back(std::move(ev));
  }
  if (in.bad()) throw EdlError(line, "reading the list failed");
  return edl;
}

Edl read_edl_file(const std::string& path, int field_rate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EdlError(0, "cannot open " + path);
  return read_edl(in, field_rate);
}

}  // namespace kel::control
