// SPDX-License-Identifier: GPL-2.0-or-later
// kel: the command-line tool of libkel_dll.so.
//
// A host program of the library like any other: it calls only the
// exported C interface declared in kel_dll.h, starts every command with
// KEL_Init, and reads the outcome of each call through KEL_get_Fehler.
//
// Exit status: 0 success (learning: the file written reproduces what was
// captured, findings as notes); 1 the call worked but the result may not
// serve (a learned command that may not work, a calibration warning, a
// deck that did not answer or did not get there); 2 usage errors,
// unreadable or refused files, and failed library calls; 3 learning
// captured nothing usable.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "cli_common.h"
#include "completion.h"
#include "cp1252.h"
#include "deck.h"
#include "edit_command.h"
#include "findings.h"
#include "ir_file.h"
#include "ir_protocol.h"
#include "ir_remotes.h"
#include "kel_dll.h"
#include "lirc_config.h"
#include "lirc_remote.h"
#include "serve_command.h"
#include "toggle_state.h"
#include "settings_file.h"

namespace {

using kel_tool::check;
using kel_tool::Failure;
using kel_tool::Globals;
using kel_tool::kExitFailure;
using kel_tool::kExitFindings;
using kel_tool::kExitOk;
using kel_tool::start_library;
using kel_tool::text_result;
constexpr int kExitNothingCaptured = 3;

// A text from a fixed caller buffer, up to its NUL.
std::string c_text(const std::vector<char>& buf) { return std::string(buf.data()); }

// Prints a labelled library text on standard error; continuation lines of
// a text with line breaks are indented under the first.
void print_labelled(const char* label, const std::string& cp1252_text) {
    std::string text = kel::control::cp1252_to_utf8(cp1252_text);
    std::string out = std::string(label) + ": ";
    const std::string indent(out.size(), ' ');
    if (text.empty()) text = "none";
    bool line_start = false;
    for (char c : text) {
        if (c == '\r') continue;
        if (line_start) {
            out += indent;
            line_start = false;
        }
        out += c;
        if (c == '\n') line_start = true;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    std::cerr << out << '\n';
    for (const auto& m : kel_tool::explain(text))
        std::cerr << "  " << m.german << " means: " << m.english << '\n';
}

// ---- IR files --------------------------------------------------------------

// The most a command file may hold, in bytes (4 MiB, as the virtual
// box's handset files): a command has at most 799 lengths, and a device
// such as /dev/zero must not be read without end.
constexpr size_t kMaxCommandFile = 4 * 1024 * 1024;

// A LIRC configuration is not a command: say how to name one of its keys
// rather than report its first line.
void refuse_lircd_conf(const std::string& path, const char* command) {
    if (path == "-") return;
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (kel_tool::looks_like_lircd_conf(head)) throw Failure{kel_tool::lircd_conf_hint(path, command)};
}

kel_tool::IrFile load_ir_file(const std::string& path, const char* command = "send") {
    const std::string name = path == "-" ? std::string("standard input") : path;
    try {
        std::ifstream file;
        if (path != "-") {
            if (std::filesystem::is_directory(path)) throw Failure{path + ": is a directory"};
            file.open(path, std::ios::binary);
            if (!file) throw Failure{path + ": cannot open: " + std::strerror(errno)};
        }
        std::istream& in = path == "-" ? std::cin : file;
        std::string content;
        char buf[65536];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            content.append(buf, static_cast<size_t>(in.gcount()));
            if (content.size() > kMaxCommandFile)
                throw Failure{name + ": larger than " + std::to_string(kMaxCommandFile) +
                              " bytes, more than a command file holds"};
        }
        if (in.bad()) throw Failure{name + ": cannot read"};
        std::istringstream text(content);
        return kel_tool::read_ir_file(text);
    } catch (const kel_tool::IrFileError& e) {
        refuse_lircd_conf(path, command);
        throw Failure{name + ": " + e.what()};
    }
}

// Refuses an output file that could not be written, before a long call:
// a read-only file, something that is no file, a device or FIFO that
// cannot be written. A file is replaced by renaming a new one over it, so
// its folder must be writable too; a device or FIFO is written in place.
void check_writable(const std::string& path) {
    if (path.empty() || path == "-") return;
    if (std::filesystem::is_directory(path)) throw Failure{path + ": is a directory"};
    const std::filesystem::path target = kel_tool::resolve_output_path(path);
    bool in_place = false;
    try {
        in_place = kel_tool::check_output_target(target.string());
    } catch (const kel_tool::AtomicWriteError& e) {
        throw Failure{path + ": " + e.what() + ": " + std::strerror(e.err())};
    }
    if (in_place) return;
    const bool exists = access(target.c_str(), F_OK) == 0;
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    if (access(dir.c_str(), W_OK) != 0)
        throw Failure{path + (exists ? ": cannot create the new file beside it: " : ": cannot create: ") +
                      std::strerror(errno)};
}

// Writes what write() produces to path, or to standard output for "-" or
// no path. A file is written beside its final name and renamed over it
// only once it is complete, so that an existing file is either replaced
// whole or left as it was.
void replace_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
    if (path.empty() || path == "-") {
        write(std::cout);
        std::cout.flush();
        if (!std::cout) throw Failure{"cannot write to standard output"};
        return;
    }
    std::ostringstream text;
    write(text);
    const std::string content = text.str();

    try {
        kel_tool::write_file_atomically(path, content);
    } catch (const kel_tool::AtomicWriteError& e) {
        throw Failure{path + ": " + e.what() + ": " + std::strerror(e.err())};
    }
}

// The command of a file as it is sent, its repetitions replaced by count
// when given. A file that holds no command is refused, naming why.
kel_tool::IrCommand command_to_send(const std::string& path, const kel_tool::IrFile& file,
                                    std::optional<int32_t> count) {
    kel_tool::IrCommand cmd = file.slots;
    const std::string name = path == "-" ? "standard input" : path;
    if (count) {
        try {
            cmd = kel_tool::with_repetitions(file, *count);
        } catch (const kel_tool::IrFileError& e) {
            throw Failure{name + ": " + e.what()};
        }
    }
    if (kel_tool::count_lengths(cmd) == 0)
        throw Failure{name + ": holds no pulse or pause lengths: there is nothing to send"};
    if (cmd[0] <= 0)
        throw Failure{name + ": its repetitions are " + std::to_string(cmd[0]) +
                      ": nothing would be sent (--count N sends it N times)"};
    return cmd;
}

kel_tool::IrFormat format_named(const std::string& name) {
    if (name == "mode2") return kel_tool::IrFormat::Mode2;
    if (name == "pronto") return kel_tool::IrFormat::Pronto;
    return kel_tool::IrFormat::Kel;
}

// Writes cmd to path in the named form; says so when the form lost the
// count of repetitions.
void save_command(const std::string& path, const kel_tool::IrCommand& cmd, const std::string& format) {
    bool whole = true;
    try {
        replace_file(path, [&](std::ostream& out) { whole = kel_tool::write_ir(out, cmd, format_named(format)); });
    } catch (const kel_tool::IrFileError& e) {
        throw Failure{(path.empty() || path == "-" ? std::string("standard output") : path) + ": " + e.what()};
    }
    if (!whole)
        std::cerr << "kel: " << format << " text holds no count of repetitions: "
                  << (format == "pronto" ? "the command is its repeat part" : "one repetition was written")
                  << "; send it with --count " << cmd[0] << '\n';
}

