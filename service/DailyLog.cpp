/*
 * Builds a daily log file name by passing DayFileName the "_printserver.txt" suffix.
 */
#include "service/DailyLog.h"

namespace lumaxo {

std::string DailyLogFileName(const std::string& logs_folder, const std::tm& local) {
  return DayFileName(logs_folder, local, "_printserver.txt");
}

}  // namespace lumaxo
