// The wall clock as the log, file names and the day's log file read it.
#ifndef LUMAXO_PLATFORM_LOCALTIME_H_
#define LUMAXO_PLATFORM_LOCALTIME_H_

#include <ctime>

namespace lumaxo {

// The current local time (the process's time zone). Thread-safe.
std::tm LocalNow();

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_LOCALTIME_H_