// What decoding finds in a command, as JSON fields: the scancode and its
// protocol (null for an unknown signal), the toggle bit (null for a
// protocol without one) and the repeats after the first transmission.
void add_decoded_json(nlohmann::ordered_json& j, const kel_tool::IrCommand& cmd) {
    const auto d = kel_tool::decode_command(cmd);
    const nlohmann::ordered_json null;
    j["scancode"] = d ? nlohmann::ordered_json(kel_tool::format_scancode(d->code)) : null;
    j["protocol"] = d ? nlohmann::ordered_json(kel_tool::protocol_info(d->code.protocol).name) : null;
    j["toggle"] = d && d->toggle ? nlohmann::ordered_json(*d->toggle) : null;
    j["repeats"] = d ? nlohmann::ordered_json(d->repeats) : null;
}

// ---- ir learn --------------------------------------------------------------

struct LearnOptions {
    bool raw = false;
    bool json = false;
    int32_t mode = 0;  // 0: leave Lernmodus as it is
    std::string wav;
    std::string output = "-";
    std::string format = "kel";
};

// A learned command needs two pulses with a pause between them at least;
// anything shorter is a stray edge, not a handset's signal.
constexpr int kLeastLengths = 3;

int ir_learn(const Globals& g, const LearnOptions& o) {
    check_writable(o.output);
    // The library adds ".wav" itself.
    std::string wav = o.wav;
    if (wav.ends_with(".wav")) wav.resize(wav.size() - 4);
    if (!o.wav.empty() && wav.empty()) throw Failure{"--wav needs a name before .wav"};
    start_library(g);
    if (o.mode != 0) {
        TWerte w{};
        KEL_get_values(&w);
        check("KEL_get_values");
        KEL_set_values(w.Com, w.Drehungen, w.Anfragen, w.Toleranz, w.Impulskorrektur, o.mode,
                       w.Bitversatz_1, w.Bitversatz_2, w.Halbbildrate, w.IR_Sendekanal);
        check("KEL_set_values");
    }

    if (g.verbosity >= 0 && isatty(STDERR_FILENO) == 1) std::cerr << "kel: press the key on the handset now\n";
    kel_tool::IrCommand cmd{};
    std::vector<char> code(1 << 16), meldung(1 << 16), hinweis(1 << 12);
    auto size = [](const std::vector<char>& v) { return static_cast<int32_t>(v.size()); };
    int32_t result = KEL_IR_Lernen(cmd.data(), code.data(), size(code), meldung.data(),
                                   size(meldung), hinweis.data(), size(hinweis), o.raw ? 0 : 1,
                                   wav.c_str());
    check("KEL_IR_Lernen");

    // A time-out or a stray edge leaves nothing worth keeping: an existing
    // file stays as it was.
    const int lengths = kel_tool::count_lengths(cmd);
    std::string why;
    if (c_text(meldung).find("*Timeout*") != std::string::npos) {
        why = "no signal came";
    } else if (lengths < kLeastLengths) {
        why = "only " + std::to_string(lengths) + (lengths == 1 ? " length" : " lengths");
    }
    const bool to_stdout = o.output.empty() || o.output == "-";
    const auto decoded = why.empty() ? kel_tool::decode_command(cmd) : std::nullopt;
    if (o.json) {
        // The command is in the object unless it goes to a file.
        nlohmann::ordered_json j;
        j["result"] = result;
        j["code"] = kel::control::cp1252_to_utf8(c_text(code));
        j["findings"] = kel::control::cp1252_to_utf8(c_text(meldung));
        j["hint"] = kel::control::cp1252_to_utf8(c_text(hinweis));
        if (why.empty()) {
            add_decoded_json(j, cmd);
            j["repetitions"] = cmd[0];
            j["lengths_us"] = std::vector<int32_t>(cmd.begin() + 1, cmd.begin() + 1 + lengths);
        } else {
            j["scancode"] = nullptr;
        }
        j["written"] = why.empty() && !to_stdout ? nlohmann::ordered_json(o.output) : nlohmann::ordered_json();
        std::cout << j.dump() << '\n';
        std::cout.flush();
    } else {
        print_labelled("code", c_text(code));
        print_labelled("findings", c_text(meldung));
        print_labelled("hint", c_text(hinweis));
        if (why.empty()) {
            if (decoded)
                std::cerr << "scancode: " << kel_tool::format_scancode(decoded->code) << " ("
                          << kel_tool::protocol_info(decoded->code.protocol).title << ")\n";
            else
                std::cerr << "scancode: none: the signal is no key of a protocol kel knows; it stays raw\n";
        }
    }
    if (!why.empty()) {
        throw Failure{"nothing usable was captured (" + why + "): " +
                          (to_stdout ? std::string("nothing was written") : o.output + " was left as it was"),
                      kExitNothingCaptured};
    }
    if (!o.json || !to_stdout) save_command(o.output, cmd, o.format);
    if (result == 1) return kExitOk;
    // Findings: the raw capture was written. It reproduces what came, so
    // only a finding that says the capture itself is faulty makes the
    // command one that may not work.
    const auto found = kel_tool::explain(kel::control::cp1252_to_utf8(c_text(meldung)));
    std::vector<std::string> faults;
    for (const auto& m : found)
        if (m.may_fail) faults.push_back(m.english);
    if (found.empty()) faults.push_back("a finding the tool does not know");
    if (faults.empty()) {
        kel_tool::note(g, "note: the raw capture was written, as it came: " + found.front().english);
        return kExitOk;
    }
    std::cerr << "kel: the command written may not work: " << faults.front() << '\n';
    return kExitFindings;
}

// ---- keys of a LIRC configuration ------------------------------------------

// What ir send and ir show act on: FILE; with --remote CONF a key named by
// [REMOTE] KEY; with --flipper or --irdb FILE a key named by KEY; with
// --scancode a key named by its protocol and code.
struct IrTarget {
    std::vector<std::string> args;
    std::string conf;      // --remote
    std::string flipper;   // --flipper
    std::string irdb;      // --irdb
    std::string scancode;  // --scancode
};

const std::string& single_file(const IrTarget& t, const char* command) {
    if (t.args.size() != 1)
        throw Failure{std::string("ir ") + command + " takes one FILE; a key of a LIRC configuration is named " +
                      "with --remote CONF [REMOTE] KEY"};
    return t.args.front();
}

// A key of a LIRC configuration, encoded by LIRC for one press: the
// first transmission and its repeats, with the toggle bit of the press
// for a remote that has one.
struct LircPress {
    std::string remote, what;
    std::vector<std::vector<int32_t>> sends;
    std::optional<bool> toggle;
    kel_tool::LircConfig::Carrier carrier;
};

// The press of [REMOTE] KEY. Its toggle bit comes from the toggle store:
// a sent press is recorded there once it is known to encode, a shown one
// only looks. A store that cannot be used costs a warning; the press then
// has the toggle of a first press.
LircPress lirc_press(const Globals& g, const IrTarget& t, std::optional<int32_t> count, bool send) {
    const std::string& key = t.args.back();
    try {
        kel_tool::LircConfig conf(t.conf);
        LircPress p;
        p.remote = conf.remote_of(t.args.size() == 2 ? t.args[0] : std::string(), key);
        p.what = t.conf + ": key " + key + " of remote " + p.remote;
        p.carrier = conf.carrier(p.remote);
        const std::string store = kel_tool::default_toggle_path(kel_tool::on_virtual_box(g));
        std::string trouble = store.empty() ? "neither XDG_STATE_HOME nor HOME is set" : "";
        if (conf.has_toggle(p.remote)) {
            p.toggle = true;
            if (trouble.empty()) {
                try {
                    p.toggle = kel_tool::peek_toggle(store, p.remote);
                } catch (const kel_tool::ToggleStateError& e) {
                    trouble = e.what();
                }
            }
        }
        p.sends = conf.transmissions(p.remote, key, count, p.toggle.value_or(false));
        if (p.toggle && send && trouble.empty()) {
            try {
                // Another program may have pressed since the look.
                if (const bool now = kel_tool::next_toggle(store, p.remote); now != *p.toggle) {
                    p.toggle = now;
                    p.sends = conf.transmissions(p.remote, key, count, now);
                }
            } catch (const kel_tool::ToggleStateError& e) {
                trouble = e.what();
            }
        }
        if (p.toggle && !trouble.empty())
            std::cerr << "kel: warning: the toggle bit of " << p.remote << " is not kept between presses: " << trouble
                      << '\n';
        return p;
    } catch (const kel_tool::LircRemoteError& e) {
        throw Failure{e.what()};
    }
}

