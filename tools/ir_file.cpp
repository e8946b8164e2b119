// SPDX-License-Identifier: GPL-2.0-or-later
#include "ir_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string_view>

namespace kel_tool {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The line without its comment and without surrounding white space.
std::string_view content(std::string_view line) {
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    return line;
}

// Splits off the first white-space separated word of text.
std::string_view next_word(std::string_view& text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    size_t end = 0;
    while (end < text.size() && !is_blank(text[end])) ++end;
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return word;
}

// A word as it may be quoted in a message: cut short, unprintable bytes
// replaced.
std::string quoted(std::string_view word) {
    std::string s = "'";
    for (size_t i = 0; i < word.size() && i < 24; ++i) {
        unsigned char c = static_cast<unsigned char>(word[i]);
        s += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    }
    if (word.size() > 24) s += "...";
    return s + "'";
}

// Reads a decimal integer that must make up the whole word. Values that
// are negative or do not fit 32 bits are refused.
int32_t read_number(std::string_view word, int line) {
    bool negative = !word.empty() && word.front() == '-';
    std::string_view digits = negative ? word.substr(1) : word;
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw IrFileError(line, quoted(word) + " is not a number");
    int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        if (v > std::numeric_limits<int32_t>::max())
            throw IrFileError(line, quoted(word) + " is too large (at most 2147483647)");
    }
    if (negative && v != 0) throw IrFileError(line, "negative value " + std::string(word));
    return static_cast<int32_t>(v);
}

struct Line {
    int number;
    std::string_view text;  // content without comment
};

std::vector<Line> content_lines(const std::vector<std::string>& raw) {
    std::vector<Line> lines;
    for (size_t i = 0; i < raw.size(); ++i) {
        std::string_view text = content(raw[i]);
        if (!text.empty()) lines.push_back({static_cast<int>(i + 1), text});
    }
    return lines;
}

bool is_pulse_word(std::string_view w) { return w == "pulse" || w == "space" || w == "timeout"; }

