// SPDX-License-Identifier: GPL-2.0-or-later
// Learning quality on real handset signals.
//
// For every key of every handset file of the IR corpus: the key's signal
// from irsimsend is played on the virtual interface box through a
// realistic receiver (pulses stretched by 60 microseconds, edges jittered
// by up to 20), learned in each of four ways (mode 2 and mode 1, each
// optimised and raw), sent back through the box's transmitter, and decoded
// from the transmitter's output with irsimreceive (all keys of a handset
// and way in one file, matched in order). Prints, per learning
// way and per encoding kind (the file's flags), the share of keys that
// decode to the right key, the share of clean learning results, and the
// share of keys reported clean (result 1 and no hint) whose learned command
// does not decode to the right key: a wrong command that looks right to
// the caller, which should never happen.
//
//   ir_learning_quality [--corpus DIR] [--only TEXT] [--failures FILE]
//                       [--learned FILE] [--stretch US] [--jitter US]
//                       [--korrektur US]
//
// --only keeps the files whose name contains TEXT; --failures writes one
// line per key and way that did not decode, with the learned array;
// --learned writes one line for every key and way (result, hint, decoded
// or not, findings, array), so that two builds can be compared key by key;
// --korrektur sets Impulskorrektur (default: the library's), to match a
// receiver whose stretch differs from it.
#include <sys/wait.h>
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

#include "kel_dll.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

struct Handset {
    std::string path, flags;
    std::vector<std::string> keys;
};

// The key names and the flags of a lircd.conf file.
Handset read_handset(const fs::path& path) {
    Handset h{path.string(), "-", {}};
    std::ifstream in(path);
    std::string line;
    enum { None, Codes, Raw } section = None;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string first, second;
        if (!(words >> first)) continue;
        words >> second;
        if (first == "begin" && second == "codes") section = Codes;
        else if (first == "begin" && second == "raw_codes") section = Raw;
        else if (first == "end" && (second == "codes" || second == "raw_codes")) section = None;
        else if (section == Codes) h.keys.push_back(first);
        else if (section == Raw && first == "name" && !second.empty()) h.keys.push_back(second);
        else if (section == None && first == "flags" && h.flags == "-") h.flags = second;
    }
    // The flags in a fixed order, so that one kind is counted once.
    std::vector<std::string> parts;
    std::istringstream flags(h.flags);
    for (std::string f; std::getline(flags, f, '|');) parts.push_back(f);
    std::sort(parts.begin(), parts.end());
    h.flags.clear();
    for (const auto& f : parts) h.flags += (h.flags.empty() ? "" : "|") + f;
    return h;
}

// Runs a program in dir and returns its standard output; exit status in
// status.
std::string run(const std::vector<std::string>& argv, const fs::path& dir, int& status) {
    int fds[2];
    if (pipe(fds) != 0) {
        status = -1;
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDERR_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return out;
}

// The keys irsimreceive recognises in a signal file, in order; repeat
// frames of a key are left out.
std::vector<std::string> decode(const std::string& handset, const fs::path& signal, const fs::path& dir) {
    int status = 0;
    const std::string out = run({"irsimreceive", handset, signal.string()}, dir, status);
    std::istringstream lines(out);
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string code, repeat, key;
        if (words >> code >> repeat >> key && std::strtol(repeat.c_str(), nullptr, 16) == 0) keys.push_back(key);
    }
    return keys;
}