kel_tool::IrCommand press_command(const LircPress& p, std::optional<int32_t> count) {
    try {
        return kel_tool::press_command(p.sends, count, p.what);
    } catch (const kel_tool::LircRemoteError& e) {
        throw Failure{e.what()};
    }
}

// ---- keys by scancode and of the remote databases ----------------------------

// The keys of a Flipper .ir or IRDB CSV file, refused by name when they
// cannot be read.
std::vector<kel_tool::RemoteKey> load_remote_file(const std::string& path, bool flipper) {
    if (std::filesystem::is_directory(path)) throw Failure{path + ": is a directory"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{path + ": cannot open: " + std::strerror(errno)};
    try {
        return flipper ? kel_tool::read_flipper(in) : kel_tool::read_irdb(in);
    } catch (const kel_tool::RemoteFileError& e) {
        throw Failure{path + ": " + e.what()};
    }
}

// A key to send or show: its command and, for a key named by protocol and
// code, that code, the toggle bit it carries and the carrier it asks for.
// A key held for several transmissions whose repeats differ from its first
// is sent in its held form, so that any number of repeats fits; cmd then
// holds as many as one command does (for ir show).
struct IrKey {
    kel_tool::IrCommand cmd{};
    std::optional<kel_tool::HeldPress> held;
    std::optional<kel_tool::Scancode> code;
    std::optional<bool> toggle;
    int32_t carrier_hz = 0;
    std::string note;  // what the key is, for ir show
};

// The command of a scancode. take_toggle: this is a press, which takes
// the remote's toggle bit and keeps the other one for the next run; else
// the bit the next press would take.
IrKey scancode_key(const Globals& g, const kel_tool::Scancode& code, std::optional<int32_t> count, bool take_toggle) {
    const kel_tool::IrProtocolInfo& info = kel_tool::protocol_info(code.protocol);
    IrKey k;
    k.code = code;
    k.carrier_hz = info.carrier_hz;
    bool toggle = false;
    if (info.toggle) {
        // The toggle store of the tool and the lircd plugin, keyed by the
        // remote the code belongs to.
        const std::string store = kel_tool::default_toggle_path(kel_tool::on_virtual_box(g));
        const std::string remote = kel_tool::toggle_remote(code);
        if (store.empty()) {
            kel_tool::note(g, "note: the toggle bit of " + remote +
                                  " is not kept between presses: neither XDG_STATE_HOME nor HOME is set");
        } else {
            try {
                toggle = take_toggle ? kel_tool::next_toggle(store, remote) : kel_tool::peek_toggle(store, remote);
            } catch (const kel_tool::ToggleStateError& e) {
                throw Failure{std::string("the toggle bit: ") + e.what()};
            }
        }
        k.toggle = toggle;
    }
    const int32_t n = count.value_or(info.presses);
    const kel_tool::IrFrames frames = kel_tool::encode_scancode(code, toggle);
    if (n > 1 && frames.first != frames.repeat) {
        k.held.emplace();
        k.held->first[0] = 1;
        std::copy(frames.first.begin(), frames.first.end(), k.held->first.begin() + 1);
        k.held->repeat[0] = n - 1;
        std::copy(frames.repeat.begin(), frames.repeat.end(), k.held->repeat.begin() + 1);
    }
    try {
        k.cmd = kel_tool::scancode_command(code, toggle, count);
    } catch (const kel_tool::ScancodeError& e) {
        if (!k.held) throw Failure{e.what()};
        k.cmd = k.held->first;  // too many repeats for one command: shown by their first
    }
    k.note = "scancode: " + kel_tool::format_scancode(code) + "\nprotocol: " + info.title + ", " +
             std::to_string(info.carrier_hz) + " Hz carrier\n";
    if (k.toggle) k.note += std::string("toggle bit: ") + (toggle ? "1" : "0") + "\n";
    return k;
}

// A key of a Flipper or IRDB file, named by the one argument left.
IrKey database_key(const Globals& g, const IrTarget& t, std::optional<int32_t> count, bool take_toggle) {
    const bool flipper = !t.flipper.empty();
    const std::string& path = flipper ? t.flipper : t.irdb;
    if (t.args.size() != 1)
        throw Failure{std::string("name one key of ") + path + (flipper ? " (kel ir list --flipper " : " (kel ir list --irdb ") +
                      path + " lists them)"};
    const auto keys = load_remote_file(path, flipper);
    const kel_tool::RemoteKey* key = kel_tool::find_key(keys, t.args.front());
    if (key == nullptr)
        throw Failure{path + ": no key '" + t.args.front() + "' (kel ir list " + (flipper ? "--flipper " : "--irdb ") +
                      path + " lists them)"};
    IrKey k;
    if (key->code) {
        k = scancode_key(g, *key->code, count, take_toggle);
    } else {
        kel_tool::IrFile file;
        std::copy(key->lengths.begin(), key->lengths.end(), file.slots.begin() + 1);
        file.slots[0] = 1;
        k.cmd = command_to_send(path, file, count);
        k.carrier_hz = key->carrier_hz;
        k.note = "raw key\ncarrier: " + std::to_string(key->carrier_hz) + " Hz\n";
    }
    k.note = "key " + key->name + " of " + path + " (line " + std::to_string(key->line) + ")\n" + k.note;
    return k;
}

// Whether a target names a key rather than a command file.
bool names_a_key(const IrTarget& t) { return !t.scancode.empty() || !t.flipper.empty() || !t.irdb.empty(); }

IrKey target_key(const Globals& g, const IrTarget& t, std::optional<int32_t> count, bool take_toggle) {
    if (!t.scancode.empty()) {
        if (!t.args.empty()) throw Failure{"--scancode names the key: give no FILE with it"};
        try {
            return scancode_key(g, kel_tool::parse_scancode(t.scancode), count, take_toggle);
        } catch (const kel_tool::ScancodeError& e) {
            throw Failure{std::string("--scancode: ") + e.what()};
        }
    }
    return database_key(g, t, count, take_toggle);
}

int ir_list(const std::string& conf_path, const std::string& flipper, const std::string& irdb) {
    if (!flipper.empty() || !irdb.empty()) {
        const std::string& path = flipper.empty() ? irdb : flipper;
        for (const auto& k : load_remote_file(path, !flipper.empty())) {
            std::cout << k.name << ' ';
            if (k.code)
                std::cout << kel_tool::format_scancode(*k.code) << '\n';
            else
                std::cout << "raw " << k.lengths.size() << " lengths at " << k.carrier_hz << " Hz\n";
        }
    } else {
        try {
            kel_tool::LircConfig conf(conf_path);
            for (const auto& r : conf.list())
                for (const auto& k : r.keys) std::cout << r.remote << ' ' << k << '\n';
        } catch (const kel_tool::LircRemoteError& e) {
            throw Failure{e.what()};
        }
    }
    std::cout.flush();
    if (!std::cout) throw Failure{"cannot write to standard output"};
    return kExitOk;
}

// ---- ir send / ir show -----------------------------------------------------

int ir_send(const Globals& g, const IrTarget& target, int32_t channel, std::optional<int32_t> count) {
    kel_tool::IrCommand cmd;
    std::optional<kel_tool::HeldPress> held;
    if (names_a_key(target)) {
        // The carrier first: a key the receivers cannot see takes no toggle bit.
        const kel_tool::CarrierVerdict v = kel_tool::carrier_verdict(target_key(g, target, count, false).carrier_hz);
        if (v.refused)
            throw Failure{"not sent: " + v.note + " (docs/infrared.md: the box's carrier and the receivers)"};
        if (!v.note.empty()) kel_tool::note(g, "note: " + v.note);
        const IrKey key = target_key(g, target, count, true);
        held = key.held;
        cmd = key.cmd;
    } else if (!target.conf.empty()) {
        // Checked, encoded and its toggle taken before the port is touched.
        const LircPress press = lirc_press(g, target, count, true);
        const int32_t repeats = count ? *count - 1 : static_cast<int32_t>(press.sends.size()) - 1;
        held = kel_tool::held_form(press.sends, repeats);
        if (!held) cmd = press_command(press, count);
    } else {
        if (target.args.empty())
            throw Failure{"ir send needs a FILE, --scancode CODE, or a key of --remote, --flipper or --irdb"};
        const std::string& path = single_file(target, "send");
        cmd = command_to_send(path, load_ir_file(path), count);
    }
    start_library(g);
    KEL_set_IR_Sendekanal(channel);
    check("KEL_set_IR_Sendekanal");
    if (held) {
        // The first transmission, then its repeats at their own spacing:
        // one signal, as a handset sends a key held down.
        KEL_IR_Senden_halten(held->first.data(), held->repeat.data(), held->repeat[0], nullptr, nullptr);
        check("KEL_IR_Senden_halten");
        return kExitOk;
    }
    KEL_IR_Senden(cmd.data());
    check("KEL_IR_Senden");
    return kExitOk;
}

// What kind of file it was, for the listing.
std::string file_note(const kel_tool::IrFile& file) {
    using kel_tool::IrFileKind;
    std::string note;
    switch (file.kind) {
        case IrFileKind::Command: break;
        case IrFileKind::Mode2: note = "mode2 file, read as one repetition\n"; break;
        case IrFileKind::IrCtl: note = "ir-ctl text, read as one repetition\n"; break;
        case IrFileKind::Pronto:
            note = file.once.empty()
                       ? "Pronto hex (learned code)\n"
                       : "Pronto hex (learned code): a once part of " + std::to_string(file.once.size()) +
                             " lengths, then the repeat part of " + std::to_string(file.repeated.size()) +
                             " lengths as the repetitions\n";
            break;
    }
    if (file.carrier_hz > 0)
        note += "carrier: " + std::to_string(file.carrier_hz) + " Hz (the box sends at " +
                std::to_string(kel_tool::kBoxCarrierHz) + " Hz)\n";
    return note;
}

// The command as one JSON object: what kind of file, the carrier it
// names, the repetitions and the lengths of one repetition; with decode,
// what decoding finds.
void print_ir_json(const char* kind, int32_t carrier_hz, const kel_tool::IrCommand& cmd, bool decode = false) {
    nlohmann::ordered_json j;
    j["kind"] = kind;
    j["carrier_hz"] = carrier_hz > 0 ? nlohmann::ordered_json(carrier_hz) : nlohmann::ordered_json();
    j["repetitions"] = cmd[0];
    std::vector<int32_t> lengths;
    for (size_t i = 1; i < cmd.size() && cmd[i] != 0; ++i) lengths.push_back(cmd[i]);
    j["lengths_us"] = lengths;
    if (decode) add_decoded_json(j, cmd);
    std::cout << j.dump() << '\n';
}

// What decoding finds in a command, in words: its scancode in the kernel's
// notation, or that it is no key of a known protocol.
std::string decoded_text(const kel_tool::IrCommand& cmd) {
    const auto d = kel_tool::decode_command(cmd);
    if (!d) return "scancode: none: the signal is no key of a protocol kel knows; it stays raw\n";
    const kel_tool::IrProtocolInfo& info = kel_tool::protocol_info(d->code.protocol);
    std::string t = "scancode: " + kel_tool::format_scancode(d->code) + "\nprotocol: " + info.title + ", " +
                    std::to_string(info.carrier_hz) + " Hz carrier\n";
    if (d->toggle) t += std::string("toggle bit: ") + (*d->toggle ? "1" : "0") + "\n";
    t += "repeats: " + (d->repeats == 0 ? std::string("none") : std::to_string(d->repeats)) +
         " after the first transmission\n";
    if (cmd[0] > 1) t += "repetitions: " + std::to_string(cmd[0]) + " (the command is played that many times)\n";
    if (d->used < d->total)
        t += "after them: " + std::to_string(d->total - d->used) + " lengths that do not repeat the key\n";
    return t;
}

const char* kind_name(kel_tool::IrFileKind kind) {
    using kel_tool::IrFileKind;
    switch (kind) {
        case IrFileKind::Command: return "kel";
        case IrFileKind::Mode2: return "mode2";
        case IrFileKind::IrCtl: return "ir-ctl";
        case IrFileKind::Pronto: return "pronto";
    }
    return "kel";
}

// kel ir show --protocols: one line per protocol, its name, carrier and title.
int ir_protocols_list() {
    for (const auto& p : kel_tool::ir_protocols()) {
        char line[160];
        std::snprintf(line, sizeof line, "%-11s %6d Hz  %s%s\n", p.name, p.carrier_hz, p.title,
                      kel_tool::carrier_verdict(p.carrier_hz).refused ? " (not sent: carrier too far off)" : "");
        std::cout << line;
    }
    std::cout.flush();
    if (!std::cout) throw Failure{"cannot write to standard output"};
    return kExitOk;
}

int ir_show(const Globals& g, const IrTarget& target, const std::string& format,
            std::optional<int32_t> count, bool json, bool decode) {
    auto done = [] {
        std::cout.flush();
        if (!std::cout) throw Failure{"cannot write to standard output"};
        return kExitOk;
    };
    if (names_a_key(target)) {
        const IrKey key = target_key(g, target, count, false);
        start_library(g);
        if (!format.empty()) {
            save_command("-", key.cmd, format);
        } else if (json) {
            print_ir_json(key.code ? "scancode" : "raw", key.carrier_hz, key.cmd, decode);
        } else {
            // A database key says which one it is; the rest comes from decoding.
            std::string note = key.note;
            if (decode) note = note.starts_with("key ") ? note.substr(0, note.find('\n') + 1) : std::string();
            std::cout << note;
            const kel_tool::CarrierVerdict v = kel_tool::carrier_verdict(key.carrier_hz);
            if (!v.note.empty()) std::cout << (v.refused ? "not sent: " : "note: ") << v.note << '\n';
            std::cout << (decode ? decoded_text(key.cmd) : kel_tool::describe_ir_command(key.cmd));
        }
        return done();
    }
    if (!target.conf.empty()) {
        const LircPress press = lirc_press(g, target, count, false);
        const kel_tool::IrCommand cmd = press_command(press, count);
        const std::string note =
            "LIRC key " + target.args.back() + " of remote " + press.remote + "\n" +
            (press.toggle ? std::string("toggle bit: ") + (*press.toggle ? "set" : "clear") +
                                " (that of the next press; each press sends the other)\n"
                          : "") +
            "carrier: " + std::to_string(press.carrier.frequency) + " Hz (the box sends at " +
            std::to_string(kel_tool::kBoxCarrierHz) + " Hz)\n";
        start_library(g);
        if (!format.empty())
            save_command("-", cmd, format);
        else if (json)
            print_ir_json("lirc", 0, cmd, decode);
        else
            std::cout << note << (decode ? decoded_text(cmd) : kel_tool::describe_ir_command(cmd));
        return done();
    }
    if (target.args.empty())
        throw Failure{"ir show needs a FILE, --scancode CODE, or a key of --remote, --flipper or --irdb"};
    const std::string& path = single_file(target, "show");
    kel_tool::IrFile file = load_ir_file(path, "show");
    start_library(g);
    if (!format.empty()) {
        save_command("-", command_to_send(path, file, count), format);
        return kExitOk;
    }
    kel_tool::IrCommand cmd = file.slots;
    if (count) cmd = command_to_send(path, file, count);
    if (json) {
        print_ir_json(kind_name(file.kind), file.carrier_hz, cmd, decode);
        return done();
    }
    std::cout << file_note(file) << (decode ? decoded_text(cmd) : kel_tool::describe_ir_command(cmd));
    return done();
}

// ---- ir export -------------------------------------------------------------

// The keys KEY=FILE (an IR command file) or KEY=PROTOCOL:CODE (a
// scancode, when no file of that name is there) of ir export; valid_name
// says why a name cannot stand in the file written, or nothing.
struct ExportKey {
    std::string name;
    kel_tool::IrCommand cmd{};
    std::optional<kel_tool::Scancode> code;  // named by scancode
};

std::vector<ExportKey> export_keys(const std::vector<std::string>& pairs,
                                   const std::function<std::string(const std::string&)>& name_fault) {
    std::vector<ExportKey> keys;
    std::set<std::string> names;
    for (const std::string& pair : pairs) {
        const auto eq = pair.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size())
            throw Failure{"'" + pair + "': give each key as KEY=FILE or KEY=PROTOCOL:CODE"};
        ExportKey k;
        k.name = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        if (const std::string why = name_fault(k.name); !why.empty()) throw Failure{"'" + k.name + "' " + why};
        if (!names.insert(k.name).second) throw Failure{"key " + k.name + " is given twice"};
        if (value.find(':') != std::string::npos && !std::filesystem::exists(value)) {
            try {
                k.code = kel_tool::parse_scancode(value);
                k.cmd = kel_tool::scancode_command(*k.code, false, std::nullopt);
            } catch (const kel_tool::ScancodeError& e) {
                throw Failure{"key " + k.name + ": " + e.what()};
            }
        } else {
            k.cmd = command_to_send(value, load_ir_file(value, "send"), std::nullopt);
        }
        keys.push_back(std::move(k));
    }
    return keys;
}

