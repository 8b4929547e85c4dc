// The wall clock as the log, file names and the day's log file read it.
#ifndef LUMAXO_PLATFORM_LOCALTIME_H_
#define LUMAXO_PLATFORM_LOCALTIME_H_

#include <ctime>
#include <string>

namespace lumaxo {

// The current local time (the process's time zone). Thread-safe.
std::tm LocalNow();

// "yyyymmdd" and "hhnnss" of a local time, as dates and times are written
// inside DICOM data sets and files. Thread-safe.
std::string DicomDate(const std::tm& local);
std::string DicomTime(const std::tm& local);

// "yyyy-mm-dd hh:nn:ss" of `at` in local time, as people read a moment (the
// job history's listings). Thread-safe.
std::string LocalDateTimeText(std::time_t at);

// `folder` (ending with "/") + the date of `local` as "yyyymmdd" + `suffix`:
// the name of a day's log file. Thread-safe.
std::string DayFileName(const std::string& folder, const std::tm& local, const std::string& suffix);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_LOCALTIME_H_
