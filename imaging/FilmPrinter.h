// One film printed on a CUPS queue: opens the printer device for a queue,
// applies paper, orientation, colour and copies, reports the device figures the
// page is composed for, and prints one page (header, film raster, footer) as
// one CUPS job.
//
// A FilmPrinter belongs to the thread that opened it. Different threads may use
// different FilmPrinters at the same time.
#ifndef LUMAXO_IMAGING_FILMPRINTER_H_
#define LUMAXO_IMAGING_FILMPRINTER_H_

#include <memory>
#include <string>

#include "dicom/DicomStatus.h"
#include "platform/Bitmap.h"

namespace lumaxo {

struct FilmPaperTable;
struct PrintConfiguration;
class PrinterDevice;

class FilmPrinter {
 public:
  // Opens the queue `printer` and applies `orientation` (device_mode::kPortrait
  // or kLandscape), `paperCode` (printer paper code; kPaperCodeDefined is
  // table.DefWidth x table.DefHeight mm), `colorMode` (kMonochrome, kColour or
  // kColourByDriver) and `copies`. Returns the open printer, or null when it
  // cannot be used, with the reason logged ("ERROR, FilmBox::Print::CreateDC
  // failed, ...", the SetPrinter lines or "ERROR, Getting Device Capabilities:
  // ..."); a film box answers dicom_status::kPrintFailure then.
  static std::unique_ptr<FilmPrinter> Open(const std::string& printer, int orientation,
                                           int paperCode, int colorMode, int copies,
                                           const FilmPaperTable& table);

  ~FilmPrinter();
  FilmPrinter(const FilmPrinter&) = delete;
  FilmPrinter& operator=(const FilmPrinter&) = delete;

  // Device resolution in pixels per inch and the printable page in device
  // pixels, in the page's final orientation.
  int Hdpi() const;
  int Vdpi() const;
  int PageWidth() const;
  int PageHeight() const;

  // Prints `raster` as one page titled `documentName`: with config.EnableHeaders
  // the header (serviceFolder + "/header.bmp", or config.Header in a font
  // Hdpi()/5 high when the file is missing), the raster stretched into
  // (0, H/20, W, H - H/10) and the footer ("footer.bmp" or config.Footer);
  // without, the raster fills the page. The page goes to CUPS as one job,
  // whose outcome is followed in the background (PrintJobWatcher). Returns 0
  // when CUPS accepted the job; otherwise nothing was printed, the failing step
  // is logged ("ERROR, Couldn't StartDoc", ..., "ERROR, EndDoc" with CUPS's
  // reason) and dicom_status::kPrintFailure is returned. The caller keeps `raster`.
  int PrintPage(const Bitmap& raster, const std::string& documentName,
                const PrintConfiguration& config, const std::string& serviceFolder);

  // The CUPS job id of the last page PrintPage handed over, 0 when none.
  int LastJobId() const { return last_job_id_; }

  // The device, for callers that lay out their own page (the test print).
  PrinterDevice& Device() { return *device_; }

 private:
  explicit FilmPrinter(std::unique_ptr<PrinterDevice> device);
  int DrawBand(bool footer, const PrintConfiguration& config, const std::string& serviceFolder);

  std::unique_ptr<PrinterDevice> device_;
  int last_job_id_ = 0;
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMPRINTER_H_
