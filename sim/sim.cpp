// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual interface box as the library's platform backend.
#include "sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "box.h"
#include "errors.h"
#include "uart.h"

namespace kel::sim {

namespace {
// Opens an output file of the box (trace, ir_out, deck_log) for writing, appended to
// or emptied first. It is opened without waiting: a pipe that nobody reads
// is refused (ENXIO) instead of blocking the caller for ever. Writes then
// wait as usual.
std::FILE* open_output(const std::string& key, const std::string& path, bool append) {
    const std::string what = "KEL_PORT=sim: option \"" + key + "\": cannot open \"" + path + "\" for writing: ";
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) port_error(what + (errno == ENXIO ? "a pipe that nobody reads" : std::strerror(errno)));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, append ? "a" : "w");
    if (!f) {
        const int err = errno;
        ::close(fd);
        port_error(what + std::strerror(err));
    }
    return f;
}

std::string hex(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// What an I/O address reaches: a register of the box's UART, a COM port
// without a UART, or something that is no COM port at all.
constexpr int8_t kAbsent = -1, kForeign = -2;

// A performance-counter read costs the simulated PC this much time.
constexpr Time kCounterReadCost = 50 * kTicksPerNs;
constexpr int64_t kCounterFrequency = 10'000'000;
constexpr Time kTicksPerCount = kTicksPerSecond / kCounterFrequency;
// With realtime, how often (in virtual time) the clock is held against the
// machine's; how far it may run ahead before the box waits; and how long
// the library must have left the port alone (by the machine's clock) for
// the box to jump to the machine's time. Less is caught up by running on,
// so that a thread put aside for a moment keeps its signal whole.
constexpr Time kPaceStep = kTicksPerMs;
constexpr Time kPaceAhead = 2 * kTicksPerMs;
constexpr auto kPaceIdle = std::chrono::milliseconds(200);
}  // namespace

class Machine {
public:
    explicit Machine(const Options& o)
        : opt_(o),
          uart_(o.tx_stuck, o.seed, o.baud_phase_reset),
          os_rng_(o.seed * 0x9E3779B97F4A7C15ULL + 7),
          irq_rng_(o.seed * 0xC2B2AE3D27D4EB4FULL + 11) {
        // Files first, so that a bad path leaves nothing half made.
        if (!o.trace.empty()) trace_ = open_output("trace", o.trace, false);
        if (!o.ir_out.empty()) {
            try {
                ir_out_ = open_output("ir_out", o.ir_out, true);
            } catch (...) {
                if (trace_) std::fclose(trace_);
                trace_ = nullptr;
                throw;
            }
        }
        if (!o.deck_log.empty()) {
            try {
                deck_log_ = open_output("deck_log", o.deck_log, false);
            } catch (...) {
                if (trace_) std::fclose(trace_);
                if (ir_out_) std::fclose(ir_out_);
                trace_ = ir_out_ = nullptr;
                throw;
            }
        }
        device_outputs_ = ir_out_ || deck_log_;
        box_ = std::make_unique<Box>(uart_, o, ir_out_, deck_log_);
        uart_.set_listener(box_.get());
        if (trace_)
            uart_.set_warning([this](Time t, const std::string& what) {
                char line[160];
                const int len = std::snprintf(line, sizeof line, "%lld warning %s\n",
                                              static_cast<long long>(t / kTicksPerNs), what.c_str());
                put_trace(line, std::min(len, static_cast<int>(sizeof line) - 1));
            });

        static constexpr uint16_t kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8,
                                              0x2F0, 0x3E0, 0x2E0, 0x260};
        map_.fill(kForeign);
        for (int i = 0; i < 8; ++i)
            for (int r = 0; r < 8; ++r)
                map_[kBases[i] + r] = (o.com == 0 || o.com == i + 1) ? static_cast<int8_t>(r) : kAbsent;

