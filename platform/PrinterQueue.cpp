/*
 * Reads a queue's status from the destination record CUPS returns for its name. When no record
 * comes back, a bare connection test tells an unknown queue apart from an unreachable scheduler.
 */
#include "platform/PrinterQueue.h"

#include <cups/cups.h>

#include <cstring>

namespace lumaxo {
namespace {

bool SchedulerAnswers() {
  http_t* probe =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
  if (probe == nullptr) return false;
  httpClose(probe);
  return true;
}

std::string Option(const cups_dest_t* dest, const char* name) {
  const char* value = cupsGetOption(name, dest->num_options, dest->options);
  return value != nullptr ? value : "";
}

}  // namespace

std::string CupsSchedulerName() {
  std::string server = cupsServer();
  // A path starting with '/' is a local socket and takes no port. A host name such as localhost
  // becomes localhost:631 when ippPort returns 631.
  if (server.empty() || server[0] != '/') server += ":" + std::to_string(ippPort());
  return server;
}

PrinterQueueStatus QueryPrinterQueue(const std::string& name) {
  PrinterQueueStatus status;
  // An empty name would select the default queue.
  cups_dest_t* dest = nullptr;
  // c_str would cut the name at an embedded NUL byte, so such a name counts as unknown.
  if (!name.empty() && name.find('\0') == std::string::npos) {
    dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  }
  if (dest == nullptr) {
    status.SchedulerReachable = SchedulerAnswers();
    return status;
  }
  status.SchedulerReachable = true;
  status.Exists = true;
  // An absent option reads as empty, so a queue counts as accepting unless it says "false".
  status.Accepting = Option(dest, "printer-is-accepting-jobs") != "false";
  status.Stopped = Option(dest, "printer-state") == "5";
  status.Reasons = Option(dest, "printer-state-reasons");
  cupsFreeDests(1, dest);
  return status;
}

}  // namespace lumaxo
