/*
 * Names known UIDs, decides whether a SOP class is an image storage class, builds and tidies UIDs,
 * and supplies an identifier for the installation. Names come from two tables, full UIDs and
 * storage suffixes joined to the storage root, merged once into a hash map. MakeUID assembles a
 * UID from the installation identifier and parts given by the caller, then turns every character
 * into a digit or a dot. The installation identifier comes from the machine identifier, otherwise
 * from a file beside the executable, otherwise from a new random value written to that file; it is
 * worked out once per process.
 */
#include "dicom/Uid.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <unordered_map>

#include "dicom/PrintSopClasses.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

struct UidEntry {
  const char* uid;
  const char* name;
};

constexpr UidEntry kUidNames[] = {
    {"1.2.840.10008.1.2", "Little Endian Implicit VR"},
    {"1.2.840.10008.1.2.1", "Little Endian Explicit VR"},
    {"1.2.840.10008.1.2.2", "Big Endian Explicit VR"},
    {"1.2.840.10008.1.2.5", "RLE LossLess"},
    {"1.2.840.10008.1.2.4.70", "JPEG LossLess"},
    {"1.2.840.10008.1.2.4.50", "JPEG BaseLine Lossy "},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended Lossy"},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 LossLess"},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000 Lossy"},
    {"1.2.840.10008.1.1", "Verification"},
    {"1.2.840.10008.5.1.4.31", "Worklist"},
    {"1.2.840.10008.3.1.2.3.3", "MPPS"},
    {"1.2.840.10008.5.1.4.1.2.2.1", "C-FIND"},
    {"1.2.840.10008.5.1.4.1.2.2.2", "C-MOVE"},
    {"1.2.840.10008.5.1.1.1", "Basic Film Session SOP Class"},
    {"1.2.840.10008.5.1.1.2", "Basic Film Box SOP Class"},
    {"1.2.840.10008.5.1.1.4", "Basic Grayscale Image Box SOP Class"},
    {"1.2.840.10008.5.1.1.4.1", "Basic Color Image Box SOP Class"},
    {"1.2.840.10008.5.1.1.9", "Basic Grayscale Print Management Meta SOP Class"},
    {"1.2.840.10008.5.1.1.14", "Print Job SOP Class"},
    {"1.2.840.10008.5.1.1.15", "Basic Annotation Box SOP Class"},
    {"1.2.840.10008.5.1.1.16", "Printer SOP Class"},
    {"1.2.840.10008.5.1.1.17", "Printer SOP Instance"},
    {"1.2.840.10008.5.1.1.18", "Basic Color Print Management Meta SOP Class"},
    {"1.2.840.10008.5.1.1.23", "Presentation LUT SOP Class"},
    {"1.2.840.10008.5.1.1.27", "Stored Print Storage"},
    {"1.2.840.10008.5.1.1.29", "Hardcopy Grayscale Image Storage SOP Class (Retired)"},
    {"1.2.840.10008.5.1.1.30", "Hardcopy Color Image StorageSOP Class (Retired)"},
};

