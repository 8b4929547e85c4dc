// Files written whole or not at all, and folders made with their parents.
//
// Films and DICOM files are read by other programs while the service runs; a
// reader must never meet a file cut short by a full disk or a crash.
#ifndef LUMAXO_PLATFORM_WHOLEFILE_H_
#define LUMAXO_PLATFORM_WHOLEFILE_H_

#include <cstddef>
#include <string>

namespace lumaxo {

// Writes `size` bytes to a temporary file beside `path`, flushes it to the disk
// and renames it to `path`, replacing any file of that name. On failure returns
// false with the reason (naming the file) in *error, and leaves neither the
// temporary file nor a new `path`; an earlier file of that name stays as it was.
// Thread-safe; concurrent writers of one path each write whole files.
bool WriteWholeFile(const std::string& path, const void* bytes, size_t size, std::string* error);

// Makes `folder` and any missing parent folders. True when the folder exists
// afterwards (also when another thread or process made it meanwhile); false
// with the reason in *error otherwise. Thread-safe.
bool CreateFolders(const std::string& folder, std::string* error);

// The text of an errno value (thread-safe strerror).
std::string ErrnoText(int error);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_WHOLEFILE_H_
