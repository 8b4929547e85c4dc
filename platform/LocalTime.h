// The wall clock as the log, file names and the day's log file read it: one
// place that reads the local time and one that writes it as text.
#ifndef LUMAXO_PLATFORM_LOCALTIME_H_
#define LUMAXO_PLATFORM_LOCALTIME_H_

#include <ctime>
#include <string>

namespace lumaxo {

// The current local time (the process's time zone). Thread-safe.
std::tm LocalNow();
// `at` in local time. Thread-safe.
std::tm LocalTimeAt(std::time_t at);

// `local` written after `pattern`: "yyyy" the year, "yy" its last two digits,
// "mm" the month, "dd" the day, "hh" the hour (0-23), "nn" the minute, "ss"
// the second, each zero-padded; every other character as it stands
// ("yyyymmdd-hhnnss" gives "20260102-030405"). Thread-safe.
std::string FormatLocalTime(const std::tm& local, const char* pattern);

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
