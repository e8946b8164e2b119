// SPDX-License-Identifier: GPL-2.0-or-later
#include "kel_edit.h"

#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "edit.h"
#include "edl.h"
#include "kel_dll.h"

using namespace kel::control;

namespace {

std::string last_result = "{}";

}  // namespace

extern "C" int32_t KEL_Edit_Ausfuehren(const char* list, int32_t player_channel, int32_t recorder_channel,
                                       int32_t preroll, int32_t dry_run, int32_t start_from) {
  nlohmann::ordered_json doc;
  doc["events"] = nlohmann::ordered_json::array();
  doc["error"] = nullptr;
  doc["failed_event"] = nullptr;
  doc["resume_from"] = nullptr;
  auto finish = [&](int32_t code) {
    last_result = doc.dump();
    return code;
  };
  if (list == nullptr) {
    doc["error"] = "no list was given";
    return finish(4);
  }
  int current = 0;
  try {
    TWerte w{};
    KEL_get_values(&w);
    const Edl edl = read_edl_file(list, w.Halbbildrate);
    Deck player(player_channel), recorder(recorder_channel);
    player.read();
    recorder.read();
    EditOptions options;
    options.preroll = preroll;
    Editor editor(player, recorder, options);
    for (std::size_t i = 0; i < edl.events.size(); ++i) {
      const EdlEvent& ev = edl.events[i];
      if (ev.number < start_from) continue;
      const EdlEvent* next = i + 1 < edl.events.size() ? &edl.events[i + 1] : nullptr;
      nlohmann::ordered_json e;
      e["event"] = ev.number;
      e["record_in"] = ev.record_in;
      e["record_out"] = ev.record_out;
      e["source_in"] = ev.source_in;
      e["recorded"] = false;
      e["skipped"] = ev.has_video() ? nullptr : nlohmann::ordered_json("sound only (track " + ev.track + ")");
      if (ev.has_video() && !dry_run) {
        current = ev.number;
        const EventResult r = editor.run(ev, next);
        e["recorded"] = true;
        e["record_in_error"] = r.record_in_error;
        e["source_in_error"] = r.source_in_error;
        e["record_out_error"] = r.record_out_error;
        e["rolls"] = r.rolls;
        e["out_recorded_over"] = r.out_recorded_over;
      }
      doc["events"].push_back(e);
    }
    return finish(0);
  } catch (const EditError& e) {
    doc["error"] = e.what();
    doc["failed_event"] = e.event();
    doc["resume_from"] = e.event();
    return finish(1);
  } catch (const std::exception& e) {
    // A refused list, a deck that does not answer or a field rate that is
    // not set: nothing of this event was recorded.
    doc["error"] = e.what();
    if (current != 0) {
      doc["failed_event"] = current;
      doc["resume_from"] = current;
    }
    return finish(current != 0 ? 1 : 2);
  }
}

extern "C" int32_t KEL_Edit_Ergebnis(char* out, int32_t out_size) {
  const auto n = static_cast<int32_t>(last_result.size());
  if (out != nullptr && out_size > n) std::memcpy(out, last_result.c_str(), static_cast<size_t>(n) + 1);
  return n;
}
