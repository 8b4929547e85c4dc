// Small texts the stored print objects share.
#ifndef LUMAXO_OUTPUT_STOREDPRINTTEXT_H_
#define LUMAXO_OUTPUT_STOREDPRINTTEXT_H_

#include <string>

namespace lumaxo {

// A peer's text made safe for one log line: control characters become ".".
std::string PrintableForLog(const std::string& text);

// The local date "yyyymmdd" and time "hhnnss" of one moment. Thread-safe.
struct DateAndTime {
  std::string date;
  std::string time;
};
DateAndTime LocalDateAndTime();

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_STOREDPRINTTEXT_H_
