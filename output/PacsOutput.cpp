/*
 * Delivers films to a PACS. A film page becomes a JPEG film file, and Send hands that JPEG to
 * SendJpegToPACS with the request's calling AE and film size. The same JPEG bytes are what the
 * history keeps (KeptForm, ReadKept) and what the spool holds (SpoolForm, ReadSpooled). Echo and
 * AskPeerState check the destination with a C-ECHO, and its TLS settings decide both how it
 * connects and how the peer is described.
 */
#include "output/PacsOutput.h"

#include "config/OutputKind.h"
#include "net/EchoSCU.h"
#include "output/FilmFile.h"
#include "platform/Log.h"

namespace lumaxo {

PacsOutput PacsOutput::From(const PrintConfiguration& config) {
  return PacsOutput(PacsDestination::From(config), config.PacsSpool);
}

const std::string& PacsOutput::Name() const {
  // Made once on first call and returned by reference on every later one.
  static const std::string kName = OutputName(OutputKind::kPacs);
  return kName;
}

bool PacsOutput::TakePage(const FilmBox& box, int, FilmPage* page, std::string*) const {
  *page = FilePageOf(box);
  return true;
}

// The file's JPEG, its copy sent, the film decoded again for a PACS taking it
// uncompressed, and the history's copy to send it again.
size_t PacsOutput::DeliveryBytes(const PageBytes& bytes) const {
  // Example: FileBase of 1 MB, a 2 MB JPEG and a 12 MB page with record_pictures set give 1 + 2 +
  // 12 + 2 = 17 MB. Without record_pictures the total is 15 MB.
  return bytes.FileBase() + bytes.Jpeg() + bytes.page + (bytes.record_pictures ? bytes.Jpeg() : 0);
}

void PacsOutput::DescribeExport(FilmExport* film) const {
  film->media = FilmExport::Media::kNetwork;
  film->destination = pacs_.aet;
  film->destination_address = pacs_.ip;
}

bool PacsOutput::MakeDocument(const FilmRequest& request, const ComposedFilm& film,
                              FilmDocument* document, std::string* where) const {
  return WriteFilmFile(film.service_folder, request, *film.page, FilmFileFormat::kJpeg,
                       &document->file, where, &document->jpeg);
}

bool PacsOutput::Send(const FilmRequest& request, FilmDocument& document, bool,
                      FilmDelivery* delivery) const {
  // A film read back from the history or the spool has no file, so the name it was read with is
  // used instead.
  const std::string& name = document.file.empty() ? document.name : document.file;
  const bool stored = SendJpegToPACS(document.jpeg, name, request.calling_ae, request.film_size_id,
                                     pacs_, &delivery->where);
  if (!stored && !document.file.empty()) {
    // The film is not lost: the operator finds it here and can send it by hand.
    WriteLog("ERROR, S#" + std::to_string(request.association_number) +
             ", film not stored on the PACS, kept in " + document.file);
  }
  return stored;
}

std::string PacsOutput::KeptForm(const FilmRequest&, const FilmDocument& document) const {
  // The kept form is the raw JPEG bytes, which ReadKept turns back into a document.
  return std::string(document.jpeg.begin(), document.jpeg.end());
}

bool PacsOutput::ReadKept(std::string bytes, const std::string& name, FilmDocument* document,
                          std::string* where) const {
  where->clear();
  // Empty kept bytes give no document, with `where` left cleared.
  if (bytes.empty()) return false;
  document->jpeg.assign(bytes.begin(), bytes.end());
  document->name = name;
  return true;
}

void PacsOutput::SpoolForm(const FilmDocument& document, SpoolHeader* header,
                           std::string* body) const {
  (*header)["film_file"] = document.file;
  // The header records the film file's path, which is empty for a film that has none. The body is
  // the JPEG, which ReadSpooled takes back.
  body->assign(document.jpeg.begin(), document.jpeg.end());
}

bool PacsOutput::ReadSpooled(const SpoolHeader&, std::string* body, const std::string& name,
                             FilmDocument* document) const {
  document->jpeg.assign(body->begin(), body->end());
  // The body's bytes are copied into the document, then the body is cleared so the caller holds no
  // second copy.
  body->clear();
  document->name = name;
  return true;
}

bool PacsOutput::Echo(uint32_t timeout_seconds, std::string* answer) const {
  // A TLS context that could not be built ends the echo before any connection is tried.
  if (!pacs_.tls_error.empty()) return false;
  return EchoSCU(kPacsCallingAE, pacs_.aet, pacs_.ip, pacs_.port, timeout_seconds, answer,
                 pacs_.tls);
}

std::string PacsOutput::AgainLabel(const std::string&) const {
  return "Send again to the PACS " + pacs_.aet;
}

std::string PacsOutput::Describe(const std::string&) const { return "PACS " + pacs_.aet; }

std::optional<EchoedPeer> PacsOutput::Peer() const {
  // TLS asked for shows as a context, or as the error of making one.
  const bool tls = pacs_.tls != nullptr || !pacs_.tls_error.empty();
  return EchoedPeer{"PACS", pacs_.aet, pacs_.ip, pacs_.port, tls};
}

bool PacsOutput::AskPeerState(uint32_t timeout_seconds, std::string* status,
                              std::string* info) const {
  // A PACS has no printer state of its own: answering an echo is all it says.
  if (Echo(timeout_seconds, nullptr)) {
    *status = "NORMAL";
    *info = "NORMAL";
    return true;
  }
  // An unanswered echo still returns true, with FAILURE and PACS NO ANSWER as the state to report.
  // The true return means a state was produced, not that the PACS is up.
  WriteLog("WARNING, Printer Status, the PACS " + pacs_.aet + "@" + pacs_.ip + ":" + pacs_.port +
           " does not answer C-ECHO");
  *status = "FAILURE";
  *info = "PACS NO ANSWER";
  return true;
}

}  // namespace lumaxo
