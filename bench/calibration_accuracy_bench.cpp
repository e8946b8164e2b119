// SPDX-License-Identifier: GPL-2.0-or-later
// Accuracy of the loop calibration on the virtual box, whose true read
// and turn rates are known. Each row runs one whole calibration and shows,
// besides its real time, how far Anfragen and Drehungen came out from the
// truth in percent (anfragen_pct, drehungen_pct), and the runs, spread and
// mean count of byte times it reported.
//
//   build/bench/calibration_accuracy_bench
//
// Arguments of a row: reads_per_s / turns_per_ms / os_jitter / seed.
#include <benchmark/benchmark.h>

#include <string>

#include "errors.h"
#include "kel_dll.h"
#include "platform/platform.h"
#include "settings.h"

namespace {

void BM_CalibrationAccuracy(benchmark::State& state) {
    const int64_t reads_per_s = state.range(0);
    const int64_t turns_per_ms = state.range(1);
    const std::string options = "reads_per_s=" + std::to_string(reads_per_s) +
                                ",turns_per_ms=" + std::to_string(turns_per_ms) +
                                ",os_jitter=" + std::to_string(state.range(2)) +
                                ",seed=" + std::to_string(state.range(3));
    int32_t result = 0, runs = 0, spread = 0, meancount = 0;
    for (auto _ : state) {
        try {
            kel::platform::install(kel::sim::make_backend(options));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        KEL_Init();
        char text[64];
        result = KEL_Bestimme_Drehzahl(&runs, &spread, &meancount, text, sizeof text);
        if (kel::error_code() != 0) {
            state.SkipWithError(kel::error_message().c_str());
            return;
        }
    }
    kel::platform::install(nullptr);
    auto pct = [](double measured, double truth) { return 100.0 * (measured - truth) / truth; };
    state.counters["anfragen_pct"] = pct(kel::Werte.Anfragen, static_cast<double>(reads_per_s));
    state.counters["drehungen_pct"] = pct(kel::Werte.Drehungen, static_cast<double>(turns_per_ms));
    state.counters["result"] = result;
    state.counters["runs"] = runs;
    state.counters["spread"] = spread;
    state.counters["meancount"] = meancount;
}

void settings(benchmark::internal::Benchmark* b) {
    // The last machine's loop runs 60 times faster than the calibration's
    // first guess (reads div 20 per ms), as on a current PC: its first
    // delayed run takes only 0.04 % of a byte time. (Its busy loops really
    // turn, so that row takes about 20 s.)
    const int64_t machines[][2] = {
        {300000, 40000}, {700000, 95000}, {2000000, 400000}, {700000, 2100000}};
    for (const auto& m : machines) {
        b->Args({m[0], m[1], 0, 1});
        for (int64_t seed = 1; seed <= 3; ++seed) b->Args({m[0], m[1], 5, seed});
    }
}

BENCHMARK(BM_CalibrationAccuracy)
    ->Apply(settings)
    ->ArgNames({"reads", "turns", "jitter", "seed"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
