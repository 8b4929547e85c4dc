// Where the running program lives. Every file of a program is found relative to
// its own folder, never relative to the working directory.
#ifndef LUMAXO_PLATFORM_EXECUTABLEPATH_H_
#define LUMAXO_PLATFORM_EXECUTABLEPATH_H_

#include <string>

namespace lumaxo {

// Full path of the running executable (from /proc/self/exe); empty when unknown.
// Thread-safe.
std::string ExecutablePath();

// Folder of the running executable with a trailing "/"; "./" when unknown.
// Thread-safe.
std::string ExecutableFolder();

// The folder part of `path` with a trailing "/" ("./" when `path` has no "/").
std::string FolderOf(const std::string& path);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_EXECUTABLEPATH_H_