bool is_signed_length(std::string_view w, char sign) {
    return w.size() > 1 && w.front() == sign &&
           std::all_of(w.begin() + 1, w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first line of pulse and space text: it begins with a keyword or
// ir-ctl's "+N", or with "-N" (silence) followed by a "+N" on the line.
bool starts_pulse_text(std::string_view line) {
    const std::string_view w = next_word(line);
    if (is_pulse_word(w) || w == "carrier" || (w.size() > 1 && w.front() == '+')) return true;
    if (!is_signed_length(w, '-')) return false;
    while (!line.empty())
        if (is_signed_length(next_word(line), '+')) return true;
    return false;
}

bool is_hex_word(std::string_view w) {
    return w.size() == 4 && std::all_of(w.begin(), w.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

// A line of four or more four-digit hex words opens a Pronto code; no IR
// command file has such a line.
bool starts_pronto(std::string_view line) {
    int words = 0;
    while (!line.empty()) {
        if (!is_hex_word(next_word(line))) return false;
        ++words;
    }
    return words >= 4;
}

[[noreturn]] void too_many(int line) {
    throw IrFileError(line, "more than " + std::to_string(kMaxLengths) +
                                " lengths: an IR command holds at most " +
                                std::to_string(kMaxLengths));
}

IrCommand read_command(const std::vector<Line>& lines) {
    IrCommand cmd{};
    if (lines.empty())
        throw IrFileError(0, "the file holds no number (the first one is the repetitions)");
    int n = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view rest = lines[i].text;
        int32_t v = read_number(next_word(rest), lines[i].number);
        if (i == 0) {
            cmd[0] = v;
            continue;
        }
        if (v == 0) break;
        if (n == kMaxLengths) too_many(lines[i].number);
        cmd[++n] = v;
    }
    return cmd;
}

// Pulse and space text in either spelling, mixed freely: "pulse N",
// "space N", "timeout N" (a space), "+N", "-N", and "carrier N".
IrFile read_pulse_text(const std::vector<Line>& lines) {
    IrFile file;
    bool kind_known = false;
    IrCommand& cmd = file.slots;
    int n = 0;
    for (const Line& line : lines) {
        std::string_view rest = line.text;
        while (!rest.empty()) {
            const std::string_view word = next_word(rest);
            bool pulse = false;
            int32_t v = 0;
            if (is_pulse_word(word) || word == "carrier") {
                const std::string_view value = next_word(rest);
                if (value.empty()) throw IrFileError(line.number, quoted(word) + " needs a number");
                v = read_number(value, line.number);
                if (word == "carrier") {
                    if (v == 0) throw IrFileError(line.number, "a carrier of 0 Hz");
                    file.carrier_hz = v;
                    continue;
                }
                pulse = word == "pulse";
                if (!kind_known) file.kind = IrFileKind::Mode2;
            } else if (word.size() > 1 && (word.front() == '+' || word.front() == '-')) {
                const std::string_view digits = word.substr(1);
                if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    throw IrFileError(line.number, quoted(word) + " is not a length");
                v = read_number(digits, line.number);
                pulse = word.front() == '+';
                if (!kind_known) file.kind = IrFileKind::IrCtl;
            } else {
                throw IrFileError(line.number,
                                  "expected 'pulse N', 'space N', '+N' or '-N', found " + quoted(word));
            }
            kind_known = true;
            if (v == 0) throw IrFileError(line.number, "a length of 0");
            if (n == 0 && !pulse) continue;  // silence before the first pulse
            const bool last_is_pulse = n % 2 == 1;
            if (pulse == last_is_pulse) {
                // Two lengths of the same kind in a row make one longer length.
                int64_t sum = int64_t{cmd[n]} + v;
                if (sum > std::numeric_limits<int32_t>::max())
                    throw IrFileError(line.number, "length too large (at most 2147483647)");
                cmd[n] = static_cast<int32_t>(sum);
                continue;
            }
            if (n == kMaxLengths) too_many(line.number);
            cmd[++n] = v;
        }
    }
    if (n == 0) throw IrFileError(0, "the file holds no pulse");
    cmd[0] = 1;
    return file;
}

// Pronto's unit of time: the carrier word counts in units of 0.241246 us.
constexpr double kProntoTick = 0.241246;

// Pronto hex, learned-code form: 0000, the carrier word, the number of
// burst pairs in the once part and in the repeat part, then the pairs
// (on and off times in carrier periods).
IrFile read_pronto(const std::vector<Line>& lines) {
    struct Word {
        uint32_t value;
        int line;
    };
    std::vector<Word> words;
    for (const Line& line : lines) {
        std::string_view rest = line.text;
        while (!rest.empty()) {
            const std::string_view w = next_word(rest);
            if (!is_hex_word(w))
                throw IrFileError(line.number, quoted(w) + " is not a four-digit hex word of a Pronto code");
            words.push_back({static_cast<uint32_t>(std::stoul(std::string(w), nullptr, 16)), line.number});
        }
    }
    char form[8];
    std::snprintf(form, sizeof form, "%04X", words[0].value);
    if (words[0].value != 0)
        throw IrFileError(words[0].line, std::string("Pronto form ") + form +
                                             " is not read: only learned codes (form 0000) are");
    if (words[1].value == 0) throw IrFileError(words[1].line, "a Pronto carrier word of 0000");
    const size_t once_pairs = words[2].value, repeat_pairs = words[3].value;
    const size_t pairs = once_pairs + repeat_pairs;
    if (pairs == 0) throw IrFileError(0, "the Pronto code holds no burst pairs");
    if (words.size() != 4 + 2 * pairs)
        throw IrFileError(0, "the Pronto code announces " + std::to_string(pairs) +
                                 " burst pairs but holds " + std::to_string(words.size() - 4) +
                                 " words after its header");
    if (2 * pairs > static_cast<size_t>(kMaxLengths)) too_many(words.back().line);

    const double period_us = words[1].value * kProntoTick;
    IrFile file;
    file.kind = IrFileKind::Pronto;
    file.carrier_hz = static_cast<int32_t>(std::nearbyint(1e6 / period_us));
    std::vector<int32_t> lengths;
    for (size_t i = 4; i < words.size(); ++i) {
        if (words[i].value == 0) throw IrFileError(words[i].line, "a burst of 0 carrier periods");
        lengths.push_back(std::max<int32_t>(1, static_cast<int32_t>(std::nearbyint(words[i].value * period_us))));
    }
    const auto split = lengths.begin() + static_cast<std::ptrdiff_t>(2 * once_pairs);
    if (once_pairs > 0 && repeat_pairs > 0) {
        file.once.assign(lengths.begin(), split);
        file.repeated.assign(split, lengths.end());
    }
    file.slots[0] = 1;
    std::copy(lengths.begin(), lengths.end(), file.slots.begin() + 1);
    return file;
}

// The lengths of cmd up to the first 0.
std::vector<int32_t> lengths_of(const IrCommand& cmd) {
    const int n = count_lengths(cmd);
    return std::vector<int32_t>(cmd.begin() + 1, cmd.begin() + 1 + n);
}

// The sequence played `times` times as one run of lengths; a sequence
// ending with a pulse runs into the first pulse of the next repetition.
// Empty when the result would not fit a command.
std::vector<int32_t> spelled_out(const std::vector<int32_t>& seq, int32_t times) {
    std::vector<int64_t> run;
    if (seq.empty()) return {};
    for (int32_t r = 0; r < times; ++r) {
        for (size_t i = 0; i < seq.size(); ++i) {
            if (i == 0 && run.size() % 2 == 1) {
                run.back() += seq[i];
            } else {
                run.push_back(seq[i]);
            }
        }
        if (run.size() > static_cast<size_t>(kMaxLengths)) return {};
    }
    std::vector<int32_t> out;
    for (int64_t v : run) {
        if (v > std::numeric_limits<int32_t>::max()) return {};
        out.push_back(static_cast<int32_t>(v));
    }
    return out;
}

bool write_mode2(std::ostream& out, const IrCommand& cmd) {
    const std::vector<int32_t> seq = lengths_of(cmd);
    std::vector<int32_t> run = cmd[0] > 1 ? spelled_out(seq, cmd[0]) : std::vector<int32_t>{};
    const bool whole = cmd[0] == 1 || !run.empty();
    if (run.empty()) run = seq;
    for (size_t i = 0; i < run.size(); ++i) out << (i % 2 == 0 ? "pulse " : "space ") << run[i] << '\n';
    return whole;
}

// Pronto's carrier word for the box's carrier.
constexpr uint32_t kBoxProntoWord = 108;  // 1e6 / (38400 Hz x 0.241246 us), rounded

bool write_pronto(std::ostream& out, const IrCommand& cmd) {
    const double period_us = kBoxProntoWord * kProntoTick;
    std::vector<uint32_t> counts;
    for (int32_t v : lengths_of(cmd)) {
        const double c = std::nearbyint(v / period_us);
        if (c > 0xFFFF)
            throw IrFileError(0, "a length of " + std::to_string(v) +
                                     " us is too long for Pronto hex (at most 65535 carrier periods, " +
                                     std::to_string(static_cast<int64_t>(0xFFFF * period_us)) + " us)");
        counts.push_back(std::max<uint32_t>(1, static_cast<uint32_t>(c)));
    }
    // Pronto holds pairs: a sequence ending with a pulse gets the shortest
    // pause behind it.
    if (counts.size() % 2 == 1) counts.push_back(1);
    const size_t pairs = counts.size() / 2;
    const bool once = cmd[0] == 1;
    char word[8];
    auto put = [&](uint32_t v, bool first = false) {
        std::snprintf(word, sizeof word, "%04X", v);
        if (!first) out << ' ';
        out << word;
    };
    put(0, true);
    put(kBoxProntoWord);
    put(once ? static_cast<uint32_t>(pairs) : 0);
    put(once ? 0 : static_cast<uint32_t>(pairs));
    for (uint32_t c : counts) put(c);
    out << '\n';
    return once;
}

std::string bar(char c, int32_t length, int32_t unit) {
    constexpr int64_t kMaxChars = 24;
    int64_t chars = std::max<int64_t>(1, (int64_t{length} + unit / 2) / unit);
    if (chars > kMaxChars) return std::string(kMaxChars - 2, c) + "//";
    return std::string(static_cast<size_t>(chars), c);
}

// Decimal text of a 128-bit value: durations of many repetitions of long
// lengths go beyond 64 bits.
std::string decimal(__int128 v) {
    unsigned __int128 a = v < 0 ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(a % 10)));
        a /= 10;
    } while (a != 0);
    return v < 0 ? "-" + digits : digits;
}

