// SPDX-License-Identifier: GPL-2.0-or-later
#include "edit_command.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <string>

#include "edit.h"  // the deck control layer's
#include "edl.h"
#include "kel_dll.h"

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
using kel::control::frame_text;
using kel::control::Make;

struct EditArgs {
  std::string list;
  int32_t player = 1;
  int32_t recorder = 2;
  double preroll = 8.0;
  bool dry_run = false;
  int from = 0;
};

std::string signed_fields(int32_t v) { return (v > 0 ? "+" : "") + std::to_string(v); }

int run_edit(const Globals& g, const EditArgs& a) {
  start_library(g);
  TWerte w{};
  KEL_get_values(&w);
  check("KEL_get_values");
  const int32_t rate = w.Halbbildrate;
  if (rate != 50 && rate != 60)
    throw Failure{"edit lists need a field rate of 50 or 60 (Halbbildrate is " + std::to_string(rate) + ")"};
  Edl edl;
  try {
    edl = kel::control::read_edl_file(a.list, rate);
  } catch (const EdlError& e) {
    throw Failure{a.list + ": " + e.what()};
  }
  if (a.player == a.recorder) throw Failure{"--player and --recorder name the same channel"};
  if (a.preroll < 6.0 || a.preroll > 60.0) throw Failure{"--preroll must lie between 6 and 60 seconds"};

  Setup_9600();
  check("Setup_9600");
  Deck player(a.player), recorder(a.recorder);
  try {
    player.read();
    recorder.read();
  } catch (const DeckError& e) {
    throw Failure{e.what()};
  }
  if (player.make() == Make::kSony || recorder.make() == Make::kSony) {
    if (w.Bitversatz_1 == 0 && w.Bitversatz_2 == 0)
      throw Failure{"no bus delays are kept for the Sony deck; measure the bus first (kel deck measure --channel " +
                    std::to_string(player.make() == Make::kSony ? a.player : a.recorder) + ")"};
  }

  std::set<std::string> reels;
  for (const EdlEvent& ev : edl.events) reels.insert(ev.reel);
  std::cout << "list: " << (edl.title.empty() ? a.list : edl.title) << " (" << edl.events.size() << " events)\n"
            << "player: " << player.name() << "\nrecorder: " << recorder.name() << '\n';
  if (reels.size() > 1)
    std::cout << "note: the list names " << reels.size() << " reels; all are played from " << player.name() << '\n';

  const bool terminal = ::isatty(STDERR_FILENO);
  EditOptions options;
  options.preroll = static_cast<int32_t>(a.preroll * rate + 0.5);
  options.preroll += options.preroll % 2;
  if (terminal) options.say = [](const std::string& line) { std::cerr << "  " << line << '\n'; };

  int recorded = 0, skipped = 0, exact = 0;
  int32_t worst = 0;
  Editor editor(player, recorder, options);
  for (std::size_t i = 0; i < edl.events.size(); ++i) {
    const EdlEvent& ev = edl.events[i];
    if (ev.number < a.from) continue;
    const EdlEvent* next = i + 1 < edl.events.size() ? &edl.events[i + 1] : nullptr;
    const std::string range = frame_text(ev.record_in, rate) + "-" + frame_text(ev.record_out, rate);
    if (!ev.has_video()) {
      std::cout << "event " << ev.number << ": skipped: sound only (track " << ev.track
                << "); an assemble edit records picture and sound together\n";
      ++skipped;
      continue;
    }
    if (a.dry_run) {
      std::cout << "event " << ev.number << ": would record " << range << " from " << frame_text(ev.source_in, rate)
                << " (reel " << ev.reel << (ev.clip_name.empty() ? "" : ", " + ev.clip_name) << ")\n";
      continue;
    }
    EventResult r;
    try {
      r = editor.run(ev, next);
    } catch (const EditError& e) {
      std::cout.flush();
      throw Failure{e.what(), kExitFindings};
    }
    ++recorded;
    const bool on_point = r.record_in_error == 0 && r.source_in_error == 0 &&
                          (r.record_out_error == 0 || r.out_recorded_over);
    exact += on_point ? 1 : 0;
    worst = std::max({worst, std::abs(r.record_in_error), std::abs(r.source_in_error), std::abs(r.record_out_error)});
    std::cout << "event " << ev.number << ": recorded " << range << " from " << frame_text(ev.source_in, rate)
              << "; errors in fields: record-in " << signed_fields(r.record_in_error) << ", source-in "
              << signed_fields(r.source_in_error) << ", record-out " << signed_fields(r.record_out_error)
              << (r.out_recorded_over ? " (the next event records over it)" : "") << " ("
              << r.rolls << (r.rolls == 1 ? " roll" : " rolls") << ")\n";
    std::cout.flush();
  }
  if (a.dry_run) {
    std::cout << "dry run: the list and both decks are ready; nothing was moved\n";
    return kExitOk;
  }
  std::cout << "summary: " << recorded << " events recorded, " << exact << " on their points, largest error "
            << worst << (worst == 1 ? " field" : " fields");
  if (skipped) std::cout << ", " << skipped << " skipped";
  std::cout << '\n';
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
  edit->add_option("--preroll", args->preroll, "Seconds both decks roll before record-in (6 to 60, default 8)");
  edit->add_flag("--dry-run", args->dry_run, "Check the list and the decks and print the plan; moves no tape");
  edit->add_option("--from", args->from, "Start at this event number (to resume a list)")->check(CLI::PositiveNumber);
  edit->footer(command_footer(
      "0 every event recorded (or the plan printed); 1 an event failed: the recorder is "
      "stopped and the message names the event to resume from (--from); 2 a refused list, a deck "
      "that does not answer or a usage error"));
  edit->callback([&g, &run, args] { run = [&g, args] { return run_edit(g, *args); }; });
}

}  // namespace kel_tool
