// `lumaxod --history`: its options, and rows written so that neither a
// terminal nor a JSON reader can be fooled by what a peer sent.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "service/HistoryCommand.h"

namespace lumaxo {
namespace {

// Builds a time_t from local calendar fields through mktime, so each expected value uses the same
// zone rules the parser applies to local times. tm_year counts from 1900, tm_mon from 0, and
// seconds stay 0 from the value-initialised struct. tm_isdst = -1 lets mktime choose daylight
// saving for that date instead of forcing one.
std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST(HistoryCommandTest, OptionsBecomeTheQuery) {
  // A fixed "now" keeps relative options deterministic: "-2h" must give now - 7200 and "-30m" now
  // - 1800, whatever the clock reads.
  const std::time_t now = LocalTime(2026, 12, 13, 10, 40);
  // Every field after valid has a default, so a refused row only needs its arguments and false.
  struct Case {
    std::vector<std::string> args;
    bool valid;
    int64_t since = 0;
    std::string ae = "", rule = "";
    bool failed = false;
    int limit = 0;
    bool json = false;
  };
  // "TODAY" means local midnight of now's day, and a bare date means its midnight. "-7d" counts 7
  // * 86400 seconds back. A date and time may be joined by a space or a "T". The refused rows
  // cover an unknown word, month 13, an unknown unit, an hour without minutes, a limit of 0, a
  // limit that is not a number, "--ae" without a value, and an unknown option.
  const Case cases[] = {
      {{}, true, 0, "", "", false, 0, false},
      {{"--since", "TODAY"}, true, LocalTime(2026, 12, 13, 0, 0), "", "", false, 0, false},
      {{"--since", "-2h"}, true, now - 7200, "", "", false, 0, false},
      {{"--since", "-30m", "--json"}, true, now - 1800, "", "", false, 0, true},
      {{"--since", "-7d"}, true, now - 7 * 86400, "", "", false, 0, false},
      {{"--since", "2026-12-01"}, true, LocalTime(2026, 12, 1, 0, 0), "", "", false, 0, false},
      {{"--since", "2026-12-01 08:15"},
       true,
       LocalTime(2026, 12, 1, 8, 15),
       "",
       "",
       false,
       0,
       false},
      {{"--since", "2026-12-01T08:15"},
       true,
       LocalTime(2026, 12, 1, 8, 15),
       "",
       "",
       false,
       0,
       false},
      {{"--ae", "CT01", "--rule", "LASER", "--failed", "--limit", "5"},
       true,
       0,
       "CT01",
       "LASER",
       true,
       5,
       false},
      {{"--since", "yesterday"}, false},
      {{"--since", "2026-13-01"}, false},
      {{"--since", "-2w"}, false},
      {{"--since", "2026-12-01 8"}, false},
      {{"--limit", "0"}, false},
      {{"--limit", "ten"}, false},
      {{"--ae"}, false},
      {{"--verbose"}, false},
  };
  for (const Case& test : cases) {
    JobQuery query;
    bool json = false;
    std::string error;
    std::string name;
    // Joins the arguments with trailing spaces to label any failure; the row without arguments
    // gets an empty label.
    for (const std::string& arg : test.args) name += arg + " ";
    // ASSERT rather than EXPECT, so a wrong verdict stops the test before the fields of a refused
    // parse are compared.
    ASSERT_EQ(ParseHistoryOptions(test.args, now, &query, &json, &error), test.valid) << name;
    if (!test.valid) {
      // A refusal must always come with a message for the operator.
      EXPECT_FALSE(error.empty()) << name;
      continue;
    }
    // The row without options expects 0 for since and limit, empty ae and rule, and no filters.
    EXPECT_EQ(query.since, test.since) << name;
    EXPECT_EQ(query.ae, test.ae) << name;
    EXPECT_EQ(query.rule, test.rule) << name;
    EXPECT_EQ(query.failed_only, test.failed) << name;
    EXPECT_EQ(query.limit, test.limit) << name;
    EXPECT_EQ(json, test.json) << name;
  }
}

// A peer controls the calling and called AE titles, so they carry an escape byte, a quote, a
// backslash, angle brackets and a newline.
TEST(HistoryCommandTest, PeerTextCannotBreakTheLineOrTheJson) {
  JobRow row;
  row.id = 3;
  row.at = LocalTime(2026, 12, 13, 10, 42);
  row.kind = JobKind::kFilm;
  row.association = 6;
  row.peer = "127.0.0.1";
  row.calling = "CT\x1b[2J\"\\<x>";
  row.called = "LASER\n";
  row.rule = "LASER";
  row.output = "film";
  row.film_size = "14INX17IN";
  row.display_format = "STANDARD\\2,2";
  row.orientation = "PORTRAIT";
  row.copies = 1;
  row.images = 4;
  row.status = 0;
  row.outcome = "CUPS queue \"film\" job 312";
  row.queue = "film";
  row.cups_job = 312;
  row.cups_state = CupsState::kDone;
  row.calling += "\xe9";  // a byte of some other character set
  // On the line, the escape byte and the newline each become "?". Quote, backslash, angle brackets
  // and the 0xE9 byte pass unchanged. Status 0 prints as 0x0000, and the CUPS state follows in
  // brackets.
  EXPECT_EQ(FormatHistoryLine(row),
            "2026-12-13 10:42:00  S#6  CT?[2J\"\\<x>\xe9 -> LASER?  rule \"LASER\" (film)  "
            "14INX17IN STANDARD\\2,2 PORTRAIT  1x  0x0000  CUPS queue \"film\" job 312 [done]");
  EXPECT_EQ(FormatHistoryJson(row),
            "{\"id\":3,\"time\":\"2026-12-13 10:42:00\",\"epoch\":" + std::to_string(row.at) +
                ",\"kind\":\"film\",\"association\":6,\"peer\":\"127.0.0.1\","
                "\"calling\":\"CT\\u001b[2J\\\"\\\\<x>\\u00e9\",\"called\":\"LASER\\u000a\","
                "\"rule\":\"LASER\",\"default_rule\":false,\"output\":\"film\","
                "\"film_size\":\"14INX17IN\",\"display_format\":\"STANDARD\\\\2,2\","
                "\"orientation\":\"PORTRAIT\",\"copies\":1,\"images\":4,\"status\":0,"
                "\"status_hex\":\"0x0000\",\"queue\":\"film\",\"cups_job\":312,"
                "\"cups_state\":\"done\",\"outcome\":\"CUPS queue \\\"film\\\" job 312\","
                "\"failed\":false}");
}

// A retry row names the film row it tried again, when the history linked
// them; a reprint's link is in its JSON only (its line is as it was).
TEST(HistoryCommandTest, RepeatedFilmsNameTheirFilmRow) {
  struct Case {
    JobKind kind;
    int64_t film_id;
    const char* line_part;  // expected in the line
    const char* json_part;  // expected in the JSON; "" none
  };
  // Retry with film_id 12 names film 12 on the line and in JSON. Retry with 0 names nothing in
  // either. Reprint 5 keeps a plain "reprint" line but carries film_id 5 in JSON. A film row has
  // neither.
  const Case cases[] = {
      {JobKind::kRetry, 12, "  retry of film 12, rule \"PACS\" (PACS)", ",\"film_id\":12,"},
      {JobKind::kRetry, 0, "  retry, rule \"PACS\" (PACS)", ""},
      {JobKind::kReprint, 5, "  reprint, rule \"PACS\" (PACS)", ",\"film_id\":5,"},
      {JobKind::kFilm, 0, "  rule \"PACS\" (PACS)", ""},
  };
  for (const Case& test : cases) {
    JobRow row;
    row.kind = test.kind;
    row.rule = "PACS";
    row.output = "PACS";
    row.status = 0;
    row.film_id = test.film_id;
    const std::string line = FormatHistoryLine(row);
    EXPECT_NE(line.find(test.line_part), std::string::npos) << line;
    const std::string json = FormatHistoryJson(row);
    // An empty json_part means the key must be absent from the whole JSON, not just lack a value.
    if (*test.json_part != '\0') {
      EXPECT_NE(json.find(test.json_part), std::string::npos) << json;
    } else {
      EXPECT_EQ(json.find("film_id"), std::string::npos) << json;
    }
  }
}

}  // namespace
}  // namespace lumaxo
