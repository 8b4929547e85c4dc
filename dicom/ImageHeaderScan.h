// Reads the image geometry from the first bytes of an encoded data set that is
// still arriving, so that an image too large to use can be refused before its
// pixels are received. Walks into sequences and items of any length.
#ifndef LUMAXO_DICOM_IMAGEHEADERSCAN_H_
#define LUMAXO_DICOM_IMAGEHEADERSCAN_H_

#include <cstddef>
#include <cstdint>

namespace lumaxo {

struct ImageHeader {
  uint32_t rows = 0;               // (0028,0010) seen before Pixel Data; 0 when absent
  uint32_t columns = 0;            // (0028,0011)
  bool pixel_data = false;         // the Pixel Data header was reached
  uint32_t pixel_data_length = 0;  // its declared length (0xFFFFFFFF undefined)
};

// Scans `count` bytes (the start of a data set in the given VR mode and byte
// order) up to the first Pixel Data header. Never reads past `count`. True when
// the Pixel Data header was reached; false when the bytes end first.
bool ScanImageHeader(const uint8_t* bytes, size_t count, bool explicit_vr, bool big_endian,
                     ImageHeader* header);

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_IMAGEHEADERSCAN_H_