// Microseconds as milliseconds with three decimals, exactly.
std::string milliseconds(__int128 us) {
    const __int128 a = us < 0 ? -us : us;
    std::string frac = decimal(a % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    // Appended piece by piece: GCC 12 at -O3 takes "-" + a temporary for
    // an overlapping copy (a false -Wrestrict).
    std::string text = us < 0 ? "-" : "";
    text += decimal(a / 1000);
    text += '.';
    text += frac;
    text += " ms";
    return text;
}

}  // namespace

IrFileError::IrFileError(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message),
      line_(line) {}

IrFile read_ir_file(std::istream& in) {
    std::vector<std::string> raw;
    for (std::string s; std::getline(in, s);) raw.push_back(std::move(s));
    if (in.bad()) throw IrFileError(0, "read error");
    // A byte-order mark, as some editors write in front of UTF-8 text.
    if (!raw.empty() && raw.front().starts_with("\xEF\xBB\xBF")) raw.front().erase(0, 3);
    std::vector<Line> lines = content_lines(raw);

    const std::string_view first_line = lines.empty() ? std::string_view{} : lines.front().text;
    if (starts_pulse_text(first_line)) return read_pulse_text(lines);
    if (starts_pronto(first_line)) return read_pronto(lines);
    IrFile file;
    file.kind = IrFileKind::Command;
    file.slots = read_command(lines);
    return file;
}

