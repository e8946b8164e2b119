/* SPDX-License-Identifier: GPL-2.0-or-later */
// Stands for the kernel's port I/O under the hardware backend. As with
// ioperm(), a grant holds for the thread that asked for it only; an access
// from a thread without the grant, where the kernel would kill the
// process, is counted instead and reads 0xFF.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace kel::test {

struct FakePortIoState {
    std::mutex lock;
    int refuse = 0;  // errno that grant() returns; 0 grants
    int grants = 0;  // calls of grant()
    int faults = 0;  // accesses from a thread without the grant
    std::set<std::pair<std::thread::id, uint16_t>> granted;  // thread, base
    std::vector<std::pair<uint16_t, uint8_t>> outs;           // writes made
    uint8_t read_value = 0x60;
};

std::unique_ptr<platform::PortIo> make_fake_port_io(std::shared_ptr<FakePortIoState> state);

}  // namespace kel::test
