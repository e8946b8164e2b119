/* SPDX-License-Identifier: GPL-2.0-or-later */
// The seam between the library and the machine.
//
// Every UART register access, the interrupt switch, the performance
// counter and the accounting of busy-loop turns pass through here, one
// call per access, so that the same library code runs on real hardware
// and on the virtual interface box (which advances a virtual clock on
// every call).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kel::platform {

class Backend {
public:
    virtual ~Backend() = default;
    // One read / write of an I/O port.
    virtual uint8_t port_in(uint16_t address) = 0;
    virtual void port_out(uint16_t address, uint8_t value) = 0;
    // Brackets a section that must not be interrupted.
    virtual void interrupts_off() = 0;
    virtual void interrupts_on() = 0;
    // The high-resolution counter and its ticks per second.
    virtual int64_t counter() = 0;
    virtual int64_t frequency() = 0;
    // One read of the counter by a loop that waits for it to pass
    // deadline (it reads until a value lies above it). The hardware reads
    // the counter. A backend in virtual time may let the reads that would
    // still return deadline or less go by in virtual time, at what each
    // costs, and return the first read above it, at the instant it is made.
    virtual int64_t counter_past(int64_t deadline) {
        (void)deadline;
        return counter();
    }
    // Told after every busy loop how many turns it ran.
    virtual void turns(int64_t n) = 0;
    // Writes out what the backend holds for its output files, before
    // another backend, which may open the same files, is made. Throws
    // nothing.
    virtual void flush() {}

    // True when turns() alone stands for a busy loop: the backend counts
    // its time from the turns and the loop itself need not run (the
    // virtual box, whose clock is virtual). The hardware runs every turn.
    bool turns_counted_only() const { return turns_counted_only_; }

protected:
    bool turns_counted_only_ = false;
};

namespace detail {
// The backend in use once made; null before its first use.
extern std::atomic<Backend*> g_backend;
// Makes it from KEL_PORT, under a lock.
Backend& make_current();
}  // namespace detail

// The backend in use. Chosen on first use from the environment variable
// KEL_PORT ("hw" or unset: hardware; "hw:comN=0xADDR,..." or "hw:auto":
// hardware with COM ports at other addresses; "sim[:options]": the
// virtual box);
// a bad value throws a port error and is read again on the next call.
// Threads that come to the first use together get the same backend.
// Every port access asks for it: once made it is one load, no call.
inline Backend& current() {
    if (Backend* b = detail::g_backend.load(std::memory_order_acquire)) [[likely]]
        return *b;
    return detail::make_current();
}

// Installs a backend (tests), or with nullptr drops it so that KEL_PORT
// is read again at the next use.
void install(std::unique_ptr<Backend> backend);

// KEL_set_Port: the backend for port (a KEL_PORT text) replaces the one
// in use; a bad text throws a port error and changes nothing. An empty
// text drops the backend, so that KEL_PORT is read again at the next use.
void select(const std::string& port);

// The backend for a KEL_PORT value; throws a port error for a bad one.
std::unique_ptr<Backend> make_backend(const std::string& kel_port);

// What current() calls to make the backend from KEL_PORT (make_backend
// unless a test put another in place); returns the one it replaces.
using BackendMaker = std::unique_ptr<Backend> (*)(const std::string& kel_port);
BackendMaker set_backend_maker(BackendMaker maker);

// What the hardware backend needs of the kernel and the processor. The
// kernel grants I/O ports to one thread at a time (ioperm), so a thread
// whose grant is missing must not reach in() or out().
class PortIo {
public:
    virtual ~PortIo() = default;
    // Grants the calling thread the n ports from base; 0 or an errno value.
    virtual int grant(uint16_t base, unsigned n) = 0;
    virtual uint8_t in(uint16_t address) = 0;
    virtual void out(uint16_t address, uint8_t value) = 0;
};

// The hardware backend (direct port I/O, CLOCK_MONOTONIC_RAW), with the
// COM ports at their standard addresses; io stands in for the kernel's
// port I/O when given (tests).
std::unique_ptr<Backend> make_hardware_backend(std::unique_ptr<PortIo> io = nullptr);

// The hardware backend with COM ports where `map` puts them. The kernel's
// serial devices are looked up under sys_root and proc_root.
struct PortMap;
std::unique_ptr<Backend> make_hardware_backend(const PortMap& map, const std::string& sys_root,
                                               const std::string& proc_root);

// True when address is one of the eight registers of a COM1..COM8 port.
bool is_com_register(uint16_t address);

}  // namespace kel::platform

// The virtual interface box, options as in KEL_PORT=sim:options.
namespace kel::sim {
std::unique_ptr<kel::platform::Backend> make_backend(const std::string& options);
}

namespace kel {
// Short forms used by the modules.
inline uint8_t PortIn(uint16_t address) { return platform::current().port_in(address); }
inline void PortOut(uint16_t address, uint8_t value) { platform::current().port_out(address, value); }
inline void Interrupts_aus() { platform::current().interrupts_off(); }
inline void Interrupts_ein() { platform::current().interrupts_on(); }
inline int64_t QueryPerformanceCounter() { return platform::current().counter(); }
inline int64_t QueryPerformanceFrequency() { return platform::current().frequency(); }
}  // namespace kel
