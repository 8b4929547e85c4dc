// Names of the daily log files: logs folder + "yyyymmdd" + "_printserver.txt".
#ifndef LUMAXO_SERVICE_DAILYLOG_H_
#define LUMAXO_SERVICE_DAILYLOG_H_

#include <ctime>
#include <string>

#include "platform/LocalTime.h"

namespace lumaxo {

// `logs_folder` (ending with "/") + the date of `local` as "yyyymmdd" + "_printserver.txt".
std::string DailyLogFileName(const std::string& logs_folder, const std::tm& local);

}  // namespace lumaxo

#endif  // LUMAXO_SERVICE_DAILYLOG_H_
