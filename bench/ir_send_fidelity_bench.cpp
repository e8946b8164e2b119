// SPDX-License-Identifier: GPL-2.0-or-later
// Timing fidelity of IR sending on the virtual box.
//
// For the handsets of the IR corpus, irsimsend makes the signal of a key
// (the first key of each handset, or every key with --all); the signal is
// sent twice with KEL_IR_Senden, and what the box's transmitter emitted
// (ir_out, demodulated) is compared with the command array, pulse by pulse
// and pause by pause. Prints the largest and the mean difference in
// microseconds, against the limits of the method: one carrier period
// (26.04 us) for a pulse, one character (78.125 us) for a pause.
//
//   ir_send_fidelity_bench [--all] [corpus directory]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPeriodUs = 1e6 / 38400;
constexpr double kCharUs = 78.125;
constexpr int kRepetitions = 2;

// Key names of a lircd.conf: the first word of each line between
// "begin codes" and "end codes", and the "name" lines of raw codes.
std::vector<std::string> keys_of(const fs::path& conf) {
    std::ifstream in(conf);
    std::vector<std::string> keys;
    std::string line;
    bool codes = false, raw = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string w1, w2;
        words >> w1 >> w2;
        if (w1.empty() || w1[0] == '#') continue;
        if (w1 == "begin" && w2 == "codes") codes = true;
        else if (w1 == "end" && w2 == "codes") codes = false;
        else if (w1 == "begin" && w2 == "raw_codes") raw = true;
        else if (w1 == "end" && w2 == "raw_codes") raw = false;
        else if (codes) keys.push_back(w1);
        else if (raw && w1 == "name") keys.push_back(w2);
    }
    return keys;
}

// Lengths of a mode2 text from its first pulse on, pulse first.
std::vector<int64_t> read_mode2(const fs::path& p) {
    std::ifstream in(p);
    std::vector<int64_t> lengths;
    std::string kind;
    int64_t us;
    while (in >> kind >> us) {
        if (kind == "pulse" || (kind == "space" && !lengths.empty())) lengths.push_back(us);
        else if (kind != "space") std::getline(in, kind);  // comments and the like
    }
    return lengths;
}

// The key's signal as irsimsend makes it; empty when it fails.
std::vector<int64_t> signal_of(const fs::path& conf, const std::string& key, const fs::path& dir) {
    const std::string cmd = "cd '" + dir.string() + "' && rm -f simsend.out && irsimsend -c 1 -k '" + key +
                            "' '" + conf.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return read_mode2(dir / "simsend.out");
}

struct Stats {
    double max = 0, sum = 0;
    int64_t n = 0, over = 0;
    void add(double diff, double limit) {
        max = std::max(max, std::abs(diff));
        sum += std::abs(diff);
        ++n;
        over += std::abs(diff) > limit;
    }
    double mean() const { return n ? sum / static_cast<double>(n) : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    bool all = false;
    fs::path corpus = KEL_CORPUS_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--all") all = true;
        else corpus = a;
    }
    if (!fs::is_directory(corpus)) {
        std::cerr << "no IR corpus at " << corpus << "\n";
        return 2;
    }
    char tmpl[] = "/tmp/kel_ir_fidelity_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;

    std::vector<fs::path> confs;
    for (const auto& e : fs::directory_iterator(corpus))
        if (e.path().extension() == ".conf") confs.push_back(e.path());
    std::sort(confs.begin(), confs.end());

    Stats pulses, pauses;
    int signals = 0, skipped = 0, mismatched = 0, decoded = 0;
    double virtual_s = 0, real_s = 0;
    for (const auto& conf : confs) {
        auto keys = keys_of(conf);
        if (!all && keys.size() > 1) keys.resize(1);
        for (const auto& key : keys) {
            const auto lengths = signal_of(conf, key, dir);
            if (lengths.empty() || lengths.size() > 798 || lengths.size() % 2 != 0) {
                // irsimsend knows only the first remote of a file.
                ++skipped;
                continue;
            }
            std::vector<int32_t> befehl(KEL_IR_SLOTS, 0);
            befehl[0] = kRepetitions;
            for (size_t k = 0; k < lengths.size(); ++k) befehl[k + 1] = static_cast<int32_t>(lengths[k]);

            const fs::path out = dir / "ir_out.txt";
            fs::remove(out);
            try {
                kel::platform::install(kel::sim::make_backend("ir_out=" + out.string()));
            } catch (const std::exception& e) {
                std::cerr << e.what() << "\n";
                fs::remove_all(dir);
                return 2;
            }
            KEL_Init();
            const int64_t c0 = kel::QueryPerformanceCounter();
            const auto t0 = std::chrono::steady_clock::now();
            const int32_t ok = KEL_IR_Senden(befehl.data());
            real_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            virtual_s += static_cast<double>(kel::QueryPerformanceCounter() - c0) /
                         static_cast<double>(kel::QueryPerformanceFrequency());
            kel::platform::install(nullptr);
            if (ok != 1) {
                char msg[256];
                KEL_get_Fehler(msg, sizeof msg);
                std::cerr << conf.filename().string() << " " << key << ": " << msg << "\n";
                ++skipped;
                continue;
            }

            // Two repetitions; the last pause is the box's closing space.
            const auto got = read_mode2(out);
            const size_t want_n = kRepetitions * lengths.size() - 1;
            if (got.size() < want_n) {
                std::cerr << conf.filename().string() << " " << key << ": " << got.size() << " lengths out, "
                          << want_n << " expected\n";
                ++mismatched;
                continue;
            }
            for (size_t i = 0; i < want_n; ++i) {
                const double diff = static_cast<double>(got[i] - lengths[i % lengths.size()]);
                if (i % 2 == 0) pulses.add(diff, kPeriodUs);
                else pauses.add(diff, kCharUs);
            }
            ++signals;
            // As an outside check, LIRC's decoder must find the key in what
            // the box emitted (it leaves a file in its working directory).
            const std::string check = "cd '" + dir.string() + "' && irsimreceive '" + conf.string() + "' '" + out.string() +
                                      "' 2>/dev/null | grep -q -- ' " + key + " '";
            if (std::system(check.c_str()) == 0) ++decoded;
            else std::cerr << conf.filename().string() << " " << key << ": not decoded from what was sent\n";
        }
    }
    fs::remove_all(dir);

    std::printf("IR send fidelity on the virtual box: %d signals (%d skipped, %d with merged lengths)\n", signals,
                skipped, mismatched);
    std::printf("  pulses: %lld, largest difference %.1f us, mean %.2f us, %lld beyond one carrier period (%.2f us)\n",
                static_cast<long long>(pulses.n), pulses.max, pulses.mean(), static_cast<long long>(pulses.over),
                kPeriodUs);
    std::printf("  pauses: %lld, largest difference %.1f us, mean %.2f us, %lld beyond one character (%.3f us)\n",
                static_cast<long long>(pauses.n), pauses.max, pauses.mean(), static_cast<long long>(pauses.over),
                kCharUs);
    std::printf("  %d of %d signals decode back to their key with irsimreceive\n", decoded, signals);
    std::printf("  %.1f virtual seconds sent in %.2f real seconds\n", virtual_s, real_s);
    return pulses.over == 0 && pauses.over == 0 && mismatched == 0 ? 0 : 1;
}
