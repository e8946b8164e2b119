/* SPDX-License-Identifier: GPL-2.0-or-later */
// What the two window programs (kel_demo, kel_panel) do before their
// window opens: find out whether there is a display to open it on, and
// when there is none, say so and how to run them, and end with status 1
// rather than let the window system's start abort the process.
//
// Header only: the window programs share it and link nothing else in
// common.
#pragma once

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel::window_start {

inline constexpr int kExitNoDisplay = 1;

namespace detail {

inline bool set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

inline std::string& advice() {
  static std::string text;
  return text;
}

inline QtMessageHandler& previous() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

// While the application object is made: the window system's fatal error
// (a display that cannot be reached) ends the program with the advice
// instead of an abort; every other message goes on as before.
inline void on_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    std::fprintf(stderr, "%s\n", advice().c_str());
    std::fflush(stderr);
    std::_Exit(kExitNoDisplay);
  }
  if (previous() != nullptr) previous()(type, context, text);
}

}  // namespace detail

// Why no window can open here, or empty when one can: without a platform
// named (by -platform NAME among the arguments, else by QT_QPA_PLATFORM),
// or with xcb or wayland, a window needs DISPLAY or WAYLAND_DISPLAY; any
// other platform (offscreen, vnc, ...) needs neither.
inline std::string missing_display(int argc, char** argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::string p = platform != nullptr ? platform : "";
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-platform") p = argv[i + 1];
  const bool x11 = p.empty() || p.rfind("xcb", 0) == 0;
  const bool wayland = p.empty() || p.rfind("wayland", 0) == 0;
  if (!x11 && !wayland) return {};
  if ((x11 && detail::set("DISPLAY")) || (wayland && detail::set("WAYLAND_DISPLAY"))) return {};
  if (p.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "the platform is " + p + " and " + (x11 ? "DISPLAY" : "WAYLAND_DISPLAY") + " is not set";
}

// The command line as it was given, for the advice.
inline std::string command_line(int argc, char** argv) {
  std::string out;
  // Appended piece by piece: GCC 12 at -O3 takes a text put in front of
  // a temporary for an overlapping copy (a false -Wrestrict).
  for (int i = 0; i < argc; ++i) {
    if (i) out += ' ';
    out += argv[i];
  }
  return out;
}

// Call first in main, before the application object. program is the
// program's name for messages, script the script that runs it without a
// display. Ends the program when no window can open; else returns, and
// watch_start() before the application object and end_watch() after it
// catch a display that does not answer.
inline void require_display(const char* program, const char* script, int argc, char** argv) {
  const std::string command = command_line(argc, argv);
  auto advice = [&](const std::string& why) {
    return std::string(program) + ": there is no display to open the window on (" + why + "). " + script +
           " runs it without one (under Xvfb); or start it as: xvfb-run -a " + command;
  };
  const std::string why = missing_display(argc, argv);
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", advice(why).c_str());
    std::exit(kExitNoDisplay);
  }
  detail::advice() = advice("the display that DISPLAY or WAYLAND_DISPLAY names does not answer");
}

inline void watch_start() { detail::previous() = qInstallMessageHandler(detail::on_message); }
inline void end_watch() { qInstallMessageHandler(detail::previous()); }

}  // namespace kel::window_start
