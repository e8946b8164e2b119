// SPDX-License-Identifier: GPL-2.0-or-later
#include "ir_line.h"

#include <memory>

namespace kel::test {

void IrLineState::add_signal(int64_t start_us, const std::vector<int64_t>& lengths_us) {
    int64_t t = start_us * kPsPerUs;
    dsr_edges_ps.push_back(t);
    for (int64_t l : lengths_us) {
        t += l * kPsPerUs;
        dsr_edges_ps.push_back(t);
    }
}

namespace {

constexpr uint8_t kLsrThre = 0x20, kLsrTemt = 0x40, kMsrDsr = 0x20;

class IrLine final : public platform::Backend {
public:
    IrLineState s;

    uint8_t port_in(uint16_t a) override {
        const uint8_t v = read(a);
        s.now_ps += s.access_ps;
        return v;
    }
    void port_out(uint16_t a, uint8_t v) override {
        if (a == s.base + 3) dlab_ = (v & 0x80) != 0;
        if (a == s.base && !dlab_) {
            shift();
            s.written.push_back({s.now_ps, v});
            if (!s.stuck) {
                if (s.queued.empty() && s.shift_free_ps <= s.now_ps) {
                    s.sent.push_back({s.now_ps, v});
                    s.shift_free_ps = s.now_ps + s.char_ps;
                } else {
                    s.queued.push_back({s.now_ps, v});
                }
            }
        }
        s.now_ps += s.access_ps;
    }
    void interrupts_off() override {}
    void interrupts_on() override {}
    int64_t counter() override {
        ++s.counter_reads;
        // 10^12 ps per second; the product stays far below 2^63 for the
        // minutes a test runs.
        const int64_t c = s.now_ps / 1000 * s.frequency / 1'000'000'000;
        s.now_ps += s.counter_read_ps;
        return c;
    }
    int64_t frequency() override { return s.frequency; }
    void turns(int64_t n) override { s.now_ps += n * (1'000'000'000 / s.turns_per_ms); }

private:
    bool dlab_ = false;
    // Moves waiting characters into the shift register as it frees up.
    void shift() {
        while (!s.queued.empty() && s.shift_free_ps <= s.now_ps) {
            s.sent.push_back({s.shift_free_ps, s.queued.front().value});
            s.shift_free_ps += s.char_ps;
            s.queued.erase(s.queued.begin());
        }
    }
    bool dsr_level() {
        while (s.next_edge < s.dsr_edges_ps.size() && s.dsr_edges_ps[s.next_edge] <= s.now_ps) ++s.next_edge;
        return s.dsr_idle ^ (s.next_edge % 2 == 1);
    }
    uint8_t read(uint16_t a) {
        if (a == s.base + 6) {
            ++s.msr_reads;
            return dsr_level() ? kMsrDsr : 0;
        }
        if (a == s.base + 5) {
            ++s.lsr_reads;
            if (s.stuck) return 0;
            shift();
            uint8_t v = 0;
            if (s.queued.empty()) v |= kLsrThre;
            if (s.queued.empty() && s.shift_free_ps <= s.now_ps) v |= kLsrTemt;
            return v;
        }
        return 0xFF;
    }
};

}  // namespace

std::vector<Burst> carrier_pulses(const IrLineState& s) {
    const int64_t bit = s.char_ps / 9;
    const int64_t period = 3 * bit;
    std::vector<Burst> pulses;
    // Characters still waiting go out back to back after the last one.
    std::vector<IrLineState::Sent> chars = s.sent;
    int64_t t = s.shift_free_ps;
    for (const auto& q : s.queued) {
        chars.push_back({t, q.value});
        t += s.char_ps;
    }
    int64_t first = -1, last = -1;
    for (const auto& c : chars) {
        // Start bit, then 7 data bits least significant first, then stop.
        const uint16_t frame = static_cast<uint16_t>((c.value & 0x7F) << 1 | 0x100);
        for (int b = 0; b < 9; ++b) {
            if (frame & (1 << b)) continue;
            const int64_t t = c.start_ps + b * bit;
            if (first >= 0 && t - last < 3 * period) {
                last = t;
                continue;
            }
            if (first >= 0) pulses.push_back({first, last + period - first});
            first = last = t;
        }
    }
    if (first >= 0) pulses.push_back({first, last + period - first});
    return pulses;
}

IrLineState& install_ir_line() {
    auto b = std::make_unique<IrLine>();
    IrLineState& s = b->s;
    platform::install(std::move(b));
    return s;
}

}  // namespace kel::test