enum class ExportForm { Lirc, Flipper, Irdb };

int ir_export(const Globals& g, ExportForm form, const std::string& remote, const std::vector<std::string>& pairs,
              const std::string& output) {
    if (form == ExportForm::Lirc && !kel_tool::is_lirc_name(remote))
        throw Failure{"'" + remote + "' cannot name a LIRC remote: use printable characters without blanks or '#'"};
    check_writable(output);
    auto name_fault = [&](const std::string& name) -> std::string {
        if (form == ExportForm::Lirc)
            return kel_tool::is_lirc_name(name) ? "" : "cannot name a LIRC key: use printable characters without "
                                                       "blanks or '#'";
        const bool printable = std::all_of(name.begin(), name.end(), [&](char c) {
            return c >= ' ' && c < 0x7F && !(form == ExportForm::Irdb && c == '\n');
        });
        return printable ? "" : "cannot name a key there: use printable ASCII characters";
    };
    const std::vector<ExportKey> keys = export_keys(pairs, name_fault);
    start_library(g);
    try {
        replace_file(output, [&](std::ostream& out) {
            if (form == ExportForm::Lirc) {
                std::vector<kel_tool::LircKey> lirc;
                for (const ExportKey& k : keys) lirc.push_back({k.name, k.cmd});
                kel_tool::write_lirc_config(out, remote, lirc);
                return;
            }
            // A command that decodes goes out as its scancode, any other
            // as one repetition of its lengths.
            std::vector<kel_tool::RemoteKey> remote_keys;
            for (const ExportKey& k : keys) {
                kel_tool::RemoteKey r;
                r.name = k.name;
                r.code = k.code;
                if (!r.code)
                    if (const auto d = kel_tool::decode_command(k.cmd); d && d->used == d->total) r.code = d->code;
                if (!r.code) r.lengths.assign(k.cmd.begin() + 1, k.cmd.begin() + 1 + kel_tool::count_lengths(k.cmd));
                remote_keys.push_back(std::move(r));
            }
            if (form == ExportForm::Flipper)
                kel_tool::write_flipper(out, remote_keys);
            else
                kel_tool::write_irdb(out, remote_keys);
        });
    } catch (const kel_tool::LircConfigError& e) {
        throw Failure{std::string("cannot export to LIRC: ") + e.what()};
    } catch (const kel_tool::RemoteFileError& e) {
        throw Failure{std::string("cannot export to IRDB: ") + e.what()};
    }
    return kExitOk;
}

