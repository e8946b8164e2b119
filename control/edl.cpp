// SPDX-License-Identifier: GPL-2.0-or-later
#include "edl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "cp1252.h"

#include "timecode_text.h"

namespace kel::control {

namespace {

// A list of a thousand events is about 100 KiB; anything past this is not
// an edit decision list, and reading it whole would only exhaust memory
// (the same cap as for command files).
constexpr std::size_t kMaxListBytes = 4u << 20;
constexpr std::size_t kMaxLineBytes = 4096;

// The frame rates a list may be written at, as frames counted a second
// (23.976 and 29.97 non-drop-frame lists count 24 and 30).
constexpr int kListRates[] = {24, 25, 30, 48, 50, 60};

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The words of a line with where each begins and ends.
struct Word {
  std::string text;
  std::size_t begin, end;
};

std::vector<Word> words(const std::string& s) {
  std::vector<Word> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > b) out.push_back({s.substr(b, i - b), b, i});
  }
  return out;
}

// The kinds of line an editing program writes, told by how the line
// begins (in capitals, blanks before it removed). Event lines begin with
// their number. A kind's handling is in read_lines.
enum class Kind { kTitle, kFcm, kComment, kRemark, kMotion, kSplit, kControl, kEvent, kOther };

struct LineKind {
  const char* prefix;
  Kind kind;
  const char* what;  // for the refusal of a control line
};

constexpr LineKind kLineKinds[] = {
    {"TITLE:", Kind::kTitle, nullptr},
    {"FCM:", Kind::kFcm, nullptr},
    {"*", Kind::kComment, nullptr},
    {"M2 ", Kind::kMotion, nullptr},
    {"M2\t", Kind::kMotion, nullptr},
    {"SPLIT:", Kind::kSplit, nullptr},
    // Remarks that exporters write without a '*': kept as notes.
    {"AUD ", Kind::kRemark, nullptr},
    {"AUD\t", Kind::kRemark, nullptr},
    {"REM", Kind::kRemark, nullptr},
    {"EFFECTS NAME IS", Kind::kRemark, nullptr},
    {"FINAL CUT PRO REEL:", Kind::kRemark, nullptr},
    {"FROM CLIP NAME:", Kind::kRemark, nullptr},
    {"TO CLIP NAME:", Kind::kRemark, nullptr},
    {"FROM CLIP:", Kind::kRemark, nullptr},
    {"FROM FILE:", Kind::kRemark, nullptr},
    {"SOURCE FILE:", Kind::kRemark, nullptr},
    {"|C:", Kind::kRemark, nullptr},  // a marker: " |C:colour |M:name |D:frames"
    {">>>", Kind::kRemark, nullptr},
    // Lines that command other machines in an edit suite.
    {"GPI", Kind::kControl, "GPI triggers (GPI)"},
    {"SWM", Kind::kControl, "switcher memory recalls (SWM)"},
    {"M/S", Kind::kControl, "master and slave reels (M/S)"},
    {"%", Kind::kControl, "variable-speed data (%)"},
};

Kind kind_of(const std::string& up, const LineKind** found) {
  *found = nullptr;
  if (std::isdigit(static_cast<unsigned char>(up[0]))) return Kind::kEvent;
  for (const LineKind& k : kLineKinds)
    if (starts_with(up, k.prefix)) {
      *found = &k;
      return k.kind;
    }
  return Kind::kOther;
}

struct Tc {
  int h = 0, m = 0, s = 0, f = 0;
  int64_t frames(int fps) const { return (static_cast<int64_t>(h) * 3600 + m * 60 + s) * fps + f; }
};

const char* const kTcNames[4] = {"source in", "source out", "record in", "record out"};