// Storage classes: suffixes of 1.2.840.10008.5.1.4.1.1.
constexpr UidEntry kStorageNames[] = {
    {".9.1.3", "Ambulatory ECG Waveform Storage"},
    {".88.11", "Basic Text SR"},
    {".9.4.1", "Basic Voice Audio Waveform Storage"},
    {".11.4", "Blending Softcopy Presentation State Storage"},
    {".9.3.1", "Cardiac Electrophysiology Waveform Storage"},
    {".88.65", "Chest CAD SR"},
    {".11.2", "Color Softcopy Presentation State Storage"},
    {".88.33", "Comprehensive SR"},
    {".104.1", "Encapsulated PDF Storage"},
    {".88.22", "Enhanced SR"},
    {".9.1.2", "General ECG Waveform Storage"},
    {".11.1", "Grayscale Softcopy Presentation State Storage"},
    {".9.2.1", "Hemodynamic Waveform Storage"},
    {".88.59", "Key Object Selection Document"},
    {".88.50", "Mammography CAD SR"},
    {".4.2", "MR Spectroscopy Storage"},
    {".129", "PET Curve Storage"},
    {".88.40", "Procedure Log Storage"},
    {".11.3", "Pseudo Color Softcopy Presentation StateStorage"},
    {".66", "Raw Data Storage"},
    {".67", "Real World Value Mapping Storage"},
    {".481.4", "RT Beams Treatment Record Storage"},
    {".481.6", "RT Brachy Treatment Record Storage"},
    {".481.2", "RT Dose Storage"},
    {".481.5", "RT Plan Storage"},
    {".481.3", "RT Structure Set Storage"},
    {".481.7", "RT Treatment Summary Record Storage"},
    {".66.2", "Spatial Fiducials Storage"},
    {".66.1", "Spatial Registration Storage"},
    {".9", "Standalone Curve Storage"},
    {".10", "Standalone Modality LUT Storage"},
    {".8", "Standalone Overlay Storage"},
    {".11", "Standalone VOI LUT Storage"},
    {".77.1.5.3", "Stereometric Relationship Storage"},
    {".9.1.1", "Twelve Lead ECG Waveform Storage"},
    {".88.67", "XRay Radiation Dose SR"},
    {".1", "CR Image Storage"},
    {".2", "CT Image Storage"},
    {".1.2", "Digital Mammography X-ray Image Storage - For Presentation"},
    {".1.2.1", "Digital Mammography X-ray Image Storage - For Processing"},
    {".1.3", "Digital IntraOral X-ray Image Storage - For Presentation"},
    {".1.3.1", "Digital IntraOral X-ray Image Storage - For Processing"},
    {".1.1", "Digital X-ray Image Storage - For Presentation"},
    {".1.1.1", "Digital X-ray Image Storage - For Processing"},
    {".2.1", "Enhanced CT Image Storage"},
    {".4.1", "Enhanced MR Image Storage"},
    {".12.1.1", "Enhanced XA Image Storage"},
    {".12.2.1", "XRF Image Storage"},
    {".4", "MR Image Storage"},
    {".7.2", "Multi-frame Grayscale Byte Secondary Capture Image Storage"},
    {".7.3", "Multi-frame Grayscale Word Secondary Capture Image Storage"},
    {".7.1", "Multi-frame Single Bit Secondary Capture Image Storage"},
    {".7.4", "Multi-frame True Color Byte Secondary Capture Image Storage"},
    {".20", "Nuclear Medicine Image Storage"},
    {".77.1.5.1", "Ophthalmic Photography 8 bit Image Storage"},
    {".77.1.5.2", "Ophthalmic Photography 16 bit Image Storage"},
    {".128", "Positron Emission Tomography (PET) Image Storage"},
    {".5", "Nuclear Medicine Image Storage (Retired)"},
    {".6", "Ultrasound Image Storage (Retired)"},
    {".3", "Ultrasound Multi-frame Image Storage (Retired)"},
    {".77.1", "VL Image Storage (Retired)"},
    {".77.2", "VL Multi-frame Image Storage (Retired)"},
    {".12.3", "X Ray Angiographic BiPlane Image Storage (Retired)"},
    {".481.1", "RT Image Storage"},
    {".7", "Secondary Capture Image Storage"},
    {".6.1", "Ultrasound Image Storage"},
    {".3.1", "Ultrasound Multi-frame Image Storage"},
    {".77.1.1.1", "Video Endoscopic Image Storage"},
    {".77.1.2.1", "Video Microscopic Image Storage"},
    {".77.1.4.1", "Video Photographic Image Storage"},
    {".77.1.1", "VL Video Endoscopic Image Storage"},
    {".77.1.2", "VL Video Microscopic Image Storage"},
    {".77.1.4", "VL Video Photographic Image Storage"},
    {".12.1", "X-Ray Angiographic Image Storage"},
    {".12.2", "X-Ray Radiofluoroscopic Image Storage"},
};

// Fixes the combined table size, so an entry added or removed must also change this count.
static_assert(std::size(kUidNames) + std::size(kStorageNames) == 103);

constexpr const char kStorageRoot[] = "1.2.840.10008.5.1.4.1.1";

// A separate list from kStorageNames that holds only image storage suffixes, including ".13.1.2",
// which has no name entry.
constexpr const char* kImageStorageSuffixes[] = {
    ".1",      ".2",      ".1.2",      ".1.2.1",    ".1.3",  ".1.3.1", ".1.1", ".1.1.1",
    ".2.1",    ".4.1",    ".12.1.1",   ".12.2.1",   ".4",    ".7.2",   ".7.3", ".7.1",
    ".7.4",    ".20",     ".77.1.5.1", ".77.1.5.2", ".128",  ".5",     ".6",   ".3",
    ".77.1",   ".77.2",   ".12.3",     ".481.1",    ".7",    ".6.1",   ".3.1", ".77.1.1",
    ".77.1.2", ".77.1.4", ".13.1.2",   ".12.1",     ".12.2",
};
static_assert(std::size(kImageStorageSuffixes) == 37);

const std::unordered_map<std::string, std::string>& NameTable() {
  // The map is heap-allocated and never destroyed, so lookups still work during static
  // destruction; emplace keeps the first name when the same UID appears twice.
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string, std::string>();
    for (const UidEntry& e : kUidNames) map->emplace(e.uid, e.name);
    for (const UidEntry& e : kStorageNames) {
      map->emplace(std::string(kStorageRoot) + e.uid, e.name);
    }
    return map;
  }();
  return *table;
}

// The last `count` characters, or all of a shorter text; it is a view, so it must not outlive
// `text`.
std::string_view Last(std::string_view text, size_t count) {
  return text.size() <= count ? text : text.substr(text.size() - count);
}

std::string ExecutableDir() {
  char path[4096];
  // readlink adds no terminator, so n gives the length; a failed or empty read falls back to ".",
  // the current directory.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string full(path, static_cast<size_t>(n));
  const size_t slash = full.rfind('/');
  return slash == std::string::npos ? "." : full.substr(0, slash);
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (file) std::getline(file, line);
  return TrimControl(line);
}

