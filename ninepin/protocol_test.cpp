// SPDX-License-Identifier: GPL-2.0-or-later
// The 9-pin protocol's blocks, receiver, time codes and answers.
#include "protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::ninepin {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1'000'000;

TEST(NinepinBlocks, EncodeCountsAndSums) {
  EXPECT_EQ(encode(0x61, 0x0C, Bytes{0x01}), (Bytes{0x61, 0x0C, 0x01, 0x6E}));
  EXPECT_EQ(ack(), (Bytes{0x10, 0x01, 0x11}));
  EXPECT_EQ(nak(kNakChecksum), (Bytes{0x11, 0x12, 0x04, 0x27}));
  // The count comes from the data, whatever the low bits of CMD1 said;
  // the sum wraps at 256.
  EXPECT_EQ(encode(0x7F, 0x20, Bytes{0xFF, 0xFF}), (Bytes{0x72, 0x20, 0xFF, 0xFF, 0x90}));
}

// What a receiver makes of bytes fed at given times.
struct Feed {
  int64_t at_ms;
  Bytes bytes;
};
struct ReceiverCase {
  const char* what;
  bool marked;
  std::vector<Feed> feeds;
  int64_t tick_ms;                  // a tick at the end (-1: none)
  std::vector<std::string> events;  // "block CMD1 CMD2 N" or "error BITS"
};

std::string text(const Receiver::Event& e) {
  char s[48];
  if (e.error)
    std::snprintf(s, sizeof s, "error %02X", e.bits);
  else
    std::snprintf(s, sizeof s, "block %02X %02X %zu", e.block.cmd1, e.block.cmd2, e.block.data.size());
  return s;
}

TEST(NinepinBlocks, ReceiverCutsTheStreamAndReportsItsErrors) {
  const ReceiverCase cases[] = {
      {"a block in one piece", false, {{0, {0x61, 0x0C, 0x01, 0x6E}}}, -1, {"block 61 0C 1"}},
      {"in pieces 9 ms apart", false, {{0, {0x61}}, {9, {0x0C, 0x01}}, {18, {0x6E}}}, -1, {"block 61 0C 1"}},
      {"two blocks at once", false, {{0, {0x20, 0x01, 0x21, 0x00, 0x11, 0x11}}}, -1, {"block 20 01 0", "block 00 11 0"}},
      {"a wrong checksum, then a good block", false, {{0, {0x20, 0x01, 0x22, 0x00, 0x11, 0x11}}}, -1,
       {"error 04", "block 00 11 0"}},
      {"broken off: a time-out at 10 ms, not before", false, {{0, {0x61, 0x0C}}}, 10, {"error 80"}},
      {"broken off, still waiting at 9 ms", false, {{0, {0x61, 0x0C}}}, 9, {}},
      {"broken off, then a block: the time-out first", false, {{0, {0x61, 0x0C}}, {12, {0x00, 0x11, 0x11}}}, -1,
       {"error 80", "block 00 11 0"}},
      {"the largest block", false,
       {{0, {0x2F, 0x31, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xD8}}}, -1, {"block 2F 31 15"}},
      {"marked: a data byte FF comes doubled", true, {{0, {0x61, 0x0C, 0x92, 0xFF, 0xFF}}}, -1, {"block 61 0C 1"}},
      {"marked: a byte in error is a parity error", true, {{0, {0x61, 0xFF, 0x00, 0x0C}}}, -1, {"error 10"}},
      {"marked: a break is a framing error", true, {{0, {0xFF, 0x00, 0x00}}}, -1, {"error 40"}},
      {"marked: after an error the rest is dropped until a pause", true,
       {{0, {0xFF, 0x00, 0x61, 0x0C, 0x01}}, {5, {0x6E, 0x00, 0x11}}, {16, {0x00, 0x11, 0x11}}}, -1,
       {"error 10", "block 00 11 0"}},
      {"unmarked: FF 00 is data", false, {{0, {0x60, 0xFF, 0x5F}}}, -1, {"block 60 FF 0"}},
  };
  for (const ReceiverCase& c : cases) {
    Receiver rx(c.marked);
    std::vector<Receiver::Event> out;
    for (const Feed& f : c.feeds) rx.feed(f.bytes, f.at_ms * kMs, out);
    if (c.tick_ms >= 0) rx.tick(c.tick_ms * kMs, out);
    std::vector<std::string> got;
    for (const auto& e : out) got.push_back(text(e));
    EXPECT_EQ(got, c.events) << c.what;
  }
}

