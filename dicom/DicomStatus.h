// The DIMSE status values this system answers with: one definition for the
// print objects that produce them and the handlers that send them.
#ifndef LUMAXO_DICOM_DICOMSTATUS_H_
#define LUMAXO_DICOM_DICOMSTATUS_H_

#include <cstdint>

namespace lumaxo {
namespace dicom_status {

inline constexpr uint16_t kSuccess = 0x0000;
inline constexpr uint16_t kNoSuchAttribute = 0x0105;        // an attribute not supported
inline constexpr uint16_t kInvalidAttributeValue = 0x0106;  // e.g. an image display format
inline constexpr uint16_t kAttributeListWarning = 0x0107;   // attributes not applied (warning)
inline constexpr uint16_t kProcessingFailure = 0x0110;
inline constexpr uint16_t kAttributeValueOutOfRange = 0x0116;  // warning: value changed
inline constexpr uint16_t kNoSuchObjectInstance = 0x0112;      // object not found or not stored
inline constexpr uint16_t kPresentationLutRefused = 0x0115;
inline constexpr uint16_t kInvalidObjectInstance = 0x0117;  // e.g. a UID that is not a UID
inline constexpr uint16_t kSopClassNotSupported = 0x0122;
inline constexpr uint16_t kPrintFailure = 0x0213;  // nothing was printed
// The same value where a bound of the service, not the printer, refused the request.
inline constexpr uint16_t kResourceLimitation = 0x0213;
inline constexpr uint16_t kOutOfResources = 0xA700;  // a C-STORE refused for its size
// Print management warnings (the request was carried out) and failures.
inline constexpr uint16_t kMemoryAllocationNotSupported = 0xB600;
inline constexpr uint16_t kFilmBoxWithoutImageBox = 0xB603;  // printed all the same
inline constexpr uint16_t kDensityOutOfRange = 0xB605;       // the output's own used instead
inline constexpr uint16_t kFilmSessionWithoutFilmBox = 0xC600;

}  // namespace dicom_status
}  // namespace lumaxo

#endif  // LUMAXO_DICOM_DICOMSTATUS_H_
