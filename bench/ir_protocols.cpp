// SPDX-License-Identifier: GPL-2.0-or-later
// Handset protocols on real and written handsets.
//
// For every key of the IR corpus (tests/data/ir-corpus, or --corpus DIR,
// or the build's KEL_IR_CORPUS_DIR) and of the handsets written for each
// protocol at its documented timing (tests/data/ir-protocols): the key's
// signal from irsimsend (two transmissions: a press held briefly) is
// learned on the virtual box through a receiver that stretches and
// jitters (kel ir learn's default: learning mode 2, cleaned), decoded by
// kel, compared with the scancode of the key's definition (the comment
// behind each key of the written handsets, scancodes.txt of the corpus),
// sent again by kel from the decoded scancode, and decoded from the box's
// output by irsimreceive. Prints per protocol the keys, those recognised,
// those with the right scancode, those with a wrong one (a key named as
// another: must be 0), those of no protocol kel knows that stayed raw, and
// the round trips that came back as the key.
//
//   ir_protocols [--corpus DIR] [--only TEXT] [--stretch US] [--jitter US]
//                [--mode 1|2] [--raw] [--failures FILE]
//
// --only keeps the files whose name contains TEXT; --failures writes one
// line per key that was not recognised right or did not come back.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ir_handset_keys.h"
#include "ir_protocol.h"
#include "kel_dll.h"

namespace fs = std::filesystem;
using namespace kel_tool;

