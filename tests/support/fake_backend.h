/* SPDX-License-Identifier: GPL-2.0-or-later */
// A scripted register backend for unit tests: reads come from per-address
// scripts (then a per-address default), every access is recorded, and the
// counter is set by the test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kel::test {

struct Access {
    enum Kind { In, Out, IrqOff, IrqOn, Turns } kind;
    uint16_t address;
    int64_t value;
    bool operator==(const Access&) const = default;
};

struct FakeState {
    std::map<uint16_t, std::deque<uint8_t>> scripted;  // consumed one per read
    std::map<uint16_t, uint8_t> fallback;              // when the script is empty
    std::vector<Access> log;
    int64_t counter = 0;
    int64_t counter_step = 0;  // added after each counter read
    int64_t frequency = 10'000'000;
    int64_t turns = 0;
    bool log_turns = false;  // also log every busy loop as a Turns entry
    // Optional hook that answers reads (overrides scripts when set).
    std::function<uint8_t(uint16_t)> on_read;
    // Optional hook told of every write, after it is logged.
    std::function<void(uint16_t, uint8_t)> on_write;

    std::vector<Access> writes() const;
    size_t reads_of(uint16_t address) const;
};

// Installs a fake backend as the library's platform and returns its state
// (owned by the backend, valid until the next install).
FakeState& install_fake();

// Drops any installed backend.
void uninstall();

}  // namespace kel::test
