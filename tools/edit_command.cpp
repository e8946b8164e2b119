// SPDX-License-Identifier: GPL-2.0-or-later
#include "edit_command.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "edit.h"  // the deck control layer's
#include "edl.h"
#include "kel_dll.h"
#include "settings_file.h"

namespace kel_tool {
namespace {

using kel::control::Deck;
using kel::control::DeckError;
using kel::control::Edl;
using kel::control::EdlError;
using kel::control::EdlEvent;
using kel::control::EditError;
using kel::control::EditOptions;
using kel::control::Editor;
using kel::control::EventResult;
using kel::control::Make;

struct EditArgs {
  std::string list;
  int32_t player = 1;
  int32_t recorder = 2;
  double preroll = 8.0;
  bool dry_run = false;
  int from = 0;
  bool transitions_as_cuts = false;
  bool skip_black_aux = false;
  bool one_tape = false;
  bool preview = false;
  bool review = false;
};

std::string signed_fields(int32_t v) { return (v > 0 ? "+" : "") + std::to_string(v); }

std::string joined(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
  return s;
}

// The signal that asked the edit to stop (SIGINT, SIGTERM), 0 while none did.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_stop_signal(int signo) { g_signal = signo; }

// While it lives, SIGINT and SIGTERM ask the edit to stop instead of
// ending the process: the edit takes the recorder out of record and stops
// both decks first.
class StopSignals {
 public:
  StopSignals() {
    g_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {}, old_term_ {};
};

const char* signal_name(int signo) { return signo == SIGTERM ? "SIGTERM" : "SIGINT"; }

// The exit status of a process ended by the signal: 128 plus its number.
int signal_status(int signo) { return 128 + signo; }

// A Sony deck without kept bus delays is measured on first need, as `kel
// deck cmd` does, and the delays are kept.
void measure_sony_bus(const Globals& g, Deck& player, Deck& recorder) {
  TWerte w{};
  KEL_get_values(&w);
  check("KEL_get_values");
  if (w.Bitversatz_1 != 0 || w.Bitversatz_2 != 0) return;
  Deck* sony = player.make() == Make::kSony ? &player : recorder.make() == Make::kSony ? &recorder : nullptr;
  if (sony == nullptr) return;
  note(g, "no bus delays kept yet for the Sony deck on channel " + std::to_string(sony->channel()) +
              "; measuring the bus first (kel deck measure)");
  try {
    sony->measure_bus();
  } catch (const DeckError& e) {
    throw Failure{e.what()};
  }
  store_settings(g, (1u << settings_slot("Bitversatz_1")) | (1u << settings_slot("Bitversatz_2")));
}

// Before the first event of another reel: both decks pause, and a person
// at a terminal puts the reel in the player and presses Enter (q stops).
// Off a terminal the edit stops there with the point to resume from.
// False when a signal came while it waited for Enter.
bool change_reel(Deck& player, Deck& recorder, const EdlEvent& ev) {
  const std::string resume = "; resume with --from " + std::to_string(ev.number);
  try {
    kel::control::pause_for_reel(player, recorder);
  } catch (const DeckError& e) {
    throw Failure{"before " + ev.name() + ": " + e.what() + resume, kExitFindings};
  }
  std::cout.flush();
  if (!::isatty(STDIN_FILENO))
    throw Failure{ev.name() + " needs reel " + ev.reel + " in " + player.name() +
                      ": stopped with both decks paused; put it in and resume with --from " +
                      std::to_string(ev.number) + " (--one-tape plays every reel from the tape in the player)",
                  kExitFindings};
  std::cerr << "Put reel " << ev.reel << " in " << player.name() << " for " << ev.name()
            << ", then press Enter (q and Enter stops): " << std::flush;
  // The answer is waited for a little at a time: a read restarted after a
  // signal would not see it.
  for (;;) {
    if (g_signal != 0) return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 100) != 0) break;
  }
  std::string answer;
  if (!std::getline(std::cin, answer) || answer == "q" || answer == "Q")
    throw Failure{"stopped before " + ev.name() + " (reel " + ev.reel + ")" + resume, kExitFindings};
  return true;
}

int run_edit(const Globals& g, const EditArgs& a) {
  start_library(g);
  TWerte w{};
  KEL_get_values(&w);
  check("KEL_get_values");
  const int32_t rate = w.Halbbildrate;
  if (rate != 50 && rate != 60)
    throw Failure{"edit lists need a field rate of 50 or 60 (Halbbildrate is " + std::to_string(rate) + ")"};
  if (a.review && (a.preview || a.dry_run))
    throw Failure{"--review plays back what the edit recorded: not with --preview or --dry-run"};
  if (a.player == a.recorder) throw Failure{"--player and --recorder name the same channel"};
  // Written so that a pre-roll that is not a number fails too.
  if (!(a.preroll >= kel::control::kLeastPrerollSeconds && a.preroll <= 60.0))
    throw Failure{"--preroll must lie between " + std::to_string(kel::control::kLeastPrerollSeconds) +
                  " and 60 seconds"};
  Edl edl;
  try {
    kel::control::EdlOptions reading;
    reading.transitions_as_cuts = a.transitions_as_cuts;
    reading.skip_black_aux = a.skip_black_aux;
    edl = kel::control::read_edl_file(a.list, rate, reading);
  } catch (const EdlError& e) {
    throw Failure{a.list + ": " + e.what()};
  }
  std::size_t start = 0;
  try {
    start = kel::control::resume_position(edl, a.from);
  } catch (const DeckError& e) {
    throw Failure{a.list + ": " + e.what() + " (--from takes the number of an event of the list)"};
  }
  const std::string nothing = kel::control::nothing_to_edit(edl, start);
  if (!nothing.empty()) throw Failure{a.list + ": nothing to edit: " + nothing};

  StopSignals signals;
  Setup_9600();
  check("Setup_9600");
  Deck player(a.player), recorder(a.recorder);
  try {
    player.read();
    recorder.read();
  } catch (const DeckError& e) {
    throw Failure{e.what()};
  }
  measure_sony_bus(g, player, recorder);

  const std::vector<std::string> reels = edl.reel_order();
  // Time codes in the form of --tc, the control layer's messages too.
  auto frame_text = [&](int32_t fields, int32_t) { return time_code_out(g, fields); };
  auto in_form = [&](const std::string& line) { return kel::control::time_codes_in_form(line, rate, g.tc_form); };
  std::cout << "list: " << (edl.title.empty() ? a.list : edl.title) << " (" << edl.events.size() << " events)\n"
            << "player: " << player.name() << "\nrecorder: " << recorder.name() << '\n';
  for (const std::string& n : edl.plan_notes) std::cout << "note: " << in_form(n) << '\n';
  if (reels.size() > 1) {
    if (a.one_tape)
      std::cout << "note: the list names " << std::set<std::string>(reels.begin(), reels.end()).size()
                << " reels; all are played from " << player.name() << '\n';
    else
      std::cout << "reels in the order they are needed: " << joined(reels) << '\n';
  }

  const bool terminal = ::isatty(STDERR_FILENO);
  EditOptions options;
  options.preroll = static_cast<int32_t>(a.preroll * rate + 0.5);
  options.preroll += options.preroll % 2;
  options.preview = a.preview;
  if (terminal) options.say = [&](const std::string& line) { std::cerr << "  " << in_form(line) << '\n'; };
  options.interrupted = [] { return g_signal != 0; };
  Editor editor(player, recorder, options);

  // Every point of the list is checked before any tape moves.
  int refused = 0, planned = 0;
  int32_t planned_fields = 0;
  std::vector<kel::control::EventPlan> plans(edl.events.size());
  for (std::size_t i = start; i < edl.events.size(); ++i) {
    const EdlEvent& ev = edl.events[i];
    if (!ev.recorded()) continue;
    plans[i] = editor.plan(ev);
    if (!plans[i].refused.empty()) {
      std::cout << ev.name() << ": cannot be edited: " << in_form(plans[i].refused) << '\n';
      ++refused;
      continue;
    }
    ++planned;
    planned_fields += ev.length();
    if (plans[i].shortened)
      std::cout << ev.name() << ": note: the pre-roll is shortened to "
                << kel::control::seconds_text(plans[i].preroll, rate)
                << ": with the whole one a deck would be cued before the start of its tape ("
                << frame_text(0, rate) << ")\n";
  }
  if (refused > 0) {
    std::cout.flush();
    throw Failure{std::to_string(refused) + (refused == 1 ? " event" : " events") +
                  " cannot be edited (see above); no tape was moved"};
  }

  int recorded = 0, skipped = 0, exact = 0;
  int32_t worst = 0;
  bool moved = false;  // an event has begun: the decks are the edit's to stop
  std::vector<const EdlEvent*> done;
  std::string reel_in_player;
  auto summary = [&] {
    if (a.preview)
      std::cout << "preview: " << recorded << " events run, nothing recorded; " << exact
                << " would have been recorded on their points, largest error " << worst
                << (worst == 1 ? " field" : " fields") << '\n';
    else {
      std::cout << "summary: " << recorded << " events recorded, " << exact << " on their points, largest error "
                << worst << (worst == 1 ? " field" : " fields");
      if (skipped) std::cout << ", " << skipped << " skipped";
      std::cout << '\n';
    }
    std::cout.flush();
  };
  // Broken off by a signal between two steps: the decks stopped (once an
  // event has begun), what was recorded and where to resume.
  auto broken_off = [&](const std::string& where, int resume) {
    const std::string state = moved ? editor.stop_decks() : "no tape was moved";
    if (moved) summary();
    std::cerr << "kel: " << signal_name(g_signal) << ": stopped " << where << "; " << state;
    if (resume > 0) std::cerr << "; resume with --from " << resume;
    std::cerr << '\n';
    return signal_status(g_signal);
  };
  for (std::size_t i = start; i < edl.events.size(); ++i) {
    const EdlEvent& ev = edl.events[i];
    if (g_signal != 0) return broken_off("before " + ev.name(), ev.number);
    const std::string range = frame_text(ev.record_in, rate) + "-" + frame_text(ev.record_out, rate);
    if (!ev.recorded()) {
      if (!ev.has_video())
        std::cout << ev.name() << ": skipped: " << in_form(ev.left_out)
                  << "; an assemble edit records picture and sound together\n";
      else
        std::cout << ev.name() << ": left out: " << in_form(ev.left_out) << " (" << range << ")\n";
      ++skipped;
      continue;
    }
    // The event recorded next, for a late record-out it records over.
    const EdlEvent* next = nullptr;
    for (std::size_t k = i + 1; k < edl.events.size() && next == nullptr; ++k)
      if (edl.events[k].recorded()) next = &edl.events[k];
    const bool new_reel = !a.one_tape && !reel_in_player.empty() && ev.reel != reel_in_player;
    reel_in_player = ev.reel;
    if (a.dry_run) {
      const kel::control::EventPlan& p = plans[i];
      if (new_reel) std::cout << "  put reel " << ev.reel << " in " << player.name() << '\n';
      std::cout << ev.name() << ": would record " << range << " from " << frame_text(ev.source_in, rate)
                << " (reel " << ev.reel << (ev.clip_name.empty() ? "" : ", " + ev.clip_name) << "); length "
                << frame_text(ev.length(), rate) << ", pre-roll " << kel::control::seconds_text(p.preroll, rate)
                << ": the player cued to " << frame_text(p.player_cue, rate) << ", the recorder to "
                << frame_text(p.recorder_cue, rate) << '\n';
      continue;
    }
    if (new_reel && !change_reel(player, recorder, ev)) return broken_off("before " + ev.name(), ev.number);
    EventResult r;
    moved = true;
    try {
      r = editor.run(ev, next);
    } catch (const EditError& e) {
      summary();
      if (e.interrupted()) {
        std::cerr << "kel: " << signal_name(g_signal) << ": " << in_form(e.what()) << '\n';
        return signal_status(g_signal);
      }
      throw Failure{in_form(e.what()), kExitFindings};
    }
    ++recorded;
    done.push_back(&ev);
    const bool on_point = r.record_in_error == 0 && r.source_in_error == 0 &&
                          (r.record_out_error == 0 || r.out_recorded_over);
    exact += on_point ? 1 : 0;
    worst = std::max({worst, std::abs(r.record_in_error), std::abs(r.source_in_error), std::abs(r.record_out_error)});
    if (a.preview)
      std::cout << ev.name() << ": preview " << range << " from " << frame_text(ev.source_in, rate)
                << ": recording would have begun at record-in " << signed_fields(r.record_in_error)
                << " (source-in " << signed_fields(r.source_in_error) << ") and ended at record-out "
                << signed_fields(r.record_out_error) << " fields (" << r.rolls << (r.rolls == 1 ? " roll" : " rolls")
                << ")\n";
    else
      std::cout << ev.name() << ": recorded " << range << " from " << frame_text(ev.source_in, rate)
                << "; errors in fields: record-in " << signed_fields(r.record_in_error) << ", source-in "
                << signed_fields(r.source_in_error) << ", record-out " << signed_fields(r.record_out_error)
                << (r.out_recorded_over ? " (the next event records over it)" : "") << " (" << r.rolls
                << (r.rolls == 1 ? " roll" : " rolls") << ")\n";
    std::cout.flush();
  }
  if (a.dry_run) {
    std::cout << "dry run: " << planned << (planned == 1 ? " event" : " events") << " ready to record, "
              << frame_text(planned_fields, rate) << " in all; both decks answer; nothing was moved\n";
    return kExitOk;
  }
  summary();
  if (a.review) {
    for (const EdlEvent* ev : done) {
      try {
        editor.review(*ev);
      } catch (const kel::control::Interrupted&) {
        return broken_off("in the review of " + ev->name() + " (the list is recorded)", 0);
      } catch (const DeckError& e) {
        std::cout.flush();
        throw Failure{"review of " + ev->name() + " failed: " + in_form(e.what()) + " (the list is recorded)",
                      kExitFindings};
      }
      std::cout << ev->name() << ": reviewed " << frame_text(ev->record_in - 2 * rate, rate) << "-"
                << frame_text(ev->record_out + 2 * rate, rate) << " on " << recorder.name() << '\n';
      std::cout.flush();
    }
  }
  return kExitOk;
}

}  // namespace

