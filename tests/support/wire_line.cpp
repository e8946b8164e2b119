// SPDX-License-Identifier: GPL-2.0-or-later
#include "wire_line.h"

namespace kel::test {
namespace {

uint8_t bcd(int32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

constexpr uint8_t kDcts = 0x01, kDdsr = 0x02, kCts = 0x10, kDsr = 0x20;
constexpr uint8_t kDr = 0x01, kThre = 0x20, kTemt = 0x40;

}  // namespace

WireLine::WireLine(FakeState& fake) : fake_(fake) {
    fake_.on_read = [this](uint16_t a) {
        const uint8_t v = read(a);
        ++accesses_;
        return v;
    };
    fake_.on_write = [this](uint16_t a, uint8_t v) {
        write(a, v);
        ++accesses_;
    };
}

int64_t WireLine::now() const { return accesses_ * access_turns + fake_.turns; }

int64_t WireLine::sony_telegrams_done() const {
    const int64_t t = now();
    const int64_t last_byte = 7 * slot + 10 * bit;  // reception of byte 7
    if (t < last_byte) return 0;
    return (t - last_byte) / period() + 1;
}

std::array<uint8_t, 8> WireLine::sony_bytes(int64_t k) {
    if (telegram) return telegram(k);
    const int32_t s = fields / 50, frames = fields % 50 / 2;
    std::array<uint8_t, 8> b{};
    b[4] = status;
    if (k % 2 == 0) {
        b[5] = 0x30;
        b[6] = bcd(s % 60);
        b[7] = bcd(s / 60 % 60);
    } else {
        b[5] = 0x40;
        b[6] = bcd(s / 3600);
        b[7] = bcd(frames);
    }
    return b;
}

void WireLine::advance(int64_t t) {
    if (make == Make::Sony) advance_sony(t);
    if (make == Make::Panasonic) advance_pana(t);
}

void WireLine::advance_sony(int64_t t) {
    const bool on = selected_ == deck_channel;
    for (;;) {
        const int64_t b = next_byte_, k = b / 8, i = b % 8;
        const int64_t start = k * period() + i * slot;
        if (phase_ == 0) {
            if (start > t || quiet(start)) return;
            if (i == 0) {
                if (pending_status_ >= 0) status = static_cast<uint8_t>(pending_status_);
                pending_status_ = -1;
                sony_log.push_back({start, sony_bytes(k)});
            }
            if (on) dcts_ = true;
            phase_ = 1;
            continue;
        }
        if (phase_ == 1) {
            const int64_t bits = start + 4 * bit;
            if (bits > t || quiet(bits)) return;
            if (on) dcts_ = true;
            phase_ = 2;
            continue;
        }
        const int64_t done = start + 10 * bit;
        if (done > t || quiet(done)) return;
        SonyTelegram& tel = sony_log.back();
        uint8_t v = tel.bytes[static_cast<size_t>(i)];
        auto w = host_writes_.find(b);
        if (w != host_writes_.end()) {
            const int64_t c = w->second.first / bit;
            const uint8_t u = w->second.second;
            if (!slot_bytes.empty()) {
                v = slot_bytes.front();
                slot_bytes.pop_front();
            } else if (c < 8) {
                v |= static_cast<uint8_t>(((1 | (~u & 0xFF) << 1) << c) & 0xFF);
            }
            if (i == 0) tel.host_slot0 = v;
            if (i == 1) tel.host_slot1 = v;
            host_writes_.erase(w);
        }
        if (on) {
            rbr_ = static_cast<uint8_t>(~v);
            dr_ = true;
        }
        if (i == 1 && tel.host_slot0 == 0x18 && tel.host_slot1 >= 0) {
            auto c = commands.find(static_cast<uint8_t>(tel.host_slot1));
            if (c != commands.end() && ++accepted_ >= accept) {
                pending_status_ = c->second;
                accepted_ = 0;
            }
        }
        if (i == 7 && status == 6) ++fields;
        ++next_byte_;
        phase_ = 0;
    }
}

void WireLine::begin_pana_telegram() {
    if (pending_status_ >= 0) status = static_cast<uint8_t>(pending_status_);
    pending_status_ = -1;
    const int64_t k = pana_telegrams_started++;
    const int32_t s = fields / 50, frames = fields % 50 / 2;
    std::array<uint8_t, 8> w = {0, head[0], head[1], head[2], status, 0, 0, 0};
    if (k % 2 == 0) {
        w[5] = static_cast<uint8_t>(0x20 | (s / 3600 & 0x0F));
        w[6] = bcd(s / 60 % 60);
        w[7] = bcd(s % 60);
    } else {
        w[5] = static_cast<uint8_t>(0x60 | (s / 60 % 60 & 0x0F));
        w[6] = bcd(s % 60);
        w[7] = bcd(frames);
    }
    if (pana_bytes) pana_bytes(k, w);
    runs_.clear();
    for (int m = 1; m <= 7; ++m) {
        runs_.push_back({long_run, true, -1});
        for (int bit = 7; bit >= 0; --bit) {
            runs_.push_back({data_run, ((w[m] >> bit) & 1) == 0, bit});
            if (bit > 0) runs_.push_back({clock_run, false, -1});
        }
    }
    runs_.push_back({gap_run, true, -1});
}

void WireLine::advance_pana(int64_t t) {
    const bool on = selected_ == deck_channel;
    if (!pana_begun_) {
        begin_pana_telegram();
        run_ = 0;
        run_start_ = 0;
        pana_begun_ = true;
    }
    for (;;) {
        const Run r = runs_[run_];
        if (r.data_bit >= 0 && !sampled_) {
            const int64_t mid = run_start_ + r.length / 2;
            if (mid > t || quiet(mid)) return;
            block_bits_ = static_cast<uint8_t>(block_bits_ << 1 | (brk_ ? 0 : 1));
            sampled_ = true;
            if (r.data_bit == 0) {
                pana_blocks.push_back({pana_telegrams_started - 1, block_, block_bits_});
                auto c = commands.find(block_bits_);
                if (block_bits_ != 0xFF && c != commands.end() && ++accepted_ >= accept) {
                    pending_status_ = c->second;
                    accepted_ = 0;
                }
                block_bits_ = 0;
            }
        }
        const int64_t end = run_start_ + r.length;
        if (end > t || quiet(end)) return;
        ++run_;
        if (run_ < runs_.size() && runs_[run_].data_bit == 7) ++block_;
        if (run_ == runs_.size()) {
            if ((status & 0x0F) == 8) ++fields;
            begin_pana_telegram();
            run_ = 0;
            block_ = 0;
        }
        run_start_ = end;
        sampled_ = false;
        dsr_ = !dsr_;
        if (on) {
            ddsr_ = true;
            if (runs_[run_].cts != r.cts) dcts_ = true;
        }
    }
}

uint8_t WireLine::read(uint16_t a) {
    advance(now());
    const bool on = selected_ == deck_channel && make != Make::None;
    if (a == base + 6) {
        uint8_t v = 0;
        if (on) {
            v = static_cast<uint8_t>((dcts_ ? kDcts : 0) | (ddsr_ ? kDdsr : 0));
            if (make == Make::Panasonic && runs_[run_].cts) v |= kCts;
            if (make == Make::Panasonic && dsr_) v |= kDsr;
        }
        dcts_ = ddsr_ = false;
        return v;
    }
    if (a == base + 5) return static_cast<uint8_t>(kThre | kTemt | (dr_ ? kDr : 0));
    if (a == base) {
        dr_ = false;
        return rbr_;
    }
    return 0;
}

void WireLine::write(uint16_t a, uint8_t v) {
    advance(now());
    if (a == base + 3) {
        dlab_ = (v & 0x80) != 0;
        brk_ = (v & 0x40) != 0;
    }
    if (a == base + 4) selected_ = v & 3;
    if (a == base && !dlab_ && make == Make::Sony && selected_ == deck_channel) {
        // The slot the write falls in, if any: a write in the gap is lost.
        const int64_t t = now();
        const int64_t k = t / period(), off = t - k * period(), i = off / slot;
        if (i < 8) host_writes_[k * 8 + i] = {off - i * slot, v};
    }
}

}  // namespace kel::test
