#include "platform/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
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

bool AllDigits(const std::string& text, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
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

namespace {

// Sets errno for callers that report it themselves, and returns false.
bool Failed(int failure) {
  errno = failure;
  return false;
}

// The file `path` names: the target of a symbolic link, else `path` itself.
std::string FollowLink(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

// WriteWholeFile; with `like`, the new file takes its mode, owner and group.
bool WriteWholeFileLike(const std::string& path, const void* bytes, size_t size,
                        const struct stat* like, std::string* error) {
  const std::string temporary = TemporaryName(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int failure = errno;
    *error = "cannot create " + temporary + ": " + ErrnoText(failure);
    return Failed(failure);
  }
  bool ok = true;
  int failure = 0;
  if (like != nullptr) {
    // Only root may give a file away; a file of our own group keeps it anyway.
    if (::fchown(fd, like->st_uid, like->st_gid) != 0) (void)::fchown(fd, -1, like->st_gid);
    ok = ::fchmod(fd, like->st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, static_cast<const char*>(bytes), size) && ::fsync(fd) == 0;
  if (!ok) failure = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    *error = "cannot write " + temporary + ": " + ErrnoText(failure);
    return Failed(failure);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = errno;
    ::unlink(temporary.c_str());
    *error = "cannot rename " + temporary + " to " + path + ": " + ErrnoText(failure);
    return Failed(failure);
  }
  return SyncFolderOf(path, error);
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error) {
  return WriteWholeFileLike(path, bytes, size, nullptr, error);
}

bool ReplaceWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error) {
  const std::string target = FollowLink(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  return WriteWholeFileLike(target, bytes, size, exists ? &old : nullptr, error);
}

bool SyncFolderOf(const std::string& path, std::string* error) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::string name = folder.empty() ? "." : folder;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int failure = errno;
    *error = "cannot open folder " + name + ": " + ErrnoText(failure);
    return Failed(failure);
  }
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  const int failure = errno;
  ::close(fd);
  if (ok) return true;
  *error = "cannot flush folder " + name + ": " + ErrnoText(failure);
  return Failed(failure);
}

bool CreateFolders(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::is_directory(folder)) return true;
  *error = "cannot create folder " + folder + ": " +
           (ec ? ec.message() : std::string("a file of that name is in the way"));
  return false;
}

bool IsTemporaryFileName(const std::string& name, long* pid) {
  const size_t part = name.rfind(".part");
  if (part == std::string::npos || part == 0) return false;
  const size_t dot = name.find('.', part + 5);
  if (dot == std::string::npos || !AllDigits(name, part + 5, dot) ||
      !AllDigits(name, dot + 1, name.size()) || dot - part - 5 > 9) {
    return false;
  }
  *pid = std::stol(name.substr(part + 5, dot - part - 5));
  return true;
}

}  // namespace lumaxo
