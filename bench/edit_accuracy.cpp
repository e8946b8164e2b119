// SPDX-License-Identifier: GPL-2.0-or-later
// Edit accuracy on the virtual decks: lists of cut events recorded from a
// player onto a recorder, each event held against the recorder's log of
// which source field landed on which tape field.
//
//   edit_accuracy [EVENTS] [SEEDS] [all|panasonic]
//
// Per setting (the list, the pre-roll, makes of player and recorder,
// reaction jitter, servo lock): events within one field at record-in
// (recorder field), source-in and record-out as each event recorded them,
// the share exact at all three, the share exact on the finished tape (its
// range holds its source fields one for one, and what it recorded beyond
// its record-out the next event recorded over), events that failed, the
// fields of the finished tape outside the list's record ranges, lists that
// ended as done with an event not whole on the tape ("short ok"), lists
// refused before any tape moved, and the virtual, wall and CPU time a list
// takes. The lists:
//   cuts    EVENTS cuts of 1 to 6 seconds from scattered sources onto
//           consecutive record ranges, pre-roll 8 s, jitter 0, 1 and 3;
//   long    five events of 2 s, 20 s, 1, 3 and 10 minutes, jitter 0 and 1;
//   preroll five cuts from 1:02:00:00 on at pre-rolls of 2, 6, 20 and 60 s,
//           jitter 0 and 1 (below six seconds the edit refuses the list);
//   start   five cuts whose sources and record range begin some seconds
//           after the start of both tapes (0:00:00:00): pre-rolls
//           shortened by the tape's start, jitter 0 and 1.
// All four pairs of makes by default; "panasonic" runs two Panasonic decks
// only. EDIT_BENCH_VERBOSE=1 prints every event's errors and why an event
// failed; EDIT_BENCH_LIST=cuts|long|preroll|start runs that list only,
// EDIT_BENCH_JITTER=N that reaction jitter only,
// EDIT_BENCH_PAIR=PLAYER,RECORDER (for instance panasonic,sony) that pair
// only; EDIT_BENCH_OS_JITTER=PERCENT runs the box with that os_jitter;
// EDIT_BENCH_KEEP=1 keeps the deck log of the last setting.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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

std::string tc(int64_t frames) {
  char b[32];
  std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld:%02lld", (long long)(frames / 90000), (long long)(frames / 1500 % 60),
                (long long)(frames / 25 % 60), (long long)(frames % 25));
  return b;
}

void add_event(std::ostringstream& out, int number, int64_t src, int64_t rec, int64_t len) {
  char num[16];
  std::snprintf(num, sizeof num, "%03d", number);
  out << num << "  A001 V C " << tc(src) << ' ' << tc(src + len) << ' ' << tc(rec) << ' ' << tc(rec + len) << '\n';
}

// A list of n cuts: sources scattered over the player's tape, records one
// after the other from 1:MM:00:00, lengths 1 to 6 seconds and odd frames.
std::string cut_list(int n, unsigned seed, int minute = 1) {
  std::ostringstream out;
  out << "TITLE: bench\nFCM: NON-DROP FRAME\n";
  int64_t rec = (3600 + 60 * minute) * 25;  // frames
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int64_t len = 25 + (seed >> 8) % 126;
    seed = seed * 1103515245u + 12345u;
    const int64_t src = (2 * 60 + (seed >> 8) % (12 * 60)) * 25 + (seed >> 4) % 25;  // 0:02 to 0:14
    add_event(out, i + 1, src, rec, len);
    rec += len;
  }
  return out.str();
}

// Five events of 2 s to 10 minutes, records one after the other from
// 1:01:00:00 (to 1:15:22; the minutes stay below 16).
std::string long_list(unsigned seed) {
  std::ostringstream out;
  out << "TITLE: long\nFCM: NON-DROP FRAME\n";
  struct Piece {
    int64_t src_s, len_s;
  };
  const Piece pieces[] = {{180, 2}, {300, 20}, {780, 60}, {420, 180}, {150, 600}};
  int64_t rec = (3600 + 60) * 25;
  int n = 0;
  for (const Piece& p : pieces) {
    seed = seed * 1103515245u + 12345u;
    const int64_t odd = (seed >> 8) % 25;
    add_event(out, ++n, p.src_s * 25 + odd, rec, p.len_s * 25 + odd % 3);
    rec += p.len_s * 25 + odd % 3;
  }
  return out.str();
}

