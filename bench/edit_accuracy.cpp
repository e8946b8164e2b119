// SPDX-License-Identifier: GPL-2.0-or-later
// Edit accuracy on the virtual decks: lists of cut events recorded from a
// player onto a recorder, each event held against the recorder's log of
// which source field landed on which tape field.
//
//   edit_accuracy [EVENTS] [SEEDS] [all|panasonic]
//
// Per setting (makes of player and recorder, reaction jitter, servo lock):
// events within one field at record-in (recorder field), source-in and
// record-out as each event recorded them, the share exact at all three,
// the share exact on the finished tape (its range holds its source fields
// one for one, and what it recorded beyond its record-out the next event
// recorded over), events that failed, and the virtual, wall and CPU time a
// list takes. All four pairs of makes by default;
// "panasonic" runs two Panasonic decks only. EDIT_BENCH_VERBOSE=1 prints
// every event's errors and why an event failed; EDIT_BENCH_JITTER=N runs
// that reaction jitter only, EDIT_BENCH_PAIR=PLAYER,RECORDER (for instance
// panasonic,sony) that pair only; EDIT_BENCH_OS_JITTER=PERCENT runs the
// box with that os_jitter; EDIT_BENCH_KEEP=1 keeps the deck log of the
// last setting.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "edit.h"
#include "kel_dll.h"
#include "recorded_fields.h"

namespace fs = std::filesystem;
using namespace kel::control;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A list of n cuts: sources scattered over the player's tape, records one
// after the other from 1:01:00:00, lengths 1 to 6 seconds and odd frames.
std::string make_list(int n, unsigned seed) {
  std::ostringstream out;
  out << "TITLE: bench\nFCM: NON-DROP FRAME\n";
  int64_t rec = (3600 + 60) * 25;  // frames
  auto tc = [](int64_t frames) {
    char b[32];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld:%02lld", (long long)(frames / 90000), (long long)(frames / 1500 % 60),
                  (long long)(frames / 25 % 60), (long long)(frames % 25));
    return std::string(b);
  };
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int64_t len = 25 + (seed >> 8) % 126;
    seed = seed * 1103515245u + 12345u;
    const int64_t src = (2 * 60 + (seed >> 8) % (12 * 60)) * 25 + (seed >> 4) % 25;  // 0:02 to 0:14
    char num[16];
    std::snprintf(num, sizeof num, "%03d", i + 1);
    out << num << "  A001 V C " << tc(src) << ' ' << tc(src + len) << ' ' << tc(rec) << ' ' << tc(rec + len) << '\n';
    rec += len;
  }
  return out.str();
}

// Where the recorder's telegrams start within the player's fields (0 to
// 1), from the last telegram of each deck in the log from byte `from` on.
double telegram_phase(const std::string& log, std::streamoff from) {
  std::ifstream in(log);
  in.seekg(from);
  long long t1 = -1, t2 = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("t=", 0) != 0) continue;
    const long long t = std::atoll(line.c_str() + 2);
    if (line.find(" ch=1 ") != std::string::npos) t1 = t;
    if (line.find(" ch=2 ") != std::string::npos) t2 = t;
  }
  if (t1 < 0 || t2 < 0) return -1;
  const long long field = 20000000;  // ns at 50 fields a second
  return static_cast<double>(((t2 - t1) % field + field) % field) / field;
}