        reads_per_s_ = static_cast<uint64_t>(o.reads_per_s);
        if (o.realtime) {
            started_ = last_pace_ = std::chrono::steady_clock::now();
            pace_at_ = kPaceStep;
        }
        schedule_os_loss(0);
        schedule_irq_loss(0);
        refresh_next_event();
    }

    ~Machine() {
        if (trace_) {
            if (irq_off_) end_irq_section();
            std::fclose(trace_);
        }
        box_.reset();  // the transmitter closes its last send
        if (ir_out_) std::fclose(ir_out_);
        if (deck_log_) std::fclose(deck_log_);
    }

    // A poll (a status register read with nothing due and no trace) takes
    // the short way, without a call; every other read the long one.
    uint8_t port_in(uint16_t address) {
        const int reg = lookup(address);
        const bool quiet = tick();
        if (quiet && (reg == Uart::LSR || reg == Uart::MSR) && !trace_ && !written_) [[likely]]
            return uart_.read(reg, 0);  // (LSR and MSR do not look at the time)
        return port_in_rest(address, reg, quiet);
    }

    void port_out(uint16_t address, uint8_t value) {
        const int reg = lookup(address);
        access();
        if (reg >= 0) {
            const Time now = now_time();
            uart_.write(reg, value, now);
            if (reg == Uart::MCR) box_->mcr_written(now);
            // A new line format changes the length of a byte time.
            if (reg == Uart::LCR && opt_.os_jitter > 0) schedule_os_loss(now);
            if (reg == Uart::LCR && opt_.os_jitter_irq > 0) schedule_irq_loss(now);
            refresh_next_event();
            // The transmit line or the channel may have changed: the IR
            // transmitter writes what it sent.
            written_ = written_ || device_outputs_;
        }
        if (trace_) [[unlikely]] trace_access("out", address, value);
        if (written_) [[unlikely]] report_write_errors();
    }

    void interrupts_off() {
        if (irq_off_) return;
        irq_off_ = true;
        irq_since_ = now_time();
    }

    void interrupts_on() {
        if (!irq_off_) return;
        if (trace_) end_irq_section();
        irq_off_ = false;
    }

    int64_t counter() {
        advance(kCounterReadCost);
        if (written_) [[unlikely]] report_write_errors();
        return now_time() / kTicksPerCount;
    }

    // The reads of a loop waiting for the counter to pass deadline. Between
    // two events nothing can change but the clock, so the reads there that
    // still return deadline or less are counted in one step; every read at
    // or after an event is made as counter() makes it. The read returned
    // is the one the loop would have ended with, at the same instant.
    int64_t counter_past(int64_t deadline) {
        Time target;  // the first time whose count lies above deadline
        if (deadline < 0 || __builtin_mul_overflow(deadline + 1, kTicksPerCount, &target)) return counter();
        for (;;) {
            const Time now = now_time();
            const Time stop = std::min(target, next_event_);
            if (stop - now > kCounterReadCost) pass_ticks((stop - now - 1) / kCounterReadCost * kCounterReadCost);
            const int64_t count = counter();
            if (count > deadline) return count;
        }
    }

    void turns(int64_t n) {
        if (n <= 0) return;
        if (trace_) {
            char line[64];
            const int len = std::snprintf(line, sizeof line, "%lld warte %lld\n",
                                          static_cast<long long>(now_time() / kTicksPerNs),
                                          static_cast<long long>(n));
            put_trace(line, len);
        }
        // n turns take n / turns_per_ms milliseconds; the remainder is
        // carried so that many short waits add up exactly.
        const unsigned __int128 total =
            static_cast<unsigned __int128>(n) * kTicksPerMs + turn_rem_;
        const auto per = static_cast<unsigned __int128>(opt_.turns_per_ms);
        turn_rem_ = static_cast<uint64_t>(total % per);
        advance(static_cast<Time>(total / per));
        if (written_) [[unlikely]] report_write_errors();
    }

    void pass(Time dt) { advance(dt); }

    Time now() const { return now_time(); }
    bool tx_mark() const { return uart_.tx_pin_mark(); }
    int channel() const { return box_->channel(); }

    // Writes out what the output files hold in their buffers, so that
    // another box may open the same files after it (KEL_set_Port) without
    // this one's lines landing in them later. A write that fails here is
    // not reported: the box is on its way out.
    void flush() {
        for (std::FILE* f : {trace_, ir_out_, deck_log_})
            if (f) std::fflush(f);
    }

