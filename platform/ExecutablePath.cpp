/*
 * Finds the running program through the /proc/self/exe link and cuts paths to their folder,
 * keeping the trailing slash.
 */
#include "platform/ExecutablePath.h"

#include <filesystem>
#include <system_error>

namespace lumaxo {

std::string ExecutablePath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  // "/usr/bin/tool" gives "/usr/bin/", and "/tool" gives "/".
  return path.substr(0, slash + 1);
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  return path.empty() ? std::string("./") : FolderOf(path);
}

}  // namespace lumaxo
