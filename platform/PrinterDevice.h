// A printer device on the local CUPS scheduler: the Linux stand-in for a GDI
// printer device context together with its device mode and the spooler.
//
// Life of one page: Create (looks the queue up), SetDeviceMode (paper,
// orientation, colour, copies), read the device figures, StartDoc, StartPage,
// StretchDrawDIB / DrawText, EndPage, EndDoc. The page is built as one PDF
// document in its final orientation, sized to the chosen media; drawing
// coordinates are device pixels of the printable area, (0, 0) at its top left.
// EndDoc submits the document as one CUPS job and hands the job to
// PrintJobWatcher, so a job that fails later on the device is still logged.
//
// A PrinterDevice belongs to one thread at a time; separate devices may be
// used from separate threads at once.
#ifndef LUMAXO_PLATFORM_PRINTERDEVICE_H_
#define LUMAXO_PLATFORM_PRINTERDEVICE_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PdfCanvas.h"

namespace lumaxo {

// The Windows device mode values printing passes around (orientation, colour).
namespace device_mode {
inline constexpr int kPortrait = 1;
inline constexpr int kLandscape = 2;
inline constexpr int kMonochrome = 1;
inline constexpr int kColour = 2;
// Colour left to the driver: the queue's own default.
inline constexpr int kColourByDriver = -1;
}  // namespace device_mode

// The job settings of a device, the stand-in for the fields of a Windows
// device mode that printing uses.
struct DeviceMode {
  int orientation = device_mode::kPortrait;  // or kLandscape
  int copies = 1;                            // at least 1
  int paperSize = 0;                         // printer paper code (platform/PaperSizes.h); 0 none
  int paperWidth = 0;                        // tenths of a millimetre; with paperSize 0 and
  int paperLength = 0;                       // both in 1..1000000 a custom paper of that size
  // kMonochrome or kColour; kColourByDriver (or any other value) asks for the
  // queue's default and is never read back.
  int color = device_mode::kMonochrome;
  std::string media;  // PWG media name in effect (read back only)
};

class PrinterDevice {
 public:
  // Looks the queue `name` up on the CUPS scheduler (CUPS_SERVER or the
  // default) and reads its capabilities. Returns null and sets *error to the
  // CUPS error text when there is no such queue or the scheduler cannot be
  // reached. Starts with the queue's default settings.
  static std::unique_ptr<PrinterDevice> Create(const std::string& name, std::string* error);

  // Names of the queues the scheduler offers, default first; empty when none
  // or when the scheduler is not running.
  static std::vector<std::string> PrinterNames();

  ~PrinterDevice();
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  const std::string& Name() const { return name_; }

  // The settings in effect.
  DeviceMode GetDeviceMode() const { return mode_; }

  // Applies `mode` as a driver would: paper codes without a media the queue
  // offers, colour on a queue without colour, and copies out of the queue's
  // range fall back to what the queue can do; GetDeviceMode shows the result.
  // Recomputes the device figures. Returns false (with *error) only when the
  // media's printable area cannot be determined. Not allowed inside a document.
  bool SetDeviceMode(const DeviceMode& mode, std::string* error);

  // Resolution in pixels per inch and the printable area in device pixels, in
  // the page's final orientation.
  int Hdpi() const { return hdpi_; }
  int Vdpi() const { return vdpi_; }
  int PageWidth() const { return page_width_; }
  int PageHeight() const { return page_height_; }

  // Begins a document titled `title`. Returns a positive number, or 0 when a
  // document is already open.
  int StartDoc(const std::string& title);
  // Begins the page. Returns a positive number, or 0 outside a document or
  // when a page is already open (the device prints one page per document).
  int StartPage();

  // Draws `bitmap` stretched into the device rectangle x, y, width x height
  // (losslessly, Flate). Returns 0 on success, otherwise a positive error
  // code (no page open, empty bitmap or rectangle). The caller keeps `bitmap`.
  int StretchDrawDIB(int x, int y, int width, int height, const Bitmap& bitmap);

  // Draws one line of `text` (8-bit; UTF-8 when valid, else Latin-1) in
  // Helvetica with a character height of `height` device pixels, vertically
  // centred and aligned by `align` in the rectangle left, top, right, bottom,
  // clipped to it. Characters the font cannot show print as "?". Returns the
  // text height (> 0) or 0 when no page is open.
  int DrawText(const std::string& text, int left, int top, int right, int bottom, int height,
               TextAlign align);

  // Ends the page. Returns a positive number, or 0 when no page is open.
  int EndPage();

  // Ends the document and submits it as one CUPS job titled with the
  // document's title. Returns the job id (> 0), or 0 when there is no ended
  // page or CUPS refused the job; LastError then says why. The job's later
  // outcome is logged by PrintJobWatcher.
  int EndDoc();

  // Drops an open document without printing.
  void AbortDoc();

  // The last CUPS failure text.
  const std::string& LastError() const { return last_error_; }

  // The PDF bytes of the last document ended by EndDoc (for tests and for
  // diagnostics).
  const std::string& LastDocument() const { return last_document_; }
  // Hands the last document over (it is gone from here), for keeping a film to
  // print again.
  std::string TakeLastDocument() { return std::move(last_document_); }

 private:
  struct Cups;
  PrinterDevice(std::string name, std::unique_ptr<Cups> cups);
  bool ComputeFigures(std::string* error);
  void PageRect(int x, int y, int width, int height, double out[4]) const;

  std::string name_;
  std::unique_ptr<Cups> cups_;
  DeviceMode mode_;
  int hdpi_ = 0;
  int vdpi_ = 0;
  int page_width_ = 0;
  int page_height_ = 0;
  // Media and margins in 1/100 mm, in the page's final orientation.
  int media_width_ = 0;
  int media_length_ = 0;
  int margin_left_ = 0;
  int margin_top_ = 0;
  std::string title_;
  bool in_doc_ = false;
  bool page_ended_ = false;
  std::unique_ptr<PdfCanvas> canvas_;
  std::string last_error_;
  std::string last_document_;
};

// Submits `pdf`, a whole PDF document, as one job titled `title` with
// `copies` copies to the CUPS queue `queue`, and follows it as EndDoc does.
// The job id, or 0 with `*error` saying why.
int SubmitPdfJob(const std::string& queue, const std::string& title, const std::string& pdf,
                 int copies, std::string* error);

// Cancels job `job_id` on the CUPS queue `queue`; true when the scheduler took
// the cancel. Logs nothing.
bool CancelPrintJob(const std::string& queue, int job_id);

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PRINTERDEVICE_H_
