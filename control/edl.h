/* SPDX-License-Identifier: GPL-2.0-or-later */
// Edit decision lists in the CMX 3600 form that editing programs export.
//
// A list is read into events whose time codes are field counts at the
// library's field rate (50 fields a second for 25 frames, 60 for 30), so
// that they compare directly with the counters the decks report. Only
// what an assemble edit between two decks can do is accepted: cuts at
// non-drop-frame time codes. Everything else is refused with the line it
// stands on, before any deck is touched.
#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kel::control {

struct EdlEvent {
  int number = 0;          // the event number as written (1 to 999999)
  int line = 0;            // the line of the list it stands on, from 1
  std::string reel;        // source reel name ("AX", "BL", a tape name)
  std::string track;       // "V", "A", "A2", "AA", "B", "AA/V", ...
  int32_t source_in = 0;   // fields; out points are exclusive, as in CMX
  int32_t source_out = 0;
  int32_t record_in = 0;
  int32_t record_out = 0;
  std::string clip_name;   // from "* FROM CLIP NAME:", when given
  std::vector<std::string> notes;  // comment lines that follow the event

  int32_t length() const { return record_out - record_in; }
  bool has_video() const;  // the track names the picture (V or B)
};

struct Edl {
  std::string title;
  int field_rate = 50;
  std::vector<std::string> notes;  // comment lines before the first event
  std::vector<EdlEvent> events;    // in the order of the list
};

// A list that cannot be edited as written: the message names the line.
class EdlError : public std::runtime_error {
 public:
  EdlError(int line, const std::string& what);
  int line() const { return line_; }

 private:
  int line_;
};

// Reads a CMX 3600 list. field_rate is 50 or 60 (the library's
// Halbbildrate); frames in the list run to field_rate / 2 - 1. Throws
// EdlError for: transitions other than a cut, drop-frame lists or time
// codes, motion effects, a time code out of range, an out point before
// its in point, source and record lengths that differ, and lines that are
// none of title, FCM, event or comment.
Edl read_edl(std::istream& in, int field_rate);
Edl read_edl_file(const std::string& path, int field_rate);

// "hh:mm:ss:ff" of a field count at field_rate (a half frame shows as its
// frame); for messages and plans.
std::string frame_text(int64_t fields, int field_rate);

}  // namespace kel::control
