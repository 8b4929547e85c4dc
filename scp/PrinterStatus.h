// What N-GET Printer answers for the output a printing rule prints to, when
// PrinterStatusFromQueue is set (else it is a fixed NORMAL): Printer Status
// (2110,0010) and Printer Status Info (2110,0020) defined terms, and the
// Printer event type that announces the same state.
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

// Maps the scheduler's answer for a queue; the worst finding wins. No
// scheduler: FAILURE "PRINTER DOWN"; no such queue, or one not accepting jobs:
// FAILURE "CHECK PRINTER"; a stopped queue: FAILURE "PRINTER OFFLINE". Each
// state reason with a known keyword gives its term (a "-warning" one only
// WARNING); an unknown one gives "CHECK PRINTER" when it ends in "-error"
// (FAILURE) or "-warning" (WARNING); "-report" reasons count for nothing.
PrinterStatus StatusOfQueue(const PrinterQueueState& queue);

// The state of `printer` (a rule's Printer): "JPEG", "PDF", "DICOM" and an
// empty printer are always NORMAL; "PACS" is FAILURE "PACS NO ANSWER" when the
// configured PACS does not answer a C-ECHO; "DICOMPRINT" is what the film
// printer answers to an N-GET of its Printer (a status other than NORMAL,
// WARNING or FAILURE read as NORMAL; FAILURE "PRINTER DOWN" when it does not
// answer). Both answers are kept for 5 seconds per destination. Anything else
// is a CUPS queue (StatusOfQueue), asked with a short time-out. Thread-safe;
// waits at most a few seconds.
PrinterStatus CurrentPrinterStatus(const std::string& printer, const PrintConfiguration& config);

// How long a PACS C-ECHO answer, the film printer's connect and N-GET answer
// (each) and a queue look-up may take.
inline constexpr int kPrinterStatusTimeoutMs = 3000;

}  // namespace lumaxo

#endif  // LUMAXO_SCP_PRINTERSTATUS_H_
