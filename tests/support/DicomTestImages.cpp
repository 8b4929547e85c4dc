/*
 * Builds small CT Image Storage files for tests. It sets the DICOM attributes a viewer or DCMTK
 * tool needs (identifiers, photometric interpretation, size, bit layout, window) and fills the
 * pixels with a repeating ramp. It then saves everything through DcmObj::SaveFile. The only check
 * made before building is the bits_stored range.
 */
#include "tests/support/DicomTestImages.h"

#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"

namespace lumaxo::test_support {

namespace {
constexpr char kCtImageStorage[] = "1.2.840.10008.5.1.4.1.1.2";
}  // namespace

bool WriteCtImage(const std::filesystem::path& path, const CtImage& image) {
  // Checked first because bits_stored - 1 below would wrap for 0, and a shift past 16 bits would
  // give values that no longer fit the 16 bits allocated.
  if (image.bits_stored < 1 || image.bits_stored > 16) return false;
  const std::string instance = image.uid_root + ".1";
  DcmObj set;
  set.AddString(0x0008, 0x0016, kCtImageStorage);
  set.AddString(0x0008, 0x0018, instance);
  set.AddString(0x0008, 0x0060, "CT");
  set.AddString(0x0010, 0x0010, "Test^Patient");
  if (!image.patient_id.empty()) set.AddString(0x0010, 0x0020, image.patient_id);
  set.AddString(0x0020, 0x000D, image.uid_root + ".2");
  set.AddString(0x0020, 0x000E, image.uid_root + ".3");
  set.AddTag(DcmTag(0x0028, 0x0002, kNoVR, uint16_t{1}));
  set.AddString(0x0028, 0x0004, "MONOCHROME2");
  set.AddTag(DcmTag(0x0028, 0x0010, kNoVR, image.rows));
  set.AddTag(DcmTag(0x0028, 0x0011, kNoVR, image.columns));
  set.AddTag(DcmTag(0x0028, 0x0100, kNoVR, uint16_t{16}));
  set.AddTag(DcmTag(0x0028, 0x0101, kNoVR, image.bits_stored));
  // The high bit is one below bits_stored, so 12 bits stored gives a high bit of 11.
  set.AddTag(DcmTag(0x0028, 0x0102, kNoVR, static_cast<uint16_t>(image.bits_stored - 1)));
  set.AddTag(DcmTag(0x0028, 0x0103, kNoVR, uint16_t{0}));
  set.AddString(0x0028, 0x1050, "2048");
  set.AddString(0x0028, 0x1051, "4096");
  // Widened to size_t before multiplying, because two uint16_t values would otherwise be promoted
  // to int and 65535 * 65535 overflows int.
  const size_t count = size_t{image.rows} * image.columns;
  const uint64_t range = uint64_t{1} << image.bits_stored;
  std::vector<uint8_t> pixels(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // With the defaults (step 37, 12 bits, range 4096), pixel 111 is 4107 % 4096 = 11, so the ramp
    // wraps every 4096 / 37 pixels or so.
    const uint16_t v = static_cast<uint16_t>((uint64_t{i} * image.step) % range);
    // Low byte first: every pixel is written as two little-endian bytes, whatever bits_stored is.
    pixels[2 * i] = v & 0xFF;
    pixels[2 * i + 1] = v >> 8;
  }
  // The value is tagged as OW, with its byte length (rows * columns * 2) passed as a 32-bit count.
  set.AddTag(DcmTag(0x7FE0, 0x0010, "OW", static_cast<int32_t>(pixels.size()), pixels.data()));
  return set.SaveFile(path.string(), kCtImageStorage, instance);
}

}  // namespace lumaxo::test_support
