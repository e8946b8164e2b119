// SPDX-License-Identifier: GPL-2.0-or-later
// How well transport commands land on the virtual decks.
//
// Sony: per setting (bus latency, bus jitter, PC speed, the deck's clock
// 40 ppm off the PC's or matched, a seed) the byte delays come three ways:
// UART_Messroutine(5), KEL_UART_Feinmessung(240) and the ideal delays
// worked out from the box's timing (the oracle). For each:
//   e1, e2, e3   the error of the delay for bit positions 1, 2 and 3 in
//                microseconds (positive: the byte goes out late);
//   share        the share of telegrams in which a deck that never obeys
//                read exactly 0x18 0x34 (command 1, one telegram at a time
//                at phases of the baud clock spread evenly over the bit),
//                beside P, the share the ideal delays can reach at that
//                jitter (the UART starts a byte on its baud clock: a byte
//                lands right when its start falls within half a bit of its
//                place);
//   done         end to end, all 12 commands of the table, several calls
//                each, on decks that obey the first telegram they read:
//                the share of calls that ended in the awaited status
//                within their budget, and the telegrams those calls took
//                (median, 95th percentile, most).
// A summary holds the finer measurement against its goals: share within 2
// points of P, done >= 99.5 %, p95 <= 6 and at most 15 telegrams at bus
// latencies up to 100 us, for each deck clock.
// Panasonic: the share of passes whose block the deck read as the command
// byte, and the most passes any command took.
//
//   build/bench/deck_command_quality            a few minutes: 700k reads/s,
//                                               latency 0..150 by 50, 2 seeds
//   build/bench/deck_command_quality full       every setting: 3 PC speeds,
//                                               latency 0..150 by 25, 3 seeds
//   build/bench/deck_command_quality quick      one PC speed, latency 0 and
//                                               100, 1 seed (a smoke run)
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../sim/sim.h"
#include "../tests/support/deck_log.h"
#include "../tests/support/sony_timing.h"
#include "errors.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "settings.h"
#include "wirebus.h"

using kel::test::Telegram;