// "hh:mm:ss:ff", digits only. Drop-frame codes (a ';', ',' or '.' before
// the frames) are refused: the decks count every frame. Frames are
// checked against the rate once the list's rate is known.
Tc read_time(const std::string& text, int line, const char* what) {
  if (text.size() == 11 && (text[8] == ';' || text[8] == ',' || text[8] == '.'))
    throw EdlError(line, std::string(what) + " " + text +
                             " is a drop-frame time code; only non-drop-frame lists can be edited");
  bool form = text.size() == 11 && text[2] == ':' && text[5] == ':' && text[8] == ':';
  for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10})
    form = form && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
  if (!form) throw EdlError(line, std::string(what) + " '" + text + "' is not a time code hh:mm:ss:ff (digits only)");
  Tc t;
  t.h = std::atoi(text.substr(0, 2).c_str());
  t.m = std::atoi(text.substr(3, 2).c_str());
  t.s = std::atoi(text.substr(6, 2).c_str());
  t.f = std::atoi(text.substr(9, 2).c_str());
  if (t.m > 59 || t.s > 59)
    throw EdlError(line, std::string(what) + " " + text + " is out of range (minutes and seconds 0-59)");
  return t;
}

// V, V2, A, A2 ... A12, AA, B, A34, A1234V and pairs with '/': "AA/V".
bool track_part(const std::string& p) {
  if (p == "V" || p == "A" || p == "AA" || p == "B") return true;
  if (p.size() >= 2 && p[0] == 'V') return p.size() <= 3 && all_digits(p.substr(1));
  if (p.size() >= 2 && p[0] == 'A') {
    std::string rest = p.substr(1);
    if (rest.back() == 'V') rest.pop_back();
    return rest.size() <= 4 && all_digits(rest);
  }
  return false;
}

bool valid_track(const std::string& t) {
  if (t == "NONE") return true;
  std::size_t b = 0;
  for (;;) {
    const std::size_t e = t.find('/', b);
    if (!track_part(t.substr(b, e == std::string::npos ? std::string::npos : e - b))) return false;
    if (e == std::string::npos) return true;
    b = e + 1;
  }
}

bool video_track(const std::string& t) { return t == "B" || t.find('V') != std::string::npos; }

// One event line as written, with the lines that follow it.
struct RawEvent {
  int line = 0;
  int number = 0;
  std::string number_text;
  std::string reel;
  std::string track;
  char transition = 'C';        // C, D (dissolve), W (wipe), K (key)
  std::string transition_text;  // "D 030", "W001 025", "K B"
  int duration = 0;             // frames of a transition
  Tc tc[4];
  int motion_line = 0;  // an M2 line for this event
  std::string motion_speed;
  std::string clip_name;
  std::vector<std::string> notes;

  bool zero_record() const { return tc[2].frames(60) == tc[3].frames(60); }
};

RawEvent read_event(const std::string& text, int line) {
  const std::vector<Word> w = words(text);
  const std::string& num = w[0].text;
  if (!all_digits(num)) throw EdlError(line, "'" + text + "' is neither an event nor a line an editing program writes");
  if (num.size() > 6) throw EdlError(line, "event number " + num + " has more than 6 digits");
  if (w.size() < 8)
    throw EdlError(line, "event " + num +
                             " is incomplete: an event is 'number reel track transition source-in source-out "
                             "record-in record-out'");
  RawEvent ev;
  ev.line = line;
  ev.number_text = num;
  ev.number = std::atoi(num.c_str());
  const std::size_t n = w.size();
  for (int i = 0; i < 4; ++i) ev.tc[i] = read_time(w[n - 4 + static_cast<std::size_t>(i)].text, line, kTcNames[i]);
  // From the right: an optional duration, the transition (a key may be
  // written "K B"), the track; the reel is what stands between the number
  // and the track, blanks and all.
  std::size_t at = n - 5;
  std::string duration;
  if (all_digits(w[at].text) && at >= 4) duration = w[at--].text;
  std::string trans = upper(w[at].text);
  if ((trans == "B" || trans == "O") && at >= 4 && upper(w[at - 1].text) == "K") {
    trans = "K" + trans;
    --at;
  }
  if (at < 3) throw EdlError(line, "event " + num + " is incomplete: it names no reel or no track");
  ev.track = upper(w[at - 1].text);
  if (!valid_track(ev.track))
    throw EdlError(line, "event " + num + ": unknown track '" + w[at - 1].text +
                             "' (V, V2, A, A2 to A9999, AA, B, NONE and pairs such as AA/V)");
  ev.reel = text_as_utf8(trim(text.substr(w[0].end, w[at - 1].begin - w[0].end)));
  if (trans == "C") {
    ev.transition = 'C';
  } else if (trans == "D") {
    ev.transition = 'D';
  } else if (trans.size() >= 2 && trans[0] == 'W' && all_digits(trans.substr(1))) {
    ev.transition = 'W';
  } else if (trans == "K" || trans == "KB" || trans == "KO") {
    ev.transition = 'K';
  } else {
    throw EdlError(line, "event " + num + ": unknown transition '" + w[at].text + "' (C, D, Wnnn or K)");
  }
  ev.transition_text = (trans.size() == 2 && trans[0] == 'K' ? std::string("K ") + trans[1] : trans) +
                       (duration.empty() ? "" : " " + duration);
  if ((ev.transition == 'D' || ev.transition == 'W') && duration.empty())
    throw EdlError(line, "event " + num + ": the transition " + trans + " has no duration");
  ev.duration = duration.empty() ? 0 : std::atoi(duration.c_str());
  return ev;
}

