/*
 * Connects the DeliveringOutput interface to a DICOM film printer. MakeDocument turns a composed
 * page into a ForwardedFilm: the pixels plus the modality's requested copies, priority, medium,
 * destination, label, size and orientation. Send hands that film to SendToFilmPrinter. FilmSpool's
 * helpers turn the same film into a history entry (KeptForm, ReadKept) or into a spool header and
 * body (SpoolForm, ReadSpooled). With original layout on, DeliverLayout sends the modality's
 * layout instead. MakeDocument and Send catch allocation failures and report them as a not-printed
 * outcome.
 */
#include "output/FilmPrinterOutput.h"

#include <new>

#include "config/OutputKind.h"
#include "output/FilmFile.h"
#include "output/FilmSpool.h"
#include "platform/Log.h"

namespace lumaxo {

// Width, height and colour are filled in even for an empty page, which then gets no pixels.
ForwardedFilm ForwardedFilmOf(const FilmRequest& request, const Bitmap& page) {
  ForwardedFilm film;
  film.width = page.Width();
  film.height = page.Height();
  film.colour = page.Format() == PixelFormat::pf24bit;
  if (!page.Empty()) {
    std::vector<uint8_t> storage;
    const uint8_t* raw = RawPageRows(page, &storage);
    // RawPageRows fills `storage` only for colour pages; a grey page's rows belong to the page, so
    // RowBytes times height bytes are copied out.
    if (!storage.empty()) {
      film.pixels = std::move(storage);
    } else {
      film.pixels.assign(raw, raw + page.RowBytes() * page.Height());
    }
  }
  film.copies = request.copies;
  film.print_priority = request.print_priority;
  film.medium_type = request.medium_type;
  film.film_destination = request.film_destination;
  film.film_session_label = request.film_session_label;
  film.film_size_id = request.film_size_id;
  film.film_orientation = request.film_orientation;
  return film;
}

FilmPrinterOutput FilmPrinterOutput::From(const PrintConfiguration& config) {
  return FilmPrinterOutput(FilmPrinterDestination::From(config), config.DicomPrintSpool,
                           config.DicomPrintOriginalLayout);
}

const std::string& FilmPrinterOutput::Name() const {
  // Built on the first call; the reference returned stays valid for the rest of the program.
  static const std::string kName = OutputName(OutputKind::kDicomPrint);
  return kName;
}

bool FilmPrinterOutput::TakePage(const FilmBox& box, int, FilmPage* page, std::string*) const {
  *page = FilePageOf(box);
  return true;
}

// The page's rows taken for the printer and their copy in the image box data
// set sent (and in the history's copy, to send it again).
size_t FilmPrinterOutput::DeliveryBytes(const PageBytes& bytes) const {
  // Example: for a 10 MB page this is FileBase() plus 30 MB with record_pictures, or plus 20 MB
  // without.
  return bytes.FileBase() + (bytes.record_pictures ? 3 : 2) * bytes.page;
}

FilmDelivery FilmPrinterOutput::DeliverLayout(const FilmLayout& layout) const {
  FilmDelivery delivery;
  // `taken` is whatever SendLayoutToFilmPrinter returns; its reason goes straight into the
  // delivery's `where`.
  delivery.taken = SendLayoutToFilmPrinter(layout, printer_, &delivery.where);
  return delivery;
}

void FilmPrinterOutput::DescribeExport(FilmExport* film) const {
  film->media = FilmExport::Media::kNetwork;
  film->destination = printer_.aet;
  film->destination_address = printer_.ip;
}

std::string FilmPrinterOutput::NotPrinted(const std::string& why) const {
  return "not printed by the film printer \"" + printer_.aet + "\" (" + why + ")";
}

bool FilmPrinterOutput::MakeDocument(const FilmRequest& request, const ComposedFilm& film,
                                     FilmDocument* document, std::string* where) const {
  try {
    // Only std::bad_alloc is caught here; any other exception leaves this call.
    document->film = ForwardedFilmOf(request, *film.page);
    return true;
  } catch (const std::bad_alloc&) {
    *where = NotPrinted("out of memory");
    WriteLog("ERROR, S#" + std::to_string(request.association_number) +
             ", SendToFilmPrinter, out of memory");
    return false;
  }
}

bool FilmPrinterOutput::Send(const FilmRequest& request, FilmDocument& document, bool,
                             FilmDelivery* delivery) const {
  try {
    // `keep_document` is not used by this output.
    return SendToFilmPrinter(document.film, printer_, &delivery->where);
  } catch (const std::bad_alloc&) {
    delivery->where = NotPrinted("out of memory");
    WriteLog("ERROR, S#" + std::to_string(request.association_number) +
             ", SendToFilmPrinter, out of memory");
    return false;
  }
}

std::string FilmPrinterOutput::KeptForm(const FilmRequest& request,
                                        const FilmDocument& document) const {
  // The history entry is the spool header and pixels, plus the output name, calling AE, film size
  // and association (PrinterFilmEntry).
  return PrinterFilmEntry(request, document.film);
}

bool FilmPrinterOutput::ReadKept(std::string bytes, const std::string& name, FilmDocument* document,
                                 std::string* where) const {
  // An entry that does not parse, belongs to another output, or whose pixel count does not match
  // its size is reported as unreadable under `name`.
  if (ReadPrinterFilmEntry(bytes, &document->film)) return true;
  *where = NotPrinted(name + " cannot be read");
  return false;
}

void FilmPrinterOutput::SpoolForm(const FilmDocument& document, SpoolHeader* header,
                                  std::string* body) const {
  *header = PrinterFilmHeader(document.film);
  // The body is only the raw rows; width, height and colour travel in the header so that
  // ReadSpooled can rebuild the film.
  body->assign(document.film.pixels.begin(), document.film.pixels.end());
}

bool FilmPrinterOutput::ReadSpooled(const SpoolHeader& header, std::string* body,
                                    const std::string& name, FilmDocument* document) const {
  // PrinterFilmOf copies the body and then clears `*body`; this read never fails.
  document->film = PrinterFilmOf(header, body);
  document->name = name;
  return true;
}

bool FilmPrinterOutput::QueryStatus(uint32_t timeout_seconds, std::string* status,
                                    std::string* info) const {
  // Works on a copy because the method is const and `printer_` is shared; only the copy's timeout
  // changes.
  FilmPrinterDestination printer = printer_;
  printer.timeout_seconds = timeout_seconds;
  return QueryFilmPrinterStatus(printer, status, info);
}

std::string FilmPrinterOutput::AgainLabel(const std::string&) const {
  return "Print again on the film printer " + printer_.aet;
}

std::string FilmPrinterOutput::Describe(const std::string&) const {
  return "film printer " + printer_.aet;
}

std::optional<EchoedPeer> FilmPrinterOutput::Peer() const {
  return EchoedPeer{"film printer", printer_.aet, printer_.ip, printer_.port, false};
}

bool FilmPrinterOutput::AskPeerState(uint32_t timeout_seconds, std::string* status,
                                     std::string* info) const {
  // A printer that does not answer is only logged; QueryStatus has already filled `status` and
  // `info` for that case.
  if (!QueryStatus(timeout_seconds, status, info)) {
    WriteLog("WARNING, Printer Status, the film printer " + printer_.aet + "@" + printer_.ip + ":" +
             printer_.port + " does not answer N-GET");
  } else if (*status != "NORMAL" && *status != "WARNING" && *status != "FAILURE") {
    // Printer Status has only these three terms; the info still says what is wrong.
    *status = "NORMAL";
  }
  // Always true: the answer, or its absence, is carried in `status` and `info`.
  return true;
}

}  // namespace lumaxo
