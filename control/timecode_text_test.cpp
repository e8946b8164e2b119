// SPDX-License-Identifier: GPL-2.0-or-later
// Time codes as people type them: both notations, the refusals, the
// written forms, and the text handed on to the library.
#include "timecode_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kel::control::TimeCodeForm;

struct Row {
  std::string text;
  int rate = 50;
  std::string expected;  // a count of fields, or "!" and words of the refusal
  int line = 0;
};

std::vector<Row> notation_table() {
  std::ifstream in(KEL_TIMECODE_TABLE);
  std::vector<Row> rows;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    const auto a = line.find('\t'), b = line.find('\t', a + 1);
    rows.push_back({line.substr(0, a), std::stoi(line.substr(a + 1, b - a - 1)), line.substr(b + 1), n});
  }
  return rows;
}

TEST(TimeCodeText, EveryTextOfTheTableReadsAsItSays) {
  const auto rows = notation_table();
  ASSERT_FALSE(rows.empty()) << KEL_TIMECODE_TABLE;
  for (const Row& r : rows) {
    std::string error;
    const auto fields = kel::control::read_time_code_fields(r.text, r.rate, &error);
    if (r.expected[0] == '!') {
      EXPECT_FALSE(fields) << "line " << r.line << ": \"" << r.text << "\" read as " << *fields;
      EXPECT_NE(error.find(r.expected.substr(1)), std::string::npos) << "line " << r.line << ": " << error;
      EXPECT_EQ(error.rfind("\"" + r.text + "\"", 0), 0u) << "the message quotes the text: " << error;
    } else {
      ASSERT_TRUE(fields) << "line " << r.line << ": " << error;
      EXPECT_EQ(*fields, std::stol(r.expected)) << "line " << r.line << ": " << r.text;
    }
  }
}

// Written in either form, every count of fields reads back as itself, at
// both rates and on both sides of zero.
TEST(TimeCodeText, BothFormsReadBackToTheSameFields) {
  for (int rate : {50, 60})
    for (int64_t f : {0LL, 1LL, 2LL, 49LL, 50LL, 2999LL, 186174LL, 2160001LL, 4319998LL, -1LL, -500LL, 2147483647LL}) {
      for (TimeCodeForm form : {TimeCodeForm::kDot, TimeCodeForm::kColon}) {
        const std::string text = kel::control::time_code_text(f, rate, form);
        std::string error;
        const auto back = kel::control::read_time_code_fields(text, rate, &error);
        ASSERT_TRUE(back) << text << ": " << error;
        // An odd count shows the frame it begins.
        EXPECT_EQ(*back, f < 0 ? -((-f) / 2 * 2) : f / 2 * 2) << text;
      }
    }
  EXPECT_EQ(kel::control::time_code_text(186174, 50, TimeCodeForm::kDot), "1:02:03.12");
  EXPECT_EQ(kel::control::time_code_text(186174, 50, TimeCodeForm::kColon), "01:02:03:12");
  EXPECT_EQ(kel::control::time_code_text(30010, 50, TimeCodeForm::kDot, true), " 0:10:00.05");
  EXPECT_EQ(kel::control::time_code_text(-2, 50, TimeCodeForm::kDot, true), "-0:00:00.01");
  // Hours keep every digit.
  EXPECT_EQ(kel::control::time_code_text(12 * 180000, 50, TimeCodeForm::kDot), "12:00:00.00");
  EXPECT_EQ(kel::control::time_code_text(123 * 216000 + 58, 60, TimeCodeForm::kColon), "123:00:00:29");
}

// Only a first time run of four numbers between colons is changed, so
// that the library reads its frames; everything else reaches the library
// as it was typed.
TEST(TimeCodeText, TheLibraryGetsTheFramesOfTheColonForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"1:02:03:12", "1:02:03.12"},
      {"-00:00:10:05", "-00:00:10.05"},
      {"abc 01:02:03:12 xyz", "abc 01:02:03.12 xyz"},
      {" 1:2:3:4 ", " 1:2:3.4 "},
      {"1:02:03.12", "1:02:03.12"},
      {"1:2:3:4:5", "1:2:3:4:5"},
      {"0:00:10:00 - 0:00:20:00", "0:00:10:00 - 0:00:20:00"},
      {"Band 2 Pos 0:12:00:10", "Band 2 Pos 0:12:00:10"},
      {"1::2:3", "1::2:3"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kel::control::library_time_text(c.in), c.out) << c.in;
}

TEST(TimeCodeText, MessagesOfTheDeckControlTakeTheChosenForm) {
  const std::string line = "cueing deck 1 to 00:09:52:00 and deck 2 to -01:00:52:13; event 12 at 1:00";
  EXPECT_EQ(kel::control::time_codes_in_form(line, 50, TimeCodeForm::kDot),
            "cueing deck 1 to 0:09:52.00 and deck 2 to -1:00:52.13; event 12 at 1:00");
  EXPECT_EQ(kel::control::time_codes_in_form(line, 50, TimeCodeForm::kColon), line);
  // Not a time code of the list: more digits or colons around it.
  EXPECT_EQ(kel::control::time_codes_in_form("100:09:52:00 and 00:09:52:001", 50, TimeCodeForm::kDot),
            "100:09:52:00 and 00:09:52:001");
}

}  // namespace