std::vector<std::string> split_lines(std::string_view text) {
  // An end mark (Ctrl-Z) ends the list; a byte-order mark begins it.
  const std::size_t end_mark = text.find('\x1A');
  if (end_mark != std::string_view::npos) text = text.substr(0, end_mark);
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> lines;
  std::size_t b = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (i - b > kMaxLineBytes)
        throw EdlError(static_cast<int>(lines.size()) + 1, "the line is longer than 4096 characters");
      if (i < text.size() || i > b) lines.emplace_back(text.substr(b, i - b));
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      b = i + 1;
    }
  }
  return lines;
}

int time_codes_in(const std::string& text) {
  int n = 0;
  for (const Word& w : words(text)) {
    const std::string& t = w.text;
    n += t.size() == 11 && t[2] == ':' && t[5] == ':' && std::isdigit(static_cast<unsigned char>(t[0])) ? 1 : 0;
  }
  return n;
}

struct Lines {
  std::string title;
  std::vector<std::string> notes;
  std::vector<RawEvent> events;
};

// Reads every line by its kind. What cannot be read, and what no edit
// can carry out whatever the list's rate, is refused here.
Lines read_lines(const std::vector<std::string>& lines) {
  Lines out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    const std::string text = trim(lines[i]);
    if (text.empty()) continue;
    const std::string up = upper(text);
    const LineKind* found = nullptr;
    const Kind kind = kind_of(up, &found);
    auto note = [&](const std::string& n) {
      const std::string u = text_as_utf8(n);
      if (out.events.empty()) {
        out.notes.push_back(u);
        return;
      }
      RawEvent& ev = out.events.back();
      if (starts_with(upper(u), "FROM CLIP NAME:") && ev.clip_name.empty()) ev.clip_name = trim(u.substr(15));
      ev.notes.push_back(u);
    };
    switch (kind) {
      case Kind::kTitle:
        if (out.title.empty() && out.events.empty())
          out.title = text_as_utf8(trim(text.substr(6)));
        else
          note(text);
        break;
      case Kind::kFcm: {
        const std::string mode = trim(up.substr(4));
        if (mode == "NON-DROP FRAME" || mode == "NON DROP FRAME" || mode == "NDF") break;
        if (mode == "DROP FRAME" || mode == "DF")
          throw EdlError(line, "drop-frame lists (FCM: DROP FRAME) cannot be edited: the decks count every frame");
        throw EdlError(line, "unknown frame code mode '" + trim(text.substr(4)) + "'");
      }
      case Kind::kComment:
        note(trim(text.substr(1)));
        break;
      case Kind::kRemark:
        note(text);
        break;
      case Kind::kMotion: {
        if (out.events.empty()) throw EdlError(line, "a motion effect line (M2) before any event");
        const std::vector<Word> w = words(text);
        RawEvent& ev = out.events.back();
        ev.motion_line = line;
        ev.motion_speed = w.size() >= 3 ? w[w.size() - 2].text : "";
        break;
      }
      case Kind::kSplit:
        throw EdlError(line, "split edits (SPLIT:) are not supported: picture and sound are recorded together");
      case Kind::kControl:
        throw EdlError(line, std::string(found->what) +
                                 " cannot be carried out by an assemble edit between two decks");
      case Kind::kEvent:
        out.events.push_back(read_event(text, line));
        break;
      case Kind::kOther:
        // Before the first event some programs write a title without
        // "TITLE:" and lines of their own; after it, a line of none of the
        // kinds is a user's note (markers, locators) of the event above.
        // One that holds an event's four time codes is no note but an
        // event that lost its number: refused.
        if (!out.events.empty()) {
          if (time_codes_in(text) >= 4)
            throw EdlError(line, "'" + text_as_utf8(text) +
                                     "' holds four time codes but is no event: an event begins with its number");
          note(text);
          break;
        }
        if (out.title.empty() && out.notes.empty())
          out.title = text_as_utf8(text);
        else
          out.notes.push_back(text_as_utf8(text));
        break;
    }
  }
  if (out.events.empty())
    throw EdlError(0, "the list holds no events: it is empty or not an edit decision list");
  return out;
}

