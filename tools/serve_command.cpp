// SPDX-License-Identifier: GPL-2.0-or-later
#include "serve_command.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kel_dll.h"
#include "server.h"
#include "settings_file.h"

namespace kel_tool {
namespace {

struct NinepinArgs {
  std::vector<int> channels;
  std::vector<std::string> ptys;
  int tcp = 0;
  std::string bind = "127.0.0.1";
  std::string device_type;
  bool marked = false;
};

// The time the decks are given to answer their first reading (a Sony
// deck without kept delays is measured then: about 5 s on the hardware).
constexpr int64_t kReadyNs = 60'000'000'000;

std::array<uint8_t, 2> device_type_of(const std::string& text) {
  unsigned v = 0;
  bool ok = text.size() == 4;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    ok = ok && digit >= 0;
    v = v << 4 | static_cast<unsigned>(digit & 0x0F);
  }
  if (!ok) throw Failure{"--device-type \"" + text + "\": four hex digits, the two bytes of the answer (e.g. 8112)"};
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

int serve_ninepin(const Globals& g, const NinepinArgs& a) {
  if (a.channels.empty()) throw Failure{"serve ninepin needs --channel N (and --pty PATH or --tcp PORT)"};
  if (std::set<int>(a.channels.begin(), a.channels.end()).size() != a.channels.size())
    throw Failure{"a channel is named twice"};
  if (a.ptys.empty() && a.tcp == 0)
    throw Failure{"serve ninepin needs --pty PATH for each --channel, or --tcp PORT: there is nothing to serve on"};
  if (!a.ptys.empty() && a.ptys.size() != a.channels.size())
    throw Failure{"give one --pty PATH for each --channel (" + std::to_string(a.channels.size()) + " channels, " +
                  std::to_string(a.ptys.size()) + " paths)"};
  if (a.tcp > 0 && a.tcp + static_cast<int>(a.channels.size()) - 1 > 65535)
    throw Failure{"--tcp " + std::to_string(a.tcp) + ": the decks take ports up to " +
                  std::to_string(a.tcp + a.channels.size() - 1) + ", beyond 65535"};

  kel::ninepin::ServerOptions o;
  for (size_t i = 0; i < a.channels.size(); ++i)
    o.decks.push_back({a.channels[i], a.ptys.empty() ? std::string() : a.ptys[i],
                       a.tcp > 0 ? a.tcp + static_cast<int>(i) : 0});
  o.bind = a.bind;
  o.marked = a.marked;
  if (!a.device_type.empty()) o.device_type = device_type_of(a.device_type);
  o.virtual_box = on_virtual_box(g);
  o.say = [&g](const std::string& text) { note(g, text); };
  o.keep_bus_delays = [&g] {
    try {
      store_settings(g, (1u << settings_slot("Bitversatz_1")) | (1u << settings_slot("Bitversatz_2")));
    } catch (const Failure& f) {
      throw std::runtime_error(f.message);
    }
  };

  start_library(g);
  TWerte w{};
  KEL_get_values(&w);
  check("KEL_get_values");
  if (w.Halbbildrate != 50 && w.Halbbildrate != 60)
    throw Failure{"9-pin time codes need a field rate of 50 or 60 (Halbbildrate is " + std::to_string(w.Halbbildrate) + ")"};
  Setup_9600();
  check("Setup_9600");

  // The signals are taken by this thread alone; the server's threads,
  // started below, inherit the mask.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  kel::ninepin::Server server(std::move(o));
  try {
    server.open();
  } catch (const kel::ninepin::ServerError& e) {
    throw Failure{e.what()};
  }
  server.start();
  if (!server.wait_ready(kReadyNs)) {
    server.stop();
    throw Failure{"the decks did not answer their first reading within a minute"};
  }
  for (size_t i = 0; i < a.channels.size(); ++i) {
    std::cout << "channel " << a.channels[i] << ":";
    if (!a.ptys.empty()) std::cout << ' ' << a.ptys[i] << " -> " << server.pty_name(i);
    if (a.tcp > 0) std::cout << (a.ptys.empty() ? " " : ", ") << "TCP " << a.bind << ':' << a.tcp + static_cast<int>(i);
    std::cout << '\n';
  }
  std::cout.flush();
  note(g, "serving; SIGINT (Ctrl-C) or SIGTERM ends");

  for (;;) {
    timespec tick{0, 200'000'000};
    const int s = sigtimedwait(&ends, nullptr, &tick);
    if (s == SIGINT || s == SIGTERM || server.failed()) break;
  }
  const bool parked = server.stop();
  if (server.failed()) throw Failure{"the server ended after an error"};
  if (!parked) {
    std::cerr << "kel: a deck the server set moving could not be stopped\n";
    return kExitFindings;
  }
  return kExitOk;
}

}  // namespace

CLI::App* add_serve_commands(CLI::App& app, const Globals& g, std::function<int()>& run) {
  auto* serve = app.add_subcommand("serve", "Present the box's decks to other programs: ninepin");
  serve->footer(command_footer(""));

  static NinepinArgs args;
  auto* ninepin = serve->add_subcommand(
      "ninepin", "Present decks as Sony 9-pin (RS-422) VTRs on pseudo-terminals and TCP, until SIGINT or SIGTERM");
  ninepin->add_option("--channel", args.channels, "Box channel of a deck, 1 to 3; repeat for more decks")
      ->type_name("N")
      ->check(CLI::Range(1, 3))
      ->take_all()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  ninepin->add_option("--pty", args.ptys,
                      "Symbolic link to make to the deck's pseudo-terminal, one per --channel, in their order "
                      "(removed at the end)")
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* tcp = ninepin->add_option("--tcp", args.tcp,
                                  "Also serve the first deck on TCP port PORT, the second on PORT+1, ...: one client "
                                  "at a time each")
                  ->type_name("PORT")
                  ->check(CLI::Range(1, 65535));
  ninepin->add_option("--bind", args.bind, "The address of the TCP ports (default 127.0.0.1)")
      ->type_name("ADDR")
      ->needs(tcp);
  ninepin->add_option("--device-type", args.device_type,
                      "The two bytes of the device type answer, four hex digits (default 8112 at 50 fields a "
                      "second, 8012 at 60)")
      ->type_name("HHHH");
  ninepin->add_flag("--marked-errors", args.marked,
                    "The byte stream carries line errors marked as the Linux tty layer marks them (PARMRK: socat "
                    "with parmrk=1 on the serial side): they are answered with a NAK");
  ninepin->footer(command_footer(
      "0 ended by a signal; 1 a deck that the server set moving could not be stopped at the end; 2 usage error, a "
      "path or port that cannot be used, or a failed call"));
  ninepin->callback([&] { run = [&] { return serve_ninepin(g, args); }; });
  return serve;
}

}  // namespace kel_tool
