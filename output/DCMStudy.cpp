/*
 * Builds the study of a film sent to a PACS and sends the film as one Secondary Capture instance
 * on an association of its own. ForFilm fills the study fields and the Study Instance UID.
 * SentJPEG opens the association, picks a transfer syntax from those the PACS accepted, and only
 * then calls BuildSecondaryCapture, so the data set matches the syntax actually agreed. Study,
 * series and instance UIDs all start from MakeStudyUid, which appends the three-digit uidSerial
 * drawn from a counter shared by every thread.
 */
#include "output/DCMStudy.h"

#include <atomic>
#include <cstdio>

#include "dicom/Uid.h"
#include "dicom/VrText.h"
#include "net/PDU_Service.h"
#include "net/StoreSCU.h"
#include "output/SendSCU.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

constexpr char kSecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";

// 100 to 999, one step per send. Started from the clock so that a restart
// within the minute does not give the first films the numbers of the last.
std::string NextUidSerial() {
  // fetch_add keeps the steps distinct across association threads. Example: a start of 899 gives
  // "999" for the first send, then 900 % 900 = 0 gives "100" for the next.
  static std::atomic<unsigned> serial{static_cast<unsigned>(std::time(nullptr) % 900)};
  return std::to_string(100 + serial.fetch_add(1) % 900);
}

void AddUS(DcmObj& set, uint16_t group, uint16_t element, uint16_t value) {
  set.AddTag(DcmTag(group, element, "US", value));
}

}  // namespace

DCMStudy DCMStudy::ForFilm(const std::string& calling_ae, const std::string& film_size_id,
                           int32_t format, const std::tm& now) {
  DCMStudy study;
  study.patientId = "For Assignment";
  study.patientName = calling_ae;
  study.studyDate = DicomDate(now);
  study.studyTime = DicomTime(now);
  study.modality = "SR";
  // Only format 0 is described as PDF; every other value gets the JPEG description.
  study.studyDescription = format == 0 ? "PDF From Lumaxo" : "JPEG From Lumaxo";
  study.accessionNumber = film_size_id;
  // The serial must be drawn before the UID is made, because MakeStudyUid appends it.
  study.uidSerial = NextUidSerial();
  study.studyUid = study.MakeStudyUid(study.studyTime, "10");
  return study;
}

std::string DCMStudy::MakeStudyUid(const std::string& time, const std::string& prefix) const {
  // The serial is appended before TidyUid runs, so the tidied UID covers it too.
  return TidyUid(MakeUID(InstallationId(), patientId, accessionNumber, studyDate, time, prefix) +
                 uidSerial);
}