TEST(NinepinBlocks, DeadlineIsTenMillisecondsAfterTheLastByte) {
  Receiver rx;
  std::vector<Receiver::Event> out;
  EXPECT_EQ(rx.deadline(), INT64_MAX);
  rx.feed(Bytes{0x61}, 3 * kMs, out);
  rx.feed(Bytes{0x0C}, 7 * kMs, out);
  EXPECT_EQ(rx.deadline(), 17 * kMs);
  rx.feed(Bytes{0x01, 0x6E}, 8 * kMs, out);
  EXPECT_EQ(rx.deadline(), INT64_MAX);
}

TEST(NinepinTimeCodes, BcdBothWaysOverTheDay) {
  for (int fps : {25, 30}) {
    const int64_t day = int64_t{24} * 3600 * fps;
    for (int64_t f : {int64_t{0}, int64_t{1}, int64_t{fps - 1}, int64_t{fps} * 59 + 3, int64_t{fps} * 3600 * 10 + 17,
                      day - 1}) {
      const auto b = bcd_time(f, fps);
      EXPECT_EQ(frames_of_bcd(b, fps), f) << f << " at " << fps;
    }
    // No sign in the protocol: before zero is the end of the day before.
    EXPECT_EQ(frames_of_bcd(bcd_time(-1, fps), fps), day - 1);
    EXPECT_EQ(frames_of_bcd(bcd_time(day + 5, fps), fps), 5);
  }
  EXPECT_EQ(bcd_time(int64_t{25} * (3600 + 23 * 60 + 45) + 12, 25), (std::array<uint8_t, 4>{0x12, 0x45, 0x23, 0x01}));
  struct Bad {
    std::array<uint8_t, 4> b;
    int fps;
  };
  for (const Bad& x : {Bad{{0x25, 0, 0, 0}, 25}, Bad{{0x30, 0, 0, 0}, 30}, Bad{{0x0A, 0, 0, 0}, 25},
                       Bad{{0, 0x60, 0, 0}, 25}, Bad{{0, 0, 0x60, 0}, 25}, Bad{{0, 0, 0, 0x24}, 25},
                       Bad{{0, 0x1F, 0, 0}, 25}})
    EXPECT_FALSE(frames_of_bcd(x.b, x.fps)) << std::hex << int(x.b[0]) << " " << int(x.b[1]) << " " << int(x.b[2]) << " "
                                            << int(x.b[3]);
  // The drop-frame and colour-frame flags do not count.
  EXPECT_EQ(frames_of_bcd(std::array<uint8_t, 4>{0xC5, 0, 0, 0}, 30), 5);
}

TEST(NinepinSpeeds, TheLogarithmicSpeedByte) {
  EXPECT_EQ(speed_data(0), 0);
  EXPECT_EQ(speed_data(1.0), 64);
  EXPECT_EQ(speed_data(0.1), 32);
  EXPECT_EQ(speed_data(-10.0), 96);
  EXPECT_EQ(speed_of_data(0), 0.0);
  EXPECT_NEAR(speed_of_data(64), 1.0, 1e-9);
  EXPECT_NEAR(speed_of_data(79), 2.94, 0.01);
  for (int n = 1; n < 256; ++n) EXPECT_EQ(speed_data(speed_of_data(static_cast<uint8_t>(n))), n);
}

DeckView deck(Mode m, double fields = 30000, bool cue = false) {
  DeckView v;
  v.present = true;
  v.mode = m;
  v.fields = fields;
  v.cue_complete = cue;
  v.speed = m == Mode::kPlay ? 1 : m == Mode::kForward ? 10 : m == Mode::kRewind ? -10 : 0;
  return v;
}

