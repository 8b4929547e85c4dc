// What the Printer tells of itself besides its state: maker, model, serial
// number, software version and last calibration, as an N-GET of the Printer
// answers them when the service answers as film printers do.
#ifndef LUMAXO_SCP_PRINTERMODULE_H_
#define LUMAXO_SCP_PRINTERMODULE_H_

#include <string>

#include "config/ServiceState.h"

namespace lumaxo {

struct PrinterDescription {
  std::string manufacturer;       // (0008,0070)
  std::string model_name;         // (0008,1090)
  std::string serial_number;      // (0018,1000)
  std::string software_versions;  // (0018,1020)
  std::string calibration_date;   // (0018,1200) "yyyymmdd"; empty when unknown
  std::string calibration_time;   // (0018,1201) "hhnnss"; empty when unknown
};

// A serial number for the machine whose identifier is `installation_id`: 16
// upper-case hex digits of a digest, the same on every call for one identifier,
// so that the machine's identifier itself is never sent to peers. Thread-safe.
std::string PrinterSerialNumber(const std::string& installation_id);

// The description of the Printer for the rule with AE title `rule_ae` (empty:
// none) under `state`. The last calibration is when the rule's tones were last
// set: the time of "lumaxo.ini" when it holds a usable measured curve for the
// rule, else the time of "printers.txt" (gamma and contrast); empty when that
// file cannot be read. Never fails; thread-safe.
PrinterDescription DescribePrinter(const ServiceState& state, const std::string& rule_ae);

}  // namespace lumaxo

#endif  // LUMAXO_SCP_PRINTERMODULE_H_