// ---- timecode --------------------------------------------------------------

enum class TimecodeOp { Inc, Dec, Format, Fields, Ms };

// The answer of the library's function for text (inc, dec and format in
// the library's full form), or with --tc colon the same time code in the
// form HH:MM:SS:FF; fields holds the time code's count of fields.
std::string timecode_line(const Globals& g, TimecodeOp op, const std::string& text, int64_t* fields) {
    const char* t = text.c_str();
    const int32_t read = Str2ZInt(t, 1);
    check("Str2ZInt");
    *fields = read;
    const bool colon = g.tc_form == kel::control::TimeCodeForm::kColon;
    switch (op) {
        case TimecodeOp::Inc:
            *fields = int64_t{read} + 2;
            if (colon) break;
            return text_result("incZString", [&](char* out, int32_t n) { return incZString(t, out, n); });
        case TimecodeOp::Dec:
            *fields = int64_t{read} - 2;
            if (colon) break;
            return text_result("decZString", [&](char* out, int32_t n) { return decZString(t, out, n); });
        case TimecodeOp::Format:
            if (colon) break;
            return text_result("Voll_Format", [&](char* out, int32_t n) { return Voll_Format(t, 1, out, n); });
        case TimecodeOp::Fields:
            return std::to_string(read);
        case TimecodeOp::Ms: {
            int32_t v = Str2ms(t);
            check("Str2ms");
            return std::to_string(v);
        }
    }
    return kel_tool::time_code_out(g, *fields, true);
}

int timecode(const Globals& g, TimecodeOp op, const std::vector<std::string>& texts) {
    start_library(g);
    const bool written = op == TimecodeOp::Inc || op == TimecodeOp::Dec || op == TimecodeOp::Format;
    auto answer = [&](const std::string& given) {
        std::cout.flush();
        // A time code of the form HH:MM:SS:FF reaches the library with its
        // frames after a dot, which the library reads.
        const std::string text = kel::control::library_time_text(given);
        kel_tool::check_time_text(text, given);
        int64_t fields = 0;
        const std::string line = timecode_line(g, op, text, &fields);
        const int64_t hours = (fields < 0 ? -fields : fields) / (int64_t{kel_tool::field_rate()} * 3600);
        if (written && g.tc_form == kel::control::TimeCodeForm::kDot && hours >= 10) {
            std::cout.flush();
            std::cerr << "kel: warning: \"" << given << "\": " << hours << " hours show as "
                      << std::to_string(hours)[1] << " in the library's full form (--tc colon shows them whole)\n";
        }
        std::cout << line << '\n';
    };
    if (!texts.empty()) {
        for (const auto& t : texts) answer(t);
    } else {
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            answer(line);
        }
    }
    std::cout.flush();
    if (!std::cout) throw Failure{"cannot write to standard output"};
    return kExitOk;
}

