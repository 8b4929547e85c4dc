#include "setup/TestPrintCommand.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/PrintConfiguration.h"
#include "imaging/TestPrint.h"
#include "platform/Log.h"
#include "platform/PrintJobWatcher.h"
#include "platform/PrinterDevice.h"

namespace lumaxo {
namespace {

// A whole text as a number of type T; a leading "+" is allowed.
template <typename T>
bool ParseNumber(const std::string& text, T* value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '+' || *first == '-')) return false;
  }
  if (first == last) return false;
  const auto [end, ec] = std::from_chars(first, last, *value);
  return ec == std::errc() && end == last;
}

}  // namespace

bool ParseTestPrintArguments(const std::vector<std::string>& args, TestPrintRequest* request,
                             std::string* error) {
  if (args.size() < 2 || args[0] != kTestPrintSwitch || args[1].empty() || args[1][0] == '-') {
    *error = "name the printer queue after --test-print";
    return false;
  }
  request->printer = args[1];
  for (size_t i = 2; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (name != "--gamma" && name != "--contrast" && name != "--wait") {
      *error = "unknown argument " + name;
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = name + " needs a value";
      return false;
    }
    const std::string& value = args[i + 1];
    if (name == "--gamma") {
      // The dialog's range; between its steps any value will do.
      if (!ParseNumber(value, &request->gamma) || !(request->gamma >= 0.1 - 1e-9) ||
          !(request->gamma <= 2.9 + 1e-9)) {
        *error = "--gamma takes a number from 0.1 to 2.9, not " + value;
        return false;
      }
    } else if (name == "--contrast") {
      if (!ParseNumber(value, &request->contrast) || request->contrast < -5 ||
          request->contrast > 5) {
        *error = "--contrast takes a whole number from -5 to +5, not " + value;
        return false;
      }
    } else if (!ParseNumber(value, &request->wait_seconds) || request->wait_seconds < 0 ||
               request->wait_seconds > 3600) {
      *error = "--wait takes a whole number of seconds from 0 to 3600, not " + value;
      return false;
    }
  }
  return true;
}

int RunTestPrintCommand(const std::vector<std::string>& args, const std::string& program_folder) {
  TestPrintRequest request;
  std::string error;
  if (!ParseTestPrintArguments(args, &request, &error)) {
    std::fprintf(stderr,
                 "lumaxocfg: %s\n"
                 "usage: lumaxocfg --test-print QUEUE [--gamma G] [--contrast C] [--wait S]\n"
                 "  prints the test image on the CUPS queue QUEUE; G from 0.1 to 2.9\n"
                 "  (default 1.00), C from -5 to +5 (default 0; + is more contrast);\n"
                 "  waits up to S seconds (default 120, 0 not at all) for the printer\n"
                 "  to finish the page\n",
                 error.c_str());
    return 2;
  }
  // The setup log is kept as for a run with windows.
  std::error_code ignored;
  std::filesystem::create_directories(program_folder + "logs", ignored);
  PrintConfiguration config;
  ReadConfiguration(config, program_folder + "lumaxo.ini");
  SetLogLevel(std::max(config.LogLevel, 1));
  SetLogToStderr(true);
  if (request.wait_seconds > 0) {
    // The job follower reports an unfinished job when the wait is over.
    PrintJobWatcher::SetTimeout(request.wait_seconds);
    PrintJobWatcher::SetPollInterval(500);
  }
  int job = 0;
  // "+5" is the steepest curve, as in the dialog.
  if (!PrintTestImage(request.printer, request.gamma, kNeutralContrastCurve + request.contrast,
                      program_folder, &job)) {
    return 1;
  }
  if (request.wait_seconds == 0) return 0;
  // A few seconds beyond the follower's own time-out for its last poll.
  const PrintJobWatcher::JobEnd end =
      PrintJobWatcher::WaitForJob(request.printer, job, (request.wait_seconds + 10) * 1000);
  if (end == PrintJobWatcher::JobEnd::kCompleted) return 0;
  if (end == PrintJobWatcher::JobEnd::kUnknown) {
    WriteLog("ERROR, TestPrint, print job " + std::to_string(job) + " on " + request.printer +
             " not finished after " + std::to_string(request.wait_seconds) + " s");
  }
  // Left queued (not finished, or stopped by the queue), the test page would
  // print ahead of the films that follow it once the printer is back.
  if (CancelPrintJob(request.printer, job)) {
    WriteLog("INFO, TestPrint, print job " + std::to_string(job) + " on " + request.printer +
             " cancelled");
  } else if (end == PrintJobWatcher::JobEnd::kUnknown) {
    WriteLog("ERROR, TestPrint, print job " + std::to_string(job) + " on " + request.printer +
             " could not be cancelled; cancel it with: cancel " + request.printer + "-" +
             std::to_string(job));
  }
  return 1;
}

}  // namespace lumaxo
