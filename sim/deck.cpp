// SPDX-License-Identifier: GPL-2.0-or-later
#include "deck.h"

#include <algorithm>

namespace kel::sim {

namespace {

uint8_t bcd(int64_t v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

struct Hmsf {
    bool negative;
    int64_t h, m, s, f;  // f: frames
};

Hmsf split(int64_t fields, int rate) {
    Hmsf t{fields < 0, 0, 0, 0, 0};
    int64_t a = fields < 0 ? -fields : fields;
    t.h = a / (int64_t{rate} * 3600);
    a %= int64_t{rate} * 3600;
    t.m = a / (int64_t{rate} * 60);
    a %= int64_t{rate} * 60;
    t.s = a / rate;
    t.f = (a % rate) / 2;
    return t;
}

std::string hex(const uint8_t* bytes, int n) {
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        s += b;
    }
    return s;
}

}  // namespace

// ---- Deck ----------------------------------------------------------------------

Deck::Deck(int channel, const DeckOptions& d, const Options& o, std::FILE* log)
    : channel_(channel),
      rate_(d.rate),
      ppm_(d.ppm),
      field_ticks_(scaled(kTicksPerSecond / d.rate)),
      jitter_ticks_(o.deck_jitter_us * kTicksPerUs),
      quiet_at_(d.quiet_ms < 0 ? kNever : d.quiet_ms * kTicksPerMs),
      accept_(d.accept),
      log_(log),
      rng_(o.seed * 0xD1B54A32D192ED03ULL + static_cast<uint64_t>(channel)),
      phase_ticks_(o.deck_phase_us * kTicksPerUs),
      kinds_(d.kinds),
      user_(d.user),
      head_(d.head),
      spare_(d.spare),
      fields_(d.fields),
      status_(d.status),
      react_(d.react),
      react_jitter_(d.react_jitter),
      lock_fields_(static_cast<int>(int64_t{d.lock_ms} * d.rate / 1000)),
      wind_(d.wind) {}

void Deck::start_clock(Time period) {
    field_ticks_ = period;
    // Each deck runs on its own clock: its first telegram starts somewhere
    // in the first field, as the seed has it.
    field_start_ = jitter_ticks_ + rng_.between(0, field_ticks_ - 1) - field_ticks_;
    build_at_ = field_start_ + field_ticks_ - jitter_ticks_;
}

void Deck::select(Time t, bool on, bool mark) {
    selected_ = on;
    host_mark_ = mark;
    host_changed(t);
}

void Deck::tx_line(Time t, bool mark) {
    host_mark_ = mark;
    host_changed(t);
}

void Deck::host_changed(Time t) {
    // Only the telegram under way reads the line: between telegrams (and
    // after the deck falls quiet) nothing is kept.
    if (!reading_host_) return;
    const bool space = !host_mark();
    const bool last = host_edges_.empty() ? host_space0_ : host_edges_.back().second;
    if (space != last) host_edges_.emplace_back(t, space);
}

bool Deck::host_space_at(Time t) {
    while (host_seen_ < host_edges_.size() && host_edges_[host_seen_].first <= t) ++host_seen_;
    return host_seen_ == 0 ? host_space0_ : host_edges_[host_seen_ - 1].second;
}

Time Deck::next_event() const {
    const Time e = next_ < events_.size() ? events_[next_].t : kNever;
    return std::min(e, build_at_);
}

void Deck::step(Time t) {
    for (;;) {
        const Time e = next_ < events_.size() ? events_[next_].t : kNever;
        if (build_at_ <= t && build_at_ <= e) {
            // The next field: the tape has moved by what the last
            // telegram's status said, and the next telegram is laid out.
            field_start_ += field_ticks_;
            if (pending_in_ > 0 && --pending_in_ == 0) take(pending_);
            if (sent_status_ >= 0) {
                int m = motion(sent_status_);
                if (lock_left_ > 0) {
                    --lock_left_;
                    m = 0;
                }
                if (m != 0 && input_ && recording(sent_status_)) log_recorded_field();
                fields_ += m;
            }
            events_.clear();
            next_ = 0;
            if (build_at_ >= quiet_at_) {
                build_at_ = kNever;
                continue;
            }
            // deck_phase_us: the telegram moves as a whole within its field.
            origin_ = field_start_;
            if (phase_ticks_ > 0) origin_ += rng_.between(0, phase_ticks_ / kTicksPerNs) * kTicksPerNs;
            host_space0_ = !host_mark();
            host_edges_.clear();
            host_seen_ = 0;
            reading_host_ = true;
            build_telegram();
            std::stable_sort(events_.begin(), events_.end(),
                             [](const Event& a, const Event& b) { return a.t < b.t; });
            if (!events_.empty() && events_.back().t >= quiet_at_) {
                // The deck falls silent in the middle of this telegram.
                const auto cut = std::find_if(events_.begin(), events_.end(),
                                              [&](const Event& ev) { return ev.t >= quiet_at_; });
                events_.erase(cut, events_.end());
                events_.push_back({quiet_at_, kQuiet, 0, 0});
            }
            sent_status_ = status_;
            ++telegrams_;
            build_at_ = field_start_ + field_ticks_ - jitter_ticks_;
            if (build_at_ >= quiet_at_) build_at_ = kNever;
            continue;
        }
        if (e > t) break;
        const Event ev = events_[next_++];
        switch (ev.kind) {
            case kDrive: on_drive(ev.t, ev.a, ev.b); break;
            case kEnd:
                on_end(ev.t);
                reading_host_ = false;
                break;
            case kQuiet:
                on_quiet(ev.t);
                reading_host_ = false;
                break;
        }
    }
}

Time Deck::jittered(Time nominal) {
    if (jitter_ticks_ == 0) return nominal;
    const int64_t ns = jitter_ticks_ / kTicksPerNs;
    return nominal + rng_.between(-ns, ns) * kTicksPerNs;
}

void Deck::add(Time t, Kind kind, uint8_t a, uint8_t b) { events_.push_back({t, kind, a, b}); }

bool Deck::count_command(int command) {
    if (command < 0) {
        last_command_ = -1;
        command_run_ = 0;
        return false;
    }
    if (command == last_command_) {
        ++command_run_;
    } else {
        last_command_ = command;
        command_run_ = 1;
    }
    // A command held over more telegrams acts once, as a key held down.
    return command_run_ == accept_;
}

void Deck::obey(int status) {
    if (react_ == 0 && react_jitter_ == 0) {
        take(status);
        return;
    }
    pending_ = status;
    pending_in_ = react_ + static_cast<int>(react_jitter_ ? rng_.between(0, react_jitter_) : 0);
    if (pending_in_ == 0) take(status);
}

void Deck::take(int status) {
    pending_in_ = 0;
    if (lock_fields_ > 0 && motion(status_) == 0 && motion(status) == 1) lock_left_ = lock_fields_;
    status_ = status;
}

void Deck::log_recorded_field() {
    if (!log_) return;
    std::fprintf(log_, "rec t=%lld ch=%d field=%lld src=%d src_field=%lld\n",
                 static_cast<long long>(field_start_ / kTicksPerNs), channel_, static_cast<long long>(fields_),
                 input_->channel_, static_cast<long long>(input_->fields_));
    std::fflush(log_);
}

int64_t Deck::carried_fields() const {
    const int64_t a = fields_ < 0 ? -fields_ : fields_;
    const int64_t whole = a - a % 2;
    return fields_ < 0 ? -whole : whole;
}

std::string Deck::time_text(int64_t fields) const {
    const Hmsf t = split(fields, rate_);
    char b[96];
    std::snprintf(b, sizeof b, "%s%lld:%02lld:%02lld:%02lld", t.negative ? "-" : "",
                  static_cast<long long>(t.h), static_cast<long long>(t.m), static_cast<long long>(t.s),
                  static_cast<long long>(t.f));
    return b;
}

void Deck::write_log(Time end, const char* make, int kind, const std::string& bytes,
                     const std::string& host) {
    if (!log_) return;
    const int64_t carried = carried_fields();
    std::fprintf(log_, "t=%lld end=%lld ch=%d make=%s status=%d kind=%d fields=%lld tc=%s bytes=%s host=%s\n",
                 static_cast<long long>(tel_start_ / kTicksPerNs), static_cast<long long>(end / kTicksPerNs),
                 channel_, make, sent_status_, kind, static_cast<long long>(carried), time_text(carried).c_str(),
                 bytes.c_str(), host.c_str());
    std::fflush(log_);
}

// ---- Sony ----------------------------------------------------------------------

SonyDeck::SonyDeck(int channel, const DeckOptions& d, const Options& o, std::FILE* log)
    : Deck(channel, d, o, log),
      bit_(scaled(kBit)),
      slot_(scaled(o.sony_slot_us * kTicksPerUs)),
      latency_(o.bus_latency_us * kTicksPerUs),
      bus_jitter_(o.bus_jitter_us * kTicksPerUs),
      bus_rng_(o.seed * 0x8CB92BA72F3D8DD7ULL + static_cast<uint64_t>(channel)) {
    start_clock(d.gap_us < 0 ? field_ticks_ : 7 * slot_ + 10 * bit_ + scaled(d.gap_us * kTicksPerUs));
}

Time SonyDeck::next_event() const {
    const Time q = cts_queue_.empty() ? kNever : cts_queue_.front().first;
    return std::min(Deck::next_event(), q);
}

void SonyDeck::step(Time t) {
    Deck::step(t);
    while (!cts_queue_.empty() && cts_queue_.front().first <= t) {
        cts_ = cts_queue_.front().second;
        cts_queue_.pop_front();
    }
}

void SonyDeck::build_telegram() {
    const Hmsf tc = split(carried_fields(), rate_);
    if (kinds_.empty()) {
        // Kinds 3 and 4 take turns, so that two telegrams in a row carry
        // the whole time code. Kind 2 stands in for every other kind 3
        // while hours and minutes are 0: only there does it agree with
        // the other two kinds.
        switch (telegrams_ % 4) {
            case 0: kind_ = 3; break;
            case 2: kind_ = (tc.h == 0 && tc.m == 0) ? 2 : 3; break;
            default: kind_ = 4; break;
        }
    } else {
        kind_ = listed_kind();
    }
    bytes_ = {};
    bytes_[4] = static_cast<uint8_t>(status_);
    // The low four bits of byte 5 carry no time; deckN_spare fills them.
    bytes_[5] = static_cast<uint8_t>(kind_ << 4 | (spare_ ? telegrams_ % 15 + 1 : 0));
    if (kind_ == 2) {
        // The tape counter: seconds within the hour, the last two digits
        // as BCD, the hundreds as a plain byte.
        const int64_t s = tc.m * 60 + tc.s;
        bytes_[6] = bcd(s % 100);
        bytes_[7] = static_cast<uint8_t>(s / 100);
    } else if (kind_ == 3) {
        bytes_[6] = bcd(tc.s);
        bytes_[7] = bcd(tc.m);
    } else if (kind_ == 4) {
        bytes_[6] = bcd(tc.h % 100);
        // Bit 6 carries no time either.
        bytes_[7] = static_cast<uint8_t>((tc.negative ? 0x80 : 0) | (spare_ ? 0x40 : 0) | bcd(tc.f));
    } else {
        // Kinds without a time carry the user bits.
        bytes_[6] = static_cast<uint8_t>(user_ >> 8);
        bytes_[7] = static_cast<uint8_t>(user_);
    }

    Time slot_start = 0;
    for (int k = 0; k < 8; ++k) {
        slot_start = jittered(origin_ + k * slot_);
        slot_start_[static_cast<size_t>(k)] = slot_start;
        if (k == 0) tel_start_ = slot_start;
        bool level = false;
        auto put = [&](Time at, bool l) {
            if (l != level) add(at, kDrive, l);
            level = l;
        };
        put(slot_start, true);  // start bit
        for (int i = 0; i < 8; ++i) put(slot_start + (1 + i) * bit_, ((bytes_[k] >> i) & 1) != 0);
        put(slot_start + 9 * bit_, false);  // stop bit
    }
    add(slot_start + 10 * bit_, kEnd);
}

void SonyDeck::on_drive(Time t, uint8_t a, uint8_t) {
    drive_ = a != 0;
    bus_changed(t);
}

void SonyDeck::on_quiet(Time t) {
    drive_ = false;
    bus_changed(t);
}

void SonyDeck::host_changed(Time t) {
    Deck::host_changed(t);
    bus_changed(t);
}

void SonyDeck::bus_changed(Time t) {
    const bool b = bus();
    if (b == last_bus_) return;
    last_bus_ = b;
    Time delay = latency_;
    if (bus_jitter_ > 0) delay += bus_rng_.between(0, bus_jitter_ / kTicksPerNs) * kTicksPerNs;
    if (delay == 0 && cts_queue_.empty()) {
        cts_ = b;
        return;
    }
    // Edges keep their order on the way to CTS.
    Time at = t + delay;
    if (!cts_queue_.empty() && at <= cts_queue_.back().first) at = cts_queue_.back().first + kTicksPerNs;
    cts_queue_.emplace_back(at, b);
}

void SonyDeck::on_end(Time t) {
    // What was on the wire in each slot, the deck's bits and the host's
    // alike: each bit read in the middle of its cell, 1 for bus 1.
    std::array<uint8_t, 8> wire{};
    for (size_t k = 0; k < 8; ++k)
        for (int i = 0; i < 8; ++i) {
            const bool deck = ((bytes_[k] >> i) & 1) != 0;
            if (deck || host_space_at(slot_start_[k] + bit_ + bit_ / 2 + i * bit_))
                wire[k] = static_cast<uint8_t>(wire[k] | (1 << i));
        }
    char host[8] = "-";
    if (wire[0] || wire[1]) std::snprintf(host, sizeof host, "%02X%02X", wire[0], wire[1]);
    write_log(t, "sony", kind_, hex(wire.data(), 8), host);

    // 0x18 and a command byte in the host's slots.
    int next = -1;
    if (wire[0] == 0x18) {
        switch (wire[1]) {
            case 0x34: next = 6; break;    // play
            case 0x30: next = 2; break;    // stop
            case 0x36: next = 131; break;  // rewind
            case 0x38: next = 3; break;    // fast forward
            case 0x3A: next = 4; break;    // record
            case 0x60: next = 119; break;
            case 0x62: next = 103; break;
            case 0x8C: next = 0; break;
            case 0x5E: next = 0; break;
            case 0x52: next = 134; break;
            case 0x50: next = 150; break;
            case 0x32:  // pause toggles
                next = status_ == 4 ? 20 : status_ == 20 ? 4 : status_ == 6 ? 7 : status_ == 7 ? 6 : status_;
                break;
            default: break;
        }
    }
    if (count_command(next < 0 ? -1 : wire[1])) obey(next);
}

int SonyDeck::motion(int status) const {
    switch (status) {
        case 3: return wind_;     // ">>"
        case 4: return 1;      // record
        case 6: return 1;      // play
        case 103: return 1;    // "+ "
        case 119: return -1;   // "- "
        case 131: return -wind_;  // "<<"
        default: return 0;
    }
}

bool SonyDeck::recording(int status) const { return status == 4; }

// ---- Panasonic -------------------------------------------------------------------

PanasonicDeck::PanasonicDeck(int channel, const DeckOptions& d, const Options& o, std::FILE* log)
    : Deck(channel, d, o, log),
      short_(scaled(kShort)),
      long_(scaled(kLong)),
      cts_early_(o.pana_cts_early),
      cts_skew_(o.pana_cts_skew_us * kTicksPerUs),
      cts_bounce_(o.pana_cts_bounce_us * kTicksPerUs) {
    start_clock(d.gap_us < 0 ? field_ticks_ : kBlocks * (long_ + 15 * short_) + scaled(d.gap_us * kTicksPerUs));
}

void PanasonicDeck::build_telegram() {
    const Hmsf tc = split(carried_fields(), rate_);
    const uint8_t sign = tc.negative ? 0x10 : 0;
    // Kinds 0x20 (hours digit, minutes, seconds) and 0x60 (minutes digit,
    // seconds, frames) take turns unless deckN_kinds says otherwise. The
    // minutes digit is four bits wide.
    const int kind = kinds_.empty() ? (telegrams_ % 2 == 0 ? 0x20 : 0x60) : listed_kind();
    bytes_ = {};
    bytes_[1] = static_cast<uint8_t>(head_ >> 16);
    bytes_[2] = static_cast<uint8_t>(head_ >> 8);
    bytes_[3] = static_cast<uint8_t>(head_);
    bytes_[4] = static_cast<uint8_t>(status_);
    bytes_[5] = static_cast<uint8_t>(sign | kind | (spare_ ? 0x80 : 0));  // bit 7 carries no time
    if (kind == 0x20) {
        bytes_[5] = static_cast<uint8_t>(bytes_[5] | (tc.h & 0x0F));
        bytes_[6] = bcd(tc.m);
        bytes_[7] = bcd(tc.s);
    } else if (kind == 0x60) {
        bytes_[5] = static_cast<uint8_t>(bytes_[5] | (tc.m & 0x0F));
        bytes_[6] = bcd(tc.s);
        bytes_[7] = bcd(tc.f);
    } else {
        // Kinds 0x00 and 0x40 carry the user bits.
        bytes_[6] = static_cast<uint8_t>(user_ >> 8);
        bytes_[7] = static_cast<uint8_t>(user_);
    }

    // The run boundaries: per block a long run, then data and clock runs
    // by turns; then the gap. Each boundary moves by the deck's jitter,
    // keeping at least 20 us between two.
    constexpr int kRunsPerBlock = 16;
    constexpr int kEdges = kBlocks * kRunsPerBlock + 1;
    std::array<Time, kEdges> edge{};
    for (int i = 0; i < kEdges; ++i) {
        const int block = i / kRunsPerBlock, run = i % kRunsPerBlock;
        Time nominal = origin_ + block * (long_ + 15 * short_);
        if (run > 0) nominal += long_ + (run - 1) * short_;
        edge[i] = jittered(nominal);
        if (i > 0) edge[i] = std::max(edge[i], edge[i - 1] + 20 * kTicksPerUs);
    }
    tel_start_ = edge[0];
    // CTS in each run: on for a 0 bit in its data run, and with early data
    // also in the run before it (the long run before bit 7, the clock run
    // before every other bit).
    auto cts_in = [&](int i) {
        if (i >= kEdges - 1) return false;  // the gap
        const int block = i / kRunsPerBlock, run = i % kRunsPerBlock;
        const bool data = run % 2 == 1;
        if (!data && !cts_early_) return false;
        const int bit = cts_early_ ? run / 2 : (run - 1) / 2;  // most significant first
        return ((bytes_[block + 1] >> (7 - bit)) & 1) == 0;
    };
    const bool plain = cts_skew_ == 0 && cts_bounce_ == 0;
    bool level = false;
    for (int i = 0; i < kEdges; ++i) {
        const bool cts = cts_in(i);
        if (plain) {
            add(edge[i], kDrive, kDsrCts, cts ? 1 : 0);
        } else {
            // The data line on its own: each change moved by the skew, and
            // with bounce a slow edge that crosses three times, at random
            // points within the bounce around its time.
            add(edge[i], kDrive, kDsr);
            if (cts != level) {
                const Time at = edge[i] + cts_skew_;
                if (cts_bounce_ == 0) {
                    add(at, kDrive, kCts, cts ? 1 : 0);
                } else {
                    const int64_t half = cts_bounce_ / 2 / kTicksPerNs;
                    std::array<Time, 3> flips{};
                    for (Time& f : flips) f = at + rng_.between(-half, half) * kTicksPerNs;
                    std::sort(flips.begin(), flips.end());
                    add(flips[0], kDrive, kCts, cts ? 1 : 0);
                    add(flips[1], kDrive, kCts, cts ? 0 : 1);
                    add(flips[2], kDrive, kCts, cts ? 1 : 0);
                }
            }
        }
        level = cts;
        const int run = i % kRunsPerBlock;
        if (i < kEdges - 1 && run % 2 == 1)
            mid_[static_cast<size_t>(i / kRunsPerBlock)][static_cast<size_t>((run - 1) / 2)] =
                edge[i] + (edge[i + 1] - edge[i]) / 2;
    }
    add(edge[kEdges - 1], kEnd);
}

void PanasonicDeck::on_drive(Time, uint8_t a, uint8_t b) {
    if (a != kCts) dsr_ = !dsr_;
    if (a != kDsr) cts_ = b != 0;
}

void PanasonicDeck::on_quiet(Time) { cts_ = false; }

void PanasonicDeck::on_end(Time t) {
    // What the host keyed in each block: its line read in the middle of
    // every data run, 1 at mark, most significant bit first.
    std::array<uint8_t, kBlocks> host{};
    bool keyed = false;
    for (size_t b = 0; b < kBlocks; ++b) {
        for (size_t bit = 0; bit < 8; ++bit)
            host[b] = static_cast<uint8_t>(host[b] << 1 | (host_space_at(mid_[b][bit]) ? 0 : 1));
        keyed = keyed || host[b] != 0xFF;
    }
    write_log(t, "panasonic", bytes_[5] & 0x60, hex(bytes_.data() + 1, 7), keyed ? hex(host.data(), kBlocks) : "-");

    // Only the command block carries a command; a byte keyed into any
    // other block is not one.
    const int command = host[kCommandBlock - 1] != 0xFF ? host[kCommandBlock - 1] : -1;

    const int low = status_ & 0x0F;
    int next = -1;
    switch (command) {
        case 0x0A: next = 8; break;   // play
        case 0x00: next = 0; break;   // stop
        case 0x02: next = 2; break;   // rewind
        case 0x03: next = 3; break;   // fast forward
        case 0x08: next = 10; break;  // record
        case 0x0D: next = 0; break;
        case 0x0C: next = 0; break;
        case 0x33: next = 0; break;
        case 0x3D: next = 0; break;
        case 0x0B: next = 8; break;
        case 0x06:  // pause toggles
            next = low == 8 ? 9 : low == 9 ? 8 : low == 10 ? 11 : low == 11 ? 10 : low;
            break;
        default: break;
    }
    if (count_command(next < 0 ? -1 : command)) obey((status_ & 0xF0) | next);
}

int PanasonicDeck::motion(int status) const {
    switch (status & 0x0F) {
        case 2: return -wind_;  // "<<"
        case 3: return wind_;   // ">>"
        case 8: return 1;    // play
        case 10: return 1;   // record
        default: return 0;
    }
}

bool PanasonicDeck::recording(int status) const { return (status & 0x0F) == 10; }

// ---- Factory --------------------------------------------------------------------

std::unique_ptr<Device> make_deck(int channel, const DeckOptions& d, const Options& o, std::FILE* log) {
    switch (d.make) {
        case DeckOptions::kSony: return std::make_unique<SonyDeck>(channel, d, o, log);
        case DeckOptions::kPanasonic: return std::make_unique<PanasonicDeck>(channel, d, o, log);
        default: return nullptr;
    }
}

}  // namespace kel::sim
