/*
 * Wraps a printer device for one film page. Open creates the device, applies orientation, paper,
 * colour mode and copies, and rejects a device that reports no resolution. PrintPage then draws
 * the composed raster as a single-page document, optionally between a header band and a footer
 * band drawn by DrawBand. Every failure is logged, and PrintPage turns it into kPrintFailure,
 * aborting any document already started; on success it keeps the job id that EndDoc returned.
 */
#include "imaging/FilmPrinter.h"

#include <cstdio>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "imaging/PrinterSetup.h"
#include "platform/BmpFile.h"
#include "platform/Log.h"
#include "platform/PrinterDevice.h"

namespace lumaxo {
namespace {

// Position 0 aligns left, 2 aligns right, and any other value centres.
TextAlign AlignFor(int position) {
  return position == 0 ? TextAlign::kLeft : position == 2 ? TextAlign::kRight : TextAlign::kCenter;
}

}  // namespace

FilmPrinter::FilmPrinter(std::unique_ptr<PrinterDevice> device) : device_(std::move(device)) {}
FilmPrinter::~FilmPrinter() = default;

std::unique_ptr<FilmPrinter> FilmPrinter::Open(const std::string& printer, int orientation,
                                               int paperCode, int colorMode, int copies,
                                               const FilmPaperTable& table) {
  std::string error;
  std::unique_ptr<PrinterDevice> device = PrinterDevice::Create(printer, &error);
  if (device == nullptr) {
    WriteLog("ERROR, FilmBox::Print::CreateDC failed, Printer Name=" + printer +
             ", status=" + error);
    return nullptr;
  }
  if (!SetPrinter(printer, *device, orientation, paperCode, colorMode, copies, table)) {
    WriteLog("ERROR, FilmBox::Print::SetPrinter failed, Printer Name=" + printer);
    return nullptr;
  }
  // A device that reports zero horizontal or vertical resolution after setup is rejected, so
  // callers never get a printer without a usable dpi.
  if (device->Hdpi() == 0 || device->Vdpi() == 0) {
    WriteLog("ERROR, Getting Device Capabilities: " + std::to_string(device->Hdpi()) + ", " +
             std::to_string(device->Vdpi()));
    return nullptr;
  }
  return std::unique_ptr<FilmPrinter>(new FilmPrinter(std::move(device)));
}

int FilmPrinter::Hdpi() const { return device_->Hdpi(); }
int FilmPrinter::Vdpi() const { return device_->Vdpi(); }
int FilmPrinter::PageWidth() const { return device_->PageWidth(); }
int FilmPrinter::PageHeight() const { return device_->PageHeight(); }

// Draws the header or footer band: the bitmap file when it can be read, else
// the text. Returns the bitmap's draw result, or 0 when text was drawn.
int FilmPrinter::DrawBand(bool footer, const PrintConfiguration& config,
                          const std::string& serviceFolder) {
  PrinterDevice& dc = *device_;
  const int w = dc.PageWidth();
  const int h = dc.PageHeight();
  const char* file = footer ? "footer.bmp" : "header.bmp";
  const int position = footer ? config.FooterPos : config.HeaderPos;
  Bitmap bitmap;
  std::string error;
  const std::string path = serviceFolder + "/" + file;
  if (LoadBmpFile(path, &bitmap, &error)) {
    const BandRect r = PlaceBandBitmap(w, h, bitmap.Width(), bitmap.Height(), position, footer, h);
    if (LogAt(1)) {
      WriteLog(std::string("INFO, Printing ") + file + " at: xf=" + std::to_string(r.x) +
               ", yf=" + std::to_string(r.y));
    }
    // A bitmap so wide that its band is under a pixel high shows nothing.
    if (r.width <= 0 || r.height <= 0) return 0;
    return dc.StretchDrawDIB(r.x, r.y, r.width, r.height, bitmap);
  }
  // A missing file falls back to text silently; only a file that exists but fails to load is worth
  // a warning.
  if (FILE* probe = std::fopen(path.c_str(), "rb")) {
    // There is a file but it is no picture we can read: say so, print the text.
    std::fclose(probe);
    WriteLog(std::string("WARNING, FilmBox::Print, ") + file + " not used: " + error);
  }
  const std::string& text = footer ? config.Footer : config.Header;
  if (footer) {
    // The footer text fills the bottom twentieth of the page at a size of a fifth of the
    // horizontal dpi, e.g. 60 at 300 dpi; the header takes the top twentieth.
    dc.DrawText(text, 0, h - h / 20, w, h, dc.Hdpi() / 5, AlignFor(position));
    if (LogAt(1)) WriteLog("INFO, Printing Footer: " + text);
  } else {
    dc.DrawText(text, 0, 0, w, h / 20, dc.Hdpi() / 5, AlignFor(position));
    if (LogAt(1)) WriteLog("INFO, Printing Header: " + text);
  }
  return 0;
}

int FilmPrinter::PrintPage(const Bitmap& raster, const std::string& documentName,
                           const PrintConfiguration& config, const std::string& serviceFolder) {
  PrinterDevice& dc = *device_;
  const int w = dc.PageWidth();
  const int h = dc.PageHeight();
  int status = -1;
  if (dc.StartDoc(documentName) <= 0) {
    WriteLog("ERROR, Couldn't StartDoc");
    return dicom_status::kPrintFailure;
  }
  if (dc.StartPage() <= 0) {
    WriteLog("ERROR, Couldn't StartPage");
    dc.AbortDoc();
    return dicom_status::kPrintFailure;
  }
  if (LogAt(1)) WriteLog("INFO, StartPage");
  if (config.EnableHeaders) {
    DrawBand(false, config, serviceFolder);
    // The raster fills the band between header and footer: with h = 3300 it starts at y = 165 and
    // is 2970 high. The header's result is ignored, but the footer is drawn only when the raster
    // succeeded, and its result decides the page.
    status = dc.StretchDrawDIB(0, h / 20, w, h - h / 10, raster);
    if (status == 0) status = DrawBand(true, config, serviceFolder);
  } else {
    if (LogAt(1)) WriteLog("INFO, Header is not enabled");
    status = dc.StretchDrawDIB(0, 0, w, h, raster);
    if (LogAt(1)) {
      WriteLog("INFO, StretchDrawDIB status: " + std::to_string(status));
      WriteLog("INFO, Footer is not enabled");
    }
  }
  if (status != 0) {
    // A page without its film (or with a broken footer) is not worth paper.
    WriteLog("ERROR, StretchDrawDIB status: " + std::to_string(status));
    // AbortDoc discards the started document so no partial page is spooled.
    dc.AbortDoc();
    return dicom_status::kPrintFailure;
  }
  if (dc.EndPage() <= 0) {
    WriteLog("ERROR, EndPage");
    dc.AbortDoc();
    return dicom_status::kPrintFailure;
  }
  // A positive EndDoc result is kept as the job id; zero or negative means nothing reached the
  // printer, and the id is reset to 0.
  last_job_id_ = dc.EndDoc();
  if (last_job_id_ <= 0) {
    last_job_id_ = 0;
    // Nothing reached the printer: the film is not printed.
    WriteLog("ERROR, EndDoc");
    WriteLog("ERROR, FilmBox::Print, Printer Name=" + dc.Name() + ", " + dc.LastError());
    return dicom_status::kPrintFailure;
  }
  return 0;
}

}  // namespace lumaxo
