// SPDX-License-Identifier: GPL-2.0-or-later
#include "options.h"

#include <QRegularExpression>

#include <cstdlib>

#include "settings_file.h"

namespace kel_panel {

namespace {

const char* kUsage =
    "usage: kel_panel [--sim[=OPTIONS]] [--tc dot|colon] [--screenshot FILE [--after MS]]\n"
    "\n"
    "The decks on channels 1 to 3 of the interface box, live, with their\n"
    "transport keys and \"go to\".\n"
    "\n"
    "  --sim[=OPTIONS]   the virtual box (KEL_PORT=sim:OPTIONS); without deckN=\n"
    "                    options it has three decks: Sony, Panasonic, Sony\n"
    "  --tc dot|colon    time codes shown as H:MM:SS.FF (dot, the default) or\n"
    "                    HH:MM:SS:FF (colon); \"go to\" reads both\n"
    "  --screenshot FILE save a picture of the window after --after MS\n"
    "                    (default 4000) milliseconds, print the rows, and quit\n"
    "  --help            this text\n"
    "\n"
    "Without --sim the port is KEL_PORT's (unset: the hardware). Settings\n"
    "(COM port, field rate, bus delays) are kept in the kel tool's settings\n"
    "file, ~/.config/kel/settings, or settings-sim beside it on the virtual box.\n"
    "Keys on the selected row: space play/pause, J rewind, K stop,\n"
    "L fast forward, G go to.\n";

bool port_is_virtual(const std::string& port) { return port == "sim" || port.rfind("sim:", 0) == 0; }

}  // namespace

std::string sim_port(const QString& options) {
  static const QRegularExpression names_deck(QStringLiteral("(^|,)deck[123]="));
  QString o = options;
  if (!names_deck.match(o).hasMatch()) o = o.isEmpty() ? QString::fromLatin1(kDefaultSimDecks)
                                                         : QString::fromLatin1(kDefaultSimDecks) + "," + o;
  return "sim:" + o.toStdString();
}

std::optional<Options> parse_options(const QStringList& args, QString* exit_text, int* exit_status) {
  Options o;
  bool sim = false;
  QString sim_options;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--help" || a == "-h") {
      *exit_text = QString::fromLatin1(kUsage);
      *exit_status = 0;
      return std::nullopt;
    } else if (a == "--sim") {
      sim = true;
    } else if (a.startsWith("--sim=")) {
      sim = true;
      sim_options = a.mid(6);
    } else if (a == "--tc" && i + 1 < args.size()) {
      const auto form = kel::control::time_code_form(args[++i].toStdString());
      if (!form) {
        *exit_text = QStringLiteral("kel_panel: --tc takes dot or colon, not \"%1\"\n").arg(args[i]);
        *exit_status = 2;
        return std::nullopt;
      }
      o.worker.form = *form;
    } else if ((a == "--screenshot" || a == "--after") && i + 1 < args.size()) {
      const QString v = args[++i];
      if (a == "--screenshot") {
        o.screenshot = v;
      } else {
        bool ok = false;
        o.after_ms = v.toInt(&ok);
        if (!ok || o.after_ms < 0) {
          *exit_text = QStringLiteral("kel_panel: --after takes milliseconds, not \"%1\"\n").arg(v);
          *exit_status = 2;
          return std::nullopt;
        }
      }
    } else {
      *exit_text = QStringLiteral("kel_panel: unknown argument \"%1\"\n\n").arg(a) + QString::fromLatin1(kUsage);
      *exit_status = 2;
      return std::nullopt;
    }
  }
  if (sim) o.worker.port = sim_port(sim_options);
  const char* env = std::getenv("KEL_PORT");
  o.worker.virtual_box = sim || (env != nullptr && port_is_virtual(env));
  // The tool's settings file; the virtual box keeps its own beside it, so
  // that nothing measured there reaches the hardware's.
  o.worker.settings_path = kel_tool::default_settings_path();
  if (!o.worker.settings_path.empty() && o.worker.virtual_box) o.worker.settings_path += "-sim";
  return o;
}

}  // namespace kel_panel
