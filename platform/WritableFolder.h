// Whether a program can write files into a folder, found out by writing one.
#ifndef LUMAXO_PLATFORM_WRITABLEFOLDER_H_
#define LUMAXO_PLATFORM_WRITABLEFOLDER_H_

#include <string>

namespace lumaxo {

// Creates `folder` (and its parents) when missing and `create` is set, then
// creates and removes a probe file in it. True when that worked; false with
// `reason` the system's error text ("Permission denied", "Read-only file
// system", "No such file or directory", ...). Thread-safe.
bool FolderTakesFiles(const std::string& folder, bool create, std::string& reason);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_WRITABLEFOLDER_H_
