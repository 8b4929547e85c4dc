// `lumaxod --history`: the job history's rows, newest first, for a terminal
// or (with --json) for scripts.
#ifndef LUMAXO_SERVICE_HISTORYCOMMAND_H_
#define LUMAXO_SERVICE_HISTORYCOMMAND_H_

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "output/JobHistory.h"

namespace lumaxo {

// Parses the options after "--history" (`--since DATE|TODAY|-2h`, `--ae AE`,
// `--rule AE`, `--failed`, `--limit N`, `--json`) into `*query` and `*json`,
// with `now` as the present. False with `*error` saying which option is wrong.
bool ParseHistoryOptions(const std::vector<std::string>& args, std::time_t now, JobQuery* query,
                         bool* json, std::string* error);

// The row as one line for a terminal: local time, association, calling ->
// called, rule and output, film, status, where it went.
std::string FormatHistoryLine(const JobRow& row);

// The row as one JSON object (no newline); every text escaped.
std::string FormatHistoryJson(const JobRow& row);

// Runs the command on the history of `service_folder` (ending with "/"):
// writes the rows to `out`; 0, or 1 with the reason on `err` when the history
// cannot be read, 2 with the usage for a wrong option.
int RunHistoryCommand(const std::string& service_folder, const std::vector<std::string>& args,
                      std::FILE* out, std::FILE* err);

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_HISTORYCOMMAND_H_
