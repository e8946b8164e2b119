/* SPDX-License-Identifier: GPL-2.0-or-later */
// A 9-pin master for the tests and the benchmark, written from the
// protocol's public description alone: it shares no code with the server.
//
// A command block is CMD1 (function in the high four bits, the count of
// data bytes in the low four), CMD2, the data, and a checksum byte, the low
// eight bits of the sum of the others. Every block gets one answer block
// of the same layout: 10 01 ACK, 11 12 NAK with error bits, 12 11 the
// device type, 7X sense returns.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ninepin_master {

inline int64_t clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Answer {
  std::vector<uint8_t> bytes;  // the answer block as it came (empty: none)
  int64_t sent_ns = 0;         // when the command's last byte was written
  int64_t last_ns = 0;         // when the answer's last byte was read
  bool whole() const { return bytes.size() >= 3 && bytes.size() == 3u + (bytes[0] & 0x0Fu); }
  bool sums() const {
    if (!whole()) return false;
    unsigned s = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) s += bytes[i];
    return (s & 0xFF) == bytes.back();
  }
  bool is(uint8_t cmd1, uint8_t cmd2) const { return whole() && bytes[0] == cmd1 && bytes[1] == cmd2; }
  bool ack() const { return is(0x10, 0x01); }
  // The NAK's error bits, or -1 when it is no NAK.
  int nak() const { return is(0x11, 0x12) ? bytes[2] : -1; }
  uint8_t data(size_t k) const { return bytes.at(2 + k); }
};

class Master {
 public:
  // Opens a serial port (or the link to a pseudo-terminal) at 38400 baud,
  // 8 data bits, odd parity, one stop bit, raw.
  static Master serial(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(path + ": cannot open");
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CS8 | PARENB | PARODD | CLOCAL | CREAD;
    ::cfsetispeed(&t, B38400);
    ::cfsetospeed(&t, B38400);
    ::tcsetattr(fd, TCSANOW, &t);
    return Master(fd);
  }
  static Master tcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (fd >= 0) ::close(fd);
      throw std::runtime_error("127.0.0.1:" + std::to_string(port) + ": cannot connect");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return Master(fd);
  }

  explicit Master(int fd) : fd_(fd) {}
  Master(Master&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Master(const Master&) = delete;
  ~Master() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

  // Sends CMD1 CMD2 DATA... with its checksum and reads the answer.
  Answer ask(std::vector<uint8_t> block, int timeout_ms = 200) {
    unsigned s = 0;
    for (uint8_t b : block) s += b;
    block.push_back(static_cast<uint8_t>(s));
    return send(block, timeout_ms);
  }
  // Sends the bytes as they are and reads one answer block.
  Answer send(const std::vector<uint8_t>& bytes, int timeout_ms = 200) {
    drain();
    Answer a;
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return a;
    a.sent_ns = clock_ns();
    read_answer(a, timeout_ms);
    return a;
  }
  // Reads an answer without sending (after a block sent in pieces).
  Answer wait_answer(int timeout_ms) {
    Answer a;
    a.sent_ns = clock_ns();
    read_answer(a, timeout_ms);
    return a;
  }
  bool write_only(const std::vector<uint8_t>& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Status sense of bytes 0 to 9 (61 20 0A); empty when not answered.
  std::vector<uint8_t> status() {
    const Answer a = ask({0x61, 0x20, 0x0A});
    if (!a.sums() || (a.bytes[0] & 0xF0) != 0x70 || a.bytes[1] != 0x20) return {};
    return std::vector<uint8_t>(a.bytes.begin() + 2, a.bytes.end() - 1);
  }
  // Current time sense of the LTC time (61 0C 01) as frames at fps.
  std::optional<int64_t> time_frames(int fps, Answer* raw = nullptr) {
    const Answer a = ask({0x61, 0x0C, 0x01});
    if (raw) *raw = a;
    if (!a.sums() || !a.is(0x74, 0x04)) return std::nullopt;
    return frames_of(a, fps);
  }
  // The frames of a time data answer (74 XX F S M H): four BCD bytes.
  static int64_t frames_of(const Answer& a, int fps) {
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    return ((bcd(a.data(3)) * 60 + bcd(a.data(2))) * 60 + bcd(a.data(1))) * int64_t{fps} + bcd(a.data(0) & 0x3F);
  }
  // The four BCD bytes of a time code, frames first.
  static std::vector<uint8_t> bcd_of(int h, int m, int s, int f) {
    auto bcd = [](int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
    return {bcd(f), bcd(s), bcd(m), bcd(h)};
  }

 private:
  void drain() {
    uint8_t junk[256];
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && ::read(fd_, junk, sizeof junk) > 0) {
    }
  }
  void read_answer(Answer& a, int timeout_ms) {
    const int64_t end = clock_ns() + int64_t{timeout_ms} * 1'000'000;
    for (;;) {
      if (a.bytes.size() >= 2 && a.bytes.size() >= 3u + (a.bytes[0] & 0x0Fu)) break;
      const int64_t left = end - clock_ns();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left / 1'000'000) + 1) <= 0) break;
      uint8_t b[64];
      const size_t want = a.bytes.size() < 2 ? 2 - a.bytes.size() : 3u + (a.bytes[0] & 0x0Fu) - a.bytes.size();
      const ssize_t n = ::read(fd_, b, std::min(want, sizeof b));
      if (n <= 0) break;
      a.bytes.insert(a.bytes.end(), b, b + n);
      a.last_ns = clock_ns();
    }
  }
  int fd_ = -1;
};

}  // namespace ninepin_master
