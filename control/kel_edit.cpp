// SPDX-License-Identifier: GPL-2.0-or-later
#include "kel_edit.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "edit.h"
#include "edl.h"
#include "kel_dll.h"

using namespace kel::control;

namespace {

std::string last_result = "{}";
// Set by KEL_Edit_Abbrechen, from any thread or a signal handler.
std::atomic<bool> stop_asked{false};

constexpr int32_t kDone = 0;
constexpr int32_t kEventFailed = 1;
constexpr int32_t kRefused = 2;
constexpr int32_t kInterrupted = 3;

}  // namespace

extern "C" int32_t KEL_Edit_Ausfuehren_Optionen(const char* list, const char* options_json,
                                                KEL_Edit_Rolle_Wechseln reel_change, void* user) {
  stop_asked = false;
  nlohmann::ordered_json doc;
  doc["events"] = nlohmann::ordered_json::array();
  doc["notes"] = nlohmann::ordered_json::array();
  doc["reels"] = nlohmann::ordered_json::array();
  doc["error"] = nullptr;
  doc["failed_event"] = nullptr;
  doc["resume_from"] = nullptr;
  doc["interrupted"] = false;
  auto finish = [&](int32_t code) {
    // Texts of a list are UTF-8 already; anything else would not reach
    // the caller whole.
    last_result = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return code;
  };
  if (list == nullptr) {
    doc["error"] = "no list was given";
    return finish(4);
  }
  int current = 0;
  try {
    const nlohmann::json o = nlohmann::json::parse(options_json != nullptr ? options_json : "{}");
    const int32_t player_channel = o.value("player", 1), recorder_channel = o.value("recorder", 2);
    const bool dry_run = o.value("dry_run", false), preview = o.value("preview", false),
               review = o.value("review", false), one_tape = o.value("one_tape", false);
    const int start_from = o.value("start_from", 0);
    TWerte w{};
    KEL_get_values(&w);
    EdlOptions reading;
    reading.transitions_as_cuts = o.value("transitions_as_cuts", false);
    reading.skip_black_aux = o.value("skip_black_aux", false);
    const Edl edl = read_edl_file(list, w.Halbbildrate, reading);
    for (const std::string& n : edl.plan_notes) doc["notes"].push_back(n);
    for (const std::string& r : edl.reel_order()) doc["reels"].push_back(r);
    const std::size_t start = resume_position(edl, start_from);
    const std::string nothing = nothing_to_edit(edl, start);
    if (!nothing.empty()) throw DeckError("nothing to edit: " + nothing);
    Deck player(player_channel), recorder(recorder_channel);
    player.read();
    recorder.read();
    KEL_get_values(&w);
    for (Deck* d : {&player, &recorder}) {
      if (d->make() == Make::kSony && w.Bitversatz_1 == 0 && w.Bitversatz_2 == 0) {
        // A Sony command needs the bus delays: measured on first need.
        d->measure_bus();
        doc["notes"].push_back("no bus delays were kept: the bus was measured on channel " +
                               std::to_string(d->channel()));
        break;
      }
    }
    EditOptions options;
    options.preroll = o.value("preroll", 0);
    options.preview = preview;
    options.interrupted = [] { return stop_asked.load(); };
    Editor editor(player, recorder, options);
    // Every point of the list is checked before any tape moves.
    std::vector<EventPlan> plans(edl.events.size());
    for (std::size_t i = start; i < edl.events.size(); ++i) {
      if (!edl.events[i].recorded()) continue;
      plans[i] = editor.plan(edl.events[i]);
      if (!plans[i].refused.empty())
        throw DeckError(edl.events[i].name() + " cannot be edited: " + plans[i].refused);
    }
    std::vector<const EdlEvent*> done;
    std::string reel_in_player;
    bool moved = false;  // an event has begun: the decks are the edit's to stop
    for (std::size_t i = start; i < edl.events.size(); ++i) {
      const EdlEvent& ev = edl.events[i];
      if (stop_asked) {
        if (moved) doc["notes"].push_back(editor.stop_decks());
        doc["error"] = "interrupted before " + ev.name();
        doc["resume_from"] = ev.number;
        doc["interrupted"] = true;
        return finish(kInterrupted);
      }
      const EdlEvent* next = nullptr;
      for (std::size_t k = i + 1; k < edl.events.size() && next == nullptr; ++k)
        if (edl.events[k].recorded()) next = &edl.events[k];
      nlohmann::ordered_json e;
      e["event"] = ev.number;
      e["part"] = ev.part;
      e["reel"] = ev.reel;
      e["record_in"] = ev.record_in;
      e["record_out"] = ev.record_out;
      e["source_in"] = ev.source_in;
      e["recorded"] = false;
      e["skipped"] = ev.recorded() ? nullptr : nlohmann::ordered_json(ev.left_out);
      if (ev.recorded()) {
        e["preroll"] = plans[i].preroll;
        e["player_cue"] = plans[i].player_cue;
        e["recorder_cue"] = plans[i].recorder_cue;
        e["preroll_shortened"] = plans[i].shortened;
      }
      if (ev.recorded() && !dry_run) {
        current = ev.number;
        moved = true;
        if (!one_tape && !reel_in_player.empty() && ev.reel != reel_in_player) {
          // Both decks pause while the caller changes the reel; without a
          // caller to ask, or when it says no, the edit stops here.
          pause_for_reel(player, recorder);
          if (reel_change == nullptr || reel_change(ev.reel.c_str(), ev.number, user) == 0) {
            doc["error"] = ev.name() + " needs reel " + ev.reel + " in " + player.name() +
                           ": stopped with both decks paused; resume with --from " + std::to_string(ev.number);
            doc["failed_event"] = ev.number;
            doc["resume_from"] = ev.number;
            return finish(kEventFailed);
          }
        }
        reel_in_player = ev.reel;
        const EventResult r = editor.run(ev, next);
        e["recorded"] = !preview;
        e["record_in_error"] = r.record_in_error;
        e["source_in_error"] = r.source_in_error;
        e["record_out_error"] = r.record_out_error;
        e["rolls"] = r.rolls;
        e["out_recorded_over"] = r.out_recorded_over;
        done.push_back(&ev);
      }
      doc["events"].push_back(e);
    }
    current = 0;
    if (review)
      for (const EdlEvent* ev : done) editor.review(*ev);
    return finish(kDone);
  } catch (const EditError& e) {
    doc["error"] = e.what();
    doc["failed_event"] = e.event();
    doc["resume_from"] = e.event();
    doc["interrupted"] = e.interrupted();
    return finish(e.interrupted() ? kInterrupted : kEventFailed);
  } catch (const std::exception& e) {
    // A refused list, a deck that does not answer or a field rate that is
    // not set: nothing of this event was recorded.
    doc["error"] = e.what();
    if (current != 0) {
      doc["failed_event"] = current;
      doc["resume_from"] = current;
    }
    return finish(current != 0 ? kEventFailed : kRefused);
  }
}

extern "C" void KEL_Edit_Abbrechen(void) { stop_asked = true; }

extern "C" int32_t KEL_Edit_Ausfuehren(const char* list, int32_t player_channel, int32_t recorder_channel,
                                       int32_t preroll, int32_t dry_run, int32_t start_from) {
  const nlohmann::json o = {{"player", player_channel}, {"recorder", recorder_channel}, {"preroll", preroll},
                            {"dry_run", dry_run != 0}, {"start_from", start_from}, {"one_tape", true}};
  return KEL_Edit_Ausfuehren_Optionen(list, o.dump().c_str(), nullptr, nullptr);
}

extern "C" int32_t KEL_Edit_Ergebnis(char* out, int32_t out_size) {
  const auto n = static_cast<int32_t>(last_result.size());
  if (out != nullptr && out_size > n) std::memcpy(out, last_result.c_str(), static_cast<size_t>(n) + 1);
  return n;
}
