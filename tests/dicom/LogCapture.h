// Sends the log to a temporary file for one test and reads it back.
#ifndef LUMAXO_TESTS_DICOM_LOGCAPTURE_H_
#define LUMAXO_TESTS_DICOM_LOGCAPTURE_H_

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Log.h"

namespace lumaxo {

class LogCapture {
 public:
  LogCapture() {
    char name[] = "/tmp/lumaxo_dicom_log_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    SetLogFile(path_);
  }
  ~LogCapture() {
    CloseLog();
    std::remove(path_.c_str());
  }
  std::string Text() const {
    std::ifstream file(path_);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
  }

 private:
  std::string path_;
};

}  // namespace lumaxo

#endif  // LUMAXO_TESTS_DICOM_LOGCAPTURE_H_