namespace {

struct Speed {
    int64_t reads_per_s, turns_per_ms;
};

std::string log_path() { return "/tmp/kel_deck_command_" + std::to_string(getpid()) + ".log"; }

void start(const std::string& options, const Speed& speed) {
    std::remove(log_path().c_str());
    kel::platform::install(nullptr);
    kel::platform::install(kel::sim::make_backend(options + ",reads_per_s=" + std::to_string(speed.reads_per_s) +
                                                  ",turns_per_ms=" + std::to_string(speed.turns_per_ms) +
                                                  ",deck_log=" + log_path()));
    Setup_9600();
}

void query(int32_t channel) {
    TZeit z{};
    char make[16], text[16];
    uint8_t running;
    Update_Zaehler(channel, &z, make, sizeof make, text, sizeof text, &running);
}

void set_delays(const Speed& speed, int32_t b1, int32_t b2) {
    KEL_set_values(1, static_cast<int32_t>(speed.turns_per_ms), static_cast<int32_t>(speed.reads_per_s), 10, 80, 2,
                   b1, b2, 50, 0);
}

// ---- Sony ---------------------------------------------------------------------

struct Setting {
    Speed speed;
    int latency, jitter, ppm, seed;
    std::string bus(int call) const {
        return ",deck1_ppm=" + std::to_string(ppm) + ",bus_latency_us=" + std::to_string(latency) +
               ",bus_jitter_us=" + std::to_string(jitter) + ",seed=" + std::to_string(seed * 1000 + call);
    }
    double turns_per_us() const { return speed.turns_per_ms / 1000.0; }
};

struct Delays {
    bool ok = false;
    int32_t b1 = 0, b2 = 0;
};

enum Method { kSweep, kFine, kIdeal };
const char* const kMethodNames[] = {"UART_Messroutine(5)", "KEL_UART_Feinmessung(240)", "ideal delays"};

Delays measure(Method m, const Setting& s) {
    Delays d;
    if (m == kIdeal) {
        d.ok = true;
        d.b1 = static_cast<int32_t>(std::lround(
            kel::test::ideal_delay_turns(1, s.latency, s.jitter, s.speed.reads_per_s, s.speed.turns_per_ms)));
        d.b2 = static_cast<int32_t>(std::lround(
            kel::test::ideal_delay_turns(2, s.latency, s.jitter, s.speed.reads_per_s, s.speed.turns_per_ms)));
        return d;
    }
    start("deck1=sony" + s.bus(0), s.speed);
    set_delays(s.speed, 0, 0);
    query(1);
    const int32_t r = m == kSweep ? UART_Messroutine(5) : KEL_UART_Feinmessung(240);
    if (r != 1 || kel::error_code() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", kMethodNames[m], kel::error_message().c_str());
        return d;
    }
    d.ok = true;
    d.b1 = kel::Werte.Bitversatz_1;
    d.b2 = kel::Werte.Bitversatz_2;
    return d;
}

// The error of the delay for bit position c, microseconds.
double delay_error(const Delays& d, int c, const Setting& s) {
    const double delay = d.b1 + (c - 1.0) * (d.b2 - d.b1);
    return delay / s.turns_per_us() -
           kel::test::ideal_delay_us(c, s.latency, s.jitter, static_cast<double>(s.speed.reads_per_s));
}

// The share that ideal delays reach: both bytes of a telegram land right
// at the same phase U of the baud clock, each moved by its own bus jitter
// (uniform over J) and its own wait for the poll that sees the edge
// (uniform over one access). A byte lands right when its noise n, in
// bits and centred, keeps U + n within [0, 1).
double limit_p(int jitter_us, int64_t reads_per_s) {
    static std::map<std::pair<int, int64_t>, double> cache;
    const auto key = std::make_pair(jitter_us, reads_per_s);
    if (cache.count(key)) return cache[key];
    const double b = kel::test::kSonyBitUs, q = 1e6 / static_cast<double>(reads_per_s);
    constexpr int kGrid = 400;
    std::vector<double> noise;
    for (int i = 0; i < kGrid; ++i)
        for (int k = 0; k < 20; ++k)
            noise.push_back(((i + 0.5) / kGrid - 0.5) * jitter_us / b + ((k + 0.5) / 20 - 0.5) * q / b);
    std::sort(noise.begin(), noise.end());
    double sum = 0;
    constexpr int kPhases = 2000;
    for (int u = 0; u < kPhases; ++u) {
        const double U = (u + 0.5) / kPhases;
        const auto lo = std::lower_bound(noise.begin(), noise.end(), -U);
        const auto hi = std::lower_bound(noise.begin(), noise.end(), 1 - U);
        const double ok = static_cast<double>(hi - lo) / static_cast<double>(noise.size());
        sum += ok * ok;
    }
    return cache[key] = sum / kPhases;
}

// Command 1 into `samples` telegrams of a deck that never obeys, one at a
// time, with the baud clock's phase moved by 0.618 of a bit before each
// (divisor 13 held for 0.618 of 13 bits; the virtual UART's clock runs on
// through a divisor write), so that the phases spread evenly over the bit,
// as P assumes. Within one call of Sende_Draht_Befehl the phase stays, or
// drifts slowly with the deck's clock, and a few calls would sample a few
// phases only. Returns the telegrams read exactly as 0x18 0x34 and those
// sent.
std::pair<int, int> landing_share(const Delays& d, const Setting& s, int samples) {
    start("deck1=sony,deck1_status=2,deck1_accept=100" + s.bus(1), s.speed);
    set_delays(s.speed, d.b1, d.b2);
    query(1);
    const int32_t hold = static_cast<int32_t>(std::lround(0.6180339887 * 13 * s.speed.turns_per_ms / 9.6));
    int sent = 0;
    try {
        kel::Sony_Lesen();
        for (int k = 0; k < samples; ++k) {
            kel::Verschiebe_Taktphase(hold);
            sent += kel::Sony_Sende(0x18, 0x34, -1, 1);
        }
    } catch (const kel::KelError& e) {
        std::fprintf(stderr, "command 1: %s\n", e.what());
    }
    int exact = 0;
    for (const Telegram& t : kel::test::read_deck_log(log_path()))
        if (t.host == "1834") ++exact;
    return {exact, sent};
}

struct Calls {
    int calls = 0, done = 0;
    std::vector<int> telegrams;  // of the calls done
    void add(const Calls& o) {
        calls += o.calls;
        done += o.done;
        telegrams.insert(telegrams.end(), o.telegrams.begin(), o.telegrams.end());
    }
    int percentile(double p) const {
        if (telegrams.empty()) return 0;
        std::vector<int> t = telegrams;
        std::sort(t.begin(), t.end());
        const size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(t.size()))) - 1;
        return t[std::min(i, t.size() - 1)];
    }
};