std::string frames_text(int64_t frames, int fps) { return frame_text(frames * 2, fps * 2); }

std::string rate_list(const std::vector<int>& rates) {
  std::string s;
  for (std::size_t i = 0; i < rates.size(); ++i)
    s += (i == 0 ? "" : i + 1 == rates.size() ? " or " : ", ") + std::to_string(rates[i]);
  return s;
}

// Whether an event's source and record ranges can show the list's rate:
// a plain cut at play speed of some length.
bool length_evidence(const RawEvent& ev) {
  return ev.transition == 'C' && ev.motion_line == 0 && video_track(ev.track) && !ev.zero_record() &&
         ev.tc[0].frames(60) != ev.tc[1].frames(60);
}

bool lengths_agree(const RawEvent& ev, int fps) {
  return ev.tc[1].frames(fps) - ev.tc[0].frames(fps) == ev.tc[3].frames(fps) - ev.tc[2].frames(fps);
}

// Tells the list's rate from what it holds and refuses a list the decks
// cannot run: frame numbers above the decks' last frame, or source and
// record lengths that agree at other rates only. A list that shows no
// other rate is read at the decks' rate.
void check_rate(const std::vector<RawEvent>& events, int fps) {
  int max_frame = -1, max_line = 0;
  std::string max_text;
  for (const RawEvent& ev : events)
    for (int i = 0; i < 4; ++i)
      if (ev.tc[i].f > max_frame) {
        max_frame = ev.tc[i].f;
        max_line = ev.line;
        max_text = kTcNames[i];
      }
  // Per rate that the frame numbers allow: the cuts whose source and
  // record lengths agree there.
  int cuts = 0;
  for (const RawEvent& ev : events) cuts += length_evidence(ev) ? 1 : 0;
  std::vector<int> rates;  // the rates at which every cut agrees
  std::vector<int> best;   // else the rates at which most cuts agree
  int best_count = -1, count_at_decks = -1;
  for (int r : kListRates) {
    if (r <= max_frame) continue;
    const auto agree = static_cast<int>(std::count_if(events.begin(), events.end(), [r](const RawEvent& ev) {
      return length_evidence(ev) && lengths_agree(ev, r);
    }));
    if (agree == cuts) rates.push_back(r);
    if (r == fps) count_at_decks = agree;
    if (agree > best_count) best.clear(), best_count = agree;
    if (agree == best_count) best.push_back(r);
  }
  if (std::find(rates.begin(), rates.end(), fps) != rates.end()) return;
  const std::string decks = "the decks run at " + std::to_string(fps) + " (Halbbildrate " + std::to_string(2 * fps) + ")";
  std::string agreement = rates.size() == 1 ? "that rate only" : "those rates only";
  if (rates.empty()) {
    // No rate fits every cut: a list with an event of its own in error.
    // The rate most of its cuts agree at is the list's when the decks'
    // rate fits fewer (or its frames rule the decks' rate out).
    if (best.empty() || best_count <= 0 || (max_frame < fps && best_count <= count_at_decks)) {
      if (max_frame >= fps)
        throw EdlError(max_line, max_text + ": frame " + std::to_string(max_frame) + " is out of range at " +
                                     std::to_string(fps) + " frames a second, the decks' rate");
      return;  // the event whose lengths differ is refused with its line
    }
    rates = best;
    agreement = std::string(rates.size() == 1 ? "that rate" : "those rates") + " for " + std::to_string(best_count) +
                " of its " + std::to_string(cuts) + " cuts, more than at any other";
  }
  int line = max_line;
  std::string why;
  if (max_frame >= fps) {
    why = "its frames run to " + std::to_string(max_frame);
  } else {
    for (const RawEvent& ev : events)
      if (length_evidence(ev) && !lengths_agree(ev, fps)) {
        line = ev.line;
        break;
      }
    why = "its source and record ranges agree in length at " + agreement;
  }
  std::string todo;
  const bool thirty = rates.size() == 1 && rates[0] == 30, twenty_five = rates.size() == 1 && rates[0] == 25;
  if (thirty && fps == 25)
    todo = "for decks that run at 30 frames a second edit it with kel --rate 60, else export the list at 25 frames";
  else if (twenty_five && fps == 30)
    todo = "for decks that run at 25 frames a second edit it with kel --rate 50, else export the list at 30 frames";
  else
    todo = "export the list at the decks' " + std::to_string(fps) + " frames a second";
  throw EdlError(line, "the list runs at " + rate_list(rates) + " frames a second (" + why + "); " + decks + ": " +
                           todo);
}

