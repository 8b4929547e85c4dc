// DICOM image files that the end-to-end tests hand to DCMTK's tools.
//
// Library lumaxo_test_dicom_support (lumaxo_test_support plus the dicom layer);
// no GoogleTest in here. Thread-safe.
#ifndef LUMAXO_TESTS_SUPPORT_DICOMTESTIMAGES_H_
#define LUMAXO_TESTS_SUPPORT_DICOMTESTIMAGES_H_

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaxo::test_support {

// What varies between the tests' CT images: 16 bits allocated, unsigned,
// MONOCHROME2, window 2048 / 4096, patient "Test^Patient".
struct CtImage {
  // SOP instance UID `uid_root`.1, study `uid_root`.2, series `uid_root`.3.
  std::string uid_root;
  uint16_t rows = 64;
  uint16_t columns = 64;
  uint16_t bits_stored = 12;  // 1 to 16; the high bit is bits_stored - 1
  // Pixel i (row by row) holds (i * step) modulo 2^bits_stored.
  uint32_t step = 37;
  // Patient ID (0010,0020); left out when empty.
  std::string patient_id;
};

// Writes `image` as a CT Image Storage file at `path` (DcmObj::SaveFile: file
// meta information, data set in implicit VR little endian). False when it
// cannot be written or bits_stored is not 1 to 16.
bool WriteCtImage(const std::filesystem::path& path, const CtImage& image);

}  // namespace lumaxo::test_support

#endif  // LUMAXO_TESTS_SUPPORT_DICOMTESTIMAGES_H_