struct CommandCase {
    int32_t command;
    int sony_from, pana_from;
};
const CommandCase kCases[] = {{1, 2, 0x10},  {2, 6, 0x18}, {3, 6, 0x18}, {4, 6, 0x18},  {5, 2, 0x10},  {6, 2, 0x10},
                              {7, 6, 0x18},  {8, 6, 0x18}, {9, 6, 0x18}, {12, 6, 0x18}, {13, 2, 0x10}, {14, 2, 0x10}};

// Every command of the table `calls` times on decks that obey the first
// telegram they read.
Calls end_to_end(const Delays& d, const Setting& s, int calls) {
    Calls out;
    for (const CommandCase& c : kCases)
        for (int call = 1; call <= calls; ++call) {
            start("deck1=sony,deck1_status=" + std::to_string(c.sony_from) + s.bus(100 + call), s.speed);
            set_delays(s.speed, d.b1, d.b2);
            query(1);
            const int32_t present = kel::Sony_Tel.Status.Code;
            const kel::Draht_Befehl* b = kel::finde_befehl(c.command);
            const int32_t awaited = c.command == 3 ? kel::sony_umschaltung(static_cast<uint8_t>(present)).Erwartet
                                                   : b->Sony_Erwartet;
            const int32_t r = Sende_Draht_Befehl(1, c.command);
            ++out.calls;
            if (kel::error_code() == 0 && r >= 1 && r <= 88 && kel::Sony_Tel.Daten[5] == awaited) {
                ++out.done;
                out.telegrams.push_back(r);
            }
        }
    return out;
}

struct Row {
    Delays d;
    double e[3] = {0, 0, 0};
    std::pair<int, int> share{0, 0};
    Calls calls;
    double share_pct() const { return share.second ? 100.0 * share.first / share.second : 0.0; }
};

