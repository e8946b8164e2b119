// SPDX-License-Identifier: GPL-2.0-or-later
#include "edl.h"

#include <gtest/gtest.h>

#include <sstream>

using kel::control::Edl;
using kel::control::EdlError;
using kel::control::read_edl;

namespace {

int32_t tc(int h, int m, int s, int f, int rate = 50) {
  return ((h * 3600 + m * 60 + s) * (rate / 2) + f) * 2;
}

Edl parse(const std::string& text, int rate = 50) {
  std::istringstream in(text);
  return read_edl(in, rate);
}

// As an editing program writes it: CRLF, a title, FCM, clip names,
// comments, an audio-only event, a zero cut duration and an AUD line.
const char* const kExported =
    "TITLE: Holiday reel 2\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "* exported for the tape master\r\n"
    "\r\n"
    "001  TAPE01   V     C        01:00:10:00 01:00:15:12 00:59:58:00 01:00:03:12\r\n"
    "* FROM CLIP NAME:  beach_wide.mov\r\n"
    "* COMMENT: keep the wave\r\n"
    "002  TAPE01   B     C    000 01:02:00:24 01:02:04:00 01:00:03:12 01:00:06:13\r\n"
    "* FROM CLIP NAME: pier.mov\r\n"
    "003  TAPE02   A     C        00:10:00:00 00:10:01:00 01:00:06:13 01:00:07:13\r\n"
    "AUD  3    4\r\n"
    "004  BL       V     C        00:00:00:00 00:00:02:00 01:00:07:13 01:00:09:13\r\n";

TEST(EdlRead, ExportedListKeepsEventsNotesAndClipNames) {
  const Edl edl = parse(kExported);
  EXPECT_EQ(edl.title, "Holiday reel 2");
  ASSERT_EQ(edl.notes.size(), 1u);
  EXPECT_EQ(edl.notes[0], "exported for the tape master");
  ASSERT_EQ(edl.events.size(), 4u);

  const auto& e1 = edl.events[0];
  EXPECT_EQ(e1.number, 1);
  EXPECT_EQ(e1.line, 5);
  EXPECT_EQ(e1.reel, "TAPE01");
  EXPECT_EQ(e1.track, "V");
  EXPECT_EQ(e1.source_in, tc(1, 0, 10, 0));
  EXPECT_EQ(e1.source_out, tc(1, 0, 15, 12));
  EXPECT_EQ(e1.record_in, tc(0, 59, 58, 0));
  EXPECT_EQ(e1.record_out, tc(1, 0, 3, 12));
  EXPECT_EQ(e1.clip_name, "beach_wide.mov");
  ASSERT_EQ(e1.notes.size(), 2u);
  EXPECT_EQ(e1.notes[1], "COMMENT: keep the wave");
  EXPECT_TRUE(e1.has_video());

  EXPECT_EQ(edl.events[1].track, "B");
  EXPECT_EQ(edl.events[1].source_in, tc(1, 2, 0, 24));
  EXPECT_EQ(edl.events[1].clip_name, "pier.mov");
  EXPECT_EQ(edl.events[2].track, "A");
  EXPECT_FALSE(edl.events[2].has_video());
  EXPECT_EQ(edl.events[2].notes.back(), "AUD  3    4");
  EXPECT_EQ(edl.events[3].reel, "BL");
}

TEST(EdlRead, FramesCountAtTheFieldRate) {
  const char* list = "001 AX V C 00:00:01:29 00:00:02:00 00:00:00:00 00:00:00:01\n";
  // 29 frames is a valid frame number at 30 frames, not at 25.
  const Edl at60 = parse(list, 60);
  EXPECT_EQ(at60.events[0].source_in, tc(0, 0, 1, 29, 60));
  EXPECT_EQ(at60.events[0].length(), 2);
  EXPECT_THROW(parse(list, 50), EdlError);
}

struct Refusal {
  const char* name;
  const char* list;
  int line;
  const char* words;  // must stand in the message
};

class EdlRefused : public ::testing::TestWithParam<Refusal> {};

TEST_P(EdlRefused, NamesTheLineAndTheReason) {
  const Refusal& r = GetParam();
  try {
    parse(r.list);
    FAIL() << "accepted";
  } catch (const EdlError& e) {
    EXPECT_EQ(e.line(), r.line) << e.what();
    EXPECT_NE(std::string(e.what()).find(r.words), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line " + std::to_string(r.line) + ":"), std::string::npos) << e.what();
  }
}

#define EV "001 AX V C 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n"
INSTANTIATE_TEST_SUITE_P(
    Lists, EdlRefused,
    ::testing::Values(
        Refusal{"drop_frame_list", "TITLE: x\nFCM: DROP FRAME\n" EV, 2, "drop-frame"},
        Refusal{"drop_frame_code", "001 AX V C 01:00:00;00 01:00:01;00 00:00:00;00 00:00:01;00\n", 1,
                "drop-frame"},
        Refusal{"dissolve", EV "002 AX V D 030 01:00:00:00 01:00:01:00 00:00:01:00 00:00:02:00\n", 2,
                "dissolve"},
        Refusal{"wipe", "\n\n001 AX V W001 020 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 3, "wipe"},
        Refusal{"key", "001 AX V K B 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 1, "key"},
        Refusal{"motion", EV "M2   AX       050.0                01:00:00:00\n", 2, "motion"},
        Refusal{"frames_range", "001 AX V C 01:00:00:25 01:00:01:00 00:00:00:00 00:00:00:01\n", 1, "out of range"},
        Refusal{"minutes_range", "001 AX V C 01:60:00:00 01:60:01:00 00:00:00:00 00:00:01:00\n", 1, "out of range"},
        Refusal{"not_a_time", "001 AX V C 1:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 1, "not a time code"},
        Refusal{"out_before_in", "001 AX V C 01:00:01:00 01:00:00:00 00:00:00:00 00:00:01:00\n", 1, "not after"},
        Refusal{"lengths_differ", "001 AX V C 01:00:00:00 01:00:02:00 00:00:00:00 00:00:01:00\n", 1, "differ"},
        Refusal{"unknown_track", "001 AX X C 01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00\n", 1, "track"},
        Refusal{"incomplete", "001 AX V C 01:00:00:00\n", 1, "incomplete"},
        Refusal{"garbage", "TITLE: x\nhello world\n", 2, "neither"},
        Refusal{"unknown_fcm", "FCM: SOMETIMES\n", 1, "frame code mode"}),
    [](const auto& info) { return std::string(info.param.name); });
#undef EV

TEST(EdlRead, HugeInputIsRefusedWithoutReadingItAll) {
  std::string line(4000, 'x');
  std::string big;
  for (int i = 0; i < 1100; ++i) big += "* " + line + "\n";
  EXPECT_THROW(parse(big), EdlError);
  EXPECT_THROW(parse(std::string(5000, 'y')), EdlError);
}

TEST(EdlFrameText, ShowsFramesAtTheRate) {
  EXPECT_EQ(kel::control::frame_text(tc(1, 2, 3, 4), 50), "01:02:03:04");
  EXPECT_EQ(kel::control::frame_text(tc(0, 0, 0, 29, 60), 60), "00:00:00:29");
  EXPECT_EQ(kel::control::frame_text(-2, 50), "-00:00:00:01");
}

}  // namespace
