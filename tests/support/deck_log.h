/* SPDX-License-Identifier: GPL-2.0-or-later */
// The virtual decks' log (deck_log=PATH): one line per telegram, the truth
// that tests and benchmarks hold the library's readings against.
//
//   t=NS end=NS ch=N make=sony|panasonic status=N kind=N fields=N
//   tc=[-]H:MM:SS:FF bytes=HEX host=HEX|-
//
// Sony: bytes 0 to 7 as they were on the wire, host= bytes 0 and 1.
// Panasonic: bytes 1 to 7 of the deck, host= what the host keyed in
// blocks 1 to 7 (FF where it keyed nothing).
//
// Header-only, so that the benchmarks can use it without the test
// framework.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kel::test {

struct Telegram {
    int64_t t_ns = 0, end_ns = 0;
    int channel = 0;
    bool sony = true;
    int status = 0;
    int kind = 0;
    int64_t fields = 0;
    bool negative = false;
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    std::vector<uint8_t> bytes;
    std::string host;  // "-" when the deck read nothing from the host
};

inline std::vector<uint8_t> hex_bytes(const std::string& h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Reads the whole log; lines that do not parse are skipped (a test that
// needs them fails on the missing telegrams).
inline std::vector<Telegram> read_deck_log(const std::string& path) {
    std::vector<Telegram> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Telegram t;
        std::istringstream words(line);
        int got = 0;
        for (std::string w; words >> w;) {
            const auto eq = w.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = w.substr(0, eq), v = w.substr(eq + 1);
            ++got;
            if (k == "t") t.t_ns = std::stoll(v);
            else if (k == "end") t.end_ns = std::stoll(v);
            else if (k == "ch") t.channel = std::stoi(v);
            else if (k == "make") t.sony = v == "sony";
            else if (k == "status") t.status = std::stoi(v);
            else if (k == "kind") t.kind = std::stoi(v);
            else if (k == "fields") t.fields = std::stoll(v);
            else if (k == "bytes") t.bytes = hex_bytes(v);
            else if (k == "host") t.host = v;
            else if (k == "tc") {
                std::string s = v;
                t.negative = !s.empty() && s[0] == '-';
                if (t.negative) s.erase(0, 1);
                if (std::sscanf(s.c_str(), "%d:%d:%d:%d", &t.hours, &t.minutes, &t.seconds, &t.frames) != 4) got = -100;
            } else {
                --got;
            }
        }
        if (got >= 10) out.push_back(t);
    }
    return out;
}

// What the library's decoded record holds after the telegrams of one deck
// have been decoded one by one: each telegram writes only the fields its
// kind carries, so a time code builds up over several.
struct DecodedView {
    char sign = 0;
    int hours = 0, minutes = 0, seconds = 0, fields = 0;
    int status = -1;
    bool frame_seen = false;  // Panasonic: a telegram with frames was decoded

    void apply(const Telegram& t) {
        status = t.status;
        if (t.sony) {
            switch (t.kind) {
                case 2: seconds = 60 * t.minutes + t.seconds; break;  // seconds within the hour
                case 3: seconds = t.seconds; minutes = t.minutes; break;
                case 4: hours = t.hours; sign = t.negative ? '-' : ' '; fields = 2 * t.frames; break;
                default: break;
            }
        } else {
            sign = t.negative ? '-' : ' ';
            if (t.kind == 0x20) {
                hours = t.hours;
                minutes = t.minutes;
                seconds = t.seconds;
                if (!frame_seen) fields = 0;
            } else if (t.kind == 0x60) {
                // The telegram carries the low four bits of the minutes;
                // the decoder completes them from the hours and minutes
                // before (the deck's hours are four bits wide).
                hours = t.hours % 16;
                minutes = t.minutes;
                seconds = t.seconds;
                fields = 2 * t.frames;
                frame_seen = true;
            }
        }
    }
    // The field count at rate fields per second, as Z2Zint gives it.
    int64_t count(int rate) const {
        const int64_t v = ((static_cast<int64_t>(hours) * 60 + minutes) * 60 + seconds) * rate + fields;
        return sign == '-' ? -v : v;
    }
};

// What a reading that ended at now_ns can have decoded of one deck's
// telegrams `ts` (in the order sent). A Sony telegram counts once its last
// byte has come. A Panasonic telegram counts once its gap has ended, that
// is once the next telegram has begun: only then is the gap a whole run
// that the decoder can see. So read the log some time after the reading,
// when the next telegram is in it.
inline DecodedView view_at(const std::vector<Telegram>& ts, int64_t now_ns) {
    DecodedView v;
    for (size_t i = 0; i < ts.size(); ++i) {
        const bool done = ts[i].sony ? ts[i].end_ns <= now_ns : i + 1 < ts.size() && ts[i + 1].t_ns <= now_ns;
        if (done) v.apply(ts[i]);
    }
    return v;
}

// How many telegrams an exact wait ended away from its specified end, r + 1
// telegrams after the one that showed the whole second of target (at rate
// fields a second): `ts` is every telegram of the deck, `before` how many
// of them had ended when the wait began (with `view` the record they
// built), `ended_ns` when it returned. Negative: it ended early.
inline int wait_offset(const std::vector<Telegram>& ts, size_t before, DecodedView view, int64_t ended_ns,
                       int64_t target, int rate) {
    const int64_t s = rate * (target / rate), r = target - s + 1;
    size_t reach = before;
    while (reach < ts.size()) {
        view.apply(ts[reach]);
        if (view.count(rate) >= s) break;
        ++reach;
    }
    size_t last = 0;
    while (last < ts.size() && ts[last].end_ns <= ended_ns) ++last;
    return static_cast<int>(static_cast<int64_t>(last) - 1 - (static_cast<int64_t>(reach) + r + 1));
}

// The time a telegram carries as the deck shows it, in fields at `rate`
// a second: a Panasonic deck's hours are four bits, so 16:00:00 shows as
// 0:00:00.
inline int64_t shown_fields(const Telegram& t, int rate) {
    if (t.sony) return t.fields;
    const int64_t range = int64_t{16} * 3600 * rate;
    return t.fields < 0 ? -(-t.fields % range) : t.fields % range;
}

// A reading's time code (a TZeit) as a signed field count at `rate` a
// second, each field at face value.
template <class Zeit>
int64_t zeit_fields(const Zeit& z, int rate) {
    const int64_t v = ((int64_t{z.Stunden} * 60 + z.Minuten) * 60 + z.Sekunden) * rate + z.Halbbilder;
    return z.Vorzeichen == '-' ? -v : v;
}

// Whether a reading that returned at at_ns, its time code `fields` (at
// `rate` a second) and status byte `status`, is the time code and status
// of one of the last three telegrams of `ts` (one deck, in the order sent)
// that had ended by then: a time code the deck sent, at most two fields
// before the reading returned. A time code joined from telegrams of two
// seconds is none of them.
inline bool reading_was_sent(const std::vector<Telegram>& ts, int64_t at_ns, int64_t fields, int status, int rate) {
    size_t last = 0;
    while (last < ts.size() && ts[last].end_ns <= at_ns) ++last;
    for (size_t k = last >= 3 ? last - 3 : 0; k < last; ++k)
        if (shown_fields(ts[k], rate) == fields && ts[k].status == status) return true;
    return false;
}

// How many telegrams an exact wait to `target` (fields at `rate` a
// second) that ran from begun_ns to ended_ns ended away from its end: r +
// 1 telegrams after the first telegram of the wait that carried the
// target's whole second, s (the largest multiple of rate not above the
// target), r = target - s + 1. Negative: it ended early.
inline int exact_wait_offset(const std::vector<Telegram>& ts, int64_t begun_ns, int64_t ended_ns, int64_t target,
                             int rate) {
    const int64_t s = rate * (target >= 0 ? target / rate : -((-target + rate - 1) / rate)), r = target - s + 1;
    size_t reach = 0;
    while (reach < ts.size() && ts[reach].end_ns <= begun_ns) ++reach;
    while (reach < ts.size() && shown_fields(ts[reach], rate) < s) ++reach;
    size_t last = 0;
    while (last < ts.size() && ts[last].end_ns <= ended_ns) ++last;
    return static_cast<int>(static_cast<int64_t>(last) - 1 - (static_cast<int64_t>(reach) + r + 1));
}

}  // namespace kel::test