struct Summary {
    Calls calls;
    double worst_share_gap = 0;  // points below P, most
    double worst_e = 0;          // |e| of positions 1 to 3, most
    int settings = 0, failed = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!mode.empty() && mode != "full" && mode != "quick") {
        std::fprintf(stderr, "usage: %s [full|quick]\n", argv[0]);
        return 2;
    }
    std::vector<Speed> speeds = {{700000, 95000}};
    std::vector<int> latencies = {0, 50, 100, 150};
    std::vector<int> seeds = {1, 2};
    int share_samples = 400, command_calls = 2;
    if (mode == "full") {
        speeds = {{300000, 40000}, {700000, 95000}, {2000000, 400000}};
        latencies = {0, 25, 50, 75, 100, 125, 150};
        seeds = {1, 2, 3};
    } else if (mode == "quick") {
        latencies = {0, 100};
        seeds = {1};
        share_samples = 100;
        command_calls = 1;
    }

    std::printf("Sony: delay errors e1/e2/e3 (us), share of command 1's telegrams read as 0x18 0x34 beside the "
                "limit P, and all 12 commands x %d calls: done within budget, telegrams median/p95/max\n\n",
                command_calls);
    std::printf("| reads/s | latency us | jitter us | ppm | seed | P | method | e1/e2/e3 us | share | done | "
                "telegrams |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    // Summaries of latencies up to 100 us (and above) per method and deck clock.
    std::map<std::tuple<int, int, bool>, Summary> summary;
    for (const Speed& speed : speeds)
        for (int ppm : {40, 0})
            for (int latency : latencies)
                for (int jitter : {0, 10, 30})
                    for (int seed : seeds) {
                        const Setting s{speed, latency, jitter, ppm, seed};
                        const double p = 100 * limit_p(jitter, speed.reads_per_s);
                        for (Method m : {kSweep, kFine, kIdeal}) {
                            Row row;
                            row.d = measure(m, s);
                            Summary& sum = summary[{m, ppm, latency <= 100}];
                            ++sum.settings;
                            if (!row.d.ok) {
                                ++sum.failed;
                                std::printf("| %lld | %d | %d | %d | %d | %.1f %% | %s | measurement failed | | | |\n",
                                            static_cast<long long>(speed.reads_per_s), latency, jitter, ppm, seed, p,
                                            kMethodNames[m]);
                                continue;
                            }
                            for (int c = 1; c <= 3; ++c) {
                                row.e[c - 1] = delay_error(row.d, c, s);
                                sum.worst_e = std::max(sum.worst_e, std::fabs(row.e[c - 1]));
                            }
                            row.share = landing_share(row.d, s, share_samples);
                            row.calls = end_to_end(row.d, s, command_calls);
                            sum.calls.add(row.calls);
                            sum.worst_share_gap = std::max(sum.worst_share_gap, p - row.share_pct());
                            std::printf("| %lld | %d | %d | %d | %d | %.1f %% | %s | %+.1f/%+.1f/%+.1f | %.1f %% | "
                                        "%d/%d | %d/%d/%d |\n",
                                        static_cast<long long>(speed.reads_per_s), latency, jitter, ppm, seed, p,
                                        kMethodNames[m], row.e[0], row.e[1], row.e[2], row.share_pct(),
                                        row.calls.done, row.calls.calls, row.calls.percentile(0.5),
                                        row.calls.percentile(0.95), row.calls.percentile(1.0));
                            std::fflush(stdout);
                        }
                    }

    std::printf("\nSummary (goals for the finer measurement at latency <= 100 us: share within 2 points of P, "
                "done >= 99.5 %%, p95 <= 6, max <= 15)\n\n");
    std::printf("| method | deck clock | latency | settings | most |e| us | share most below P | done | telegrams "
                "median/p95/max |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [key, sum] : summary) {
        const auto [m, ppm, low] = key;
        std::printf("| %s | %d ppm | %s | %d%s | %.1f | %.1f points | %.2f %% (%d/%d) | %d/%d/%d |\n",
                    kMethodNames[m], ppm, low ? "<= 100 us" : "above 100 us", sum.settings,
                    sum.failed ? (" (" + std::to_string(sum.failed) + " failed)").c_str() : "", sum.worst_e,
                    sum.worst_share_gap, sum.calls.calls ? 100.0 * sum.calls.done / sum.calls.calls : 0.0,
                    sum.calls.done, sum.calls.calls, sum.calls.percentile(0.5), sum.calls.percentile(0.95),
                    sum.calls.percentile(1.0));
    }

    std::printf("\nPanasonic: share of passes whose block the deck read as the command byte\n\n");
    std::printf("| reads/s | deck jitter us | share | most passes per command |\n|---|---|---|---|\n");
    for (const Speed& speed : speeds)
        for (int jitter : {0, 10, 30}) {
            const std::string bus = ",deck1_ppm=40,deck_jitter_us=" + std::to_string(jitter) + ",seed=" +
                                    std::to_string(jitter + 3);
            int exact = 0, sent = 0, worst = 0;
            bool failed = false;
            start("deck1=panasonic,deck1_accept=100" + bus, speed);
            query(1);
            const int32_t r = Sende_Draht_Befehl(1, 1);
            failed |= kel::error_code() != 0;
            sent = r == -13 ? 91 : r;
            for (const Telegram& t : kel::test::read_deck_log(log_path()))
                if (t.host == "FF0AFFFFFFFFFF") ++exact;
            for (const CommandCase& c : kCases) {
                start("deck1=panasonic,deck1_status=" + std::to_string(c.pana_from) + bus, speed);
                query(1);
                const int32_t n = Sende_Draht_Befehl(1, c.command);
                if (kel::error_code() != 0 || n < 1) failed = true;
                worst = std::max(worst, static_cast<int>(n));
            }
            std::printf("| %lld | %d | %d/%d (%.1f %%) | %d |%s\n", static_cast<long long>(speed.reads_per_s), jitter,
                        exact, sent, sent ? 100.0 * exact / sent : 0.0, worst, failed ? " (a call failed)" : "");
            std::fflush(stdout);
        }
    kel::platform::install(nullptr);
    std::remove(log_path().c_str());
    return 0;
}