// Five cuts of 1 to 4 seconds near the start of both tapes: sources from
// 0:00:16 to 0:00:50, records one after the other from 0:00:14:00.
std::string start_list(unsigned seed) {
  std::ostringstream out;
  out << "TITLE: start\nFCM: NON-DROP FRAME\n";
  int64_t rec = 14 * 25;
  for (int i = 0; i < 5; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int64_t len = 25 + (seed >> 8) % 76;
    seed = seed * 1103515245u + 12345u;
    const int64_t src = (16 + (seed >> 8) % 35) * 25 + (seed >> 4) % 25;
    add_event(out, i + 1, src, rec, len);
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
  std::string list;  // cuts, long, preroll, start
  int preroll_s;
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
  auto wanted = [](const std::string& list, const char* p, const char* r, int jitter) {
    const char* only_list = std::getenv("EDIT_BENCH_LIST");
    const char* only_jitter = std::getenv("EDIT_BENCH_JITTER");
    const char* only_pair = std::getenv("EDIT_BENCH_PAIR");
    if (only_list && list != only_list) return false;
    if (only_jitter && std::atoi(only_jitter) != jitter) return false;
    if (only_pair && std::string(only_pair) != std::string(p) + "," + r) return false;
    return true;
  };
  for (const char* p : makes)
    for (const char* r : makes) {
      for (int jitter : {0, 1, 3})
        if (wanted("cuts", p, r, jitter)) settings.push_back({"cuts", 8, p, r, jitter, 500});
      for (int jitter : {0, 1})
        if (wanted("long", p, r, jitter)) settings.push_back({"long", 8, p, r, jitter, 500});
      for (int preroll : {2, 6, 20, 60})
        for (int jitter : {0, 1})
          if (wanted("preroll", p, r, jitter)) settings.push_back({"preroll", preroll, p, r, jitter, 500});
      for (int jitter : {0, 1})
        if (wanted("start", p, r, jitter)) settings.push_back({"start", 8, p, r, jitter, 500});
    }

  std::printf("%-7s %4s %-10s %-10s %6s %5s | %6s %7s %7s %7s %7s %8s %6s %7s %8s %7s | %8s %7s %7s\n", "list",
              "pre", "player", "recorder", "jitter", "lock", "events", "in±1", "src±1", "out±1", "exact", "on tape",
              "failed", "outside", "short ok", "refused", "virt s", "wall s", "cpu s");
  for (const Setting& s : settings) {
    int total = 0, in1 = 0, src1 = 0, out1 = 0, exact = 0, failed = 0, on_tape = 0, short_ok = 0, refused = 0;
    int64_t outside = 0;
    // The longer lists take one seed.
    const int list_seeds = s.list == "cuts" ? seeds : 1;
    double virt = 0, cpu = 0, wall = 0;
    for (int seed = 1; seed <= list_seeds; ++seed) {
      const bool near_start = s.list == "start";
      char opts[512];
      std::snprintf(opts, sizeof opts,
                    "sim:seed=%d,deck1=%s,deck1_time=%s,deck1_react=1,deck1_react_jitter=%d,deck1_lock_ms=%d,"
                    "deck2=%s,deck2_time=%s,deck2_react=2,deck2_react_jitter=%d,deck2_lock_ms=%d,"
                    "deck2_input=deck1,deck_log=%s,os_jitter=%s",
                    seed, s.player, near_start ? "0:00:30:00" : "0:01:00:00", s.jitter, s.lock_ms, s.recorder,
                    near_start ? "0:00:30:00" : "1:00:30:00", s.jitter, s.lock_ms, log.c_str(),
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
      bool ended_done = false;  // the list ended as the tool's exit 0 would
      std::size_t run_to = SIZE_MAX;  // the events run: up to a failed one
      const double c0 = cpu_seconds();
      const auto w0 = std::chrono::steady_clock::now();
      try {
        Deck player(1), recorder(2);
        player.read();
        recorder.read();
        if (player.make() == Make::kSony || recorder.make() == Make::kSony)
          (player.make() == Make::kSony ? player : recorder).measure_bus();
        const unsigned list_seed = 1234u + seed;
        std::istringstream list(s.list == "long"    ? long_list(list_seed)
                                : s.list == "start" ? start_list(list_seed)
                                : s.list == "cuts"  ? cut_list(events, list_seed)
                                                    : cut_list(5, list_seed, 2));
        edl = read_edl(list, 50);
        EditOptions options;
        options.preroll = s.preroll_s * 50;
        if (std::getenv("EDIT_BENCH_VERBOSE")) options.say = [](const std::string& l) { std::fprintf(stderr, "  %s\n", l.c_str()); };
        // As the tool does: a pre-roll below the least, or an event whose
        // points the decks cannot reach, refuses the list before any tape
        // moves.
        std::unique_ptr<Editor> made;
        try {
          made = std::make_unique<Editor>(player, recorder, options);
          for (const EdlEvent& ev : edl.events)
            if (!made->plan(ev).refused.empty()) throw DeckError("event " + std::to_string(ev.number) + ": " + made->plan(ev).refused);
        } catch (const DeckError& e) {
          if (std::getenv("EDIT_BENCH_VERBOSE")) std::fprintf(stderr, "refused: %s\n", e.what());
          ++refused;
          edl.events.clear();
        }
        ended_done = made != nullptr && !edl.events.empty();
        for (std::size_t i = 0; i < edl.events.size() && i < run_to; ++i) {
          Editor& editor = *made;
          const EdlEvent& ev = edl.events[i];
          const EdlEvent* next = i + 1 < edl.events.size() ? &edl.events[i + 1] : nullptr;
          ++total;
          const auto from = static_cast<std::streamoff>(fs::file_size(log));
          try {
            editor.run(ev, next);
          } catch (const DeckError& e) {
            if (std::getenv("EDIT_BENCH_VERBOSE")) std::fprintf(stderr, "%s\n", e.what());
            ++failed;
            // As the tool does, a failed event ends the list.
            ended_done = false;
            total += static_cast<int>(edl.events.size() - i - 1);
            run_to = i + 1;
            break;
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
        ended_done = false;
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
      for (const auto& [field, src] : tape) {
        bool inside = false;
        for (const EdlEvent& ev : edl.events) inside = inside || (field >= ev.record_in && field < ev.record_out);
        outside += inside ? 0 : 1;
      }
      // Whether the events run hold on the tape (those of a list that
      // stopped at a failed event up to that one).
      if (run_to < edl.events.size()) edl.events.resize(run_to);
      bool all_whole = true;
      for (const EdlEvent& ev : edl.events) {
        const bool whole = holds_exactly(tape, ev.record_in, ev.source_in, ev.length());
        on_tape += whole;
        all_whole = all_whole && whole;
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
      if (ended_done && !all_whole) ++short_ok;
      KEL_set_Port("");
    }
    auto pct = [&](int n) { return total ? 100.0 * n / total : 0.0; };
    std::printf("%-7s %3ds %-10s %-10s %6d %5d | %6d %6.1f%% %6.1f%% %6.1f%% %6.1f%% %7.1f%% %6d %7lld %8d %7d | %8.1f %7.1f %7.1f\n",
                s.list.c_str(), s.preroll_s, s.player, s.recorder, s.jitter, s.lock_ms, total, pct(in1), pct(src1),
                pct(out1), pct(exact), pct(on_tape), failed, (long long)outside, short_ok, refused,
                virt / list_seeds, wall / list_seeds, cpu / list_seeds);
    std::fflush(stdout);
  }
  if (!std::getenv("EDIT_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