bool is_black_or_aux(const std::string& reel) {
  const std::string r = upper(reel);
  return r == "BL" || r == "AX";
}

std::string reel_reason(const std::string& reel) {
  return upper(reel) == "BL" ? "reel BL (black)" : "reel AX (an auxiliary source: a file or a live input)";
}

// A piece of tape an event takes, in file order.
struct Piece {
  EdlEvent ev;
  bool covers = true;  // takes its record range from earlier events
};

class Planner {
 public:
  Planner(int fps, const EdlOptions& options) : fps_(fps), rate_(2 * fps), options_(options) {}

  int32_t fields(const Tc& t) const { return static_cast<int32_t>(t.frames(fps_) * 2); }

  EdlEvent base(const RawEvent& r) const {
    EdlEvent ev;
    ev.number = r.number;
    ev.line = r.line;
    ev.reel = r.reel;
    ev.track = r.track;
    ev.source_in = fields(r.tc[0]);
    ev.source_out = fields(r.tc[1]);
    ev.record_in = fields(r.tc[2]);
    ev.record_out = fields(r.tc[3]);
    ev.clip_name = r.clip_name;
    ev.notes = r.notes;
    return ev;
  }

  std::string rate_words() const {
    return "at " + std::to_string(fps_) + " frames a second (the decks' rate)";
  }

  // A cut's judgment: the reel, motion, the order of its points, lengths.
  void cut(const RawEvent& r, EdlEvent ev) {
    const std::string& num = r.number_text;
    if (is_black_or_aux(ev.reel)) {
      if (!options_.skip_black_aux)
        throw EdlError(r.line, "event " + num + ": " + reel_reason(ev.reel) +
                                   " cannot come from the player; leave such events out with --skip-black-aux, "
                                   "or give the tape's name as the reel");
      ev.left_out = reel_reason(ev.reel);
      add(std::move(ev), true);
      return;
    }
    if (r.motion_line != 0) {
      const double speed = std::atof(r.motion_speed.c_str());
      if (r.motion_speed.empty() || std::fabs(speed - fps_) > 0.05) {
        const std::string what = speed == 0.0 && !r.motion_speed.empty() ? "a freeze frame"
                                 : speed < 0                             ? "reverse motion"
                                                                         : "a motion effect";
        throw EdlError(r.motion_line, "event " + num + ": " + what + " (M2 at " + r.motion_speed +
                                          " frames a second) cannot be edited between two decks: the player "
                                          "plays at play speed only");
      }
      ev.notes.push_back("M2 at play speed: a cut");
    }
    if (ev.source_out <= ev.source_in)
      throw EdlError(r.line, "event " + num + ": source out " + frame_text(ev.source_out, rate_) +
                                 " is not after source in " + frame_text(ev.source_in, rate_));
    if (ev.record_out <= ev.record_in)
      throw EdlError(r.line, "event " + num + ": record out " + frame_text(ev.record_out, rate_) +
                                 " is not after record in " + frame_text(ev.record_in, rate_));
    if (ev.source_out - ev.source_in != ev.record_out - ev.record_in)
      throw EdlError(r.line, "event " + num + ": the source range (" +
                                 frame_text(ev.source_out - ev.source_in, rate_) + ") and the record range (" +
                                 frame_text(ev.record_out - ev.record_in, rate_) + ") differ in length " +
                                 rate_words());
    add(std::move(ev), true);
  }

