#include "platform/PrinterQueueState.h"

#include <cups/cups.h>

namespace lumaxo {

PrinterQueueState QueryPrinterQueueState(const std::string& queue, int timeout_ms) {
  PrinterQueueState result;
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              timeout_ms, nullptr);
  if (http == nullptr) return result;
  // Without this a scheduler that accepts the connection and never answers
  // holds the request for libcups's default of a minute or more.
  httpSetTimeout(http, timeout_ms / 1000.0, nullptr, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   "/printers/%s", queue.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const kWanted[] = {"printer-state", "printer-is-accepting-jobs",
                                        "printer-state-reasons", "printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/");
  if (response != nullptr) {
    if (ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
      result.answer = PrinterQueueState::Answer::kNoSuchQueue;
    } else {
      result.answer = PrinterQueueState::Answer::kOk;
      if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)) {
        result.state = ippGetInteger(a, 0);
      }
      if (ipp_attribute_t* a =
              ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
        result.accepting = ippGetBoolean(a, 0) != 0;
      }
      ipp_attribute_t* reasons = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_ZERO);
      for (int i = 0; reasons != nullptr && i < ippGetCount(reasons); ++i) {
        const char* s = ippGetString(reasons, i, nullptr);
        if (s != nullptr && std::string(s) != "none") result.reasons.emplace_back(s);
      }
      if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-message", IPP_TAG_ZERO)) {
        if (const char* s = ippGetString(a, 0, nullptr)) result.message = s;
      }
    }
    ippDelete(response);
  }
  httpClose(http);
  return result;
}

}  // namespace lumaxo