// The block as the master sends it (its checksum is the receiver's job).
Block block(uint8_t cmd1, uint8_t cmd2, Bytes data = {}) { return {cmd1, cmd2, std::move(data)}; }

TEST(NinepinAnswers, TransportCommandsAskTheDeckAsItCan) {
  struct Case {
    const char* what;
    Block b;
    Request::Kind kind;
    Mode mode;
  };
  const Case cases[] = {
      {"stop", block(0x20, 0x00), Request::Kind::kTransport, Mode::kStop},
      {"play", block(0x20, 0x01), Request::Kind::kTransport, Mode::kPlay},
      {"record", block(0x20, 0x02), Request::Kind::kTransport, Mode::kRecord},
      {"fast forward", block(0x20, 0x10), Request::Kind::kTransport, Mode::kForward},
      {"rewind", block(0x20, 0x20), Request::Kind::kTransport, Mode::kRewind},
      {"standby on: nothing to do", block(0x20, 0x05), Request::Kind::kStandby, Mode::kUnknown},
      {"jog forward at play speed", block(0x21, 0x11, {64}), Request::Kind::kTransport, Mode::kPlay},
      {"shuttle forward at 0.1: still", block(0x21, 0x13, {32}), Request::Kind::kTransport, Mode::kPause},
      {"shuttle forward at 5 times: a wind", block(0x21, 0x13, {86}), Request::Kind::kTransport, Mode::kForward},
      {"var forward with two speed bytes", block(0x22, 0x12, {64, 0x80}), Request::Kind::kTransport, Mode::kPlay},
      {"jog reverse at play speed: a rewind", block(0x21, 0x21, {64}), Request::Kind::kTransport, Mode::kRewind},
      {"shuttle reverse at 0: still", block(0x21, 0x23, {0}), Request::Kind::kTransport, Mode::kPause},
  };
  for (const Case& c : cases) {
    Request r;
    EXPECT_EQ(answer(c.b, deck(Mode::kStop), Identity{}, &r), ack()) << c.what;
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.mode, c.mode) << c.what;
    // A deck that does not answer takes none of them.
    DeckView gone;
    Request none;
    EXPECT_EQ(answer(c.b, gone, Identity{}, &none), nak(kNakUndefined)) << c.what;
    EXPECT_EQ(none.kind, Request::Kind::kNone) << c.what;
  }
}

TEST(NinepinAnswers, CueUpWithDataTakesAValidTimeCode) {
  Request r;
  EXPECT_EQ(answer(block(0x24, 0x31, {0x07, 0x30, 0x10, 0x01}), deck(Mode::kStop), Identity{}, &r), ack());
  EXPECT_EQ(r.kind, Request::Kind::kCue);
  EXPECT_EQ(r.frames, ((1 * 60 + 10) * 60 + 30) * 25 + 7);
  EXPECT_EQ(answer(block(0x24, 0x31, {0x25, 0x00, 0x00, 0x00}), deck(Mode::kStop), Identity{}, &r), nak(kNakUndefined));
  EXPECT_EQ(r.kind, Request::Kind::kNone);
  // At 60 fields a second, frame 25 is a frame.
  DeckView ntsc = deck(Mode::kStop);
  ntsc.rate = 60;
  EXPECT_EQ(answer(block(0x24, 0x31, {0x25, 0x00, 0x00, 0x00}), ntsc, Identity{}, &r), ack());
  EXPECT_EQ(r.frames, 25);
}

