// SPDX-License-Identifier: GPL-2.0-or-later
// How well the library reads the virtual decks: for both makes, both field
// rates, three PC speeds and two amounts of deck timing jitter,
//   - the share of Update_Zaehler calls whose time code and status equal
//     what the deck's own log says it sent (goal 100 %), and
//   - how many telegrams Warte_exact ends away from its specified end,
//     r + 1 telegrams after the one that showed the target second (goal 0).
//
//   build/bench/deck_reading_quality [calls]
//
// A plain program: each row runs many calls in virtual time.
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

using kel::test::DecodedView;
using kel::test::Telegram;

namespace {

struct Speed {
    int64_t reads_per_s, turns_per_ms;
};

struct Row {
    int reads_ok = 0, reads = 0;
    int waits = 0, waits_exact = 0, worst_off = 0;
    std::string failure;
};

std::string log_path() { return "/tmp/kel_deck_reading_" + std::to_string(getpid()) + ".log"; }

std::vector<Telegram> sent_until(int64_t t_ns) {
    std::vector<Telegram> out;
    for (const Telegram& t : kel::test::read_deck_log(log_path()))
        if (t.end_ns <= t_ns) out.push_back(t);
    return out;
}

Row run_row(bool sony, int rate, const Speed& speed, int jitter_us, int calls) {
    Row row;
    std::remove(log_path().c_str());
    const std::string options = std::string("deck1=") + (sony ? "sony" : "panasonic") + ",deck1_rate=" +
                                std::to_string(rate) + ",deck1_status=" + (sony ? "6" : "24") +
                                ",deck1_time=0:01:00:00,deck_jitter_us=" + std::to_string(jitter_us) +
                                ",reads_per_s=" + std::to_string(speed.reads_per_s) +
                                ",turns_per_ms=" + std::to_string(speed.turns_per_ms) + ",deck_log=" + log_path();
    auto owned = std::make_unique<kel::sim::VirtualBox>(kel::sim::parse_options(options));
    kel::sim::VirtualBox* box = owned.get();
    kel::platform::install(std::move(owned));
    KEL_Init();
    KEL_set_values(1, static_cast<int32_t>(speed.turns_per_ms), static_cast<int32_t>(speed.reads_per_s), 10, 80,
                   2, 0, 0, rate, 0);
    Setup_9600();
    auto now_ns = [&] { return box->now() / kel::sim::kTicksPerNs; };

    for (int i = 0; i < calls; ++i) {
        TZeit z{};
        char make[16], text[16];
        uint8_t running = 0;
        Update_Zaehler(1, &z, make, sizeof make, text, sizeof text, &running);
        if (kel::error_code() != 0) {
            row.failure = kel::error_message();
            break;
        }
        const int64_t read_at = now_ns();
        box->pass((37 + 11 * i) * kel::sim::kTicksPerMs);
        const DecodedView truth = kel::test::view_at(sent_until(now_ns()), read_at);
        const int code = sony ? kel::Sony_Tel.Status.Code : kel::Pana_Tel.Status.Code;
        ++row.reads;
        if (z.Vorzeichen == truth.sign && z.Stunden == truth.hours && z.Minuten == truth.minutes &&
            z.Sekunden == truth.seconds && z.Halbbilder == truth.fields && code == truth.status)
            ++row.reads_ok;
        else if (std::getenv("KEL_BENCH_VERBOSE"))
            std::fprintf(stderr, "call %d at %lld ns: read %c%d:%02d:%02d+%d status %d, deck %c%d:%02d:%02d+%d status %d\n", i,
                         static_cast<long long>(read_at), z.Vorzeichen, z.Stunden, z.Minuten, z.Sekunden, z.Halbbilder,
                         code, truth.sign, truth.hours, truth.minutes, truth.seconds, truth.fields, truth.status);
    }

    // Exact waits a few seconds ahead, at every field offset in turn.
    for (int i = 0; i < calls / 4 && row.failure.empty(); ++i) {
        TZeit z{};
        char make[16], text[16];
        uint8_t running = 0;
        Update_Zaehler(1, &z, make, sizeof make, text, sizeof text, &running);
        const int64_t begun = now_ns();
        const std::vector<Telegram> before = sent_until(begun);
        DecodedView view;
        for (const Telegram& t : before) view.apply(t);
        const int32_t target = static_cast<int32_t>(view.count(rate) + 2 * rate + (7 * i) % rate);
        Warte_exact(1, target);
        if (kel::error_code() != 0) {
            row.failure = kel::error_message();
            break;
        }
        const int64_t ended = now_ns();
        const int off = kel::test::wait_offset(sent_until(INT64_MAX), before.size(), view, ended, target, rate);
        ++row.waits;
        if (off == 0) ++row.waits_exact;
        if (std::abs(off) > std::abs(row.worst_off)) row.worst_off = off;
    }
    kel::platform::install(nullptr);
    std::remove(log_path().c_str());
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 40;
    const Speed speeds[] = {{300000, 40000}, {700000, 95000}, {2000000, 400000}};
    std::printf("| make | rate | reads/s | deck jitter us | Update_Zaehler equal to the deck | Warte_exact on its telegram | worst offset (telegrams) |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (bool sony : {true, false})
        for (int rate : {50, 60})
            for (const Speed& speed : speeds)
                for (int jitter : {0, 20}) {
                    const Row row = run_row(sony, rate, speed, jitter, calls);
                    std::printf("| %s | %d | %lld | %d | %d/%d (%.1f %%) | %d/%d | %+d |%s%s\n", sony ? "Sony" : "Panasonic",
                                rate, static_cast<long long>(speed.reads_per_s), jitter, row.reads_ok, row.reads,
                                row.reads ? 100.0 * row.reads_ok / row.reads : 0.0, row.waits_exact, row.waits,
                                row.worst_off, row.failure.empty() ? "" : " failed: ", row.failure.c_str());
                    std::fflush(stdout);
                }
    return 0;
}
