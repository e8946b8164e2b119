/* SPDX-License-Identifier: GPL-2.0-or-later */
// What a virtual recorder recorded, read from the box's deck log: the
// truth that edit tests and benchmarks hold an edit against.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

namespace kel::control {

struct RecordedRun {
  int64_t first_field = 0, first_src = 0, last_field = 0, last_src = 0;
  bool any = false;
};

// The last unbroken run of recorded fields in the log from byte `from` on
// (an event recorded again overwrites its first try).
inline RecordedRun last_recorded_run(const std::string& log, std::streamoff from) {
  std::ifstream in(log);
  in.seekg(from);
  RecordedRun r;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("rec ", 0) != 0) continue;
    const auto f = line.find(" field="), s = line.find(" src_field=");
    if (f == std::string::npos || s == std::string::npos) continue;
    const long long field = std::stoll(line.substr(f + 7)), src = std::stoll(line.substr(s + 11));
    if (!r.any || field != r.last_field + 1) {
      r.first_field = field;
      r.first_src = src;
    }
    r.any = true;
    r.last_field = field;
    r.last_src = src;
  }
  return r;
}

// The finished tape: the source field each recorder field holds at the end
// of the log, the last recording of a field counting.
inline std::map<int64_t, int64_t> finished_tape(const std::string& log) {
  std::ifstream in(log);
  std::map<int64_t, int64_t> tape;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("rec ", 0) != 0) continue;
    const auto f = line.find(" field="), s = line.find(" src_field=");
    if (f == std::string::npos || s == std::string::npos) continue;
    tape[std::stoll(line.substr(f + 7))] = std::stoll(line.substr(s + 11));
  }
  return tape;
}

// Whether the tape holds the source range [source_in, source_in + length)
// one for one from record_in on, and the field after it does not go on
// with that source (what was recorded beyond it has been recorded over).
inline bool holds_exactly(const std::map<int64_t, int64_t>& tape, int64_t record_in, int64_t source_in,
                          int64_t length) {
  for (int64_t k = 0; k < length; ++k) {
    const auto at = tape.find(record_in + k);
    if (at == tape.end() || at->second != source_in + k) return false;
  }
  const auto after = tape.find(record_in + length);
  return after == tape.end() || after->second != source_in + length;
}

}  // namespace kel::control