// ---- calibrate -------------------------------------------------------------

// What the calibration takes on hardware: 31 sampler runs of about 1.06 s.
constexpr int kExpectedSeconds = 33;

// The share of byte times, in percent, above which the machine is told
// that it disturbs too much for the wire bus. The calibration counts a
// byte time as disturbed when the thread lost more than a tenth of it
// (Toleranz); a slice of time taken near the end of a byte time spoils
// the next one's count as well, since the next byte was already queued,
// so it sees about 1.5 times the share of byte times interrupted. The
// jitter benchmark (build/bench/deck_under_jitter) reads and commands
// both makes right in 99 % of calls up to 2 % of byte times interrupted,
// which the calibration sees as about 3 %.
constexpr double kDisturbedFitPercent = 3.0;

std::string percent_text(double p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %%", p);
    return buf;
}

int calibrate(const Globals& g, bool json) {
    start_library(g);

    struct Outcome {
        int32_t result = 0, runs = 0, spread = 0, meancount = 0;
        std::vector<char> text = std::vector<char>(256);
        int32_t error = 0;
        std::vector<char> message = std::vector<char>(1024);
    } r;
    // The call blocks for half a minute on hardware; the library's error
    // state belongs to the calling thread, so the worker fetches it.
    kel_tool::run_with_progress("calibrating", kExpectedSeconds, [&] {
        r.result = KEL_Bestimme_Drehzahl(&r.runs, &r.spread, &r.meancount, r.text.data(),
                                         static_cast<int32_t>(r.text.size()));
        r.error = KEL_get_Fehler(r.message.data(), static_cast<int32_t>(r.message.size()));
    });

    if (r.error != KEL_OK)
        throw Failure{"KEL_Bestimme_Drehzahl failed (error " + std::to_string(r.error) +
                      "): " + kel_tool::library_message(kel::control::cp1252_to_utf8(c_text(r.message)))};

    std::string text = kel::control::cp1252_to_utf8(c_text(r.text));
    // Only a calibration that ran has counted byte times.
    const int32_t stoerung = KEL_get_Kalibrier_Stoerung();
    const bool counted = r.result >= 0 && stoerung >= 0;
    const double disturbed = counted ? stoerung / 10.0 : 0.0;
    const bool fit = disturbed <= kDisturbedFitPercent;
    TWerte w{};
    KEL_get_values(&w);
    auto print_json = [&](bool kept) {
        nlohmann::ordered_json j;
        j["result"] = r.result;
        j["runs"] = r.runs;
        j["spread"] = r.spread;
        j["mean_count"] = r.meancount;
        j["drehungen"] = KEL_get_Drehungen();
        j["anfragen"] = KEL_get_Anfragen();
        j["text"] = text;
        j["disturbed_percent"] = counted ? nlohmann::ordered_json(std::round(disturbed * 10) / 10)
                                         : nlohmann::ordered_json();
        j["fit_for_the_bus"] = counted ? nlohmann::ordered_json(fit) : nlohmann::ordered_json();
        j["kept_in"] = kept ? nlohmann::ordered_json(kel_tool::settings_file_label(g)) : nlohmann::ordered_json();
        std::cout << j.dump() << '\n';
        std::cout.flush();
    };
    if (!json) {
        std::cout << "runs: " << r.runs << '\n'
                  << "spread: " << r.spread << " turns/ms\n"
                  << "mean count: " << r.meancount << '\n'
                  << "Drehungen: " << KEL_get_Drehungen() << " turns/ms\n"
                  << "Anfragen: " << KEL_get_Anfragen() << " reads/s\n"
                  << "text: " << text << '\n';
        if (counted)
            std::cout << "disturbed byte times: " << percent_text(disturbed)
                      << (fit ? " (fine for the bus)" : " (too many for the bus)") << '\n';
        std::cout.flush();
    }
    if (r.result < 0) {
        if (json) print_json(false);
        throw Failure{"COM" + std::to_string(w.Com) + ": the transmitter is not ready after set-up:" + text +
                      "(no working UART at this port)"};
    }
    if (!fit)
        std::cerr << "kel: warning: the system took the processor from the calibration in " << percent_text(disturbed)
                  << " of its byte times (fine up to " << percent_text(kDisturbedFitPercent)
                  << "); deck readings may be refused and commands take more telegrams: lighten the machine's "
                     "load and calibrate again\n";
    if (r.result == 0) {
        if (json) print_json(false);
        std::cerr << "kel: warning:" << (text.starts_with(' ') ? "" : " ") << text << '\n';
        for (const auto& m : kel_tool::explain(text))
            std::cerr << "  " << m.german << " means: " << m.english << '\n';
        kel_tool::note(g, "the settings file is left as it was");
        return kExitFindings;
    }
    kel_tool::store_settings(g, (1u << kel_tool::settings_slot("Drehungen")) |
                                    (1u << kel_tool::settings_slot("Anfragen")));
    if (json)
        print_json(true);
    else
        std::cout << "kept in " << kel_tool::settings_file_label(g) << '\n';
    return kExitOk;
}

