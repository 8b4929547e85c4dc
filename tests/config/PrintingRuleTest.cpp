/*
 * Tests the rule-line format and rule lists. GetField splits text at a separator, and ParseRule
 * and FormatRule convert between a pipe-separated line and a PrintingRule. LoadPrintingRules and
 * SavePrintingRules move lists through a file, and FindRule picks the rule for a called AE title.
 * File tests share a pid-named temporary path written in binary mode, so line ends and stray bytes
 * reach the loader unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/PrintingRule.h"

namespace lumaxo {
namespace {

std::string TempPath() {
  return (std::filesystem::temp_directory_path() /
          ("lumaxo_rules_" + std::to_string(::getpid()) + ".txt"))
      .string();
}

TEST(GetFieldTest, SplitsAtSeparator) {
  struct Case {
    const char* text;
    int n;
    const char* sep;
    const char* want;
  };
  // Fields count from 1. Field 0, fields past the end and empty text all give empty text, and an
  // empty separator makes the whole text field 1.
  const Case cases[] = {
      {"a|b|c", 1, "|", "a"},    {"a|b|c", 2, "|", "b"}, {"a|b|c", 3, "|", "c"},
      {"a|b|c", 4, "|", ""},     {"a||c", 2, "|", ""},   {"a|b|", 3, "|", ""},
      {"", 1, "|", ""},          {"a", 0, "|", ""},      {"a::b::c", 2, "::", "b"},
      {"a::b::c", 3, "::", "c"}, {"abc", 1, "", "abc"},  {"abc", 2, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetField(c.text, c.n, c.sep), c.want) << c.text << " " << c.n;
  }
}

PrintingRule Rule(const char* aet, const char* printer, int32_t paper, bool true_size,
                  int32_t gamma, int32_t contrast, int32_t saturation, int32_t filter,
                  int32_t color, int32_t border, int32_t empty) {
  return PrintingRule{aet,        printer, paper, true_size, gamma, contrast,
                      saturation, filter,  color, border,    empty};
}

TEST(ParseRuleTest, Lines) {
  struct Case {
    std::string line;
    PrintingRule want;
  };
  // Only TRUE exactly, in capitals and unpadded, sets true_size. The AE title is trimmed of blanks
  // and control bytes and upper-cased, while the printer is kept as written. Numbers accept a
  // sign, and non-numbers and values beyond int32 read as 0. Extra fields are ignored, and missing
  // ones are 0 or false.
  const Case cases[] = {
      {"laser1 |HP|0|TRUE|9|10|10|0|0|0|0", Rule("LASER1", "HP", 0, true, 9, 10, 10, 0, 0, 0, 0)},
      {"LASER1|HP", Rule("LASER1", "HP", 0, false, 0, 0, 0, 0, 0, 0, 0)},
      {"LASER1|HP|2|true|9|10|10|0|0|0|0", Rule("LASER1", "HP", 2, false, 9, 10, 10, 0, 0, 0, 0)},
      {"LASER1|HP|1| TRUE|x|-3|+4|1|2|1|2|extra",
       Rule("LASER1", "HP", 1, false, 0, -3, 4, 1, 2, 1, 2)},
      {"", Rule("", "", 0, false, 0, 0, 0, 0, 0, 0, 0)},
      {"\t a\x01 |Office Laser |99999999999|TRUE|2147483647|-2147483648",
       Rule("A", "Office Laser ", 0, true, INT32_MAX, INT32_MIN, 0, 0, 0, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRule(c.line), c.want) << c.line;
}

TEST(FormatRuleTest, EditorDefaultsRoundTrip) {
  // Defaults are gamma 9, contrast and saturation 10, and the rest 0 and FALSE. FormatRule writes
  // TRUE and FALSE in capitals, the only spelling ParseRule accepts, which both round trips rely
  // on.
  const PrintingRule rule = MakeEditorDefaultRule("LASER1", "P");
  EXPECT_EQ(FormatRule(rule), "LASER1|P|0|FALSE|9|10|10|0|0|0|0");
  EXPECT_EQ(ParseRule(FormatRule(rule)), rule);
  const PrintingRule other = Rule("CT", "Office Laser", 8, true, 28, 0, 20, 2, 3, 2, 1);
  EXPECT_EQ(FormatRule(other), "CT|Office Laser|8|TRUE|28|0|20|2|3|2|1");
  EXPECT_EQ(ParseRule(FormatRule(other)), other);
}

TEST(LoadPrintingRulesTest, LineEndsAndOddFiles) {
  const std::string path = TempPath();
  struct Case {
    std::string bytes;
    std::vector<std::string> titles;  // AE titles of the rules loaded
  };
  // Lines end at CR LF, LF or a lone CR. A blank line becomes a rule with an empty title, so later
  // rules keep their positions. A leading byte-order mark is skipped, NUL bytes stay in the title,
  // and a 1 MiB title loads whole.
  const Case cases[] = {
      {"A|P\r\nB|P\r\n", {"A", "B"}},
      {"A|P\nB|P", {"A", "B"}},              // no final line end
      {"A|P\rB|P\r", {"A", "B"}},            // CR only
      {"A|P\r\n\r\nB|P\n", {"A", "", "B"}},  // blank line keeps its position
      {"\n", {""}},
      {"\xEF\xBB\xBF"
       "a|P\r\n",
       {"A"}},  // a Windows editor's byte-order mark
      {"\xEF\xBB\xBF", {}},
      {"", {}},
      {std::string("A\0B|P\xff\x80\n\x01|\r\r\n", 13), {std::string("A\0B", 3), "", ""}},
      {std::string(1 << 20, 'x') + "|P\nB|P", {std::string(1 << 20, 'X'), "B"}},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.bytes;
    PrintingRuleList rules;
    ASSERT_TRUE(LoadPrintingRules(rules, path));
    ASSERT_EQ(rules.size(), c.titles.size()) << c.bytes.substr(0, 20);
    for (size_t i = 0; i < rules.size(); ++i) EXPECT_EQ(rules[i].AETitle, c.titles[i]) << i;
  }
  std::filesystem::remove(path);
  // A missing file returns false and leaves the given list as it was.
  PrintingRuleList rules{MakeEditorDefaultRule("KEEP", "P")};
  EXPECT_FALSE(LoadPrintingRules(rules, path));
  EXPECT_EQ(rules.size(), 1u);
}

// The rules keep the line ends the file had: CR LF only for a file that had them.
TEST(SavePrintingRulesTest, ReplacesTheFileKeepingItsLineEnds) {
  const PrintingRuleList rules{MakeEditorDefaultRule("A", "PDF"),
                               Rule("B", "JPEG", 1, true, 1, 2, 3, 1, 2, 1, 2)};
  const std::string lines[2] = {"A|PDF|0|FALSE|9|10|10|0|0|0|0", "B|JPEG|1|TRUE|1|2|3|1|2|1|2"};
  // The first line end found decides: LF first wins even when CR LF follows. A file with no line
  // end, an empty file or no file gets LF.
  struct Case {
    const char* before;  // nullptr: no file
    const char* line_end;
  } cases[] = {
      {"OLD|P\r\nOLDER|P\r\nOLDEST|P\r\n", "\r\n"},
      {"OLD|P\nOLDER|P\r\n", "\n"},
      {"OLD|P\rOLDER|P\r", "\r"},
      {"ONE|P", "\n"},
      {"", "\n"},
      {nullptr, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before ? c.before : "no file");
    const std::string path = TempPath();
    std::filesystem::remove(path);
    if (c.before != nullptr) std::ofstream(path, std::ios::binary) << c.before;
    ASSERT_TRUE(SavePrintingRules(rules, path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), lines[0] + c.line_end + lines[1] + c.line_end);
    PrintingRuleList back;
    ASSERT_TRUE(LoadPrintingRules(back, path));
    EXPECT_EQ(back, rules);
    std::filesystem::remove(path);
  }
  // A path inside a missing folder cannot be created, so the save reports failure.
  EXPECT_FALSE(SavePrintingRules(rules, TempPath() + ".no-such-dir/printers.txt"));
}

TEST(FindRuleTest, Selection) {
  // LASER1 appears at 0 and 2 and an empty title at 3, so the cases can tell the last match from
  // the first. They can also tell a title match from the AETIndex fallback, which takes
  // rules[index] only when no title matches.
  const PrintingRuleList rules{Rule("LASER1", "first", 0, false, 0, 0, 0, 0, 0, 0, 0),
                               Rule("PDF", "pdf", 0, false, 0, 0, 0, 0, 0, 0, 0),
                               Rule("LASER1", "second", 0, false, 0, 0, 0, 0, 0, 0, 0),
                               Rule("", "blank", 0, false, 0, 0, 0, 0, 0, 0, 0)};
  struct Case {
    const char* called;
    int32_t index;
    const char* printer;  // nullptr: no rule
  };
  const Case cases[] = {
      {"LASER1", 0, "second"},     // last matching line wins
      {"LASER1   ", 0, "second"},  // AE titles arrive blank-padded
      {"PDF", 3, "pdf"},
      {"laser1", 1, "pdf"},  // exact comparison: falls back to AETIndex
      {"NONE", 1, "pdf"},
      {"", 0, "first"},  // empty title never matches the blank rule
      {"", 3, "blank"},
      {"LASER1", -1, "second"},  // negative: no default rule, a named rule still applies
      {"NONE", -1, nullptr},
      {"NONE", 4, nullptr},  // beyond the list: like negative
      {"PDF", 99, "pdf"},    // a match still wins over an index out of range
  };
  for (const Case& c : cases) {
    const auto rule = FindRule(c.called, rules, c.index);
    if (c.printer == nullptr) {
      EXPECT_FALSE(rule.has_value()) << c.called << " " << c.index;
    } else {
      ASSERT_TRUE(rule.has_value()) << c.called << " " << c.index;
      EXPECT_EQ(rule->Printer, c.printer) << c.called << " " << c.index;
    }
  }
  EXPECT_FALSE(FindRule("A", {}, 0).has_value());
}

}  // namespace
}  // namespace lumaxo
