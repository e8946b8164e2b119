// SPDX-License-Identifier: GPL-2.0-or-later
#include "edl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using kel::control::Edl;
using kel::control::EdlError;
using kel::control::EdlEvent;
using kel::control::EdlOptions;
using kel::control::read_edl;
using kel::control::read_edl_file;
using kel::control::read_edl_text;

namespace {

int32_t tc(int h, int m, int s, int f, int rate = 50) {
  return ((h * 3600 + m * 60 + s) * (rate / 2) + f) * 2;
}

Edl parse(const std::string& text, int rate = 50, EdlOptions options = {}) {
  return read_edl_text(text, rate, options);
}

// The plan in short: recorded events by number (a piece as number.part),
// events left out in brackets, and the fields recorded in all.
std::string plan_summary(const Edl& edl) {
  std::string s;
  int64_t fields = 0;
  for (const EdlEvent& ev : edl.events) {
    std::string n = std::to_string(ev.number) + (ev.part > 0 ? "." + std::to_string(ev.part) : "");
    s += (ev.recorded() ? n : "(" + n + ")") + " ";
    if (ev.recorded()) fields += ev.length();
  }
  return s + "= " + std::to_string(fields);
}

// Lists that editing programs exported (tests/data/edl/public, see the
// README there) and lists written the way each kind of program writes
// them (tests/data/edl/written), with the plan or the refusal each must
// get. line 0: accepted, expect is the plan; else the refusal's line and
// words that must stand in its message.
struct RealList {
  const char* file;
  int rate;
  const char* options;  // "t": transitions as cuts, "s": leave out BL and AX
  int line;
  const char* expect;
};

std::ostream& operator<<(std::ostream& os, const RealList& c) {
  return os << c.file << " at " << c.rate << (*c.options ? " with " : "") << c.options;
}

class RealLists : public ::testing::TestWithParam<RealList> {};

TEST_P(RealLists, ArePlannedOrRefusedForTheRealReason) {
  const RealList& c = GetParam();
  EdlOptions o;
  o.transitions_as_cuts = std::string(c.options).find('t') != std::string::npos;
  o.skip_black_aux = std::string(c.options).find('s') != std::string::npos;
  const std::string path = std::string(KEL_EDL_DATA_DIR) + "/" + c.file;
  if (c.line == 0) {
    Edl edl;
    ASSERT_NO_THROW(edl = read_edl_file(path, c.rate, o));
    EXPECT_EQ(plan_summary(edl), c.expect);
    return;
  }
  try {
    const Edl edl = read_edl_file(path, c.rate, o);
    FAIL() << "accepted: " << plan_summary(edl);
  } catch (const EdlError& e) {
    EXPECT_EQ(e.line(), c.line) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
  }
}

constexpr const char* kRate24 = "the list runs at 24 frames a second";

INSTANTIATE_TEST_SUITE_P(
    Collection, RealLists,
    ::testing::Values(
        // Exported lists, at the decks' 25 frames.
        RealList{"public/libedl/cmx3600_excerpt.edl", 50, "", 46, "drop-frame"},
        RealList{"public/libedl/cmx3600extended_excerpt.edl", 50, "", 0,
                 "(1) (2) (3) (4) (5) (6) (7) (8) (9) (10) (11) (12) (13) (14) (15) (16) (17) (18) (19) (20) = 0"},
        RealList{"public/otio-cmx3600-adapter/dissolve_test_fail.edl", 50, "", 6, "a dissolve of 10 frames (D 010"},
        RealList{"public/otio/25fps.edl", 50, "", 0, "1 2 3 4 = 992"},
        RealList{"public/otio/avid_example.edl", 50, "", 0, "1 2 = 168"},
        RealList{"public/otio/cdl.edl", 50, "", 0, "1 = 64"},
        RealList{"public/otio/dissolve_test.edl", 50, "", 6, "a dissolve of 10 frames (D 010, lines 5-6)"},
        RealList{"public/otio/dissolve_test_2.edl", 50, "", 6, "--transitions-as-cuts"},
        RealList{"public/otio/dissolve_test_3.edl", 50, "", 4, kRate24},
        RealList{"public/otio/dissolve_test_4.edl", 50, "", 3, kRate24},
        RealList{"public/otio/gap_test.edl", 50, "", 0, "1 2 3 = 150"},
        RealList{"public/otio/mixed_tabs_test.edl", 50, "", 9, kRate24},
        RealList{"public/otio/multi_audio.edl", 50, "", 0, "(1) = 0"},
        RealList{"public/otio/no_spaces_test.edl", 50, "", 9, kRate24},
        RealList{"public/otio/nucoda_example.edl", 50, "", 0, "1 2 = 168"},
        RealList{"public/otio/premiere_example.edl", 50, "", 2, "reel AX"},
        RealList{"public/otio/sample_cdl_edl.edl", 50, "", 0, "1 2 3 4 5 6 7 8 9 10 = 6786"},
        RealList{"public/otio/sample_cdl_edl_with_gaps.edl", 50, "", 0, "1 2 3 4 5 6 7 8 9 10 = 6786"},
        RealList{"public/otio/screening_example.edl", 50, "", 12, kRate24},
        RealList{"public/otio/source_out_timewarp.edl", 50, "", 4, "a motion effect (M2 at 026.4"},
        RealList{"public/otio/speed_effects_small.edl", 50, "", 3, kRate24},
        RealList{"public/otio/timecode_mismatch.edl", 50, "", 13, "differ in length at 25 frames a second"},
        RealList{"public/otio/transition_duration.edl", 50, "", 6, "a dissolve of 26 frames"},
        RealList{"public/otio/wipe_test.edl", 50, "", 6, "a wipe of 10 frames (W001 010"},
        RealList{"public/pycmx/INS4_R1_DX_092117_excerpt.edl", 50, "", 0,
                 "(1) (2) (3) (4) (5) (6) (7) (8) (9) (10) (11) (12) = 0"},
        RealList{"public/pycmx/ISSUE_14_conform_edl_issue_01.edl", 50, "", 7, kRate24},
        RealList{"public/pycmx/ISSUE_14_conform_edl_issue_02.edl", 50, "", 13, kRate24},
        RealList{"public/pycmx/ISSUE_19_unusual01.edl", 50, "", 5, kRate24},
        RealList{"public/pycmx/STP_R1_v082517_excerpt.edl", 50, "", 6, kRate24},
        RealList{"public/pycmx/cdl_example01_excerpt.edl", 50, "", 8, kRate24},
        RealList{"public/pycmx/cdl_frmc_example01.edl", 50, "", 0, "1 = 212"},
        RealList{"public/pycmx/test_24psf.edl", 50, "", 3, "reel AX"},
        RealList{"public/pycmx/test_25.edl", 50, "", 3, "reel AX"},
        RealList{"public/pycmx/test_edl_cdl.edl", 50, "", 0, "1 2 3 = 300"},
        RealList{"public/python-edl/CMX_example.edl", 50, "", 2, "unknown frame code mode 'N0N-DR0P FRAME'"},
        // At 30 frames (--rate 60), and with the options.
        RealList{"public/otio/25fps.edl", 60, "", 13, "runs at 25 frames a second"},
        RealList{"public/otio/avid_example.edl", 60, "", 0, "1 2 = 198"},
        RealList{"public/otio/timecode_mismatch.edl", 60, "", 13, "runs at 25 frames a second (its source and record ranges agree in length at that rate for 16 of its 20 cuts"},
        RealList{"public/otio/dissolve_test.edl", 50, "t", 0, "1 2 3 = 40"},
        RealList{"public/otio/wipe_test.edl", 50, "t", 0, "1 2 3 = 40"},
        RealList{"public/otio-cmx3600-adapter/dissolve_test_fail.edl", 50, "t", 0, "1 2 3 = 40"},
        RealList{"public/otio/transition_duration.edl", 50, "t", 0, "1 2 3 4 = 850"},
        RealList{"public/otio/premiere_example.edl", 50, "s", 0, "(1) (2) = 0"},
        RealList{"public/pycmx/test_25.edl", 50, "t", 3, "reel AX"},
        // Written the way each kind of program writes its lists.
        RealList{"written/avid_freeze.edl", 50, "", 6, "a freeze frame (M2 at 000.0"},
        RealList{"written/avid_long_reels.edl", 50, "", 0, "1 (2) (3) 4 (5) = 520"},
        RealList{"written/cmx_cr_cp1252.edl", 50, "", 0, "1 2 (3) = 280"},
        RealList{"written/conform_2398.edl", 50, "", 4, kRate24},
        RealList{"written/fcp7_ntsc_30.edl", 50, "", 16, "runs at 30 frames a second (its frames run to 29)"},
        RealList{"written/fcp7_ntsc_30.edl", 60, "", 0, "1 (2) 3 4 = 662"},
        RealList{"written/fcp7_pal_reels.edl", 50, "", 7, "reel BL (black)"},
        RealList{"written/fcp7_pal_reels.edl", 50, "s", 0, "1 (2) 3 4 = 824"},
        RealList{"written/insert_over.edl", 50, "", 0, "1.1 4 1.2 2 3 = 1000"},
        RealList{"written/ntsc_drop_frame.edl", 60, "", 2, "drop-frame"},
        RealList{"written/online_multireel.edl", 50, "", 0, "1 2 3 5 6 = 524"},
        RealList{"written/premiere_ax_dissolve.edl", 50, "", 4, "reel AX"},
        RealList{"written/premiere_ax_dissolve.edl", 50, "ts", 0, "(1) (2.1) (2.2) = 0"},
        RealList{"written/resolve_markers.edl", 50, "", 0, "1 2 3 = 474"},
        RealList{"written/signed_fields.edl", 50, "", 4, "'00:-1:00:00' is not a time code"},
        RealList{"written/sound_zero_sources.edl", 50, "", 0, "(1) (2) 3 4 = 1000"}),
    [](const auto& info) {
      std::string n = std::string(info.param.file) + "_" + std::to_string(info.param.rate) + info.param.options;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(EdlRead, EventsKeepNotesClipNamesAndReelsWithBlanks) {
  const Edl edl = read_edl_file(std::string(KEL_EDL_DATA_DIR) + "/written/fcp7_pal_reels.edl", 50,
                                EdlOptions{false, true});
  EXPECT_EQ(edl.title, "Holiday PAL");
  ASSERT_EQ(edl.events.size(), 4u);
  const EdlEvent& beach = edl.events[2];
  EXPECT_EQ(beach.reel, "Tape Beach 1994");
  EXPECT_EQ(beach.line, 10);
  EXPECT_EQ(beach.clip_name, "Beach");
  EXPECT_EQ(beach.source_in, tc(0, 10, 4, 12));
  EXPECT_EQ(beach.record_out, tc(1, 0, 6, 13));
  ASSERT_EQ(beach.notes.size(), 2u);
  EXPECT_EQ(beach.notes[1], "FINAL CUT PRO REEL: Tape Beach 1994 REPLACED BY: TAPEBEAC");
  EXPECT_EQ(edl.events[0].reel, "Head Leader");
  EXPECT_EQ(edl.events[1].left_out, "reel BL (black)");
  EXPECT_EQ(edl.reel_order(), (std::vector<std::string>{"Head Leader", "Tape Beach 1994"}));
}

// CR, LF and CRLF line ends read alike; a Windows-1252 title becomes
// UTF-8 text, a UTF-8 one stays as it is; an end mark ends the list.
TEST(EdlRead, LineEndsAndTitleEncodings) {
  const std::string body =
      "FCM: NON-DROP FRAME|001  T1 V C 00:00:01:00 00:00:02:00 01:00:00:00 01:00:01:00|"
      "* FROM CLIP NAME: Caf\xE9|002  T1 V C 00:00:03:00 00:00:04:00 01:00:01:00 01:00:02:00|";
  for (const char* end : {"\n", "\r", "\r\n"}) {
    std::string text = "TITLE: Br\xFC" "cke|" + body + "\x1A garbage after the end mark";
    for (std::size_t i; (i = text.find('|')) != std::string::npos;) text.replace(i, 1, end);
    const Edl edl = parse(text);
    ASSERT_EQ(edl.events.size(), 2u) << "line end " << static_cast<int>(end[0]);
    EXPECT_EQ(edl.title, "Br\xC3\xBC" "cke");
    EXPECT_EQ(edl.events[0].clip_name, "Caf\xC3\xA9");
    EXPECT_EQ(edl.events[1].line, 5);
  }
  EXPECT_EQ(parse("TITLE: Br\xC3\xBC" "cke\n001 T1 V C 00:00:01:00 00:00:02:00 01:00:00:00 01:00:01:00\n").title,
            "Br\xC3\xBC" "cke");
}

// The standard pair of lines of a dissolve laid as a cut in its middle:
// the outgoing event runs on to the middle, the incoming starts there.
TEST(EdlRead, TransitionLaidAsACutInItsMiddle) {
  const char* list =
      "001  A V C 00:10:00:00 00:10:04:00 01:00:00:00 01:00:04:00\n"
      "002  A V C 00:10:04:00 00:10:04:00 01:00:04:00 01:00:04:00\n"
      "002  B V D 020 00:20:00:00 00:20:03:00 01:00:04:00 01:00:07:00\n"
      "003  C V C 00:30:00:00 00:30:01:00 01:00:07:00 01:00:08:00\n"
      "003  C V C 00:30:01:00 00:30:01:00 01:00:08:00 01:00:08:00\n"
      "003  D V W001 010 00:40:00:00 00:40:02:00 01:00:08:00 01:00:10:00\n";
  EXPECT_THROW(parse(list), EdlError);
  const Edl edl = parse(list, 50, EdlOptions{true, false});
  ASSERT_EQ(edl.events.size(), 4u) << plan_summary(edl);
  const EdlEvent& a = edl.events[0];
  EXPECT_EQ(a.record_out, tc(1, 0, 4, 10));
  EXPECT_EQ(a.source_out, tc(0, 10, 4, 10));
  const EdlEvent& b = edl.events[1];
  EXPECT_EQ(b.reel, "B");
  EXPECT_EQ(b.record_in, tc(1, 0, 4, 10));
  EXPECT_EQ(b.source_in, tc(0, 20, 0, 10));
  EXPECT_EQ(b.record_out, tc(1, 0, 7, 0));
  // The wipe of 10 frames: C runs on 5 frames, D starts 5 frames in.
  EXPECT_EQ(edl.events[2].record_out, tc(1, 0, 8, 5));
  EXPECT_EQ(edl.events[2].source_out, tc(0, 30, 1, 5));
  EXPECT_EQ(edl.events[3].source_in, tc(0, 40, 0, 5));
  EXPECT_EQ(edl.events[3].record_in, tc(1, 0, 8, 5));
}

// A later event records over an earlier one; what is left of the earlier
// one keeps its source running, and the plan is in record order.
TEST(EdlRead, LaterEventsRecordOverEarlierOnesInRecordOrder) {
  const Edl edl = read_edl_file(std::string(KEL_EDL_DATA_DIR) + "/written/insert_over.edl", 50);
  ASSERT_EQ(plan_summary(edl), "1.1 4 1.2 2 3 = 1000");
  EXPECT_EQ(edl.events[0].record_out, tc(1, 0, 4, 0));
  EXPECT_EQ(edl.events[1].source_in, tc(0, 5, 0, 0));
  EXPECT_EQ(edl.events[2].record_in, tc(1, 0, 6, 0));
  EXPECT_EQ(edl.events[2].source_in, tc(0, 10, 6, 0));
  EXPECT_EQ(edl.events[2].source_out, tc(0, 10, 10, 0));
  std::string notes;
  for (const auto& n : edl.plan_notes) notes += n + "\n";
  EXPECT_NE(notes.find("event 1 (line 3): 50 frames are recorded over by event 4"), std::string::npos) << notes;
  EXPECT_NE(notes.find("first: event 2 before event 3"), std::string::npos) << notes;
  // An event covered whole is left out of the plan, with a note.
  const Edl whole = parse(
      "001  A V C 00:10:00:00 00:10:02:00 01:00:00:00 01:00:02:00\n"
      "002  B V C 00:20:00:00 00:20:02:00 01:00:00:00 01:00:02:00\n");
  EXPECT_EQ(plan_summary(whole), "2 = 100");
  ASSERT_FALSE(whole.plan_notes.empty());
  EXPECT_NE(whole.plan_notes[0].find("recorded over whole by event 2"), std::string::npos);
}

// Lines of a kind of their own among the events are a user's notes
// (markers, locators), kept with the event above; the title may stand
// without "TITLE:" before the first event.
TEST(EdlRead, UserNotesAmongTheEvents) {
  const Edl edl = parse(
      "EP 107 MUSIC EDL\n"
      "RVTR=RVTR\n"
      "001  T1 V C 01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
      "LOC: 00:00:01:00 YELLOW DD509_0010|D:464\n"
      "THIS IS A USER NOTE\n");
  EXPECT_EQ(edl.title, "EP 107 MUSIC EDL");
  EXPECT_EQ(edl.notes, std::vector<std::string>{"RVTR=RVTR"});
  ASSERT_EQ(edl.events.size(), 1u);
  EXPECT_EQ(edl.events[0].notes,
            (std::vector<std::string>{"LOC: 00:00:01:00 YELLOW DD509_0010|D:464", "THIS IS A USER NOTE"}));
}

// A list with one event in error at every rate is still told by the rate
// most of its cuts agree at.
TEST(EdlRead, RateOfMostCutsWhenOneEventIsInError) {
  const std::string list =
      "001  T1 V C 05:35:12:04 05:36:55:00 01:00:00:00 01:01:42:20\n"
      "002  T1 V C 05:26:38:05 05:26:44:05 01:02:13:21 01:02:19:21\n"
      "003  T1 V C 05:26:44:05 05:44:24:05 01:02:19:21 01:44:39:21\n";
  try {
    parse(list);
    FAIL() << "accepted";
  } catch (const EdlError& e) {
    EXPECT_EQ(e.line(), 1);
    EXPECT_NE(std::string(e.what()).find("runs at 24 frames a second (its source and record ranges agree in length at "
                                         "that rate for 2 of its 3 cuts"),
              std::string::npos)
        << e.what();
  }
  // Where the decks' rate fits as many cuts, the event in error is named.
  try {
    parse("001  T1 V C 01:00:00:00 01:00:02:00 00:00:00:00 00:00:02:00\n"
          "002  T1 V C 01:00:00:00 01:00:03:00 00:00:02:00 00:00:04:00\n");
    FAIL() << "accepted";
  } catch (const EdlError& e) {
    EXPECT_EQ(e.line(), 2) << e.what();
    EXPECT_NE(std::string(e.what()).find("differ in length at 25 frames a second"), std::string::npos) << e.what();
  }
}

TEST(EdlRead, MotionAtPlaySpeedIsACutAndTracksAreReadAsTheFormAllows) {
  const Edl edl = parse(
      "001  T V C 00:00:01:00 00:00:02:00 01:00:00:00 01:00:01:00\n"
      "M2   T       025.0                00:00:01:00\n"
      "002  T A1234V C 00:00:02:00 00:00:03:00 01:00:01:00 01:00:02:00\n"
      "003  T A12 C 00:00:00:00 00:00:00:00 01:00:01:00 01:00:02:00\n"
      "004  T NONE C 00:00:00:00 00:00:00:00 01:00:02:00 01:00:03:00\n");
  EXPECT_EQ(plan_summary(edl), "1 2 (3) (4) = 100");
  EXPECT_EQ(edl.events[3].left_out, "no track (NONE)");
  EXPECT_EQ(edl.events[2].left_out, "sound only (track A12)");
}

struct Refusal {
  const char* name;
  const char* list;
  int line;
  const char* words;  // must stand in the message
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.name; }

class EdlRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(EdlRefused, NamesTheLineAndTheReason) {
  const Refusal& r = GetParam();
  try {
    parse(r.list);
    FAIL() << "accepted";
  } catch (const EdlError& e) {
    EXPECT_EQ(e.line(), r.line) << e.what();
    EXPECT_NE(std::string(e.what()).find(r.words), std::string::npos) << e.what();
    if (r.line > 0) {
      EXPECT_NE(std::string(e.what()).find("line " + std::to_string(r.line) + ":"), std::string::npos) << e.what();
    }
  }
}

#define EV "001 T1 V C 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n"
INSTANTIATE_TEST_SUITE_P(
    Lists, EdlRefused,
    ::testing::Values(
        Refusal{"drop_frame_list", "TITLE: x\nFCM: DROP FRAME\n" EV, 2, "drop-frame"},
        Refusal{"drop_frame_code", "001 T1 V C 01:00:00;00 01:00:01;00 00:00:00;00 00:00:01;00\n", 1, "drop-frame"},
        Refusal{"key", "001 T1 V K B 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 1, "a key (K B)"},
        Refusal{"motion", EV "M2   T1       050.0                01:00:00:00\n", 2, "a motion effect"},
        Refusal{"reverse", EV "M2   T1       -25.0                01:00:00:00\n", 2, "reverse motion"},
        Refusal{"frames_range", "001 T1 V C 01:00:00:28 01:00:01:00 00:00:00:00 00:00:00:05\n", 1,
                "frame 28 is out of range at 25 frames a second"},
        Refusal{"minutes_range", "001 T1 V C 01:60:00:00 01:60:01:00 00:00:00:00 00:00:01:00\n", 1, "out of range"},
        Refusal{"not_a_time", "001 T1 V C 1:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 1, "not a time code"},
        Refusal{"signed_frames", "001 T1 V C 01:00:-5:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 1,
                "not a time code"},
        Refusal{"out_before_in", "001 T1 V C 01:00:01:00 01:00:00:00 00:00:00:00 00:00:01:00\n", 1, "not after"},
        Refusal{"zero_length_alone", EV "002 T1 V C 01:00:02:00 01:00:02:00 00:00:01:00 00:00:01:00\n", 2,
                "a zero-length event opens a dissolve or wipe"},
        Refusal{"lengths_differ", "001 T1 V C 01:00:00:00 01:00:02:00 00:00:00:00 00:00:01:00\n", 1,
                "differ in length at 25 frames a second (the decks' rate)"},
        Refusal{"unknown_track", "001 T1 X C 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 1, "track"},
        Refusal{"incomplete", "001 T1 V C 01:00:00:00\n", 1, "incomplete"},
        Refusal{"event_without_number", EV "T1 V C 01:00:01:00 01:00:02:00 00:00:01:00 00:00:02:00\n", 2,
                "holds four time codes but is no event"},
        Refusal{"gpi", EV "GPI  RLY001     PULSE    003   A     01:10:47:20\n", 2, "GPI triggers"},
        Refusal{"split", EV "SPLIT:     AUDIO DELAY=    00:00:00:05\n", 2, "split edits"},
        Refusal{"no_events", "TITLE: x\nhello world\n", 0, "holds no events"},
        Refusal{"unknown_fcm", "FCM: SOMETIMES\n" EV, 1, "frame code mode"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef EV

TEST(EdlRead, HugeInputOrLinesAreRefusedWithoutReadingThemAll) {
  std::string line(4000, 'x');
  std::string big;
  for (int i = 0; i < 1100; ++i) big += "* " + line + "\n";
  std::istringstream in(big);
  EXPECT_THROW(read_edl(in, 50), EdlError);
  EXPECT_THROW(parse(std::string(5000, 'y')), EdlError);
}

// Only a regular file is read: a FIFO without a writer is refused at
// once instead of blocking, and so is a device.
TEST(EdlRead, OnlyRegularFiles) {
  const std::string fifo = ::testing::TempDir() + "/edl_fifo_" + std::to_string(::getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), ::testing::TempDir()}) {
    try {
      read_edl_file(path, 50);
      ADD_FAILURE() << path << " was read";
    } catch (const EdlError& e) {
      EXPECT_NE(std::string(e.what()).find("is not a regular file"), std::string::npos) << e.what();
    }
  }
  ::unlink(fifo.c_str());
}

TEST(EdlFrameText, ShowsFramesAtTheRate) {
  EXPECT_EQ(kel::control::frame_text(tc(1, 2, 3, 4), 50), "01:02:03:04");
  EXPECT_EQ(kel::control::frame_text(tc(0, 0, 0, 29, 60), 60), "00:00:00:29");
  EXPECT_EQ(kel::control::frame_text(-2, 50), "-00:00:00:01");
}

}  // namespace
