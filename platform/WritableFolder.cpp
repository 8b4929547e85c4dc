/*
 * Tests whether files can be made in a folder by creating a uniquely named probe file with mkstemp
 * and removing it, after creating the folder and its parents when asked.
 */
#include "platform/WritableFolder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lumaxo {

bool FolderTakesFiles(const std::string& folder, bool create, std::string& reason) {
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      reason = std::strerror(error.value());
      return false;
    }
  }
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '/') probe += '/';
  probe += ".write-test-XXXXXX";
  // mkstemp replaces the six X in place, so the probe must be a writable string.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace lumaxo
