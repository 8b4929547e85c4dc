/*
 * Builds the part of the Printer's N-GET answer that is not its status: fixed maker and model, a
 * serial number, the service version, and a calibration date and time. The serial number is a
 * SHA-256 digest of a key string followed by the installation id, and the calibration time is the
 * modification time of a tone file. Version and serial number are computed once per process in
 * function-local statics, whose initialisation C++ makes thread-safe. The file system is read
 * again on every call.
 */
#include "scp/PrinterModule.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "config/VersionText.h"
#include "dicom/Uid.h"
#include "platform/ExecutablePath.h"
#include "platform/LocalTime.h"

namespace lumaxo {
namespace {

// A machine identifier is meant to stay on its machine: only a digest keyed
// to this use leaves it.
constexpr char kSerialKey[] = "lumaxo printer serial number\n";

const std::string& ServiceVersion() {
  static const std::string version = [] {
    const std::string read = GetVersionString(ExecutablePath());
    // When no version can be read from the executable, the built-in version string is used
    // instead.
    return read.empty() ? BuiltVersionString() : read;
  }();
  return version;
}

const std::string& OwnSerialNumber() {
  static const std::string serial = PrinterSerialNumber(InstallationId());
  return serial;
}

}  // namespace

std::string PrinterSerialNumber(const std::string& installation_id) {
  const std::string input = kSerialKey + installation_id;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A failed digest, or one shorter than 8 bytes, gives an empty serial number rather than an
  // error.
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size < 8) {
    return std::string();
  }
  char text[17];
  // The first 8 bytes become two upper-case hex digits each, 16 characters in all. The size 3
  // leaves room for snprintf's terminator, which the next step overwrites.
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
  return std::string(text, 16);
}

PrinterDescription DescribePrinter(const ServiceState& state, const std::string& rule_ae) {
  PrinterDescription description;
  description.manufacturer = kManufacturerName;
  description.model_name = kModelName;
  description.serial_number = OwnSerialNumber();
  description.software_versions = ServiceVersion();
  const bool measured = !rule_ae.empty() && state.Configuration &&
                        state.Configuration->Curves.For(rule_ae) != nullptr;
  // The folder and the file name are joined without a separator, so ServiceFolder has to end in
  // one.
  const std::string tones = state.ServiceFolder + (measured ? "lumaxo.ini" : "printers.txt");
  struct stat info;
  // An unset folder, a missing file or a failed conversion leaves both date and time empty, never
  // just one of them.
  if (!state.ServiceFolder.empty() && ::stat(tones.c_str(), &info) == 0) {
    std::tm local{};
    const std::time_t when = info.st_mtime;
    if (::localtime_r(&when, &local) != nullptr) {
      description.calibration_date = DicomDate(local);
      description.calibration_time = DicomTime(local);
    }
  }
  return description;
}

}  // namespace lumaxo