TEST(NinepinAnswers, SensesAnswerFromTheView) {
  struct Case {
    const char* what;
    Block b;
    DeckView v;
    Bytes reply;
  };
  Identity id;
  id.device_type = {0x81, 0x12};
  // 0:10:00:00 is field 30000; the tape a field and a half on is in frame 15000.
  const DeckView at = deck(Mode::kPlay, 30001.5);
  DeckView ntsc = deck(Mode::kPlay, 36000 + 59.5);
  ntsc.rate = 60;
  const Case cases[] = {
      {"device type", block(0x00, 0x11), at, encode(0x12, 0x11, Bytes{0x81, 0x12})},
      {"local disable", block(0x00, 0x0C), at, ack()},
      {"LTC time", block(0x61, 0x0C, {0x01}), at, encode(0x74, 0x04, Bytes{0x00, 0x00, 0x10, 0x00})},
      {"VITC time", block(0x61, 0x0C, {0x02}), at, encode(0x74, 0x06, Bytes{0x00, 0x00, 0x10, 0x00})},
      {"timer-1", block(0x61, 0x0C, {0x04}), at, encode(0x74, 0x00, Bytes{0x00, 0x00, 0x10, 0x00})},
      {"timer-2", block(0x61, 0x0C, {0x08}), at, encode(0x74, 0x01, Bytes{0x00, 0x00, 0x10, 0x00})},
      {"LTC or VITC: LTC", block(0x61, 0x0C, {0x03}), at, encode(0x74, 0x04, Bytes{0x00, 0x00, 0x10, 0x00})},
      {"user bits only", block(0x61, 0x0C, {0x10}), at, nak(kNakUndefined)},
      {"30 frames, no drop frame", block(0x61, 0x0C, {0x01}), ntsc, encode(0x74, 0x04, Bytes{0x29, 0x00, 0x10, 0x00})},
      {"status bytes 0 to 2", block(0x61, 0x20, {0x03}), at, encode(0x73, 0x20, Bytes{0x00, 0x01, 0x80})},
      {"status bytes 1 and 2", block(0x61, 0x20, {0x12}), at, encode(0x72, 0x20, Bytes{0x01, 0x80})},
      {"status bytes past the table", block(0x61, 0x20, {0xF2}), at, encode(0x72, 0x20, Bytes{0x00, 0x00})},
      {"speed of play", block(0x60, 0x2E), at, encode(0x71, 0x2E, Bytes{64})},
      {"speed of a wind", block(0x60, 0x2E), deck(Mode::kRewind), encode(0x71, 0x2E, Bytes{96})},
      {"speed standing", block(0x60, 0x2E), deck(Mode::kPause), encode(0x71, 0x2E, Bytes{0})},
      {"timer mode: time code", block(0x60, 0x36), at, encode(0x71, 0x36, Bytes{0})},
      {"an unknown sense", block(0x60, 0x2B), at, nak(kNakUndefined)},
      {"an unknown group", block(0x40, 0x14), at, nak(kNakUndefined)},
      {"play with a data byte", block(0x21, 0x01, {0x00}), at, nak(kNakUndefined)},
      {"eject: no make has it", block(0x20, 0x0F), at, nak(kNakUndefined)},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.b, c.v, id, nullptr), c.reply) << c.what;
}

TEST(NinepinAnswers, StatusBitsOfEachState) {
  struct Case {
    const char* what;
    DeckView v;
    Bytes first;  // status bytes 0 to 2
  };
  DeckView gone;
  const Case cases[] = {
      {"no deck: tape out, local", gone, {0x21, 0x00, 0x00}},
      {"stop", deck(Mode::kStop), {0x00, 0x20, 0x00}},
      {"play: servo lock", deck(Mode::kPlay), {0x00, 0x01, 0x80}},
      {"record", deck(Mode::kRecord), {0x00, 0x02, 0x80}},
      {"record pause", deck(Mode::kRecordPause), {0x00, 0x02, 0x02}},
      {"pause: still", deck(Mode::kPause), {0x00, 0x00, 0x02}},
      {"pause at a cue point", deck(Mode::kPause, 0, true), {0x00, 0x00, 0x03}},
      {"fast forward", deck(Mode::kForward), {0x00, 0x04, 0x00}},
      {"rewind: reverse", deck(Mode::kRewind), {0x00, 0x08, 0x04}},
  };
  for (const Case& c : cases) {
    const auto s = status_bytes(c.v);
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 3), c.first) << c.what;
  }
}

}  // namespace
}  // namespace kel::ninepin