  // A dissolve or wipe: out is the outgoing source's zero-length line
  // (or null when the list gives none), in the transition's own line.
  void transition(const RawEvent* out, const RawEvent& in) {
    const std::string& num = in.number_text;
    const std::string what = in.transition == 'D' ? "a dissolve" : "a wipe";
    const std::string lines = out != nullptr ? "lines " + std::to_string(out->line) + "-" + std::to_string(in.line)
                                             : "line " + std::to_string(in.line);
    if (!options_.transitions_as_cuts)
      throw EdlError(in.line, "event " + num + ": " + what + " of " + std::to_string(in.duration) + " frames (" +
                                  in.transition_text + ", " + lines +
                                  ") cannot be edited between two decks, only cuts can; lay it as a cut in its "
                                  "middle with --transitions-as-cuts");
    EdlEvent incoming = base(in);
    const int32_t half =
        std::min<int32_t>(in.duration / 2 * 2, std::max<int32_t>(incoming.record_out - incoming.record_in, 0));
    const int32_t at = incoming.record_in + half;
    // The outgoing source plays on to the middle of the transition.
    if (half > 0) {
      if (out == nullptr &&
          (pieces_.empty() || !pieces_.back().covers || pieces_.back().ev.record_out != incoming.record_in))
        throw EdlError(in.line, "event " + num + ": " + what + " whose outgoing source the list does not name");
      EdlEvent tail;
      if (out != nullptr) {
        tail = base(*out);
        tail.source_out = tail.source_in;
      } else {
        tail = pieces_.back().ev;
        tail.source_in = tail.source_out;
        tail.notes.clear();
        tail.part = 0;
      }
      tail.number = in.number;
      tail.line = in.line;
      tail.record_in = incoming.record_in;
      tail.record_out = at;
      tail.source_out = tail.source_in + half;
      Piece* prev = pieces_.empty() ? nullptr : &pieces_.back();
      if (prev != nullptr && prev->covers && prev->ev.reel == tail.reel && prev->ev.record_out == tail.record_in &&
          prev->ev.source_out == tail.source_in && !is_black_or_aux(tail.reel)) {
        prev->ev.record_out = at;
        prev->ev.source_out = tail.source_out;
        prev->ev.notes.push_back("runs on to " + frame_text(at, rate_) + ", the middle of the " +
                                 what.substr(2) + " of event " + num);
      } else {
        tail.notes.push_back("the outgoing source of the " + what.substr(2) + " of event " + num + ", to its middle");
        RawEvent r = in;
        r.motion_line = out != nullptr ? out->motion_line : 0;
        r.motion_speed = out != nullptr ? out->motion_speed : "";
        cut(r, std::move(tail));
      }
    }
    incoming.source_in += half;
    incoming.record_in = at;
    incoming.notes.insert(incoming.notes.begin(), what + " of " + std::to_string(in.duration) + " frames (" +
                                                      in.transition_text + ") laid as a cut at " +
                                                      frame_text(at, rate_) + ", its middle");
    plan_notes_.push_back("event " + num + ": " + what + " of " + std::to_string(in.duration) + " frames laid as a cut at " +
                          frame_text(at, rate_));
    cut(in, std::move(incoming));
  }

  void sound(const RawEvent& r) {
    if (r.zero_record()) return;  // records nothing, and is none of the picture's business
    EdlEvent ev = base(r);
    ev.left_out = r.track == "NONE" ? "no track (NONE)" : "sound only (track " + r.track + ")";
    add(std::move(ev), false);
  }

  Edl finish(Edl edl);

 private:
  void add(EdlEvent ev, bool covers) { pieces_.push_back({std::move(ev), covers}); }

  int fps_, rate_;
  EdlOptions options_;
  std::vector<Piece> pieces_;
  std::vector<std::string> plan_notes_;
};

