// The study of one film sent to a PACS, and the Secondary Capture send.
//
// A DCMStudy belongs to one SendToPACS call on one association thread; the
// functions here keep no state between calls and are thread-safe.
#ifndef LUMAXO_OUTPUT_DCMSTUDY_H_
#define LUMAXO_OUTPUT_DCMSTUDY_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "net/TlsContext.h"
#include "platform/JpegCodec.h"
#include "platform/LocalTime.h"

namespace lumaxo {

// A film JPEG as loaded from its file: the bytes unchanged, the header facts.
struct FilmJpeg {
  std::vector<uint8_t> bytes;
  JpegInfo info;
};

// Time-out of the PACS associations: connect, every read and every send.
inline constexpr uint32_t kPacsTimeOutSeconds = 30;

class DCMStudy {
 public:
  // The study of a film sent now: Patient ID "For Assignment", Patient's Name
  // `calling_ae`, Accession Number `film_size_id`, Modality "SR", description
  // after `format`, date and time from `now`, and a new Study Instance UID.
  static DCMStudy ForFilm(const std::string& calling_ae, const std::string& film_size_id,
                          int32_t format, const std::tm& now);

  // The UID of this study from MakeUID (`prefix`, installation identifier,
  // patientId, accessionNumber, studyDate, `time`) followed by uidSerial, so
  // that films sent in the same minute get UIDs of their own.
  std::string MakeStudyUid(const std::string& time, const std::string& prefix) const;

  // Builds the Secondary Capture data set of `image` (see BuildSecondaryCapture),
  // sends it from `calling_ae` to `called_ae` at host:port with a time-out of
  // `timeout_seconds` and reads the response. True only for status 0. The
  // pixels go as JPEG Baseline when the PACS accepts that, otherwise decoded
  // into uncompressed pixel data. Failures are logged. With `tls` (a client
  // context) the association is DICOM TLS.
  bool SentJPEG(const std::string& calling_ae, const std::string& called_ae,
                const std::string& host, const std::string& port, const FilmJpeg& image,
                int image_number, uint32_t timeout_seconds = kPacsTimeOutSeconds,
                std::shared_ptr<const TlsContext> tls = nullptr) const;

  // The Secondary Capture data set of `image` in `set` (cleared first), in tag
  // order: with the JPEG bytes encapsulated (made even) when `transfer_syntax`
  // is JPEG Baseline, else the decoded pixels in explicit VR little endian. One
  // component gives MONOCHROME2, three "YBR_FULL_422" (encapsulated) or RGB
  // (decoded). False (logged) when the image cannot be decoded or is no 8-bit
  // grey or colour JPEG.
  bool BuildSecondaryCapture(const FilmJpeg& image, int image_number,
                             const std::string& transfer_syntax, const std::tm& now,
                             DcmObj* set) const;

  std::string patientId;
  std::string patientName;
  std::string birthDate;
  std::string sex;
  std::string studyUid;
  std::string studyDate;
  std::string studyTime;
  std::string modality;
  std::string institution;
  std::string studyDescription;
  std::string accessionNumber;
  std::string referringPhysician;
  std::string studyId;
  // Three digits, 100 to 999, taken from a service-wide count of sends.
  std::string uidSerial;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_DCMSTUDY_H_
