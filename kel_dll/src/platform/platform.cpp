// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "../errors.h"
#include "kel_dll.h"
#include "port_map.h"

namespace kel::platform {
// The backend is made at its first use, under the lock, so that two
// threads coming to it together make one and both use it. Every later
// use reads the published pointer without the lock.
std::atomic<Backend*> detail::g_backend{nullptr};
namespace {
using detail::g_backend;
std::mutex g_lock;
std::unique_ptr<Backend> g_owned;
BackendMaker g_maker = make_backend;
}  // namespace

bool is_com_register(uint16_t address) {
    static const uint16_t bases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x2F0, 0x3E0, 0x2E0, 0x260};
    for (uint16_t b : bases)
        if (address >= b && address < b + 8) return true;
    return false;
}

std::unique_ptr<Backend> make_backend(const std::string& kel_port) {
    if (kel_port.empty() || kel_port == "hw") return make_hardware_backend();
    if (kel_port.rfind("hw:", 0) == 0)
        return make_hardware_backend(parse_hw_options(kel_port.substr(3)), "/sys", "/proc");
    if (kel_port == "sim") return kel::sim::make_backend("");
    if (kel_port.rfind("sim:", 0) == 0) return kel::sim::make_backend(kel_port.substr(4));
    port_error("KEL_PORT=\"" + kel_port +
               "\" is not understood; use \"hw\", \"hw:comN=0xADDR,...\", \"hw:auto\", \"sim\" or "
               "\"sim:key=value,...\"");
}

Backend& detail::make_current() {
    const std::lock_guard<std::mutex> lock(g_lock);
    if (!g_owned) {
        const char* env = std::getenv("KEL_PORT");
        g_owned = g_maker(env ? env : "");
        g_backend.store(g_owned.get(), std::memory_order_release);
    }
    return *g_owned;
}

void install(std::unique_ptr<Backend> backend) {
    std::unique_ptr<Backend> old;
    const std::lock_guard<std::mutex> lock(g_lock);
    old = std::move(g_owned);
    g_owned = std::move(backend);
    g_backend.store(g_owned.get(), std::memory_order_release);
}

BackendMaker set_backend_maker(BackendMaker maker) {
    const std::lock_guard<std::mutex> lock(g_lock);
    const BackendMaker old = g_maker;
    g_maker = maker ? maker : make_backend;
    return old;
}

void select(const std::string& port) {
    if (port.empty()) {
        install(nullptr);
        return;
    }
    // The old backend's output files are written out first: the new one
    // may open the same files (a trace emptied at its start), and nothing
    // of the old one may land in them later. The new backend is complete
    // before the old one goes, so that a bad text leaves the port in use
    // as it was.
    {
        const std::lock_guard<std::mutex> lock(g_lock);
        if (g_owned) g_owned->flush();
    }
    install(make_backend(port));
}

}  // namespace kel::platform

extern "C" KEL_API int32_t KEL_set_Port(const char* port) {
    return kel::guard_exclusive(0, [&] {
        kel::platform::select(kel::take_text(port, "port text"));
        return 1;
    });
}
