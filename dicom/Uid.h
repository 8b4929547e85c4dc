// Well-known UIDs, their display names, the image storage classes, and the maker
// of new UIDs under this system's root. Every function is thread-safe.
#ifndef LUMAXO_DICOM_UID_H_
#define LUMAXO_DICOM_UID_H_

#include <string>
#include <string_view>

namespace lumaxo {

inline constexpr const char kUidRoot[] = "1.2.826.0.1.3680043.2.4471";
inline constexpr const char kImplementationClassUid[] = "1.2.826.0.1.3680043.2.4471.999";
inline constexpr const char kImplementationVersionName[] = "VelkoraSoft";

// Display name of a transfer syntax or SOP class UID (exact match); empty when the
// UID is not in the table.
std::string UidName(const std::string& uid);

// True for the image storage SOP classes (exact match), the two hardcopy image
// classes and one private image class.
bool IsImageStorage(const std::string& sopClassUid);

// A new UID: root "." prefix, the last 8 characters of the installation
// identifier, "." and the other parts (see Uid.cpp); every character that is not a
// digit or "." becomes a digit and no component keeps a leading zero.
std::string MakeUID(const std::string& installationId, const std::string& first,
                    const std::string& second, const std::string& date, const std::string& time,
                    const std::string& prefix);

// `uid` as a valid UID: empty components (from texts that held dots) dropped,
// a leading zero of a longer component made "1" as MakeUID does, and at most
// 64 characters kept (a trailing dot dropped).
std::string TidyUid(const std::string& uid);

// True for a well-formed UID: 1 to 64 characters, digits and "." only, no empty
// component (so no leading, trailing or doubled "."). Such a text is safe as
// part of a file name.
bool IsValidUid(std::string_view uid);

// An identifier of this installation, the same on every call and every run on one
// machine: derived from /etc/machine-id, or from "installation-id" beside the
// executable, created once with random content when machine-id is missing. Never
// empty; when that file cannot be written the identifier lasts only for this run
// (a warning is logged).
std::string InstallationId();

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_UID_H_
