/*
 * Sends a film JPEG to the configured PACS. SendToPACS reads the file from disk and passes its
 * bytes to SendJpegToPACS, which makes a new study for the film. With a non-zero format it sends
 * the JPEG itself through the study; with format 0 it turns the JPEG into a PDF, wraps that in a
 * DICOM data set and sends it with SendSCU. PacsDestination::From reads the settings and, when TLS
 * is on, builds the client context at once, so a TLS failure sits in tls_error and stops every
 * later send. Each send first sets the outcome to "not stored" and changes it only after a send
 * was tried.
 */
#include "output/SendToPACS.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "output/PDF2DICOM.h"
#include "output/PdfWriter.h"
#include "output/SendSCU.h"
#include "output/TlsSettings.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

// Reads the whole file into image->bytes. It returns false only when the file cannot be opened or
// badbit is set, because reaching the end of the file is expected. An empty file passes here with
// no bytes.
bool LoadJpeg(const std::string& path, FilmJpeg* image) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  image->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

PacsDestination PacsDestination::From(const PrintConfiguration& config) {
  PacsDestination pacs;
  pacs.aet = config.PacsAET;
  pacs.ip = config.PacsIP;
  pacs.port = config.PacsPort;
  pacs.format = config.PacsFormat;
  if (config.PacsTLS) {
    // When the context comes back null with no reason, a reason is filled in, because a non-empty
    // tls_error is what makes the send functions refuse instead of sending in the clear.
    pacs.tls = PacsTlsContext(config, &pacs.tls_error);
    if (!pacs.tls && pacs.tls_error.empty()) pacs.tls_error = "no TLS context";
  }
  return pacs;
}

namespace {

// Where the film went, for the film's outcome line.
void Tell(std::string* outcome, bool stored, const PacsDestination& pacs, const std::string& uid) {
  // A null outcome means the caller wants no outcome line.
  if (outcome == nullptr) return;
  *outcome = stored ? "stored on the PACS \"" + pacs.aet + "\", study " + uid
                    : "not stored on the PACS \"" + pacs.aet + "\"";
}

}  // namespace

bool SendToPACS(const std::string& jpeg_path, const std::string& calling_ae,
                const std::string& film_size_id, const PacsDestination& pacs,
                std::string* outcome) {
  // Setting "not stored" first means every early return below leaves the failure line in place.
  Tell(outcome, false, pacs, "");
  std::error_code ec;
  // The error_code overload treats a path that cannot be examined as missing instead of throwing.
  if (!std::filesystem::is_regular_file(jpeg_path, ec)) {
    WriteLog("ERROR, SendToPACS, " + jpeg_path + " doesn't exists");
    return false;
  }
  FilmJpeg image;
  if (!LoadJpeg(jpeg_path, &image)) {
    WriteLog("ERROR, SendToPACS, cannot read the JPEG " + jpeg_path + ", ");
    return false;
  }
  return SendJpegToPACS(std::move(image.bytes), jpeg_path, calling_ae, film_size_id, pacs, outcome);
}

bool SendJpegToPACS(std::vector<uint8_t> jpeg, const std::string& name,
                    const std::string& calling_ae, const std::string& film_size_id,
                    const PacsDestination& pacs, std::string* outcome) {
  Tell(outcome, false, pacs, "");
  // A TLS destination without a context refuses every film, with a log line, rather than sending
  // it unencrypted.
  if (!pacs.tls_error.empty()) {
    WriteLog("ERROR, SendToPACS, DICOM TLS to the PACS " + pacs.aet + ": " + pacs.tls_error);
    return false;
  }
  // Each call makes a new study from the modality's calling AE, the film size, the format and the
  // local time. The association itself always uses kPacsCallingAE.
  const DCMStudy study = DCMStudy::ForFilm(calling_ae, film_size_id, pacs.format, LocalNow());
  FilmJpeg image;
  image.bytes = std::move(jpeg);
  std::string error;
  // The JPEG header is parsed into image.info before either path, so bytes that do not parse as a
  // JPEG stop here with the parser's reason.
  if (!ReadJpegInfo(image.bytes.data(), image.bytes.size(), &image.info, &error)) {
    WriteLog("ERROR, SendToPACS, cannot read the JPEG " + name + ", " + error);
    return false;
  }
  const std::string& jpeg_path = name;
  if (pacs.format != 0) {
    const bool sent = study.SentJPEG(kPacsCallingAE, pacs.aet, pacs.ip, pacs.port, image, 1,
                                     pacs.timeout_seconds, pacs.tls);
    if (sent) {
      WriteLog("INFO, SendToPACS, sent JPEG to " + pacs.aet + " succesfully, " + study.studyUid);
    } else {
      WriteLog("ERROR, SendToPACS, sending JPEG to " + pacs.aet + ", " + study.studyUid);
    }
    Tell(outcome, sent, pacs, study.studyUid);
    return sent;
  }
  // Format 0 takes the chain JPEG, then PDF, then a DICOM data set, then SendSCU. A failure at any
  // step returns false with the outcome still "not stored".
  std::vector<uint8_t> pdf;
  if (!JpegToPdf(image.bytes, &pdf)) {
    WriteLog("ERROR, SendToPACS, cannot make the PDF of " + jpeg_path);
    return false;
  }
  DcmObj set;
  if (!PDF2DICOM(pdf, study, &set, film_size_id)) return false;
  const bool sent =
      SendSCU(kPacsCallingAE, pacs.aet, pacs.ip, pacs.port, set, pacs.timeout_seconds, pacs.tls);
  if (sent) {
    WriteLog("INFO, SendToPACS, sent PDF to " + pacs.aet + " succesfully, " + study.studyUid);
  } else {
    WriteLog("ERROR, SendToPACS, sending PDF to " + pacs.aet + ", " + study.studyUid);
  }
  Tell(outcome, sent, pacs, study.studyUid);
  return sent;
}

}  // namespace lumaxo
