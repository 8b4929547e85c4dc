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

// How the new file is made: a service file (films, DICOM files) is created
// 0640 whatever the umask, in a folder that is not a symbolic link; a settings
// file takes the mode, owner and group of `like` (0666 less the umask when
// null) in whatever folder its path leads to.
struct NewFile {
  bool service = true;
  const struct stat* like = nullptr;
  bool uncached = false;  // its pages leave the page cache once it is on the disk
};

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool WriteWholeFileAs(const std::string& path, std::initializer_list<FilePiece> pieces, NewFile how,
                      std::string* error) {
  const std::string temporary = TemporaryName(path);
  const std::filesystem::path as_path(path);
  const std::string folder_name =
      as_path.has_parent_path() ? as_path.parent_path().string() : std::string(".");
  const std::string name = as_path.filename().string();
  const std::string temporary_name = std::filesystem::path(temporary).filename().string();
  // Everything below happens in the folder first opened, so that a folder
  // swapped for a link meanwhile cannot redirect the file; the file's own name
  // is never followed either (a link there is replaced, not written through).
  Descriptor folder;
  folder.fd = ::open(folder_name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | (how.service ? O_NOFOLLOW : 0));
  Descriptor file;
  if (folder.fd >= 0) {
    file.fd = ::openat(folder.fd, temporary_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       how.service ? kServiceFileMode : 0666);
  }
  if (file.fd < 0) {
    const int failure = errno;
    *error = "cannot create " + temporary + ": " + ErrnoText(failure);
    return Failed(failure);
  }
  bool ok = true;
  int failure = 0;
  if (how.service) {
    ok = ::fchmod(file.fd, kServiceFileMode) == 0;
  } else if (how.like != nullptr) {
    // Only root may give a file away; a file of our own group keeps it anyway.
    if (::fchown(file.fd, how.like->st_uid, how.like->st_gid) != 0) {
      (void)::fchown(file.fd, -1, how.like->st_gid);
    }
    ok = ::fchmod(file.fd, how.like->st_mode & 07777) == 0;
  }
  for (const FilePiece& piece : pieces) {
    ok = ok && WriteAll(file.fd, static_cast<const char*>(piece.bytes), piece.size);
  }
  ok = ok && ::fsync(file.fd) == 0;
  if (!ok) failure = errno;
  // Clean pages can go at once; a file system that keeps them anyway (tmpfs)
  // changes nothing.
  if (ok && how.uncached) (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
  const int closed = ::close(file.fd);
  file.fd = -1;
  if (closed != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    ::unlinkat(folder.fd, temporary_name.c_str(), 0);
    *error = "cannot write " + temporary + ": " + ErrnoText(failure);
    return Failed(failure);
  }
  if (::renameat(folder.fd, temporary_name.c_str(), folder.fd, name.c_str()) != 0) {
    failure = errno;
    ::unlinkat(folder.fd, temporary_name.c_str(), 0);
    *error = "cannot rename " + temporary + " to " + path + ": " + ErrnoText(failure);
    return Failed(failure);
  }
  if (::fsync(folder.fd) == 0 || errno == EINVAL) return true;
  failure = errno;
  *error = "cannot flush folder " + folder_name + ": " + ErrnoText(failure);
  return Failed(failure);
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error) {
  return WriteWholeFileAs(path, {{bytes, size}}, NewFile{}, error);
}

bool WriteWholeFileUncached(const std::string& path, const void* bytes, size_t size,
                            std::string* error) {
  return WriteWholeFileUncached(path, {{bytes, size}}, error);
}

bool WriteWholeFileUncached(const std::string& path, std::initializer_list<FilePiece> pieces,
                            std::string* error) {
  return WriteWholeFileAs(path, pieces, NewFile{true, nullptr, true}, error);
}

bool ReplaceWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error) {
  const std::string target = FollowLink(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  return WriteWholeFileAs(target, {{bytes, size}}, NewFile{false, exists ? &old : nullptr}, error);
}

int OpenForAppending(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  const int created = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kServiceFileMode);
  if (created >= 0) {
    (void)::fchmod(created, kServiceFileMode);
    return created;
  }
  if (errno != EEXIST) return -1;
  return ::open(path.c_str(), kFlags);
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
  // Each missing folder is made 0750 whatever the umask: films and DICOM files
  // are patient data, for the service's account and its group only.
  std::filesystem::path made;
  int failure = 0;
  for (const auto& part : std::filesystem::path(folder)) {
    made /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(made.c_str(), kServiceFolderMode) != 0) {
      if (errno != EEXIST) failure = errno;
      continue;
    }
    const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      (void)::fchmod(fd, kServiceFolderMode);
      ::close(fd);
    }
  }
  if (std::filesystem::is_directory(folder)) return true;
  *error = "cannot create folder " + folder + ": " +
           (failure != 0 ? ErrnoText(failure) : std::string("a file of that name is in the way"));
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
