// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kel::ninepin {

namespace {

uint8_t sum(std::span<const uint8_t> bytes) {
  unsigned s = 0;
  for (uint8_t b : bytes) s += b;
  return static_cast<uint8_t>(s);
}

size_t block_length(uint8_t cmd1) { return 3 + (cmd1 & 0x0F); }

uint8_t to_bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// A BCD byte's value, or -1 when a digit is above 9.
int of_bcd(uint8_t b) {
  const int hi = b >> 4, lo = b & 0x0F;
  return hi > 9 || lo > 9 ? -1 : hi * 10 + lo;
}

// Speeds that a deck of the box can only show as play, wind or still:
// below about a third of play it stands, up to about three times play it
// plays, above it winds.
constexpr uint8_t kSlowestPlay = 48;    // 0.32 times play
constexpr uint8_t kSlowestWind = 80;    // 3.2 times play

Mode shuttle_mode(bool forward, uint8_t speed) {
  if (speed < kSlowestPlay) return Mode::kPause;
  if (!forward) return Mode::kRewind;
  return speed < kSlowestWind ? Mode::kPlay : Mode::kForward;
}

// Header of the current time sense answer for the time data asked for,
// in the protocol's order of preference; 0 when none of them is asked.
uint8_t time_answer(uint8_t asked) {
  if (asked & 0x01) return 0x04;  // LTC time data
  if (asked & 0x02) return 0x06;  // VITC time data
  if (asked & 0x04) return 0x00;  // timer-1
  if (asked & 0x08) return 0x01;  // timer-2
  return 0xFF;
}

bool moves(Mode m) { return m != Mode::kUnknown; }

}  // namespace

std::vector<uint8_t> encode(uint8_t cmd1, uint8_t cmd2, std::span<const uint8_t> data) {
  const size_t n = std::min<size_t>(data.size(), 15);
  std::vector<uint8_t> out;
  out.reserve(3 + n);
  out.push_back(static_cast<uint8_t>((cmd1 & 0xF0) | n));
  out.push_back(cmd2);
  out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  out.push_back(sum(out));
  return out;
}

// ---- Receiver -------------------------------------------------------------

void Receiver::feed(std::span<const uint8_t> bytes, int64_t now_ns, std::vector<Event>& out) {
  tick(now_ns, out);
  for (uint8_t b : bytes) {
    if (!marked_) {
      byte(b, false, now_ns, out);
      continue;
    }
    // 0xFF 0xFF is a data byte 0xFF; 0xFF 0x00 X a byte X received in error.
    if (mark_ == 0) {
      if (b == 0xFF) {
        mark_ = 1;
      } else {
        byte(b, false, now_ns, out);
      }
    } else if (mark_ == 1) {
      if (b == 0xFF) {
        mark_ = 0;
        byte(0xFF, false, now_ns, out);
      } else {
        mark_ = 2;  // 0x00 (anything else would not come from the tty layer)
      }
    } else {
      mark_ = 0;
      byte(b, true, now_ns, out);
    }
  }
}

void Receiver::byte(uint8_t b, bool bad, int64_t now_ns, std::vector<Event>& out) {
  if (discarding_) {
    if (now_ns - last_ns_ < kByteGapNs) {
      last_ns_ = now_ns;
      return;
    }
    discarding_ = false;
  }
  last_ns_ = now_ns;
  if (bad) {
    partial_.clear();
    discarding_ = true;
    out.push_back({true, b == 0 ? kNakFraming : kNakParity, {}});
    return;
  }
  partial_.push_back(b);
  if (partial_.size() < block_length(partial_[0])) return;
  const uint8_t check = partial_.back();
  partial_.pop_back();
  if (sum(partial_) != check) {
    out.push_back({true, kNakChecksum, {}});
  } else {
    Event e;
    e.block.cmd1 = partial_[0];
    e.block.cmd2 = partial_[1];
    e.block.data.assign(partial_.begin() + 2, partial_.end());
    out.push_back(std::move(e));
  }
  partial_.clear();
}

void Receiver::tick(int64_t now_ns, std::vector<Event>& out) {
  if (!partial_.empty() && now_ns - last_ns_ >= kByteGapNs) {
    partial_.clear();
    out.push_back({true, kNakTimeout, {}});
  }
}

int64_t Receiver::deadline() const { return partial_.empty() ? INT64_MAX : last_ns_ + kByteGapNs; }

// ---- Time codes -------------------------------------------------------------

std::array<uint8_t, 4> bcd_time(int64_t frames, int fps) {
  const int64_t day = int64_t{24} * 3600 * fps;
  int64_t f = frames % day;
  if (f < 0) f += day;
  const int ff = static_cast<int>(f % fps);
  const int64_t s = f / fps;
  return {to_bcd(ff), to_bcd(static_cast<int>(s % 60)), to_bcd(static_cast<int>(s / 60 % 60)),
          to_bcd(static_cast<int>(s / 3600))};
}

std::optional<int64_t> frames_of_bcd(std::span<const uint8_t, 4> bcd, int fps) {
  // Bit 6 of the frames byte is the drop-frame flag, bit 7 the colour frame.
  const int ff = of_bcd(bcd[0] & 0x3F), ss = of_bcd(bcd[1]), mm = of_bcd(bcd[2]), hh = of_bcd(bcd[3]);
  if (ff < 0 || ss < 0 || mm < 0 || hh < 0 || ff >= fps || ss >= 60 || mm >= 60 || hh >= 24) return std::nullopt;
  return ((int64_t{hh} * 60 + mm) * 60 + ss) * fps + ff;
}

