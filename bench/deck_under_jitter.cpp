// Deck control while the operating system takes slices of time from the
// program: for both makes and shares of byte times that lose a slice
// outside the timed sections (os_jitter) and inside them (os_jitter_irq),
// over many seeds,
//   - status readings (Update_Zaehler) that are the time code and status
//     of one of the last three telegrams the deck's log says it sent, that
//     are wrong although the call succeeded, and that the call refused
//     (code 3);
//   - how many telegrams Warte_exact ends away from its specified end (r
//     + 1 telegrams after the first that carried the target's second);
//   - the finer bus measurement (Sony) under the same jitter, against the
//     clean one of the same seed, and then commands (play from stop): the share done, and the
//     telegrams (Sony) or passes (Panasonic) each took.
// Goals: no wrong reading reported as success at any level; readings
// right and commands done in at least 99 % of the calls up to 2 %
// outside the timed sections and 0.1 % inside them.
//
//   build/bench/deck_under_jitter [seeds]     (default 20)
//
// A plain program: everything runs in virtual time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../sim/sim.h"
#include "../tests/support/deck_log.h"
#include "errors.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "settings.h"
#include "wirebus.h"

using kel::test::Telegram;

namespace {

constexpr int kReadsPerSeed = 4;

std::string log_path() { return "/tmp/kel_deck_under_jitter_" + std::to_string(getpid()) + ".log"; }

struct Level {
    const char* outside;
    const char* inside;
};

struct Row {
    int right = 0, wrong = 0, refused = 0;
    int waits = 0, waits_exact = 0, worst_off = 0, waits_failed = 0;
    double most_off_us = -1;  // the measurement's largest distance from the clean one
    int measured = 0;
    int commands = 0, done = 0;
    std::vector<int> used;
};

kel::sim::VirtualBox* start(const std::string& options) {
    kel::platform::install(nullptr);
    std::remove(log_path().c_str());
    auto owned = std::make_unique<kel::sim::VirtualBox>(kel::sim::parse_options(options + ",deck_log=" + log_path()));
    kel::sim::VirtualBox* box = owned.get();
    kel::platform::install(std::move(owned));
    KEL_Init();
    Setup_9600();
    return box;
}

std::vector<Telegram> sent_until(int64_t t_ns) {
    std::vector<Telegram> out;
    for (const Telegram& t : kel::test::read_deck_log(log_path()))
        if (t.end_ns <= t_ns) out.push_back(t);
    return out;
}

int64_t now_ns(kel::sim::VirtualBox* box) { return box->now() / kel::sim::kTicksPerNs; }

// A status query as a user makes it: tried again when the reading was
// refused, three times at most. True when one succeeded.
bool query(TZeit& z) {
    char make[16], text[16];
    uint8_t running = 0;
    for (int k = 0; k < 3; ++k) {
        Update_Zaehler(1, &z, make, sizeof make, text, sizeof text, &running);
        if (kel::error_code() == 0) return true;
    }
    return false;
}

std::string jitter_options(const Level& l) {
    return std::string(",os_jitter=") + l.outside + ",os_jitter_irq=" + l.inside;
}

void readings_and_wait(bool sony, const Level& l, int seed, Row& row) {
    kel::sim::VirtualBox* box = start(std::string("deck1=") + (sony ? "sony,deck1_status=6" : "panasonic,deck1_status=24") +
                                      ",deck1_time=1:02:03:04,seed=" + std::to_string(seed) + jitter_options(l));
    for (int i = 0; i < kReadsPerSeed; ++i) {
        TZeit z{};
        char make[16], text[16];
        uint8_t running = 0;
        Update_Zaehler(1, &z, make, sizeof make, text, sizeof text, &running);
        const int32_t error = kel::error_code();
        const int64_t read_at = now_ns(box);
        box->pass((37 + 11 * i) * kel::sim::kTicksPerMs);
        if (error != 0) {
            ++row.refused;
            if (std::getenv("KEL_BENCH_VERBOSE")) {
                char message[512];
                KEL_get_Fehler(message, sizeof message);
                std::fprintf(stderr, "seed %d call %d refused: %s\n", seed, i, message);
            }
            continue;
        }
        const std::vector<Telegram> ts = sent_until(now_ns(box));
        const int code = sony ? kel::Sony_Tel.Status.Code : kel::Pana_Tel.Status.Code;
        if (kel::test::reading_was_sent(ts, read_at, kel::test::zeit_fields(z, 50), code, 50))
            ++row.right;
        else {
            ++row.wrong;
            if (std::getenv("KEL_BENCH_VERBOSE"))
                std::fprintf(stderr, "seed %d call %d at %lld ns: read %c%d:%02d:%02d+%d status %d, none of the last telegrams\n",
                             seed, i, static_cast<long long>(read_at), z.Vorzeichen, z.Stunden, z.Minuten, z.Sekunden,
                             z.Halbbilder, code);
        }
    }

    // One exact wait two seconds and some fields ahead.
    TZeit z{};
    if (!query(z)) {
        ++row.waits_failed;
        return;
    }
    const int64_t begun = now_ns(box);
    const int rate = 50;
    const int32_t target = static_cast<int32_t>(kel::test::zeit_fields(z, rate) + 2 * rate + (7 * seed) % rate);
    Warte_exact(1, target);
    if (kel::error_code() != 0) {
        ++row.waits_failed;
        return;
    }
    const int64_t ended = now_ns(box);
    const int off = kel::test::exact_wait_offset(sent_until(INT64_MAX), begun, ended, target, rate);
    ++row.waits;
    if (off == 0) ++row.waits_exact;
    if (std::abs(off) > std::abs(row.worst_off)) row.worst_off = off;
}

// The Sony bus measurement (the finer one, as `kel deck cmd` makes it
// when none is kept) under the level's jitter, one per measuring seed.
constexpr int kMeasureSeeds = 4;

struct Delays {
    int32_t b1 = 0, b2 = 0;
    bool ok = false;
};

Delays measure(const Level& l, int seed) {
    start("deck1=sony,deck1_status=2,seed=" + std::to_string(seed) + jitter_options(l));
    TZeit z{};
    Delays d;
    if (!query(z) || KEL_UART_Feinmessung(240) != 1 || kel::error_code() != 0) return d;
    d = {kel::Werte.Bitversatz_1, kel::Werte.Bitversatz_2, true};
    return d;
}

void command(bool sony, const Level& l, int seed, const Delays& d, Row& row) {
    start(std::string("deck1=") + (sony ? "sony,deck1_status=2" : "panasonic,deck1_status=16") +
          ",seed=" + std::to_string(seed) + jitter_options(l));
    KEL_set_values(1, 95000, 700000, 10, 80, 2, d.b1, d.b2, 50, 0);
    ++row.commands;
    TZeit z{};
    if (!query(z)) return;
    const int32_t r = Sende_Draht_Befehl(1, 1);
    if (kel::error_code() != 0 || r < 1) return;
    const std::vector<Telegram> ts = kel::test::read_deck_log(log_path());
    const int status = ts.empty() ? -1 : ts.back().status;
    if (sony ? status == 6 : (status & 0x0F) == 8) {
        ++row.done;
        row.used.push_back(r);
    }
}

int percentile(std::vector<int> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

double share(int part, int whole) { return whole ? 100.0 * part / whole : 0.0; }

}  // namespace

int main(int argc, char** argv) {
    const int seeds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const Level levels[] = {{"0", "0"},   {"0.1", "0"}, {"1", "0"},   {"2", "0"},
                            {"5", "0"},   {"0", "0.1"}, {"0", "1"},   {"2", "0.1"}, {"2", "1"}};
    std::printf("%d seeds a row; %d readings and one exact wait a seed; one play command a seed after a "
                "measurement (KEL_UART_Feinmessung(240), %d seeds) under the same jitter, compared with the "
                "clean one of the same seed (Sony)\n\n",
                seeds, kReadsPerSeed, kMeasureSeeds);
    std::printf("| make | os_jitter %% | os_jitter_irq %% | readings right | wrong, reported as success | refused | "
                "Warte_exact on its telegram | worst offset | measurement: most off the clean one | commands done | "
                "telegrams or passes median / p95 / max |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    Delays clean[kMeasureSeeds];
    for (int m = 0; m < kMeasureSeeds; ++m) clean[m] = measure(levels[0], m + 1);
    const double turns_per_us = 95.0;  // the box's default turns_per_ms / 1000
    for (bool sony : {true, false})
        for (const Level& l : levels) {
            Row row;
            for (int s = 1; s <= seeds; ++s) readings_and_wait(sony, l, s, row);
            Delays used[kMeasureSeeds];
            if (sony)
                for (int m = 0; m < kMeasureSeeds; ++m) {
                    used[m] = measure(l, m + 1);
                    if (!used[m].ok || !clean[m].ok) continue;
                    ++row.measured;
                    const double off = std::max(std::abs(used[m].b1 - clean[m].b1), std::abs(used[m].b2 - clean[m].b2)) /
                                       turns_per_us;
                    row.most_off_us = std::max(row.most_off_us, off);
                }
            for (int s = 1; s <= seeds; ++s) command(sony, l, s, used[(s - 1) % kMeasureSeeds], row);
            const int reads = row.right + row.wrong + row.refused;
            char delays[64] = "-";
            if (sony)
                std::snprintf(delays, sizeof delays, "%.1f us (%d of %d measured)", row.most_off_us, row.measured,
                              kMeasureSeeds);
            std::printf("| %s | %s | %s | %d/%d (%.1f %%) | %d | %d | %d/%d%s | %+d | %s | %d/%d (%.1f %%) | %d / %d / %d |\n",
                        sony ? "Sony" : "Panasonic", l.outside, l.inside, row.right, reads, share(row.right, reads),
                        row.wrong, row.refused, row.waits_exact, row.waits,
                        row.waits_failed ? (" (" + std::to_string(row.waits_failed) + " not run)").c_str() : "",
                        row.worst_off, delays, row.done, row.commands, share(row.done, row.commands),
                        percentile(row.used, 0.5), percentile(row.used, 0.95), percentile(row.used, 1.0));
            std::fflush(stdout);
        }
    kel::platform::install(nullptr);
    std::remove(log_path().c_str());
    return 0;
}
