// Files written whole or not at all, and folders made with their parents.
//
// Films and DICOM files are read by other programs while the service runs, and
// the service reads its settings again on a reload while the setup program
// writes them; a reader must never meet a file cut short by a full disk or a
// crash, and a file reported written must keep its name after a power cut.
#ifndef LUMAXO_PLATFORM_WHOLEFILE_H_
#define LUMAXO_PLATFORM_WHOLEFILE_H_

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace lumaxo {

// Films, DICOM files and logs hold patient data: readable by the service's
// account and its group only, whatever the umask of whoever started it.
inline constexpr mode_t kServiceFileMode = 0640;
inline constexpr mode_t kServiceFolderMode = 0750;

// Writes `size` bytes to a temporary file beside `path`, flushes it to the disk,
// renames it to `path`, replacing any file of that name, and flushes the folder
// (SyncFolderOf). The file is made kServiceFileMode; a symbolic link at `path`
// is replaced, never written through, and a folder of `path` that is itself a
// symbolic link (its last component) is refused (ENOTDIR). On failure returns
// false with the reason (naming the file or folder) in *error and errno set;
// before the rename that leaves neither the temporary file nor a new `path`
// (an earlier file stays as it was); when only the folder's flush failed, the
// new file is in place but its name may not survive a power cut. Thread-safe;
// concurrent writers of one path each write whole files.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error);

// WriteWholeFile for a file the service does not read again (a film): once it
// is on the disk its pages leave the page cache, so that the next file is
// written into memory just freed instead of fresh pages (which a virtual
// machine that hands free memory back to its host makes cost several times
// the copy itself). Readers of the file read it from the disk.
bool WriteWholeFileUncached(const std::string& path, const void* bytes, size_t size,
                            std::string* error);

// One run of a file's bytes that lie in several places.
struct FilePiece {
  const void* bytes;
  size_t size;
};

// WriteWholeFileUncached of the pieces one after the other, so that a file
// made of parts (a PDF around its image) is not first copied into one piece.
bool WriteWholeFileUncached(const std::string& path, std::initializer_list<FilePiece> pieces,
                            std::string* error);

// WriteWholeFile for a file an operator owns and may have linked elsewhere: a
// symbolic link at `path` is followed and the file it names is replaced, and
// the new file takes the mode, and as far as the process may give them the
// owner and group, of the file it replaces (a new file: 0666 less the umask).
bool ReplaceWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error);

// Flushes the folder holding `path` to the disk, so that a name just given to
// a file there survives a power cut. False with the reason (naming the folder)
// in *error when the folder cannot be opened or flushed; a file system that
// cannot flush a folder at all (EINVAL) counts as flushed. Thread-safe.
bool SyncFolderOf(const std::string& path, std::string* error);

// True when the file name `name` (no folder) is a temporary name that
// WriteWholeFile gives ("<name>.part<pid>.<n>"); *pid is then the process that
// made it.
bool IsTemporaryFileName(const std::string& name, long* pid);

// Makes `folder` and any missing parent folders, each made kServiceFolderMode
// (folders that exist keep their mode). True when the folder exists
// afterwards (also when another thread or process made it meanwhile); false
// with the reason in *error otherwise. Thread-safe.
bool CreateFolders(const std::string& folder, std::string* error);

// Opens `path` for appending (a log), creating it kServiceFileMode when
// missing; a symbolic link at `path` is refused (ELOOP). The descriptor, closed
// on exec, or -1 with errno set. Thread-safe.
int OpenForAppending(const std::string& path);

// The text of an errno value (thread-safe strerror).
std::string ErrnoText(int error);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_WHOLEFILE_H_
