// SPDX-License-Identifier: GPL-2.0-or-later
// How well the library reads the virtual decks over the whole range of
// tape positions: for both makes, PCs of 25000 to 2000000 status reads a
// second, both field rates, decks stopped and playing, at positions that
// take every hour the deck shows (Sony 0 to 23, Panasonic 0 to 15), every
// minute 0 to 59, frames 0 and the last, and the edges (0:00:00.00,
// minutes 15 and 16, the last second of an hour and of the range, times
// below zero, and a few frames before the end of an hour, so that a
// playing deck's readings end around it):
//   - Update_Zaehler: readings right (the time code and status of one of
//     the last three telegrams the deck sent before the call returned, as
//     its log has them), wrong although the call succeeded, refused (the
//     call failed);
//   - Warte_exact (playing decks, a target two to three seconds ahead): ends
//     in the gap after its specified telegram, r + 1 telegrams after the
//     one that showed the target second, and how far off the worst one was.
// Goal: 100 % right and 0 wrong reported as success on every row; every
// wait on its telegram.
//
//   build/bench/deck_reading_quality [positions]    (a row, default 96)
//
// A plain program: everything runs in virtual time.
#include <unistd.h>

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
#include "wirebus.h"

using kel::test::Telegram;

namespace {

constexpr int kReadsPerPosition = 3;

struct Speed {
    int64_t reads_per_s, turns_per_ms;
};

struct Position {
    bool negative;
    int h, m, s, f;
};

struct Row {
    int right = 0, wrong = 0, refused = 0;
    int waits = 0, waits_exact = 0, worst_off = 0, waits_failed = 0;
};

std::string log_path() { return "/tmp/kel_deck_reading_" + std::to_string(getpid()) + ".log"; }

std::string text(const Position& p) {
    char b[32];
    std::snprintf(b, sizeof b, "%s%d:%02d:%02d:%02d", p.negative ? "-" : "", p.h, p.m, p.s, p.f);
    return b;
}

// Every hour the make shows, every minute, frames 0 and the last, and the
// edges of the range.
std::vector<Position> positions(bool sony, int rate, int count) {
    const int hours = sony ? 24 : 16, last = rate / 2 - 1;
    std::vector<Position> out = {
        {false, 0, 0, 0, 0},          {false, 0, 15, 59, last},   {false, 0, 16, 0, 0},
        {false, 0, 59, 59, last},     {false, hours - 1, 0, 0, 0}, {false, hours - 1, 59, 59, last},
        {false, 9, 47, 59, last},     {true, 0, 0, 10, 0},         {true, hours - 1, 59, 58, last},
        // A reading takes some ten telegrams: from a few frames before
        // the end of an hour a playing deck's readings end around it.
        {false, 0, 59, 59, last - 4}, {false, 3, 59, 59, last - 5}, {false, hours - 2, 59, 59, last - 4},
        {false, 7, 14, 59, last - 5},
    };
    for (int p = 0; p < count; ++p)
        out.push_back({false, p % hours, (7 * p + p / 60) % 60, (11 * p + 3) % 60, (p / 2) % 2 ? last : 0});
    return out;
}

struct Read {
    bool ok;
    TZeit zeit;
    int code;
    int64_t at_ns;
    std::string message;
};

void run_position(bool sony, int rate, const Speed& speed, bool playing, const Position& pos, int seed, Row& row) {
    std::remove(log_path().c_str());
    const std::string status = playing ? (sony ? "6" : "24") : (sony ? "2" : "16");
    const std::string options = std::string("deck1=") + (sony ? "sony" : "panasonic") + ",deck1_rate=" +
                                std::to_string(rate) + ",deck1_status=" + status + ",deck1_time=" + text(pos) +
                                ",seed=" + std::to_string(seed) + ",reads_per_s=" + std::to_string(speed.reads_per_s) +
                                ",turns_per_ms=" + std::to_string(speed.turns_per_ms) + ",deck_log=" + log_path();
    auto owned = std::make_unique<kel::sim::VirtualBox>(kel::sim::parse_options(options));
    kel::sim::VirtualBox* box = owned.get();
    kel::platform::install(std::move(owned));
    KEL_Init();
    KEL_set_values(1, static_cast<int32_t>(speed.turns_per_ms), static_cast<int32_t>(speed.reads_per_s), 10, 80, 2,
                   0, 0, rate, 0);
    Setup_9600();
    auto now_ns = [&] { return box->now() / kel::sim::kTicksPerNs; };

    // The first reading starts at a point of the deck's field that moves
    // from position to position.
    box->pass((7 * seed) % 40 * kel::sim::kTicksPerMs);
    std::vector<Read> reads;
    for (int i = 0; i < kReadsPerPosition; ++i) {
        Read r{};
        char make[16], status_text[16];
        uint8_t running = 0;
        Update_Zaehler(1, &r.zeit, make, sizeof make, status_text, sizeof status_text, &running);
        char message[512] = "";
        r.ok = KEL_get_Fehler(message, sizeof message) == 0;
        r.message = message;
        r.code = sony ? kel::Sony_Tel.Status.Code : kel::Pana_Tel.Status.Code;
        r.at_ns = now_ns();
        reads.push_back(r);
        box->pass((37 + 11 * i) * kel::sim::kTicksPerMs);
    }

    // One exact wait two to three seconds ahead, at a field offset that
    // moves with the position.
    int64_t begun = -1, ended = -1;
    int32_t target = 0;
    if (playing) {
        TZeit z{};
        char make[16], status_text[16];
        uint8_t running = 0;
        Update_Zaehler(1, &z, make, sizeof make, status_text, sizeof status_text, &running);
        // The whole second at least a second ahead: the wait's own
        // detection and threshold capture take some telegrams.
        const int64_t t = kel::test::zeit_fields(z, rate) + 2 * rate + (7 * seed) % rate;
        if (kel::error_code() != 0) {
            ++row.waits_failed;
        } else if (sony ? t < INT32_MAX : kel::pana_zeigbar(t, rate)) {
            target = static_cast<int32_t>(t);
            begun = now_ns();
            Warte_exact(1, target);
            if (kel::error_code() != 0) {
                ++row.waits_failed;
                begun = -1;
            } else {
                ended = now_ns();
            }
        }
    }
    box->pass(100 * kel::sim::kTicksPerMs);
    const std::vector<Telegram> ts = kel::test::read_deck_log(log_path());
    kel::platform::install(nullptr);

    for (size_t i = 0; i < reads.size(); ++i) {
        const Read& r = reads[i];
        if (!r.ok) {
            ++row.refused;
            if (std::getenv("KEL_BENCH_VERBOSE"))
                std::fprintf(stderr, "%s %s read %zu refused: %s\n", sony ? "sony" : "panasonic", text(pos).c_str(), i,
                             r.message.c_str());
            continue;
        }
        const bool right = kel::test::reading_was_sent(ts, r.at_ns, kel::test::zeit_fields(r.zeit, rate), r.code, rate);
        if (right) {
            ++row.right;
        } else {
            ++row.wrong;
            if (std::getenv("KEL_BENCH_VERBOSE"))
                std::fprintf(stderr, "%s %s read %zu: %c%d:%02d:%02d+%d status %d is none of the last telegrams\n",
                             sony ? "sony" : "panasonic", text(pos).c_str(), i, r.zeit.Vorzeichen, r.zeit.Stunden,
                             r.zeit.Minuten, r.zeit.Sekunden, r.zeit.Halbbilder, r.code);
        }
    }
    if (begun >= 0) {
        const int off = kel::test::exact_wait_offset(ts, begun, ended, target, rate);
        ++row.waits;
        if (off == 0) ++row.waits_exact;
        if (std::abs(off) > std::abs(row.worst_off)) row.worst_off = off;
        if (off != 0 && std::getenv("KEL_BENCH_VERBOSE"))
            std::fprintf(stderr, "%s %s wait to %d: %+d telegrams\n", sony ? "sony" : "panasonic", text(pos).c_str(),
                         target, off);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 96;
    const Speed speeds[] = {{25000, 3400}, {100000, 13600}, {700000, 95000}, {2000000, 400000}};
    std::printf("%d readings a position, one exact wait a position on a playing deck\n\n", kReadsPerPosition);
    std::printf("| make | fields/s | reads/s | deck | positions | readings right | wrong, reported as success | refused | "
                "Warte_exact on its telegram | worst offset |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (bool sony : {true, false})
        for (const Speed& speed : speeds)
            for (int rate : {50, 60})
                for (bool playing : {false, true}) {
                    Row row;
                    const std::vector<Position> ps = positions(sony, rate, count);
                    for (size_t p = 0; p < ps.size(); ++p)
                        run_position(sony, rate, speed, playing, ps[p], static_cast<int>(p) + 1, row);
                    const int reads = row.right + row.wrong + row.refused;
                    char waits[64] = "-";
                    if (playing)
                        std::snprintf(waits, sizeof waits, "%d/%d%s", row.waits_exact, row.waits,
                                      row.waits_failed ? " (some failed)" : "");
                    std::printf("| %s | %d | %lld | %s | %zu | %d/%d (%.1f %%) | %d | %d | %s | %+d |\n",
                                sony ? "Sony" : "Panasonic", rate, static_cast<long long>(speed.reads_per_s),
                                playing ? "playing" : "stopped", ps.size(), row.right, reads,
                                reads ? 100.0 * row.right / reads : 0.0, row.wrong, row.refused, waits, row.worst_off);
                    std::fflush(stdout);
                }
    std::remove(log_path().c_str());
    return 0;
}
