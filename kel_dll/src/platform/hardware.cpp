// SPDX-License-Identifier: GPL-2.0-or-later
// Real hardware: direct x86 port I/O on Linux.
//
// The library addresses COM1..COM8 by their standard addresses; the port
// map moves each COM port's eight registers to where the machine has that
// port (a serial card at 0xE800, say). A thread gets the right to the
// eight registers of a port with ioperm() at its first access to it; only
// registers of COM1..COM8 are ever opened. The kernel grants the right to
// the calling thread alone, so the record of opened ports is kept per
// thread: a thread that has not asked yet asks before its first access. A
// port whose device the kernel's serial driver holds open (a getty, the
// kernel console) is refused rather than shared.
//
// Linux does not let a user program switch processor interrupts off; the
// timed sections run instead at the highest SCHED_FIFO priority with all
// memory locked, where permitted, and the previous scheduling is restored
// afterwards.
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "../errors.h"
#include "platform.h"
#include "port_map.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define KEL_HAVE_PORT_IO 1
#else
#define KEL_HAVE_PORT_IO 0
#endif

namespace kel::platform {
namespace {

std::string hex(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// The kernel's port I/O.
class KernelPortIo final : public PortIo {
public:
    int grant(uint16_t base, unsigned n) override {
#if KEL_HAVE_PORT_IO
        return ioperm(base, n, 1) == 0 ? 0 : errno;
#else
        (void)base, (void)n;
        return ENOSYS;
#endif
    }
    uint8_t in(uint16_t address) override {
#if KEL_HAVE_PORT_IO
        return inb(address);
#else
        (void)address;
        return 0;
#endif
    }
    void out(uint16_t address, uint8_t value) override {
#if KEL_HAVE_PORT_IO
        outb(value, address);
#else
        (void)address, (void)value;
#endif
    }
};

// The ports the calling thread was granted, and by which backend (a
// grant made for one backend means nothing to another's PortIo).
struct ThreadGrants {
    uint64_t backend = 0;
    uint16_t base[8] = {};
    int count = 0;
    // The port of the last access (standard and machine base): a poll loop
    // reads one register again and again, and goes straight through.
    uint16_t last_logical = 0, last_base = 0;
};
thread_local ThreadGrants t_grants;
std::atomic<uint64_t> g_next_backend{1};

class HardwareBackend final : public Backend {
public:
    HardwareBackend(const PortMap& map, std::string sys_root, std::string proc_root,
                    std::unique_ptr<PortIo> io)
        : map_(map),
          sys_root_(std::move(sys_root)),
          proc_root_(std::move(proc_root)),
          io_(io ? std::move(io) : std::make_unique<KernelPortIo>()),
          id_(g_next_backend.fetch_add(1, std::memory_order_relaxed)) {}

    uint8_t port_in(uint16_t logical) override { return io_->in(open(logical)); }

    void port_out(uint16_t logical, uint8_t value) override { io_->out(open(logical), value); }

    void interrupts_off() override {
        if (raised_) return;
        saved_policy_ = sched_getscheduler(0);
        sched_getparam(0, &saved_param_);
        sched_param p{};
        p.sched_priority = sched_get_priority_max(SCHED_FIFO);
        raised_ = sched_setscheduler(0, SCHED_FIFO, &p) == 0;
        locked_ = mlockall(MCL_CURRENT | MCL_FUTURE) == 0;
    }

    void interrupts_on() override {
        if (locked_) munlockall();
        if (raised_) sched_setscheduler(0, saved_policy_, &saved_param_);
        raised_ = locked_ = false;
    }

    int64_t counter() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }

    int64_t frequency() override { return 1000000000LL; }

    // Every read of a waiting loop is a real read.
    int64_t counter_past(int64_t) override { return counter(); }

    void turns(int64_t) override {}

private:
    // The machine's address of a register given by its standard COM
    // address; the calling thread asks for its port at its first access.
    uint16_t open(uint16_t logical) {
        ThreadGrants& g = t_grants;
        // The standard COM addresses are multiples of 8.
        if (g.backend == id_ && g.last_logical != 0 && (logical & ~uint16_t{7}) == g.last_logical)
            return static_cast<uint16_t>(g.last_base + (logical & 7));
        int com = 0;
        for (int n = 1; n <= 8 && com == 0; ++n)
            if (logical >= standard_com_base(n) && logical < standard_com_base(n) + 8) com = n;
        if (com == 0) port_error("address " + hex(logical) + " is not a register of COM1 to COM8; refused");
        const uint16_t base = map_.base[com - 1];
        const uint16_t address = static_cast<uint16_t>(base + (logical - standard_com_base(com)));
        if (g.backend != id_) g = ThreadGrants{id_};
        for (int i = 0; i < g.count; ++i)
            if (g.base[i] == base) {
                g.last_logical = standard_com_base(com);
                g.last_base = base;
                return address;
            }

        const std::string port = "COM" + std::to_string(com) + " at " + hex(base);
        const std::string holder = serial_port_holder(base, sys_root_, proc_root_);
        if (!holder.empty())
            port_error(port + " is in use by the kernel's serial driver as " + holder +
                       "; refused rather than fight the driver over the UART: close the device "
                       "(or take the kernel console off it) first, or set KEL_PORT=sim for the virtual box");
        if (const int err = io_->grant(base, 8); err != 0) {
            if (!KEL_HAVE_PORT_IO && err == ENOSYS)
                port_error("cannot open I/O ports " + hex(base) + " (" + port +
                           "): direct port I/O needs x86 Linux; set KEL_PORT=sim for the virtual box");
            port_error("cannot open I/O ports " + hex(base) + " to " + hex(base + 7) + " (" + port +
                       "): " + std::strerror(err) +
                       "; run as root on x86 Linux, or set KEL_PORT=sim for the virtual box");
        }
        g.base[g.count++] = base;
        g.last_logical = standard_com_base(com);
        g.last_base = base;
        return address;
    }

    const PortMap map_;
    const std::string sys_root_, proc_root_;
    std::unique_ptr<PortIo> io_;
    uint64_t id_;
    bool raised_ = false;
    bool locked_ = false;
    int saved_policy_ = SCHED_OTHER;
    sched_param saved_param_{};
};

}  // namespace

std::unique_ptr<Backend> make_hardware_backend(std::unique_ptr<PortIo> io) {
    // A stand-in for the kernel's port I/O has no serial driver behind it
    // that could hold a port.
    const bool real = io == nullptr;
    return std::make_unique<HardwareBackend>(standard_port_map(), real ? "/sys" : "", real ? "/proc" : "",
                                             std::move(io));
}

std::unique_ptr<Backend> make_hardware_backend(const PortMap& map, const std::string& sys_root,
                                               const std::string& proc_root) {
    return std::make_unique<HardwareBackend>(map, sys_root, proc_root, nullptr);
}

}  // namespace kel::platform