// For a word that stands where a command of the deepest command given
// belongs ("kel dek", "kel deck stat"): what it is not, and the command it
// was most likely meant to be. Empty for any other parse error.
std::string mistyped_command(const CLI::App& app, const CLI::ParseError& e) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr) return {};
    const CLI::App* at = &app;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* sub : at->get_subcommands({}))
            if (sub->parsed()) {
                at = sub;
                deeper = true;
                break;
            }
    }
    std::vector<std::string> names;
    for (const CLI::App* sub : at->get_subcommands({})) names.push_back(sub->get_name());
    // Words no command took fall through to the commands above.
    std::vector<std::string> extra = at->remaining();
    if (extra.empty()) extra = app.remaining();
    if (names.empty() || extra.empty() || extra.front().starts_with("-")) return {};
    std::string what = at == &app ? std::string("a command") : "a command of " + at->get_name();
    std::string text = "\"" + extra.front() + "\" is not " + what;
    const std::string near = kel_tool::closest_name(extra.front(), names);
    if (!near.empty()) return text + "; did you mean \"" + near + "\"?";
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    return text + " (" + list + ")";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kel: learn, show and send infrared commands, read and command tape decks on "
                 "the wire bus, convert time codes and calibrate the busy loops through the "
                 "interface box on a serial port.",
                 "kel"};
    app.footer(
        "Exit status:\n"
        "  0  success; ir learn: the file written reproduces what was captured (findings are printed as\n"
        "     notes); deck wait: the time code was reached, or the tape already stood beyond it\n"
        "  1  ir learn: the command written may not work (a capture cut short, pulses too short,\n"
        "     incomplete repetitions); calibrate warned; deck status: no deck answered; deck wait: the\n"
        "     deck stopped short of the time code; deck cmd: the deck did not show the awaited state;\n"
        "     deck measure: the bus measurement got nothing to measure\n"
        "  2  usage error, bad or refused file, text without a time code, or a failed call\n"
        "  3  ir learn captured nothing usable\n\n"
        "Settings file: $XDG_CONFIG_HOME/kel/settings (else ~/.config/kel/settings), loaded by every\n"
        "command after KEL_Init; on the virtual box settings-sim beside it, so that the virtual box\n"
        "never changes the hardware's calibration. --settings FILE names another.");
    app.set_version_flag("-V,--version", std::string("kel ") + KEL_VERSION);
    app.fallthrough();
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("kel: ") + e.what() + "\nRun with --help for more information.\n";
    });

    Globals g;
    // A flag, so that --sim never takes the next argument as its options.
    g.sim = app.add_flag("--sim{}", g.sim_options,
                         "Use the virtual interface box; --sim=OPTIONS passes its options "
                         "(key=value,...), as KEL_PORT=sim:OPTIONS would")
                ->type_name("[=OPTIONS]");
    g.com_option = app.add_option("--com", g.com, "COM port number 1 to 8 (default: the settings file's, else 1)")
                       ->type_name("N")
                       ->check(kel_tool::setting_validator("Com"));
    app.add_option("--settings", g.settings_path,
                   "Settings file that every command loads and calibrate, deck measure and settings set "
                   "write (default $XDG_CONFIG_HOME/kel/settings or ~/.config/kel/settings; on the "
                   "virtual box settings-sim beside it)")
        ->type_name("FILE");
    g.rate_option = app.add_option("--rate", g.rate, "Time-code fields per second for this command, 50 or 60 "
                                                     "(setting Halbbildrate; not kept)")
                        ->type_name("50|60")
                        ->check(kel_tool::setting_validator("Halbbildrate"));
    std::string tc_form = "dot";
    app.add_option("--tc", tc_form,
                   "Form of the time codes printed: dot, H:MM:SS.FF (the default, the library's full form), or "
                   "colon, HH:MM:SS:FF (as edit decision lists write them); both forms are read everywhere")
        ->type_name("dot|colon")
        ->check(CLI::IsMember({"dot", "colon"}));
    bool quiet = false, verbose = false;
    auto* quiet_flag = app.add_flag("-q,--quiet", quiet, "Less output: no notes, hints or progress");
    app.add_flag("-v,--verbose", verbose, "More output: which settings file was loaded")->excludes(quiet_flag);

    std::function<int()> run;
    // For the build: the shell completion of these very commands.
    bool print_completion = false;
    app.add_flag("--bash-completion", print_completion, "Print a bash completion script")->group("");

    // ir
    auto* ir = app.add_subcommand("ir", "Infrared commands: learn, send, show, list, export");
    ir->footer(kel_tool::command_footer(""));

    LearnOptions learn;
    auto* ir_learn_cmd = ir->add_subcommand("learn", "Learn a handset's signal into an IR command file");
    ir_learn_cmd->add_flag("--raw", learn.raw, "Keep the raw capture (no optimising)");
    ir_learn_cmd->add_option("--mode", learn.mode, "Learning mode 1 or 2 (setting Lernmodus, default 2)")
        ->type_name("N")
        ->check(kel_tool::setting_validator("Lernmodus"));
    ir_learn_cmd->add_option("--wav", learn.wav, "Also dump the capture to NAME.wav (NAME may end in .wav)")
        ->type_name("NAME");
    ir_learn_cmd->add_option("-o,--output", learn.output,
                             "IR command file to write ('-' or none: standard output); an existing "
                             "file is replaced only by a usable command")
        ->type_name("FILE");
    const std::vector<std::string> formats = {"kel", "mode2", "pronto"};
    ir_learn_cmd->add_option("--format", learn.format, "Form of the file: kel (default), mode2 or pronto")
        ->type_name("FORM")
        ->check(CLI::IsMember(formats));
    ir_learn_cmd->add_flag("--json", learn.json,
                           "Print one JSON object (result, code, findings, hint, scancode, protocol, toggle, "
                           "repeats, repetitions, lengths_us, written) in place of the texts; the command goes "
                           "into it unless -o names a file");
    ir_learn_cmd->footer(kel_tool::command_footer(
        "0 the file written reproduces what was captured: a cleaned command, or the raw capture (with --raw, "
        "or kept because the cleaned command would differ; the findings are printed as notes); 1 the command "
        "written may not work (a capture cut short, pulses too short, incomplete repetitions); 2 usage error, "
        "an output that cannot be written, or a failed call; 3 nothing usable was captured, and nothing was "
        "written"));
    ir_learn_cmd->callback([&] { run = [&] { return ir_learn(g, learn); }; });

    const char* target_help =
        "IR command file, mode2 or ir-ctl text, or Pronto hex ('-': standard input); with --remote: "
        "[REMOTE] KEY; with --flipper or --irdb: KEY";
    const char* remote_help = "LIRC configuration (lircd.conf) whose key to take, encoded by LIRC";
    const char* flipper_help = "Flipper Zero .ir file whose key (named by KEY) to take";
    const char* irdb_help = "IRDB CSV file whose key (named by its function name) to take";
    const char* scancode_help = "The key by protocol and scancode, as the kernel's IR layer and ir-ctl write it "
                                "(nec:0x0408, rc6_0:0x040c, sony12:0x010015; kel ir show --protocols lists them)";
    IrTarget send_target, show_target;
    auto add_key_options = [&](CLI::App* cmd, IrTarget& t) {
        auto* remote = cmd->add_option("--remote", t.conf, remote_help)->type_name("CONF");
        auto* flipper = cmd->add_option("--flipper", t.flipper, flipper_help)->type_name("FILE");
        auto* irdb = cmd->add_option("--irdb", t.irdb, irdb_help)->type_name("FILE");
        auto* code = cmd->add_option("--scancode", t.scancode, scancode_help)->type_name("PROTOCOL:CODE");
        const std::vector<CLI::Option*> all = {remote, flipper, irdb, code};
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = i + 1; j < all.size(); ++j) all[i]->excludes(all[j]);
    };
    int32_t channel = 0;
    std::optional<int32_t> count;
    auto add_count = [&](CLI::App* cmd) {
        cmd->add_option("--count", count, "Repetitions to send, in place of the file's own; for a key named by "
                                          "its protocol, transmissions: the frame and N - 1 repeats of a held key")
            ->type_name("N")
            ->check(CLI::Range(1, std::numeric_limits<int32_t>::max()));
    };
    auto* ir_send_cmd = ir->add_subcommand("send", "Send an IR command through the IR transmitter");
    ir_send_cmd->add_option("FILE", send_target.args, target_help)->type_name("")->expected(0, 2);
    add_key_options(ir_send_cmd, send_target);
    ir_send_cmd->add_option("--channel", channel, "Send channel 0 to 3 (setting IR_Sendekanal, default 0)")
        ->type_name("N")
        ->check(kel_tool::setting_validator("IR_Sendekanal"));
    add_count(ir_send_cmd);
    ir_send_cmd->footer(kel_tool::command_footer("0 sent; 2 usage error, a bad file or a failed call"));
    ir_send_cmd->callback([&] { run = [&] { return ir_send(g, send_target, channel, count); }; });
    std::string show_format;
    bool show_json = false;
    auto* ir_show_cmd = ir->add_subcommand(
        "show", "Print an IR command as pulse and space lengths with a picture of the waveform, "
                "or convert it to another form");
    ir_show_cmd->add_option("FILE", show_target.args, target_help)->type_name("")->expected(0, 2);
    add_key_options(ir_show_cmd, show_target);
    ir_show_cmd->add_option("--format", show_format, "Print the command as kel, mode2 or pronto text instead")
        ->type_name("FORM")
        ->check(CLI::IsMember(formats));
    ir_show_cmd->add_flag("--json", show_json, "Print one JSON object (kind, carrier_hz, repetitions, lengths_us; "
                                               "with --decode also scancode, protocol, toggle, repeats)")
        ->excludes("--format");
    bool show_decode = false, show_protocols = false;
    ir_show_cmd->add_flag("--decode", show_decode,
                          "Name the key's protocol and scancode (nec:0x0408), or say that no known protocol "
                          "makes it")
        ->excludes("--format");
    ir_show_cmd->add_flag("--protocols", show_protocols, "List the protocols kel knows, with their carriers");
    add_count(ir_show_cmd);
    ir_show_cmd->footer(kel_tool::command_footer("0 shown; 2 usage error or a bad file"));
    ir_show_cmd->callback([&] {
        run = [&] {
            if (show_protocols) return ir_protocols_list();
            return ir_show(g, show_target, show_format, count, show_json, show_decode);
        };
    });
    std::string list_conf, list_flipper, list_irdb;
    auto* ir_list_cmd = ir->add_subcommand("list", "List the keys of a LIRC configuration ('REMOTE KEY' lines), a "
                                                   "Flipper .ir or an IRDB CSV file ('KEY SCANCODE' lines)");
    auto* list_remote_opt = ir_list_cmd->add_option("--remote", list_conf, remote_help)->type_name("CONF");
    auto* list_flipper_opt = ir_list_cmd->add_option("--flipper", list_flipper, "Flipper Zero .ir file")
                                 ->type_name("FILE");
    auto* list_irdb_opt = ir_list_cmd->add_option("--irdb", list_irdb, "IRDB CSV file")->type_name("FILE");
    list_remote_opt->excludes(list_flipper_opt)->excludes(list_irdb_opt);
    list_flipper_opt->excludes(list_irdb_opt);
    ir_list_cmd->footer(kel_tool::command_footer("0 listed; 2 usage error or a bad file"));
    ir_list_cmd->callback([&] {
        run = [&] {
            if (list_conf.empty() && list_flipper.empty() && list_irdb.empty())
                throw Failure{"ir list needs --remote CONF, --flipper FILE or --irdb FILE"};
            return ir_list(list_conf, list_flipper, list_irdb);
        };
    });

    std::string lirc_remote, export_output = "-";
    std::vector<std::string> export_pairs;
    bool export_flipper = false, export_irdb = false;
    auto* ir_export_cmd = ir->add_subcommand(
        "export", "Write IR command files and scancodes as a LIRC configuration of raw codes, a Flipper Zero "
                  ".ir file or an IRDB CSV file");
    auto* lirc_opt = ir_export_cmd->add_option("--lirc", lirc_remote, "Name of the LIRC remote to write")
                         ->type_name("NAME");
    auto* flipper_opt = ir_export_cmd->add_flag("--flipper", export_flipper,
                                                "Write a Flipper Zero .ir file (keys of a known protocol parsed, "
                                                "others raw)");
    auto* irdb_opt = ir_export_cmd->add_flag("--irdb", export_irdb,
                                             "Write an IRDB CSV file (functionname,protocol,device,subdevice,"
                                             "function)");
    lirc_opt->excludes(flipper_opt)->excludes(irdb_opt);
    flipper_opt->excludes(irdb_opt);
    ir_export_cmd->add_option("KEY=FILE", export_pairs,
                              "A key's name and its IR command file, or its scancode (KEY=nec:0x0408)")
        ->type_name("")
        ->required();
    ir_export_cmd->add_option("-o,--output", export_output, "File to write ('-' or none: standard output)")
        ->type_name("FILE");
    ir_export_cmd->footer(kel_tool::command_footer("0 written; 2 usage error, a bad file or an output that "
                                                   "cannot be written"));
    ir_export_cmd->callback([&] {
        run = [&] {
            if (!export_flipper && !export_irdb && lirc_remote.empty())
                throw Failure{"ir export needs --lirc NAME, --flipper or --irdb"};
            const ExportForm form = export_flipper ? ExportForm::Flipper
                                    : export_irdb  ? ExportForm::Irdb
                                                   : ExportForm::Lirc;
            return ir_export(g, form, lirc_remote, export_pairs, export_output);
        };
    });

    // timecode
    auto* tc = app.add_subcommand(
        "timecode", "Convert time codes, one line out per text in (texts from standard input "
                    "when none are given; put '--' before texts that start with '-'), at the settings' "
                    "Halbbildrate or --rate");
    tc->footer(kel_tool::command_footer(""));
    struct TcCommand {
        const char* name;
        const char* help;
        TimecodeOp op;
    };
    const TcCommand tc_commands[] = {
        {"inc", "The first time in each text one frame later (incZString)", TimecodeOp::Inc},
        {"dec", "The first time in each text one frame earlier (decZString)", TimecodeOp::Dec},
        {"format", "The first time in each text in full form H:MM:SS.FF (Voll_Format; with --tc colon HH:MM:SS:FF)",
         TimecodeOp::Format},
        {"fields", "The first time in each text as a count of fields (Str2ZInt)", TimecodeOp::Fields},
        {"ms", "The first time in each text in milliseconds (Str2ms)", TimecodeOp::Ms},
    };
    std::vector<std::string> texts;
    for (const auto& c : tc_commands) {
        auto* sub = tc->add_subcommand(c.name, c.help);
        sub->add_option("TEXT", texts, "Texts holding time codes")->type_name("");
        sub->footer(kel_tool::command_footer(
            "0 every text answered (a field beyond its range, or a number beyond 32 bits, is warned about); "
            "2 usage error, or a text without a time code (the answers before it are printed)"));
        TimecodeOp op = c.op;
        sub->callback([&, op] { run = [&, op] { return timecode(g, op, texts); }; });
    }

    // calibrate
    auto* cal = app.add_subcommand(
        "calibrate", "Measure the busy-loop rate (Drehungen) and the status-read rate (Anfragen)");
    cal->footer(kel_tool::command_footer(
        "0 measured and kept in the settings file; 1 the calibration warned, the file is left as it was; "
        "2 a failed call (no UART at the port) or a settings file that cannot be written"));
    static bool cal_json = false;
    cal->add_flag("--json", cal_json,
                  "Print one JSON object (result, runs, spread, mean_count, drehungen, anfragen, text, "
                  "disturbed_percent, fit_for_the_bus, kept_in)");
    cal->callback([&] { run = [&] { return calibrate(g, cal_json); }; });

    const kel_tool::DeckCommands deck = kel_tool::add_deck_commands(app, g, run);
    kel_tool::add_edit_command(app, g, run);
    CLI::App* serve = kel_tool::add_serve_commands(app, g, run);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word where a command belongs: name the command it was likely meant to be.
        if (const std::string hint = mistyped_command(app, e); !hint.empty()) {
            std::cerr << "kel: " << hint << "\nRun with --help for more information.\n";
            return kExitFailure;
        }
        int status = app.exit(e);
        return status == 0 ? kExitOk : kExitFailure;
    }
    g.tc_form = *kel::control::time_code_form(tc_form);
    if (print_completion) {
        std::cout << kel_tool::bash_completion(app);
        return kExitOk;
    }

    if (!run) {
        // Checked here rather than by the parser, whose message would not
        // name a mistyped command.
        std::string needs = "a command is required: ir, timecode, calibrate, deck, edit, serve or settings";
        if (deck.deck->parsed()) needs = "deck needs a command: status, wait, cmd or measure";
        if (deck.settings->parsed()) needs = "settings needs a command: show, set or reset";
        if (ir->parsed()) needs = "ir needs a command: learn, send, show, list or export";
        if (tc->parsed()) needs = "timecode needs a command: inc, dec, format, fields or ms";
        if (serve->parsed()) needs = "serve needs a command: ninepin";
        std::cerr << "kel: " << needs << "\nRun with --help for more information.\n";
        return kExitFailure;
    }
    g.verbosity = quiet ? -1 : (verbose ? 1 : 0);
    try {
        return run();
    } catch (const Failure& f) {
        std::cout.flush();
        std::cerr << "kel: " << f.message << '\n';
        return f.status;
    } catch (const std::exception& e) {
        std::cerr << "kel: " << e.what() << '\n';
        return kExitFailure;
    }
}