// Lays the pieces on the recorder's tape: a later piece of the list
// records over an earlier one where their record ranges overlap, so each
// field of the tape goes to the last piece that covers it. The plan then
// records what is left of each, in the order of the record times.
Edl Planner::finish(Edl edl) {
  struct Seg {
    int32_t end;
    std::size_t piece;
  };
  std::map<int32_t, Seg> tape;  // record-in -> piece, ranges apart
  std::vector<std::set<std::size_t>> covered_by(pieces_.size());
  for (std::size_t p = 0; p < pieces_.size(); ++p) {
    if (!pieces_[p].covers) continue;
    const int32_t a = pieces_[p].ev.record_in, b = pieces_[p].ev.record_out;
    auto it = tape.lower_bound(a);
    if (it != tape.begin()) {
      auto prev = std::prev(it);
      if (prev->second.end > a) {
        covered_by[prev->second.piece].insert(p);
        if (prev->second.end > b) tape[b] = {prev->second.end, prev->second.piece};
        prev->second.end = a;
      }
    }
    it = tape.lower_bound(a);
    while (it != tape.end() && it->first < b) {
      covered_by[it->second.piece].insert(p);
      if (it->second.end > b) {
        const Seg rest = it->second;
        tape.erase(it);
        tape[b] = rest;
        break;
      }
      it = tape.erase(it);
    }
    tape[a] = {b, p};
  }
  struct Out {
    EdlEvent ev;
    std::size_t piece;
  };
  std::vector<Out> out;
  std::vector<int32_t> kept(pieces_.size(), 0);
  std::vector<int> segments(pieces_.size(), 0);
  for (const auto& [start, seg] : tape) {
    EdlEvent ev = pieces_[seg.piece].ev;
    ev.source_in += start - ev.record_in;
    ev.source_out = ev.source_in + (seg.end - start);
    ev.record_in = start;
    ev.record_out = seg.end;
    kept[seg.piece] += seg.end - start;
    ++segments[seg.piece];
    out.push_back({std::move(ev), seg.piece});
  }
  for (std::size_t p = 0; p < pieces_.size(); ++p)
    if (!pieces_[p].covers) out.push_back({pieces_[p].ev, p});
  std::sort(out.begin(), out.end(), [](const Out& x, const Out& y) {
    return x.ev.record_in != y.ev.record_in ? x.ev.record_in < y.ev.record_in : x.piece < y.piece;
  });

  // Parts: an event left in pieces by those recorded over it, or laid
  // as two cuts around a transition, counts them in record order.
  std::map<int, int> pieces_of_line, part_of_line;
  for (const Out& o : out) ++pieces_of_line[o.ev.line];
  for (Out& o : out)
    if (pieces_of_line[o.ev.line] > 1) o.ev.part = ++part_of_line[o.ev.line];

  for (std::size_t p = 0; p < pieces_.size(); ++p) {
    if (covered_by[p].empty()) continue;
    std::string by;
    for (std::size_t q : covered_by[p])
      by += (by.empty() ? "" : ", ") + std::to_string(pieces_[q].ev.number);
    const EdlEvent& ev = pieces_[p].ev;
    if (kept[p] == 0)
      edl.plan_notes.push_back("event " + std::to_string(ev.number) + " (line " + std::to_string(ev.line) +
                               ") is recorded over whole by event " + by + " and left out");
    else
      edl.plan_notes.push_back("event " + std::to_string(ev.number) + " (line " + std::to_string(ev.line) + "): " +
                               std::to_string((ev.length() - kept[p]) / 2) + " frames are recorded over by event " + by);
  }
  // Events out of record order: a piece that the list gives after one it
  // does not overlap, but records before it.
  for (std::size_t p = 1; p < pieces_.size(); ++p) {
    const EdlEvent& a = pieces_[p - 1].ev;
    const EdlEvent& b = pieces_[p].ev;
    if (pieces_[p - 1].covers && pieces_[p].covers && b.record_out <= a.record_in) {
      edl.plan_notes.push_back("the list is not in record order; its events are recorded in the order of their "
                               "record-ins (first: event " + std::to_string(b.number) + " before event " +
                               std::to_string(a.number) + ")");
      break;
    }
  }
  edl.plan_notes.insert(edl.plan_notes.end(), plan_notes_.begin(), plan_notes_.end());
  for (const Out& o : out)
    if (!o.ev.recorded() && o.ev.has_video())
      edl.plan_notes.push_back(o.ev.name() + ": " + o.ev.left_out + " is left out; the recorder's tape keeps what it "
                               "holds from " + frame_text(o.ev.record_in, edl.field_rate) + " to " +
                               frame_text(o.ev.record_out, edl.field_rate));
  for (Out& o : out) edl.events.push_back(std::move(o.ev));
  return edl;
}

}  // namespace

