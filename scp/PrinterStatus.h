// What N-GET Printer answers for the output a printing rule prints to, when
// the printer status comes from the queue: Printer Status (2110,0010) and
// Printer Status Info (2110,0020) defined terms, and the Printer event type
// that announces the same state.
#ifndef LUMAXO_SCP_PRINTERSTATUS_H_
#define LUMAXO_SCP_PRINTERSTATUS_H_

#include <cstdint>
#include <string>

#include "platform/PrinterQueueState.h"

namespace lumaxo {

struct PrintConfiguration;

// Printer Name (2110,0030) in every Printer and Print Job answer and event.
inline constexpr char kPrinterName[] = "VelkoraSoft Lumaxo";

struct PrinterStatus {
  std::string status = "NORMAL";  // NORMAL, WARNING or FAILURE
  std::string info = "NORMAL";    // a Printer Status Info defined term
  // Printer N-EVENT-REPORT event type: 1 normal, 2 warning, 3 failure.
  uint16_t EventType() const;
  bool operator==(const PrinterStatus& other) const {
    return status == other.status && info == other.info;
  }
};

// Maps the scheduler's answer for a queue: stopped or not accepting jobs and
// error reasons give FAILURE, warning reasons WARNING, the worst one wins.
PrinterStatus StatusOfQueue(const PrinterQueueState& queue);

// The state of `printer` (a rule's Printer): "JPEG", "PDF" and "DICOM" are
// always NORMAL; "PACS" is FAILURE "PACS NO ANSWER" when the configured PACS
// does not answer a C-ECHO (the answer is kept for a few seconds); anything
// else is a CUPS queue, asked with a short time-out. Thread-safe; waits at most
// a few seconds.
PrinterStatus CurrentPrinterStatus(const std::string& printer, const PrintConfiguration& config);

// How long a PACS C-ECHO answer and a queue look-up may take.
inline constexpr int kPrinterStatusTimeoutMs = 3000;

}  // namespace lumaxo

#endif  // LUMAXO_SCP_PRINTERSTATUS_H_