// ---- Speeds -----------------------------------------------------------------

double speed_of_data(uint8_t n) { return n == 0 ? 0.0 : std::pow(10.0, n / 32.0 - 2.0); }

uint8_t speed_data(double speed) {
  speed = std::fabs(speed);
  if (speed <= 0) return 0;
  const double n = std::round(32.0 * (std::log10(speed) + 2.0));
  return static_cast<uint8_t>(std::clamp(n, 1.0, 255.0));
}

// ---- Answers ---------------------------------------------------------------

std::array<uint8_t, 16> status_bytes(const DeckView& v) {
  std::array<uint8_t, 16> s{};
  if (!v.present) {
    s[0] = 0x21;  // tape out, local: nothing to command
    return s;
  }
  switch (v.mode) {
    case Mode::kPlay: s[1] = 0x01; s[2] = 0x80; break;
    case Mode::kRecord: s[1] = 0x02; s[2] = 0x80; break;
    case Mode::kRecordPause: s[1] = 0x02; s[2] = 0x02; break;
    case Mode::kPause: s[2] = 0x02; break;
    case Mode::kForward: s[1] = 0x04; break;
    case Mode::kRewind: s[1] = 0x08; s[2] = 0x04; break;
    case Mode::kReverse: s[2] = 0x0C; break;  // var, reverse
    case Mode::kStop: s[1] = 0x20; break;
    case Mode::kUnknown: break;
  }
  if (v.cue_complete) s[2] |= 0x01;
  return s;
}

std::array<uint8_t, 2> default_device_type(int rate) {
  return {static_cast<uint8_t>(rate == 50 ? 0x81 : 0x80), 0x12};
}

std::vector<uint8_t> answer(const Block& b, const DeckView& v, const Identity& id, Request* request) {
  Request none;
  Request& r = request ? *request : none;
  r = {};
  const uint8_t group = b.cmd1 >> 4;
  const size_t count = b.data.size();
  const int fps = v.rate / 2 > 0 ? v.rate / 2 : 25;
  auto transport = [&](Mode m) {
    if (!v.present) return nak(kNakUndefined);
    r.kind = Request::Kind::kTransport;
    r.mode = m;
    return ack();
  };

  if (group == 0x0 && count == 0) {
    switch (b.cmd2) {
      case 0x0C:  // local disable
      case 0x1D:  // local enable
        return ack();
      case 0x11:  // device type
        return encode(0x12, 0x11, id.device_type);
    }
  }
  if (group == 0x2) {
    if (count == 0) {
      switch (b.cmd2) {
        case 0x00: return transport(Mode::kStop);
        case 0x01: return transport(Mode::kPlay);
        case 0x02: return transport(Mode::kRecord);
        case 0x10: return transport(Mode::kForward);
        case 0x20: return transport(Mode::kRewind);
        case 0x04:  // standby off
        case 0x05:  // standby on: the decks of the box have no standby of their own
          if (!v.present) return nak(kNakUndefined);
          r.kind = Request::Kind::kStandby;
          return ack();
      }
    }
    if ((count == 1 || count == 2) && (b.cmd2 == 0x11 || b.cmd2 == 0x12 || b.cmd2 == 0x13))
      return transport(shuttle_mode(true, b.data[0]));
    if ((count == 1 || count == 2) && (b.cmd2 == 0x21 || b.cmd2 == 0x22 || b.cmd2 == 0x23))
      return transport(shuttle_mode(false, b.data[0]));
    if (count == 4 && b.cmd2 == 0x31) {  // cue up with data
      const auto frames = frames_of_bcd(std::span<const uint8_t, 4>(b.data.data(), 4), fps);
      if (!frames || !v.present) return nak(kNakUndefined);
      r.kind = Request::Kind::kCue;
      r.frames = *frames;
      return ack();
    }
  }
  if (group == 0x6) {
    if (b.cmd1 == 0x61 && b.cmd2 == 0x0C) {  // current time sense
      const uint8_t header = time_answer(b.data[0]);
      if (header == 0xFF) return nak(kNakUndefined);
      const int64_t frames = static_cast<int64_t>(std::floor(v.fields / 2));
      return encode(0x74, header, bcd_time(frames, fps));
    }
    if (b.cmd1 == 0x61 && b.cmd2 == 0x20) {  // status sense
      const auto s = status_bytes(v);
      const size_t first = b.data[0] >> 4, n = b.data[0] & 0x0F;
      std::vector<uint8_t> out(n);
      for (size_t k = 0; k < n; ++k) out[k] = first + k < s.size() ? s[first + k] : 0;
      return encode(0x70, 0x20, out);
    }
    if (b.cmd1 == 0x60 && b.cmd2 == 0x2E)  // speed sense
      return encode(0x71, 0x2E, std::array<uint8_t, 1>{v.present && moves(v.mode) ? speed_data(v.speed) : uint8_t{0}});
    if (b.cmd1 == 0x60 && b.cmd2 == 0x36)  // timer mode sense: the counter is the deck's time code
      return encode(0x71, 0x36, std::array<uint8_t, 1>{0x00});
  }
  return nak(kNakUndefined);
}

}  // namespace kel::ninepin