EdlError::EdlError(int line, const std::string& what)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + what : what), line_(line) {}

bool EdlEvent::has_video() const { return video_track(track); }

std::string EdlEvent::name() const {
  return "event " + std::to_string(number) + (part > 0 ? " (part " + std::to_string(part) + ")" : "");
}

std::vector<std::string> Edl::reel_order() const {
  std::vector<std::string> reels;
  for (const EdlEvent& ev : events)
    if (ev.recorded() && (reels.empty() || reels.back() != ev.reel)) reels.push_back(ev.reel);
  return reels;
}

std::string frame_text(int64_t fields, int field_rate) {
  return time_code_text(fields, field_rate, TimeCodeForm::kColon);
}

Edl read_edl_text(std::string_view text, int field_rate, const EdlOptions& options) {
  if (field_rate != 50 && field_rate != 60)
    throw EdlError(0, "the field rate must be 50 or 60 (it is " + std::to_string(field_rate) + ")");
  if (text.size() > kMaxListBytes)
    throw EdlError(0, "the list is larger than 4 MiB; this is not an edit decision list");
  const Lines lines = read_lines(split_lines(text));
  const int fps = field_rate / 2;
  check_rate(lines.events, fps);

  Edl edl;
  edl.title = lines.title;
  edl.field_rate = field_rate;
  edl.notes = lines.notes;
  Planner plan(fps, options);
  const std::vector<RawEvent>& raw = lines.events;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const RawEvent& r = raw[i];
    // Sound-only events are left out before their times are judged.
    if (!video_track(r.track)) {
      plan.sound(r);
      continue;
    }
    if (r.transition == 'K')
      throw EdlError(r.line, "event " + r.number_text + ": a key (" + r.transition_text +
                                 ") cannot be edited between two decks, only cuts can");
    if (r.transition == 'D' || r.transition == 'W') {
      plan.transition(nullptr, r);
      continue;
    }
    if (r.zero_record()) {
      // The outgoing source of a dissolve or wipe: a zero-length cut
      // followed by the transition's line at the same record-in.
      const RawEvent* next = i + 1 < raw.size() ? &raw[i + 1] : nullptr;
      if (next != nullptr && (next->transition == 'D' || next->transition == 'W' || next->transition == 'K') &&
          next->tc[2].frames(fps) == r.tc[2].frames(fps) && video_track(next->track)) {
        if (next->transition == 'K')
          throw EdlError(next->line, "event " + next->number_text + ": a key (" + next->transition_text +
                                         ") cannot be edited between two decks, only cuts can");
        plan.transition(&r, *next);
        ++i;
        continue;
      }
      throw EdlError(r.line, "event " + r.number_text + ": record out " + frames_text(r.tc[3].frames(fps), fps) +
                                 " is not after record in " + frames_text(r.tc[2].frames(fps), fps) +
                                 " (a zero-length event opens a dissolve or wipe, and none follows it)");
    }
    plan.cut(r, plan.base(r));
  }
  return plan.finish(std::move(edl));
}

Edl read_edl(std::istream& in, int field_rate, const EdlOptions& options) {
  std::string text;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxListBytes)
      throw EdlError(0, "the list is larger than 4 MiB; this is not an edit decision list");
  }
  if (in.bad()) throw EdlError(0, "reading the list failed");
  return read_edl_text(text, field_rate, options);
}

Edl read_edl_file(const std::string& path, int field_rate, const EdlOptions& options) {
  // Opened without waiting: a FIFO without a writer would block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EdlError(0, "cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EdlError(0, path + " is not a regular file");
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxListBytes) {
    ::close(fd);
    throw EdlError(0, path + " is larger than 4 MiB; this is not an edit decision list");
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw EdlError(0, "reading " + path + " failed: " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxListBytes) {
      ::close(fd);
      throw EdlError(0, path + " is larger than 4 MiB; this is not an edit decision list");
    }
  }
  ::close(fd);
  return read_edl_text(text, field_rate, options);
}

}  // namespace kel::control