void add_edit_command(CLI::App& app, const Globals& g, std::function<int()>& run) {
  auto args = std::make_shared<EditArgs>();
  auto* edit = app.add_subcommand(
      "edit",
      "Assemble edit from an edit decision list (CMX 3600, cuts): cue the player to each source-in and the "
      "recorder to each record-in, roll both and record from record-in to record-out");
  edit->add_option("LIST", args->list, "The edit decision list")->required();
  edit->add_option("--player", args->player, "Channel of the playing deck (1 to 3)")->check(CLI::Range(1, 3));
  edit->add_option("--recorder", args->recorder, "Channel of the recording deck (1 to 3)")->check(CLI::Range(1, 3));
  edit->add_option("--preroll", args->preroll,
                   "Seconds both decks roll before record-in (6 to 60, default 8); shorter for an event near the "
                   "start of a tape, down to 6");
  edit->add_flag("--dry-run", args->dry_run,
                 "Check the list, every point of it and the decks and print the plan; moves no tape");
  edit->add_option("--from", args->from,
                   "Start at the event with this number and go on with the events after it in the order the "
                   "recorder records them (to resume a list)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int n = 0;
            std::size_t used = 0;
            try {
              n = std::stoi(text, &used);
            } catch (const std::exception&) {
              used = 0;
            }
            if (used != text.size() || used == 0 || n < 1 || n > 999999)
              return "an event number of the list (1 to 999999), not " + text;
            return "";
          },
          "EVENT"));
  edit->add_flag("--transitions-as-cuts", args->transitions_as_cuts,
                 "Lay each dissolve or wipe as a cut in the middle of the transition (a note per event) instead of "
                 "refusing the list");
  edit->add_flag("--skip-black-aux", args->skip_black_aux,
                 "Leave out events of reel BL (black) and AX (a file or live input) with a note instead of refusing "
                 "the list; the recorder's tape keeps what it holds there");
  edit->add_flag("--one-tape", args->one_tape,
                 "Play every reel from the tape in the player, without pausing for reel changes");
  edit->add_flag("--preview", args->preview,
                 "Run every event (cue, pre-roll, both decks rolling) without recording and report where recording "
                 "would have begun and ended");
  edit->add_flag("--review", args->review,
                 "After the list is recorded, play each event back on the recorder from 2 s before its record-in to "
                 "2 s after its record-out");
  edit->footer(command_footer(
      "0 every event recorded (or the plan printed); 1 an event failed (the recorder is taken "
      "out of record and both decks are stopped) or the edit stopped before a change of reel: the message "
      "names the event to resume from (--from); "
      "2 a refused list or event, a list with nothing to edit, a deck that does not answer or a usage error; "
      "130 (SIGINT) or 143 (SIGTERM) the edit was broken off: the decks are stopped as for a failure"));
  edit->callback([&g, &run, args] { run = [&g, args] { return run_edit(g, *args); }; });
}

}  // namespace kel_tool