std::string MakeInstallationId() {
  std::string id = ReadFirstLine("/etc/machine-id");
  if (!id.empty()) return id;
  const std::string path = ExecutableDir() + "/installation-id";
  id = ReadFirstLine(path);
  if (!id.empty()) return id;
  // Two random values, each printed as 8 hexadecimal digits, fill the 16 characters plus
  // terminator of `text`.
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof(text), "%08x%08x", random(), random());
  id = text;
  // The truncating write lets the next start read the same identifier; if it fails, only a warning
  // is logged and this process keeps the value.
  std::ofstream file(path, std::ios::trunc);
  file << id << "\n";
  if (!file && LogAt(0)) {
    WriteLog("WARNING, InstallationId, cannot keep the identifier in " + path);
  }
  return id;
}

}  // namespace

std::string UidName(const std::string& uid) {
  const auto& table = NameTable();
  auto it = table.find(uid);
  return it == table.end() ? std::string() : it->second;
}

bool IsImageStorage(const std::string& sopClassUid) {
  // Three classes count as image storage outside the suffix list, among them the two hardcopy
  // image classes.
  if (sopClassUid == kHardcopyColorImageStorage || sopClassUid == kHardcopyGrayscaleImageStorage ||
      sopClassUid == "1.2.392.200036.9125.1.1.2") {
    return true;
  }
  const std::string_view root(kStorageRoot);
  // The UID must start with the root, and the rest (dot included) must equal a listed suffix
  // exactly: root + ".2" matches, but root + ".2.9" does not.
  if (sopClassUid.compare(0, root.size(), root) != 0) return false;
  const std::string_view suffix = std::string_view(sopClassUid).substr(root.size());
  for (const char* s : kImageStorageSuffixes) {
    if (suffix == s) return true;
  }
  return false;
}

std::string MakeUID(const std::string& installationId, const std::string& first,
                    const std::string& second, const std::string& date, const std::string& time,
                    const std::string& prefix) {
  std::string uid = std::string(kUidRoot) + "." + prefix;
  // Only the last 8 characters of the installation identifier are used, followed by a dot.
  uid += TrimControl(Last(installationId, 8)) + ".";
  // A second part of up to 4 characters is used as is; a longer one is cut to its last 4. No dot
  // follows it, so it runs straight into the first part or the date.
  uid += second.size() <= 4 ? second : TrimControl(Last(second, 4));
  if (!first.empty()) uid += TrimControl(Last(first, 4)) + ".";
  // substr(2, 8) drops the first two characters of the date, so an 8-character date contributes
  // its last 6.
  if (date.size() > 2) uid += date.substr(2, 8);
  // Only the first 4 characters of the time are used.
  uid += TrimControl(std::string_view(time).substr(0, 4));

  for (size_t i = 0; i < uid.size(); ++i) {
    char& c = uid[i];
    // Each character that is neither a digit nor a dot becomes a digit from 0 to 8, taken from its
    // code mod 9: 'a' (97) gives '7'.
    if (c != '.' && (c < '0' || c > '9'))
      c = static_cast<char>('0' + static_cast<unsigned char>(c) % 9);
    const bool startsComponent = i > 0 && uid[i - 1] == '.';
    const bool componentGoesOn = i + 1 < uid.size() && uid[i + 1] != '.';
    // A component may begin with 0 only when it is a lone 0, so a leading 0 followed by more
    // characters becomes 1 ("05" becomes "15"). This runs after the digit mapping, so mapped
    // characters are covered too.
    if (c == '0' && startsComponent && componentGoesOn) c = '1';
  }
  return uid;
}

// Splits at dots, drops empty components, turns the leading 0 of a longer component into 1, joins
// the parts with single dots, then cuts the result to 64 characters and strips any dots the cut
// leaves at the end. For example, "1..02.3." gives "1.12.3".
std::string TidyUid(const std::string& uid) {
  std::string tidy;
  size_t start = 0;
  // The condition start <= size still reads a final component after the last dot; after that,
  // start moves past the end and the loop stops.
  while (start <= uid.size()) {
    size_t end = uid.find('.', start);
    if (end == std::string::npos) end = uid.size();
    std::string component = uid.substr(start, end - start);
    if (!component.empty()) {
      if (component.size() > 1 && component[0] == '0') component[0] = '1';
      if (!tidy.empty()) tidy += '.';
      tidy += component;
    }
    start = end + 1;
  }
  if (tidy.size() > 64) tidy.resize(64);
  while (!tidy.empty() && tidy.back() == '.') tidy.pop_back();
  return tidy;
}

bool IsValidUid(std::string_view uid) {
  // A valid UID has 1 to 64 characters, only digits and dots, and no empty component. previous
  // starts as '.', so a leading dot fails, and the final check rejects a trailing dot.
  if (uid.empty() || uid.size() > 64) return false;
  char previous = '.';
  for (char c : uid) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
    previous = c;
  }
  return previous != '.';
}

std::string InstallationId() {
  // Computed on the first call with static initialisation, which C++ makes thread-safe; every call
  // returns a copy.
  static const std::string id = MakeInstallationId();
  return id;
}

}  // namespace lumaxo
