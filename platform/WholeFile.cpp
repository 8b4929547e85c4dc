#include "platform/WholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lumaxo {
namespace {

// GNU and XSI strerror_r differ in their result; both overloads are kept so
// either libc compiles.
[[maybe_unused]] const char* ErrorTextOf(int, const char* buffer) { return buffer; }
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) { return text; }

std::atomic<unsigned> g_temporary_counter{0};

// A name no other writer of this process or another uses at the same time.
std::string TemporaryName(const std::string& path) {
  return path + ".part" + std::to_string(::getpid()) + "." +
         std::to_string(g_temporary_counter.fetch_add(1));
}

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

std::string ErrnoText(int error) {
  char buffer[256] = {0};
  return ErrorTextOf(strerror_r(error, buffer, sizeof(buffer)), buffer);
}

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error) {
  const std::string temporary = TemporaryName(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot create " + temporary + ": " + ErrnoText(errno);
    return false;
  }
  bool ok = WriteAll(fd, static_cast<const char*>(bytes), size) && ::fsync(fd) == 0;
  int failure = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    *error = "cannot write " + temporary + ": " + ErrnoText(failure);
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = errno;
    ::unlink(temporary.c_str());
    *error = "cannot rename " + temporary + " to " + path + ": " + ErrnoText(failure);
    return false;
  }
  return true;
}

bool CreateFolders(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder)) return true;
  *error = "cannot create folder " + folder + ": " +
           (ec ? ec.message() : std::string("a file of that name is in the way"));
  return false;
}

}  // namespace lumaxo
