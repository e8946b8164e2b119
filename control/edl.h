/* SPDX-License-Identifier: GPL-2.0-or-later */
// Edit decision lists in the CMX 3600 form that editing programs export.
//
// A list is read into the plan of an assemble edit: events whose time
// codes are field counts at the library's field rate (50 fields a second
// for 25 frames, 60 for 30), so that they compare directly with the
// counters the decks report, in the order the recorder records them. Only
// what an assemble edit between two decks can do is accepted: cuts at
// non-drop-frame time codes, at the decks' frame rate. Everything else is
// refused with the line it stands on, before any deck is touched.
#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel::control {

struct EdlEvent {
  int number = 0;          // the event number as written (1 to 999999)
  int line = 0;            // the line of the list it stands on, from 1
  int part = 0;            // 0: the event whole; 1, 2, ...: a piece of it
  std::string reel;        // source reel name ("AX", "BL", a tape name), as UTF-8
  std::string track;       // "V", "A", "A2", "AA", "B", "AA/V", "A1234V", "NONE", ...
  int32_t source_in = 0;   // fields; out points are exclusive, as in CMX
  int32_t source_out = 0;
  int32_t record_in = 0;
  int32_t record_out = 0;
  std::string clip_name;   // from "FROM CLIP NAME:", when given
  std::vector<std::string> notes;  // comment and remark lines that follow the event
  // Why the event is not recorded ("sound only (track A2)", "reel BL
  // (black)", ...); empty when it is.
  std::string left_out;

  int32_t length() const { return record_out - record_in; }
  bool has_video() const;  // the track names the picture (V, V2, B, AA/V, ...)
  bool recorded() const { return left_out.empty(); }
  std::string name() const;  // "event 4", "event 4 (part 2)"
};

struct Edl {
  std::string title;  // as UTF-8
  int field_rate = 50;
  std::vector<std::string> notes;  // comment lines before the first event
  // The plan: every event in the order the recorder records it (its
  // record-in), each piece of the tape taken by the event that stands
  // last in the list among those that cover it (a later event records
  // over an earlier one). Events left out are among them, with the reason.
  std::vector<EdlEvent> events;
  // What the reading decided beyond the list's own lines: events recorded
  // in another order than the list's, ranges recorded over, transitions
  // laid as cuts, events left out. For the dry run.
  std::vector<std::string> plan_notes;

  // The reels the player needs, in the order the recorded events need them
  // (a reel appears again when the list comes back to it).
  std::vector<std::string> reel_order() const;
};

struct EdlOptions {
  // Lay each dissolve or wipe (the standard pair of lines) as a cut in
  // the middle of the transition, instead of refusing the list.
  bool transitions_as_cuts = false;
  // Leave out the events of the reels BL (black) and AX (an auxiliary
  // source: a file or a live input), instead of refusing the list: the
  // recorder's tape keeps what it holds there.
  bool skip_black_aux = false;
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
// Halbbildrate): the decks' 25 or 30 frames. Lines may end in CR, LF or
// CRLF. Throws EdlError for: a list at another frame rate than the decks'
// (told from frame numbers, the FCM line and source and record lengths
// that agree at one rate only), drop-frame lists or time codes, keys,
// dissolves and wipes (unless laid as cuts), motion effects, split
// edits, reels BL and AX (unless left out), a time code out of range or
// signed, an out point before its in point, source and record lengths
// that differ, no event, and lines that are none of the kinds editing
// programs write.
Edl read_edl(std::istream& in, int field_rate, const EdlOptions& options = {});
Edl read_edl_text(std::string_view text, int field_rate, const EdlOptions& options = {});
// Only a regular file of at most 4 MiB is read (a FIFO or a device is
// refused without waiting on it).
Edl read_edl_file(const std::string& path, int field_rate, const EdlOptions& options = {});

// "hh:mm:ss:ff" of a field count at field_rate (a half frame shows as its
// frame); for messages and plans.
std::string frame_text(int64_t fields, int field_rate);

}  // namespace kel::control