bool DCMStudy::BuildSecondaryCapture(const FilmJpeg& image, int image_number,
                                     const std::string& transfer_syntax, const std::tm& now,
                                     DcmObj* set) const {
  // Any syntax other than JPEG Baseline means decoded pixels; SentJPEG passes only JPEG Baseline
  // or explicit VR little endian.
  const bool encapsulated = transfer_syntax == kJpegBaseline;
  const int components = image.info.components;
  // Rows and columns go into 16-bit US elements, and only one or three samples are described
  // below, so e.g. a film 70000 pixels wide is refused rather than cut to 16 bits.
  if ((components != 1 && components != 3) || image.info.width <= 0 || image.info.height <= 0 ||
      image.info.width > 0xFFFF || image.info.height > 0xFFFF) {
    WriteLog(
        "ERROR, DCMStudy::SentJPEG, not an 8-bit grey or colour JPEG of at most 65535 rows "
        "and columns");
    return false;
  }
  std::vector<uint8_t> pixels;
  if (!encapsulated) {
    JpegInfo decoded;
    std::string error;
    // Only the decoded path decodes. The encapsulated path sends image.bytes as they are, so a
    // JPEG that would not decode is still sent when the PACS takes JPEG.
    if (!DecompressJpeg(image.bytes.data(), image.bytes.size(), &decoded, &pixels, &error)) {
      WriteLog("ERROR, DCMStudy::SentJPEG, cannot decode the film JPEG, " + error);
      return false;
    }
    // Pixel data must have an even length, so one zero byte is added when needed, e.g. 9 decoded
    // bytes become 10.
    if (pixels.size() & 1) pixels.push_back(0);
  }
  const std::string time = DicomTime(now);
  // The series UID is made like the study's and then told apart from it.
  const std::string series_uid = MakeStudyUid(time, "10") + "1";
  const std::string number = std::to_string(image_number);
  // The set is cleared because a reused set would otherwise still hold the tags of an earlier
  // build.
  set->Clear();
  AddFittedString(*set, 0x0008, 0x0012, DicomDate(now));
  AddFittedString(*set, 0x0008, 0x0013, time);
  AddFittedString(*set, 0x0008, 0x0016, kSecondaryCapture);
  // The instance UID is the series UID plus "." and the image number, e.g. image 2 gives "<series
  // UID>.2".
  AddFittedString(*set, 0x0008, 0x0018, series_uid + "." + number);
  AddFittedString(*set, 0x0008, 0x0020, studyDate);
  AddFittedString(*set, 0x0008, 0x0030, studyTime);
  AddFittedString(*set, 0x0008, 0x0032, time);
  AddFittedString(*set, 0x0008, 0x0033, time);
  AddFittedString(*set, 0x0008, 0x0050, accessionNumber);
  AddFittedString(*set, 0x0008, 0x0060, modality);
  AddFittedString(*set, 0x0008, 0x0064, "WSD");
  AddFittedString(*set, 0x0008, 0x0070, "");
  AddFittedString(*set, 0x0008, 0x0080, institution);
  AddFittedString(*set, 0x0008, 0x0090, referringPhysician);
  AddFittedString(*set, 0x0008, 0x1030, studyDescription);
  AddFittedString(*set, 0x0010, 0x0010, patientName);
  AddFittedString(*set, 0x0010, 0x0020, patientId);
  AddFittedString(*set, 0x0010, 0x0030, birthDate);
  AddFittedString(*set, 0x0010, 0x0040, sex);
  AddFittedString(*set, 0x0020, 0x000D, studyUid);
  AddFittedString(*set, 0x0020, 0x000E, series_uid);
  AddFittedString(*set, 0x0020, 0x0010, studyId);
  AddFittedString(*set, 0x0020, 0x0011, "999");
  AddFittedString(*set, 0x0020, 0x0013, number);
  AddFittedString(*set, 0x0020, 0x0020, "");
  AddFittedString(*set, 0x0020, 0x0060, "");
  // What the pixels are comes from the JPEG itself: a grey film is one sample.
  AddUS(*set, 0x0028, 0x0002, static_cast<uint16_t>(components));
  // Only colour gets a planar configuration element (0).
  if (components == 1) {
    AddFittedString(*set, 0x0028, 0x0004, "MONOCHROME2");
  } else {
    AddFittedString(*set, 0x0028, 0x0004, encapsulated ? "YBR_FULL_422" : "RGB");
    AddUS(*set, 0x0028, 0x0006, 0);
  }
  // These casts cannot truncate: the check above kept both sides at 65535 or less.
  AddUS(*set, 0x0028, 0x0010, static_cast<uint16_t>(image.info.height));
  AddUS(*set, 0x0028, 0x0011, static_cast<uint16_t>(image.info.width));
  // Eight bits allocated and stored, high bit 7, unsigned representation: one byte per sample.
  AddUS(*set, 0x0028, 0x0100, 8);
  AddUS(*set, 0x0028, 0x0101, 8);
  AddUS(*set, 0x0028, 0x0102, 7);
  AddUS(*set, 0x0028, 0x0103, 0);
  // Decoded or not, the pixels have been through a lossy JPEG.
  AddFittedString(*set, 0x0028, 0x2110, "01");
  // Encapsulated pixel data has undefined length. Then comes an empty first item (the offset
  // table, left empty for one frame), one item holding the whole JPEG padded to even length, and a
  // sequence delimiter.
  if (encapsulated) {
    set->AddTag(DcmTag(0x7FE0, 0x0010, "OB", kUndefinedLength, nullptr));
    set->AddTag(DcmTag(0xFFFE, 0xE000, "", 0, nullptr));
    std::vector<uint8_t> frame = image.bytes;
    if (frame.size() & 1) frame.push_back(0);
    DcmTag item(0xFFFE, 0xE000, "", 0, nullptr);
    item.SetValue(std::move(frame));
    set->AddTag(std::move(item));
    set->AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  } else {
    DcmTag pixel_data(0x7FE0, 0x0010, "OB", 0, nullptr);
    pixel_data.SetValue(std::move(pixels));
    set->AddTag(std::move(pixel_data));
  }
  // The set's syntax follows the pixels, and both choices use explicit VR.
  set->SetTransferSyntax(encapsulated ? kJpegBaseline : kExplicitVRLittleEndian);
  set->SetExplicitVR(true);
  return true;
}

bool DCMStudy::SentJPEG(const std::string& calling_ae, const std::string& called_ae,
                        const std::string& host, const std::string& port, const FilmJpeg& image,
                        int image_number, uint32_t timeout_seconds,
                        std::shared_ptr<const TlsContext> tls) const {
  const StoreAssociation association{.calling_ae = calling_ae,
                                     .called_ae = called_ae,
                                     .host = host,
                                     .port = port,
                                     .sop_class = kSecondaryCapture,
                                     .transfer_syntax = kJpegBaseline,
                                     .timeout_seconds = timeout_seconds,
                                     .sender = "DCMStudy::SentJPEG",
                                     .class_name = "Secondary Capture",
                                     .tls = std::move(tls)};
  // The set lives outside the lambda so that the pointer the lambda returns stays valid after the
  // lambda has returned.
  DcmObj set;
  // The pixels go in the best syntax the PACS took: the JPEG itself, else decoded.
  return StoreOnOwnAssociation(association, [&](PDU_Service& pdu) -> DcmObj* {
    std::string syntax;
    // JPEG Baseline is taken wherever it appears in the list and overrides an earlier
    // little-endian match. A little-endian syntax counts only while nothing is chosen, e.g. a list
    // with implicit VR first and then JPEG Baseline ends with JPEG Baseline.
    for (const std::string& ts : AcceptedTransferSyntaxes(pdu, kSecondaryCapture)) {
      if (ts == kJpegBaseline) syntax = ts;
      if (syntax.empty() && (ts == kExplicitVRLittleEndian || ts == kImplicitVRLittleEndian)) {
        syntax = kExplicitVRLittleEndian;
      }
    }
    if (syntax.empty()) {
      WriteLog(
          "ERROR, DCMStudy::SentJPEG, the PACS accepted Secondary Capture in no transfer "
          "syntax this service can send");
      return nullptr;
    }
    // The set is stamped with the time of the send, not the `now` of ForFilm, so its times can
    // differ from the study's.
    if (!BuildSecondaryCapture(image, image_number, syntax, LocalNow(), &set)) return nullptr;
    // The decoded fallback is reported only when LogAt(1) allows it.
    if (syntax != kJpegBaseline && LogAt(1)) {
      WriteLog("INFO, DCMStudy::SentJPEG, the PACS takes no JPEG, sending the film decoded");
    }
    return &set;
  });
}

}  // namespace lumaxo
