// What FilmBox::Print asks of the output a film goes to (a CUPS queue, a JPEG
// or PDF file, the DICOM record, the PACS, a DICOM film printer): the page it
// is composed on, the memory its delivery takes, how it is delivered, and how
// the audit names it. One type per output, in output/; FilmBox::Print asks
// the output, never its kind. This layer declares the interface so that the
// film box needs none of the senders.
//
// Outputs are immutable once made and may be used by several threads at once.
#ifndef LUMAXO_IMAGING_OUTPUT_H_
#define LUMAXO_IMAGING_OUTPUT_H_

#include <cstddef>
#include <memory>
#include <string>

#include "dicom/AuditEvents.h"
#include "imaging/FilmPrinter.h"
#include "imaging/FilmRequest.h"
#include "platform/Bitmap.h"

namespace lumaxo {

class FilmBox;
struct FilmLayout;
struct PrintConfiguration;

// The page a film is laid out on: pixels per inch and size, and for a CUPS
// queue the open printer that takes it.
struct FilmPage {
  int hdpi = 300;
  int vdpi = 300;
  int width = 0;
  int height = 0;
  std::unique_ptr<FilmPrinter> device;  // null for a file page
};

// A file page of 799 x 800 pixels per cell, or the image's own size for a 1 x 1
// film whose image is larger.
FilmPage FilePageOf(const FilmBox& box);

// Opens the CUPS queue `queue` with the film's orientation, the rule's paper,
// `colour_mode` and the copies, and takes its page. False when it cannot be
// opened (logged by FilmPrinter::Open).
bool OpenQueuePage(const FilmBox& box, const std::string& queue, int colour_mode, FilmPage* page);

// The bytes a film's page takes once composed, from which an output counts
// what its delivery adds.
struct PageBytes {
  size_t raster = 0;     // the composed raster
  size_t file_page = 0;  // the file page with its header and footer; 0 without headers
  size_t page = 0;       // what a file output encodes: the file page, or the raster
  bool colour = false;
  bool record_pictures = false;  // the history keeps a copy of what is sent

  // The file page, its colour rows turned to RGB, and the JPEG of it.
  size_t Jpeg() const { return page * 3 / 4 + 65536; }
  size_t FileBase() const { return file_page + (colour ? page : 0) + Jpeg(); }
};

// The composed film handed to its output.
struct ComposedFilm {
  const Bitmap* page = nullptr;   // the raster (CUPS queue) or the file page; never null
  FilmPrinter* device = nullptr;  // the opened queue of a device page; null for a file page
  const PrintConfiguration* configuration = nullptr;  // the headers a device page draws
  std::string service_folder;  // the folder of header.bmp, footer.bmp, "filmbox/" and "spool/"
  std::string title;           // the CUPS job's title
  bool keep_document = false;  // the history keeps what printing the film again takes
};

// What became of one delivery of a film.
struct FilmDelivery {
  bool taken = false;  // delivered, or kept in the spool for a later try
  // Where the film went, for its outcome line ("CUPS queue \"q\" job 12",
  // "file <path>, stored on the PACS ...", "..., queued as <file>").
  std::string where;
  std::string file;     // the film's own file when this delivery wrote one
  std::string spooled;  // the spool file keeping it for a later try; "" when not queued
  int cups_job_id = 0;  // the CUPS job a queue took; 0 for none
  // What printing the film again takes, for the history, when it was asked
  // for: the PDF a CUPS queue was given, the JPEG a PACS was sent, a film
  // printer's kept film. Empty: nothing to keep.
  std::string document;
};

class Output {
 public:
  virtual ~Output() = default;

  // The printer field that names it ("JPEG", "PACS", a queue's name).
  virtual const std::string& Name() const = 0;

  // True when the association records the film as it arrives (the "DICOM"
  // record): FilmBox::Print then leaves it alone.
  virtual bool RecordedOnArrival() const { return false; }

  // True when the film goes as the modality laid it out, nothing composed
  // (DeliverLayout instead of DeliverPage).
  virtual bool TakesLayout() const { return false; }

  // Takes the page `box` is composed on for `colour_mode`. False when there is
  // none (logged), with `*where` saying why for the film's outcome line.
  virtual bool TakePage(const FilmBox& box, int colour_mode, FilmPage* page,
                        std::string* where) const = 0;

  // Whether the film leaves room for a header and footer band when headers
  // are on.
  virtual bool HeaderBand() const { return true; }

  // Whether a file page (the raster with header and footer) is made when
  // headers are on; a device page draws its own.
  virtual bool FilePage() const { return true; }

  // The most bytes delivering the film takes beyond its cells and raster.
  virtual size_t DeliveryBytes(const PageBytes& bytes) const = 0;

  // Delivers `film` for `request`: the first try, with a later one from the
  // spool when this output keeps one. Failures are logged; the result says
  // where the film went.
  virtual FilmDelivery DeliverPage(const FilmRequest& request, const ComposedFilm& film) const = 0;

  // Sends the film box as the modality laid it out; only for an output that
  // TakesLayout. The default fails with a log line.
  virtual FilmDelivery DeliverLayout(const FilmLayout& layout) const;

  // The CUPS queue the film is printed on, for its history row; "" for the
  // outputs that are no queue.
  virtual std::string Queue() const { return ""; }

  // Fills the audit's media, destination and destination address of a film
  // sent here.
  virtual void DescribeExport(FilmExport* film) const = 0;
};

// The outputs an association's films may go to, by the printer field naming
// them. Thread-safe.
class OutputResolver {
 public:
  virtual ~OutputResolver() = default;
  // The output `printer` names (a CUPS queue for any text that names no other
  // output); never null.
  virtual std::shared_ptr<const Output> For(const std::string& printer) const = 0;
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_OUTPUT_H_
