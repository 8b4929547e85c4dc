// Helpers shared by the DIMSE readers and writers: command field values and the
// construction of command set elements with their group length contribution.
#ifndef LUMAXO_NET_COMMANDSET_H_
#define LUMAXO_NET_COMMANDSET_H_

#include <cstdint>
#include <string>

#include "dicom/DcmObj.h"

namespace lumaxo {

namespace command {
inline constexpr uint16_t kCStoreRQ = 0x0001;
inline constexpr uint16_t kCStoreRSP = 0x8001;
inline constexpr uint16_t kCEchoRQ = 0x0030;
inline constexpr uint16_t kCEchoRSP = 0x8030;
inline constexpr uint16_t kNEventReportRQ = 0x0100;
inline constexpr uint16_t kNEventReportRSP = 0x8100;
inline constexpr uint16_t kNGetRQ = 0x0110;
inline constexpr uint16_t kNGetRSP = 0x8110;
inline constexpr uint16_t kNSetRQ = 0x0120;
inline constexpr uint16_t kNSetRSP = 0x8120;
inline constexpr uint16_t kNActionRQ = 0x0130;
inline constexpr uint16_t kNActionRSP = 0x8130;
inline constexpr uint16_t kNCreateRQ = 0x0140;
inline constexpr uint16_t kNCreateRSP = 0x8140;
inline constexpr uint16_t kNDeleteRQ = 0x0150;
inline constexpr uint16_t kNDeleteRSP = 0x8150;

// Data Set Type (0000,0800) values.
inline constexpr uint16_t kNoDataSet = 0x0101;
inline constexpr uint16_t kDataSetFollows = 0x0102;

// Group length contribution of a US element (8 + 2) and of a UI element
// (8 + its length rounded up to even).
inline constexpr uint32_t kUSLength = 10;
inline uint32_t UILength(const std::string& uid) {
  return 8 + static_cast<uint32_t>(uid.size() + (uid.size() & 1));
}

// Appends a command element.
inline void AddUL(DcmObj& set, uint16_t element, uint32_t value) {
  set.AddTag(DcmTag(0x0000, element, "UL", value));
}
inline void AddUS(DcmObj& set, uint16_t element, uint16_t value) {
  set.AddTag(DcmTag(0x0000, element, "US", value));
}
inline void AddUI(DcmObj& set, uint16_t element, const std::string& uid) {
  set.AddTag(DcmTag(0x0000, element, "UI", uid));
}
}  // namespace command

}  // namespace lumaxo

#endif  // LUMAXO_NET_COMMANDSET_H_
