// SPDX-License-Identifier: GPL-2.0-or-later
// How well the edit decision list reader does on lists it was not made
// for: the held-out lists of tests/data/edl/held-out, each against the
// outcome written for it (expected.tsv). Prints per round the lists
// handled right (the plan or the refusal's line and reason as expected)
// and those accepted wrongly (refusal expected, a plan given).
//
//   build/bench/edl_collection [-v]     (-v: every list and its outcome)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "edl.h"

using namespace kel::control;

namespace {

std::string plan_summary(const Edl& edl) {
  std::string s;
  long long fields = 0;
  for (const EdlEvent& ev : edl.events) {
    // Appended piece by piece: GCC 12 at -O3 takes a text put in front of a
    // temporary for an overlapping copy (a false -Wrestrict).
    if (!ev.recorded()) s += '(';
    s += std::to_string(ev.number);
    if (ev.part > 0) {
        s += '.';
        s += std::to_string(ev.part);
    }
    if (!ev.recorded()) s += ')';
    s += ' ';
    if (ev.recorded()) fields += ev.length();
  }
  return s + "= " + std::to_string(fields);
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::size_t b = 0;
  for (;;) {
    const std::size_t e = line.find('\t', b);
    out.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return out;
    b = e + 1;
  }
}

struct Tally {
  int lists = 0, right = 0, accepted_wrongly = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
  const std::string dir = KEL_EDL_DATA_DIR "/held-out";
  std::ifstream table(dir + "/expected.tsv");
  if (!table) {
    std::fprintf(stderr, "cannot read %s/expected.tsv\n", dir.c_str());
    return 2;
  }
  std::map<std::string, Tally> rounds;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> c = split_tabs(line);
    if (c.size() < 6) continue;
    EdlOptions o;
    o.transitions_as_cuts = c[2].find('t') != std::string::npos;
    o.skip_black_aux = c[2].find('s') != std::string::npos;
    const int want_line = std::stoi(c[3]);
    bool right = false, accepted = false;
    std::string got;
    try {
      const Edl edl = read_edl_file(dir + "/" + c[0], std::stoi(c[1]), o);
      got = "plan " + plan_summary(edl);
      accepted = true;
      right = want_line == 0 && plan_summary(edl) == c[4];
    } catch (const EdlError& e) {
      got = e.what();
      right = want_line != 0 && e.line() == want_line && got.find(c[4]) != std::string::npos;
    }
    Tally& t = rounds[c[5]];
    ++t.lists;
    t.right += right ? 1 : 0;
    t.accepted_wrongly += accepted && want_line != 0 ? 1 : 0;
    if (verbose || !right) std::printf("%-6s %s: %s\n", right ? "right" : "WRONG", c[0].c_str(), got.c_str());
  }
  std::printf("\n| round | lists | handled right | accepted wrongly |\n|---|---|---|---|\n");
  Tally all;
  for (const auto& [round, t] : rounds) {
    std::printf("| %s | %d | %d (%.0f %%) | %d |\n", round.c_str(), t.lists, t.right, 100.0 * t.right / t.lists,
                t.accepted_wrongly);
    all.lists += t.lists, all.right += t.right, all.accepted_wrongly += t.accepted_wrongly;
  }
  std::printf("| all | %d | %d (%.0f %%) | %d |\n", all.lists, all.right, 100.0 * all.right / all.lists,
              all.accepted_wrongly);
  return 0;
}