struct Setting {
  const char* player;
  const char* recorder;
  int jitter;
  int lock_ms;
};

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 20;
  const int seeds = argc > 2 ? std::atoi(argv[2]) : 1;
  const bool all = !(argc > 3 && std::string(argv[3]) == "panasonic");
  const fs::path dir = fs::temp_directory_path() / ("kel_edit_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string log = (dir / "decks.log").string();

  std::vector<Setting> settings;
  std::vector<const char*> makes = {"panasonic"};
  if (all) makes.push_back("sony");
  for (const char* p : makes)
    for (const char* r : makes)
      for (int jitter : {0, 1, 3}) {
        const char* only_jitter = std::getenv("EDIT_BENCH_JITTER");
        const char* only_pair = std::getenv("EDIT_BENCH_PAIR");
        if (only_jitter && std::atoi(only_jitter) != jitter) continue;
        if (only_pair && std::string(only_pair) != std::string(p) + "," + r) continue;
        settings.push_back({p, r, jitter, 500});
      }

  std::printf("%-10s %-10s %6s %6s | %6s %8s %8s %8s %8s %8s %7s | %8s %7s %7s\n", "player", "recorder", "jitter",
              "lock", "events", "in±1", "src±1", "out±1", "exact", "on tape", "failed", "virt s", "wall s", "cpu s");
  for (const Setting& s : settings) {
    int total = 0, in1 = 0, src1 = 0, out1 = 0, exact = 0, failed = 0, on_tape = 0;
    double virt = 0, cpu = 0, wall = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
      char opts[512];
      std::snprintf(opts, sizeof opts,
                    "sim:seed=%d,deck1=%s,deck1_time=0:01:00:00,deck1_react=1,deck1_react_jitter=%d,deck1_lock_ms=%d,"
                    "deck2=%s,deck2_time=1:00:30:00,deck2_react=2,deck2_react_jitter=%d,deck2_lock_ms=%d,"
                    "deck2_input=deck1,deck_log=%s,os_jitter=%s",
                    seed, s.player, s.jitter, s.lock_ms, s.recorder, s.jitter, s.lock_ms, log.c_str(),
                    std::getenv("EDIT_BENCH_OS_JITTER") ? std::getenv("EDIT_BENCH_OS_JITTER") : "0");
      KEL_Init();
      if (KEL_set_Port(opts) != 1) {
        char m[512];
        KEL_get_Fehler(m, sizeof m);
        std::fprintf(stderr, "%s\n", m);
        return 2;
      }
      Setup_9600();
      Edl edl;
      const double c0 = cpu_seconds();
      const auto w0 = std::chrono::steady_clock::now();
      try {
        Deck player(1), recorder(2);
        player.read();
        recorder.read();
        if (player.make() == Make::kSony || recorder.make() == Make::kSony)
          (player.make() == Make::kSony ? player : recorder).measure_bus();
        std::istringstream list(make_list(events, 1234u + seed));
        edl = read_edl(list, 50);
        EditOptions options;
        if (std::getenv("EDIT_BENCH_VERBOSE")) options.say = [](const std::string& l) { std::fprintf(stderr, "  %s\n", l.c_str()); };
        Editor editor(player, recorder, options);
        for (std::size_t i = 0; i < edl.events.size(); ++i) {
          const EdlEvent& ev = edl.events[i];
          const EdlEvent* next = i + 1 < edl.events.size() ? &edl.events[i + 1] : nullptr;
          ++total;
          const auto from = static_cast<std::streamoff>(fs::file_size(log));
          try {
            editor.run(ev, next);
          } catch (const DeckError& e) {
            if (std::getenv("EDIT_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", e.what());
            ++failed;
            continue;
          }
          const RecordedRun t = last_recorded_run(log, from);
          if (!t.any) {
            ++failed;
            continue;
          }
          const int64_t ein = t.first_field - ev.record_in, esrc = t.first_src - ev.source_in,
                        eout = t.last_field + 1 - ev.record_out;
          in1 += std::llabs(ein) <= 1;
          src1 += std::llabs(esrc) <= 1;
          out1 += std::llabs(eout) <= 1;
          exact += ein == 0 && esrc == 0 && eout == 0;
          if (std::getenv("EDIT_BENCH_VERBOSE"))
            std::fprintf(stderr, "event %d: in %+lld src %+lld out %+lld (recorder telegrams %.3f of a field after the player's)\n",
                         ev.number, (long long)ein, (long long)esrc, (long long)eout, telegram_phase(log, from));
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s %s: %s\n", s.player, s.recorder, e.what());
      }
      cpu += cpu_seconds() - c0;
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
      // The virtual time the list took: the last telegram's time in the log.
      // And the finished tape: the source field each recorder field holds
      // at the end, the last recording of a field counting.
      std::ifstream in(log);
      std::string line, last;
      while (std::getline(in, line))
        if (line.rfind("t=", 0) == 0) last = line;
      if (!last.empty()) virt += std::atof(last.c_str() + 2) / 1e9;
      std::map<int64_t, int64_t> tape = finished_tape(log);
      for (const EdlEvent& ev : edl.events) {
        const bool whole = holds_exactly(tape, ev.record_in, ev.source_in, ev.length());
        on_tape += whole;
        if (!whole && std::getenv("EDIT_BENCH_VERBOSE")) {
          std::fprintf(stderr, "event %d is not whole on the tape:", ev.number);
          for (long long f = ev.record_in - 2; f < ev.record_in + 3; ++f)
            std::fprintf(stderr, " %lld", tape.count(f) ? (long long)(tape[f] - (ev.source_in + (f - ev.record_in))) : -999999LL);
          std::fprintf(stderr, " ...");
          for (long long f = ev.record_out - 3; f < ev.record_out + 2; ++f)
            std::fprintf(stderr, " %lld", tape.count(f) ? (long long)(tape[f] - (ev.source_in + (f - ev.record_in))) : -999999LL);
          std::fprintf(stderr, " (source field minus the listed one, from two before record-in and before record-out)\n");
        }
      }
      KEL_set_Port("");
    }
    auto pct = [&](int n) { return total ? 100.0 * n / total : 0.0; };
    std::printf("%-10s %-10s %6d %6d | %6d %7.1f%% %7.1f%% %7.1f%% %7.1f%% %7.1f%% %7d | %8.1f %7.1f %7.1f\n", s.player,
                s.recorder, s.jitter, s.lock_ms, total, pct(in1), pct(src1), pct(out1), pct(exact), pct(on_tape), failed,
                virt / seeds, wall / seeds, cpu / seeds);
    std::fflush(stdout);
  }
  if (!std::getenv("EDIT_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
