/*
 * Walks encoded elements header by header without building a DcmObj, recording rows and columns
 * and stopping at the Pixel Data header. Sequences and items are entered rather than skipped,
 * because their contents follow their headers in the stream; every other value is stepped over by
 * its length. A check of the bytes left comes before each read, so a truncated buffer ends the
 * scan with false instead of reading past the end.
 */
#include "dicom/ImageHeaderScan.h"

#include <cstring>

#include "dicom/Dictionary.h"

namespace lumaxo {
namespace {

uint16_t Read16(const uint8_t* p, bool big_endian) {
  return big_endian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                    : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p, bool big_endian) {
  return big_endian
             ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
             : p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// In explicit VR, elements of these VRs have 2 reserved bytes and a 4-byte length, giving a
// 12-byte header; all other VRs have a 2-byte length in an 8-byte header.
bool LongLengthVR(const char vr[2]) {
  static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD",
                                      "OL", "UC", "UR", "OV", "SV", "UV"};
  for (const char* name : kLong) {
    if (vr[0] == name[0] && vr[1] == name[1]) return true;
  }
  return false;
}

}  // namespace

bool ScanImageHeader(const uint8_t* bytes, size_t count, bool explicit_vr, bool big_endian,
                     ImageHeader* header) {
  size_t pos = 0;
  // count - pos cannot wrap, because pos only moves past bytes already checked to be present.
  while (count - pos >= 8) {
    const uint8_t* p = bytes + pos;
    const uint16_t group = Read16(p, big_endian);
    const uint16_t element = Read16(p + 2, big_endian);
    if (group == 0xFFFE) {  // items and delimiters: their contents follow
      pos += 8;
      continue;
    }
    uint32_t length;
    size_t head = 8;
    bool sequence;
    if (explicit_vr) {
      const char vr[2] = {static_cast<char>(p[4]), static_cast<char>(p[5])};
      sequence = vr[0] == 'S' && vr[1] == 'Q';
      if (LongLengthVR(vr)) {
        if (count - pos < 12) return false;
        length = Read32(p + 8, big_endian);
        head = 12;
      } else {
        length = Read16(p + 6, big_endian);
      }
    } else {
      // Implicit VR has a 4-byte length at offset 4 and no VR, so whether the element is a
      // sequence comes from the dictionary.
      length = Read32(p + 4, big_endian);
      const DictStruct* entry = FindDictEntry(group, element);
      sequence = entry != nullptr && std::strcmp(entry->vr, "SQ") == 0;
    }
    if (group == 0x7FE0 && element == 0x0010) {
      header->pixel_data = true;
      header->pixel_data_length = length;
      return true;
    }
    pos += head;
    // A sequence is walked into whatever its length: the image sits inside.
    if (sequence || length == 0xFFFFFFFFu) continue;
    // A value that has not fully arrived ends the scan, because the elements after it cannot be
    // reached yet.
    if (count - pos < length) return false;
    // Rows and columns are taken only when exactly 2 bytes long; a later occurrence, such as one
    // inside an item, overwrites an earlier one.
    if (group == 0x0028 && length == 2 && (element == 0x0010 || element == 0x0011)) {
      const uint16_t value = Read16(bytes + pos, big_endian);
      (element == 0x0010 ? header->rows : header->columns) = value;
    }
    pos += length;
  }
  return false;
}

}  // namespace lumaxo