// Which of the wanted keys (sent in this order) are found in the decoded
// sequence: a longest common subsequence of the two. A key that does not
// decode, or decodes as another key, is not found.
std::vector<bool> matched(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    const size_t n = want.size(), m = got.size();
    std::vector<std::vector<int>> l(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            l[i][j] = want[i] == got[j] ? l[i + 1][j + 1] + 1 : std::max(l[i + 1][j], l[i][j + 1]);
    std::vector<bool> found(n, false);
    for (size_t i = 0, j = 0; i < n && j < m;) {
        if (want[i] == got[j]) {
            found[i] = true;
            ++i;
            ++j;
        } else if (l[i + 1][j] >= l[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return found;
}

struct Way {
    const char* name;
    int32_t mode;
    uint8_t optimise;
};
const Way kWays[] = {{"mode 2 optimised", 2, 1}, {"mode 2 raw", 2, 0}, {"mode 1 optimised", 1, 1}, {"mode 1 raw", 1, 0}};

struct Tally {
    int keys = 0, decoded = 0, clean = 0, clean_wrong = 0;
};

std::string array_text(const int32_t* a) {
    std::string s = std::to_string(a[0]);
    for (int i = 1; i < KEL_IR_SLOTS && a[i] != 0; ++i) {
        s += ' ';
        s += std::to_string(a[i]);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = KEL_CORPUS_DIR, only, failures_path, learned_path;
    int stretch = 60, jitter = 20, korrektur = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i], val = argv[i + 1];
        if (opt == "--corpus") corpus = val;
        else if (opt == "--only") only = val;
        else if (opt == "--failures") failures_path = val;
        else if (opt == "--learned") learned_path = val;
        else if (opt == "--stretch") stretch = std::atoi(val.c_str());
        else if (opt == "--jitter") jitter = std::atoi(val.c_str());
        else if (opt == "--korrektur") korrektur = std::atoi(val.c_str());
        else {
            std::cerr << "unknown option " << opt << "\n";
            return 2;
        }
    }

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(corpus))
        if (e.path().extension() == ".conf" && e.path().filename().string().find(only) != std::string::npos)
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::cerr << "no handset files in " << corpus << "\n";
        return 2;
    }

    const fs::path dir = fs::temp_directory_path() / ("kel_learning_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream failures, all_learned;
    if (!failures_path.empty()) failures.open(failures_path);
    if (!learned_path.empty()) all_learned.open(learned_path);

    std::map<std::string, Tally> per_way;
    std::map<std::string, std::map<std::string, Tally>> per_kind;  // kind -> way -> tally
    int seed = 0;
    for (const auto& file : files) {
        const Handset h = read_handset(file);
        // Every way sends all keys of the handset into one file, decoded
        // at once (the decoder takes a while to start).
        struct Learned {
            std::string key, meldung;
            std::string array;
            int32_t result;
            std::string hinweis;
        };
        std::vector<std::vector<Learned>> learned(std::size(kWays));
        for (size_t w = 0; w < std::size(kWays); ++w) fs::remove(dir / ("sent" + std::to_string(w) + ".txt"));
        for (const auto& key : h.keys) {
            int status = 0;
            fs::remove(dir / "simsend.out");
            run({"irsimsend", "-c", "1", "-k", key, h.path}, dir, status);
            if (status != 0 || !fs::exists(dir / "simsend.out")) {
                std::cerr << "irsimsend failed for " << file.filename().string() << " " << key << "\n";
                continue;
            }
            // One seed per key: every way learns the same capture, so that
            // the ways differ by their learning alone, not by the jitter.
            ++seed;
            for (size_t w = 0; w < std::size(kWays); ++w) {
                const Way& way = kWays[w];
                const fs::path out = dir / ("sent" + std::to_string(w) + ".txt");
                const std::string options = "ir_in=" + (dir / "simsend.out").string() + ",ir_out=" + out.string() +
                                            ",stretch=" + std::to_string(stretch) + ",jitter=" +
                                            std::to_string(jitter) + ",seed=" + std::to_string(seed);
                kel::platform::install(kel::sim::make_backend(options));
                KEL_Init();
                TWerte v{};
                KEL_get_values(&v);
                if (korrektur >= 0) v.Impulskorrektur = korrektur;
                KEL_set_values(v.Com, v.Drehungen, v.Anfragen, v.Toleranz, v.Impulskorrektur, way.mode,
                               v.Bitversatz_1, v.Bitversatz_2, v.Halbbildrate, v.IR_Sendekanal);
                int32_t befehl[KEL_IR_SLOTS] = {};
                char meldung[256] = "", hinweis[64] = "";
                const int32_t clean = KEL_IR_Lernen(befehl, nullptr, 0, meldung, sizeof meldung, hinweis,
                                                    sizeof hinweis, way.optimise, "");
                char fehler[256] = "";
                if (KEL_get_Fehler(fehler, sizeof fehler) == KEL_OK) KEL_IR_Senden(befehl);
                for (Tally* t : {&per_way[way.name], &per_kind[h.flags][way.name]}) {
                    ++t->keys;
                    t->clean += clean;
                }
                learned[w].push_back({key, std::string(meldung) + fehler, array_text(befehl), clean, hinweis});
            }
        }
        kel::platform::install(nullptr);  // the last box closes its ir_out
        for (size_t w = 0; w < std::size(kWays); ++w) {
            const fs::path out = dir / ("sent" + std::to_string(w) + ".txt");
            std::vector<std::string> want;
            for (const auto& l : learned[w]) want.push_back(l.key);
            const std::vector<bool> found =
                matched(want, fs::exists(out) ? decode(h.path, out, dir) : std::vector<std::string>{});
            for (size_t k = 0; k < found.size(); ++k) {
                const auto& l = learned[w][k];
                const bool clean_wrong = !found[k] && l.result == 1 && l.hinweis.empty();
                for (Tally* t : {&per_way[kWays[w].name], &per_kind[h.flags][kWays[w].name]}) {
                    t->decoded += found[k];
                    t->clean_wrong += clean_wrong;
                }
                if (!found[k] && failures.is_open())
                    failures << file.filename().string() << " | " << l.key << " | " << kWays[w].name
                             << (clean_wrong ? " | reported clean" : " | ") << " | " << l.meldung << " | "
                             << l.array << "\n";
                if (all_learned.is_open())
                    all_learned << file.filename().string() << " | " << l.key << " | " << kWays[w].name << " | "
                                << l.result << " | " << l.hinweis << " | "
                                << (found[k] ? "decoded" : "not decoded") << " | " << l.meldung << " | "
                                << l.array << "\n";
            }
        }
        std::cerr << file.filename().string() << " done\n";
    }
    kel::platform::install(nullptr);
    fs::remove_all(dir);

    auto line = [](const std::string& label, const Tally& t) {
        std::printf("  %-18s %5d keys  decoded %5.1f %%  clean %5.1f %%  clean but wrong %5.1f %%\n",
                    label.c_str(), t.keys, 100.0 * t.decoded / t.keys, 100.0 * t.clean / t.keys,
                    100.0 * t.clean_wrong / t.keys);
    };
    std::printf("Learning quality, stretch %d us, jitter %d us", stretch, jitter);
    if (korrektur >= 0) std::printf(", Impulskorrektur %d us", korrektur);
    std::printf("\n");
    for (const auto& way : kWays) line(way.name, per_way[way.name]);
    for (const auto& [kind, ways] : per_kind) {
        std::printf("%s\n", kind.c_str());
        for (const auto& way : kWays) line(way.name, ways.at(way.name));
    }
    return 0;
}