private:
    // A write to the trace, ir_out or deck_log that failed (a full disk,
    // say) fails the access during which it showed, with a file error
    // naming the option; the call that made the access reports it. The
    // error indicator is cleared, so that each failed write is reported
    // once. (The last lines, written when the box is dropped, can fail
    // unseen.) An access looks only when something was written to an
    // output file during it (written_), and the flag stays up until every
    // file has been looked at.
    [[gnu::noinline]] void report_write_errors() {
        report_write_error("trace", opt_.trace, trace_);
        report_write_error("ir_out", opt_.ir_out, ir_out_);
        report_write_error("deck_log", opt_.deck_log, deck_log_);
        written_ = false;
    }
    static void report_write_error(const char* key, const std::string& path, std::FILE* f) {
        if (!f || !ferror_unlocked(f)) return;
        const int err = errno;
        clearerr_unlocked(f);
        file_error("KEL_PORT=sim: option \"" + std::string(key) + "\": cannot write \"" + path + "\"" +
                   (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
    }

    int lookup(uint16_t address) const {
        const int reg = map_[address];
        if (reg == kForeign) [[unlikely]]
            refuse(address);
        return reg;
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void refuse(uint16_t address) {
        port_error("address " + hex(address) + " is not a register of COM1 to COM8; refused");
    }

    // One port access costs 1 / reads_per_s seconds.
    void access() {
        if (!tick()) catch_up();
    }
    // The clock part of it; false when an event is due (catch_up() is then
    // to be called).
    bool tick() {
        scaled_ += static_cast<uint64_t>(kTicksPerSecond);
        return scaled_ < due_;
    }

    [[gnu::noinline]] uint8_t port_in_rest(uint16_t address, int reg, bool quiet) {
        if (!quiet) catch_up();
        const uint8_t v = reg >= 0 ? uart_.read(reg, now_time()) : 0xFF;
        if (trace_) trace_access("in", address, v);
        if (written_) report_write_errors();
        return v;
    }

    void advance(Time dt) {
        pass_ticks(dt);
        if (scaled_ >= due_) catch_up();
    }

    // Brings everything up to now, event by event in time order. The
    // devices write ir_out and deck_log as their events come.
    [[gnu::noinline]] void catch_up() {
        written_ = written_ || device_outputs_;
        Time now = now_time();
        if (now >= pace_at_) now = pace(now);
        while (now >= os_loss_at_) {
            // The operating system takes a slice of the byte time from the
            // program; with interrupts off it cannot.
            const Time at = os_loss_at_;
            if (!irq_off_) {
                pass_ticks(os_loss_len_);
                now += os_loss_len_;
            }
            schedule_os_loss(at);
        }
        while (now >= irq_loss_at_) {
            // Rarer: a slice taken although interrupts are off (a real-time
            // thread is not safe from every interruption).
            const Time at = irq_loss_at_;
            if (irq_off_) {
                pass_ticks(irq_loss_len_);
                now += irq_loss_len_;
            }
            schedule_irq_loss(at);
        }
        for (;;) {
            const Time tu = uart_.next_event(), tb = box_->next_event();
            const Time t = std::min(tu, tb);
            if (t > now) break;
            if (tu <= tb)
                uart_.step(t);
            else
                box_->step(t);
        }
        refresh_next_event();
    }

    // realtime: the virtual clock waits while it is ahead of the machine's
    // and jumps to it while behind (time that passed while nothing touched
    // the port: the devices go on meanwhile, as they do beside a real PC).
    Time pace(Time now) {
        const auto wall = std::chrono::steady_clock::now();
        const Time real_ticks =
            std::chrono::duration_cast<std::chrono::nanoseconds>(wall - started_).count() * kTicksPerNs;
        if (now > real_ticks + kPaceAhead) {
            std::this_thread::sleep_for(std::chrono::nanoseconds((now - real_ticks) / kTicksPerNs));
        } else if (wall - last_pace_ > kPaceIdle && real_ticks > now) {
            pass_ticks(real_ticks - now);
            now = real_ticks;
        }
        last_pace_ = std::chrono::steady_clock::now();
        pace_at_ = now + kPaceStep;
        return now;
    }

    void refresh_next_event() {
        next_event_ = std::min({uart_.next_event(), box_->next_event(), std::min(os_loss_at_, irq_loss_at_), pace_at_});
        due_ = next_event_ >= kNever ? ~Wide{0} : static_cast<Wide>(next_event_) * reads_per_s_;
    }

    // Chooses the next byte time that loses a slice, after the one holding
    // `after`: each byte time does with the probability `percent`, at a
    // random point and for a random part of a byte time.
    void schedule_loss(double percent, Rng& rng, Time after, Time& at, Time& len) {
        if (percent <= 0) {
            at = kNever;
            return;
        }
        const Time slot = uart_.char_ticks();
        int64_t skip = 0;
        if (percent < 100) {
            const double k = std::floor(std::log(rng.unit()) / std::log(1.0 - percent / 100.0));
            skip = static_cast<int64_t>(std::min(k, 1e9));
        }
        const Time first = (after / slot + 1 + skip) * slot;
        at = first + rng.between(0, slot - 1);
        len = rng.between(1, slot - 1);
    }
    void schedule_os_loss(Time after) { schedule_loss(opt_.os_jitter, os_rng_, after, os_loss_at_, os_loss_len_); }
    void schedule_irq_loss(Time after) {
        schedule_loss(opt_.os_jitter_irq, irq_rng_, after, irq_loss_at_, irq_loss_len_);
    }

    [[gnu::noinline]] void trace_access(const char* kind, uint16_t address, uint8_t value) {
        char line[64];
        const int len = std::snprintf(line, sizeof line, "%lld %s 0x%X 0x%02X\n",
                                      static_cast<long long>(now_time() / kTicksPerNs), kind, address, value);
        put_trace(line, len);
    }

    // While interrupts are off the lines wait, so that the section's own
    // line (written when it ends, with its length) comes first.
    void put_trace(const char* line, int len) {
        written_ = true;
        if (irq_off_)
            irq_lines_.append(line, static_cast<size_t>(len));
        else
            std::fwrite(line, 1, static_cast<size_t>(len), trace_);
    }

    void end_irq_section() {
        written_ = true;
        std::fprintf(trace_, "%lld irq_off %lld\n", static_cast<long long>(irq_since_ / kTicksPerNs),
                     static_cast<long long>((now_time() - irq_since_) / kTicksPerNs));
        std::fwrite(irq_lines_.data(), 1, irq_lines_.size(), trace_);
        irq_lines_.clear();
    }

    Options opt_;
    Uart uart_;
    std::unique_ptr<Box> box_;
    std::FILE* trace_ = nullptr;
    std::FILE* ir_out_ = nullptr;
    std::FILE* deck_log_ = nullptr;
    bool device_outputs_ = false;  // ir_out or deck_log open
    bool written_ = false;         // an output was written to since the last look
    std::array<int8_t, 65536> map_{};

    // The clock, counted in 1 / reads_per_s of a tick: a port access adds
    // exactly kTicksPerSecond, without a remainder to carry, and the test
    // for an event due is one comparison with due_.
    using Wide = unsigned __int128;
    Time now_time() const { return static_cast<Time>(scaled_ / reads_per_s_); }
    void pass_ticks(Time dt) { scaled_ += static_cast<Wide>(dt) * reads_per_s_; }
    Wide scaled_ = 0;
    Wide due_ = ~Wide{0};  // next_event_ in the same units
    uint64_t reads_per_s_ = 1;
    Time next_event_ = kNever;
    uint64_t turn_rem_ = 0;

    bool irq_off_ = false;
    Time irq_since_ = 0;
    std::string irq_lines_;

    std::chrono::steady_clock::time_point started_{}, last_pace_{};
    Time pace_at_ = kNever;

    Rng os_rng_;
    Time os_loss_at_ = kNever, os_loss_len_ = 0;
    Rng irq_rng_;
    Time irq_loss_at_ = kNever, irq_loss_len_ = 0;
};

VirtualBox::VirtualBox(const Options& options) : m_(std::make_unique<Machine>(options)) {
    // Virtual time counts the turns of a busy loop; running them would
    // change nothing.
    turns_counted_only_ = true;
}
VirtualBox::~VirtualBox() = default;

uint8_t VirtualBox::port_in(uint16_t address) { return m_->port_in(address); }
void VirtualBox::port_out(uint16_t address, uint8_t value) { m_->port_out(address, value); }
void VirtualBox::interrupts_off() { m_->interrupts_off(); }
void VirtualBox::interrupts_on() { m_->interrupts_on(); }
int64_t VirtualBox::counter() { return m_->counter(); }
int64_t VirtualBox::counter_past(int64_t deadline) { return m_->counter_past(deadline); }
int64_t VirtualBox::frequency() { return kCounterFrequency; }
void VirtualBox::turns(int64_t n) { m_->turns(n); }
Time VirtualBox::now() const { return m_->now(); }
bool VirtualBox::tx_mark() const { return m_->tx_mark(); }
int VirtualBox::channel() const { return m_->channel(); }
void VirtualBox::pass(Time dt) { m_->pass(dt); }
void VirtualBox::flush() { m_->flush(); }

std::unique_ptr<platform::Backend> make_backend(const std::string& options) {
    return std::make_unique<VirtualBox>(parse_options(options));
}

}  // namespace kel::sim