namespace {

using Key = HandsetKey;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

bool sh(const fs::path& dir, const std::string& command) {
    return std::system(("cd " + quoted(dir.string()) + " && { " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// The first key irsimreceive finds in a signal, or "".
std::string lirc_first(const fs::path& dir, const fs::path& handset, const fs::path& signal) {
    const fs::path out = dir / "decoded.txt";
    fs::remove(out);
    sh(dir, "irsimreceive " + quoted(handset.string()) + " " + quoted(fs::relative(signal, dir).string()) + " > " +
                quoted(out.string()));
    std::ifstream in(out);
    std::string code, repeat, key;
    return in >> code >> repeat >> key ? key : "";
}

struct Row {
    int keys = 0, recognised = 0, right = 0, wrong = 0, raw = 0, trips = 0, trips_ok = 0;
};

std::string pct(int part, int whole) {
    if (whole == 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %%", 100.0 * part / whole);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path corpus_dir = KEL_CORPUS_DIR, protocols_dir = fs::path(KEL_SOURCE_DIR) / "tests/data/ir-protocols";
    std::string only, failures_path;
    int stretch = 60, jitter = 20, mode = 2;
    bool raw_learning = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << a << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--corpus") corpus_dir = value();
        else if (a == "--only") only = value();
        else if (a == "--stretch") stretch = std::stoi(value());
        else if (a == "--jitter") jitter = std::stoi(value());
        else if (a == "--mode") mode = std::stoi(value());
        else if (a == "--raw") raw_learning = true;
        else if (a == "--failures") failures_path = value();
        else {
            std::cerr << "usage: ir_protocols [--corpus DIR] [--only TEXT] [--stretch US] [--jitter US] [--mode 1|2] "
                         "[--raw] [--failures FILE]\n";
            return 2;
        }
    }
    if (std::system("command -v irsimsend >/dev/null && command -v irsimreceive >/dev/null") != 0) {
        std::cerr << "ir_protocols: LIRC's irsimsend and irsimreceive are needed (Debian: lirc)\n";
        return 2;
    }
    std::vector<Key> keys = corpus_keys(corpus_dir);
    const std::vector<Key> written = written_handset_keys(protocols_dir);
    keys.insert(keys.end(), written.begin(), written.end());
    if (!only.empty())
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [&](const Key& k) { return k.file.filename().string().find(only) == std::string::npos; }),
                   keys.end());

    char pattern[] = "/tmp/kel_ir_protocols.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const fs::path dir = pattern;
    std::ofstream failures;
    if (!failures_path.empty()) failures.open(failures_path);

    std::map<std::string, Row> rows;
    Row all;
    unsigned seed = 1;
    for (const Key& k : keys) {
        const std::string what = k.file.filename().string() + " " + k.key;
        const std::string group = k.scancode.empty()   ? "(no definition)"
                                  : k.scancode == "none" ? "(no protocol kel knows)"
                                                         : k.scancode.substr(0, k.scancode.find(':'));
        Row& row = rows[group];
        ++row.keys;
        ++all.keys;
        fs::remove(dir / "simsend.out");
        if (!sh(dir, "irsimsend -s 200000 -c 2 -k " + quoted(k.key) + " " + quoted(k.file.string()))) {
            if (failures.is_open()) failures << what << ": irsimsend failed\n";
            continue;
        }
        // Learning on the virtual box.
        const std::string port = "sim:ir_in=" + (dir / "simsend.out").string() + ",stretch=" + std::to_string(stretch) +
                                 ",jitter=" + std::to_string(jitter) + ",seed=" + std::to_string(seed++);
        IrCommand learned{};
        if (KEL_set_Port(port.c_str()) == 1) {
            KEL_Init();
            TWerte w{};
            KEL_get_values(&w);
            KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, mode, w.Bitversatz_1,
                           w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
            KEL_IR_Lernen(learned.data(), nullptr, 0, nullptr, 0, nullptr, 0, raw_learning ? 0 : 1, "");
        }
        const auto d = decode_command(learned);
        const std::string got = d ? format_scancode(d->code) : "none";
        if (d) {
            ++row.recognised;
            ++all.recognised;
        }
        if (k.scancode == "none" && !d) {
            ++row.raw;
            ++all.raw;
        } else if (!k.scancode.empty() && d) {
            if (got == k.scancode) {
                ++row.right;
                ++all.right;
            } else {
                ++row.wrong;
                ++all.wrong;
            }
        }
        if ((!k.scancode.empty() && got != k.scancode) || (k.scancode.empty() && !d))
            if (failures.is_open()) failures << what << ": expected " << (k.scancode.empty() ? "?" : k.scancode)
                                             << ", decoded " << got << "\n";
        if (!d) continue;
        // Sent again by scancode, and decoded by LIRC.
        const fs::path out = dir / "sent.mode2";
        fs::remove(out);
        KEL_set_Port(("sim:ir_out=" + out.string()).c_str());
        KEL_Init();
        IrCommand cmd = scancode_command(d->code, false, std::nullopt);
        KEL_IR_Senden(cmd.data());
        KEL_set_Port("sim");
        ++row.trips;
        ++all.trips;
        if (lirc_first(dir, k.file, out) == k.key) {
            ++row.trips_ok;
            ++all.trips_ok;
        } else if (failures.is_open()) {
            failures << what << ": " << got << " sent by scancode did not come back as the key\n";
        }
    }
    fs::remove_all(dir);

    std::printf("Handset protocols: %zu keys (corpus %s and %s), receiver stretch=%d jitter=%d, learning mode %d %s\n\n",
                keys.size(), corpus_dir.string().c_str(), protocols_dir.filename().string().c_str(), stretch, jitter,
                mode, raw_learning ? "raw" : "cleaned");
    std::printf("| %-24s | %5s | %10s | %14s | %5s | %9s | %22s |\n", "protocol", "keys", "recognised", "right scancode",
                "wrong", "stay raw", "round trip back to key");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(26, '-').c_str(), std::string(7, '-').c_str(),
                std::string(12, '-').c_str(), std::string(16, '-').c_str(), std::string(7, '-').c_str(),
                std::string(11, '-').c_str(), std::string(24, '-').c_str());
    auto print = [](const std::string& name, const Row& r) {
        const bool unknown = name.starts_with("(");
        std::printf("| %-24s | %5d | %10d | %14s | %5d | %9s | %22s |\n", name.c_str(), r.keys, r.recognised,
                    unknown ? "-" : (std::to_string(r.right) + " (" + pct(r.right, r.keys) + ")").c_str(), r.wrong,
                    std::to_string(r.raw).c_str(),
                    (std::to_string(r.trips_ok) + "/" + std::to_string(r.trips) + " (" + pct(r.trips_ok, r.trips) + ")")
                        .c_str());
    };
    for (const auto& [name, r] : rows) print(name, r);
    print("all", all);
    const Row& unknown = rows["(no protocol kel knows)"];
    const int supported = all.keys - unknown.keys - rows["(no definition)"].keys;
    std::printf("\nGoal: every key of a supported protocol recognised with the right scancode (%d of %d), "
                "0 wrong (%d), 100 %% of round trips (%s).\n",
                all.right, supported, all.wrong, pct(all.trips_ok, all.trips).c_str());
    return 0;
}