IrCommand with_repetitions(const IrFile& file, int32_t count) {
    IrCommand cmd{};
    if (file.once.empty()) {
        cmd = file.slots;
        cmd[0] = count;
        return cmd;
    }
    const int64_t n = static_cast<int64_t>(file.once.size()) +
                      static_cast<int64_t>(file.repeated.size()) * count;
    if (n > kMaxLengths)
        throw IrFileError(0, "the once part and " + std::to_string(count) +
                                 " repeat parts make " + std::to_string(n) +
                                 " lengths: an IR command holds at most " + std::to_string(kMaxLengths));
    cmd[0] = 1;
    auto at = std::copy(file.once.begin(), file.once.end(), cmd.begin() + 1);
    for (int32_t r = 0; r < count; ++r) at = std::copy(file.repeated.begin(), file.repeated.end(), at);
    return cmd;
}

int count_lengths(const IrCommand& cmd) {
    int n = 0;
    while (n + 1 < KEL_IR_SLOTS && cmd[n + 1] != 0) ++n;
    return n;
}

void write_ir_file(std::ostream& out, const IrCommand& cmd) {
    int n = count_lengths(cmd);
    for (int i = 0; i <= n; ++i) out << cmd[i] << '\n';
    out << 0 << '\n';
}

bool write_ir(std::ostream& out, const IrCommand& cmd, IrFormat format) {
    switch (format) {
        case IrFormat::Mode2: return write_mode2(out, cmd);
        case IrFormat::Pronto: return write_pronto(out, cmd);
        case IrFormat::Kel: break;
    }
    write_ir_file(out, cmd);
    return true;
}

std::string describe_ir_command(const IrCommand& cmd) {
    std::ostringstream out;
    const int n = count_lengths(cmd);
    const int32_t reps = cmd[0];
    out << "repetitions: " << reps;
    if (reps <= 0) out << " (nothing is sent)";
    out << '\n';
    if (n == 0) {
        out << "no pulses\n";
        return out.str();
    }

    // One character of the picture stands for the shortest length.
    int32_t unit = std::numeric_limits<int32_t>::max();
    int64_t once = 0;
    for (int i = 1; i <= n; ++i) {
        unit = std::min(unit, cmd[i]);
        once += cmd[i];
    }
    unit = std::max(unit, 1);

    out << "   no.    pulse    space   (one character = " << unit << " us)\n";
    for (int i = 1; i <= n; i += 2) {
        char row[64];
        bool has_space = i + 1 <= n;
        std::snprintf(row, sizeof row, "%6d %8d %8s   ", (i + 1) / 2, cmd[i],
                      has_space ? std::to_string(cmd[i + 1]).c_str() : "-");
        out << row << bar('#', cmd[i], unit);
        if (has_space) out << bar('_', cmd[i + 1], unit);
        out << '\n';
    }
    const int pulses = (n + 1) / 2;
    out << "lengths: " << n << " (" << pulses << (pulses == 1 ? " pulse)\n" : " pulses)\n");
    out << "duration: " << once << " us (" << milliseconds(once) << ") per repetition";
    if (reps > 1) {
        // Up to 798 lengths and repetitions of up to 2^31 - 1 each: the
        // product needs more than 64 bits.
        const __int128 all = static_cast<__int128>(once) * reps;
        out << ", " << decimal(all) << " us (" << milliseconds(all) << ") in all";
    }
    out << '\n';
    return out.str();
}

}  // namespace kel_tool
