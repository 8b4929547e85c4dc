// The version text of the system's executables.
//
// Every executable that links this file carries its file version (major,
// minor, release, build) in an ELF note section ".note.lumaxo.version"
// (owner "Lumaxo", 16 bytes: two words major<<16|minor and release<<16|build,
// then the same two words again as product version).
#ifndef LUMAXO_CONFIG_VERSIONTEXT_H_
#define LUMAXO_CONFIG_VERSIONTEXT_H_

#include <string>

namespace lumaxo {

// The maker and the product as every answer and file that describes this
// system names them (Manufacturer and Manufacturer's Model Name).
inline constexpr char kManufacturerName[] = "VELKORASOFT";
inline constexpr char kModelName[] = "Lumaxo";

// "major.minor.release" read from the version note of the executable FILE at
// `path`; the empty text when the file cannot be read, is not a little-endian
// 64-bit ELF file, has no version note or a note whose description is not
// exactly 16 bytes. Reads at most the headers and the note; thread-safe.
std::string GetVersionString(const std::string& path);

// The version this code was built with, "major.minor.release" (for tests and
// messages that do not need to read a file).
std::string BuiltVersionString();

}  // namespace lumaxo

#endif  // LUMAXO_CONFIG_VERSIONTEXT_H_
