/*
 * Builds and prints the setup program's test page. PrintTestImage opens the queue and applies
 * portrait, one copy and the queue's own paper and colour through SetPrinter. It then tones the
 * loaded test image with the chosen gamma and contrast curve and hands it to PrintBitmap.
 * PrintBitmap places the header text, the image at TestImageRect and the footer, then runs
 * StartDoc, StartPage, EndPage and EndDoc, aborting the document on any failure after StartDoc.
 */
#include "imaging/TestPrint.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "config/FilmPaperTable.h"
#include "imaging/TestPattern.h"
#include "platform/BmpFile.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

// The output range of one contrast curve: greys are stretched from low to high, then limited to
// 0..255.
struct ContrastCurve {
  long high;
  long low;
};
// Indexed by curve number; entry 5 is the identity range 0..255, lower entries compress the greys
// and higher ones spread them past both ends.
constexpr ContrastCurve kCurves[kContrastCurves] = {
    {196, 63},  {210, 50},  {220, 40},  {230, 30},  {240, 20},  {255, 0},
    {280, -23}, {290, -33}, {300, -43}, {310, -53}, {319, -63},
};

bool FileExists(const std::string& path) {
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    return true;
  }
  return false;
}

// `folder` + "/" + `name`, also for a folder given with its trailing "/".
std::string InFolder(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Draws the footer: the bitmap file, or its path as text when there is none.
// Returns the bitmap's StretchDrawDIB result, or 0.
int DrawFooter(PrinterDevice& dc, const std::string& footerPath) {
  const int w = dc.PageWidth();
  const int h = dc.PageHeight();
  if (!FileExists(footerPath)) {
    // Without a file, the path itself is printed in the bottom twentieth of the page, in text a
    // sixth of an inch high.
    dc.DrawText(footerPath, 0, h - h / 20, w, h, dc.Hdpi() / 6, TextAlign::kCenter);
    return 0;
  }
  Bitmap footer;
  std::string error;
  if (!LoadBmpFile(footerPath, &footer, &error)) {
    // An unreadable footer costs the footer, not the test print.
    WriteLog("WARNING, PrintBitmap, " + footerPath + " not used: " + error);
    dc.DrawText(footerPath, 0, h - h / 20, w, h, dc.Hdpi() / 6, TextAlign::kCenter);
    return 0;
  }
  // Position 1 centres the footer, and `bottom` equal to the page height puts its lower edge on
  // the last row.
  const BandRect r = PlaceBandBitmap(w, h, footer.Width(), footer.Height(), 1, true, h);
  // A footer so wide that it is under a pixel high shows nothing.
  if (r.width <= 0 || r.height <= 0) return 0;
  return dc.StretchDrawDIB(r.x, r.y, r.width, r.height, footer);
}

}  // namespace

ToneTable TestPrintToneTable(double gamma, int curve) {
  // An out-of-range curve falls back to the neutral one instead of indexing past kCurves.
  if (curve < 0 || curve >= kContrastCurves) curve = kNeutralContrastCurve;
  // Gamma 1 with curve 5 gives steps equal to i and a stretch over 0..255, so each entry stays i.
  return StretchTones(GammaSteps(1.0 / gamma), kCurves[curve].low, kCurves[curve].high);
}

void ApplyToneTable(Bitmap* bitmap, const ToneTable& table) {
  if (bitmap == nullptr) return;
  for (int y = 0; y < bitmap->Height(); ++y) {
    uint8_t* p = bitmap->ScanLine(y);
    for (size_t i = 0; i < bitmap->RowBytes(); ++i) p[i] = table[p[i]];
  }
}

BandRect TestImageRect(int pageWidth, int pageHeight, int bitmapWidth, int bitmapHeight) {
  BandRect r;
  const int64_t W = pageWidth;
  // The image area leaves a twentieth of the page above for the header and a twentieth below for
  // the footer.
  const int64_t A = pageHeight - pageHeight / 10;
  if (W <= 0 || A <= 0 || bitmapWidth <= 0 || bitmapHeight <= 0) return r;
  int64_t x = 0, y = pageHeight / 20, w = W, h = A;
  // Comparing shapes picks the limiting side: with a 2000 x 1800 area and a 1000 x 500 bitmap, h =
  // 1000 and y moves down by 400.
  if (static_cast<double>(W) / A < static_cast<double>(bitmapWidth) / bitmapHeight) {
    h = bitmapHeight * W / bitmapWidth;
    y += (A - h) / 2;
  } else {
    w = A * bitmapWidth / bitmapHeight;
    x = (W - w) / 2;
  }
  r.x = static_cast<int>(x);
  r.y = static_cast<int>(y);
  r.width = static_cast<int>(w);
  r.height = static_cast<int>(h);
  return r;
}

int PrintBitmap(PrinterDevice& dc, const Bitmap& bitmap, const std::string& documentName,
                const std::string& headerText, const std::string& footerPath, int* jobId) {
  int ignored = 0;
  if (jobId == nullptr) jobId = &ignored;
  *jobId = 0;
  const int w = dc.PageWidth();
  const int h = dc.PageHeight();
  const int dx = dc.Hdpi();
  const int dy = dc.Vdpi();
  if (LogAt(1)) {
    if (dx != 0 && dy != 0) {
      WriteLog("INFO, Page Size: " + OneDecimal(static_cast<double>(w) / dx) + "x" +
               OneDecimal(static_cast<double>(h) / dy));
    }
    WriteLog("INFO, Output Image: width=" + std::to_string(bitmap.Width()) +
             ", height=" + std::to_string(bitmap.Height()));
    WriteLog("INFO, Page Width=" + std::to_string(w) + ", Page Height=" + std::to_string(h) +
             ", Printer DPI=" + std::to_string(dx));
    WriteLog("INFO, Starting to print " + documentName);
  }
  int status = -1;
  if (dc.StartDoc(documentName) <= 0) {
    WriteLog("ERROR, Couldn't StartDoc");
  } else if (dc.StartPage() <= 0) {
    WriteLog("ERROR, Couldn't StartPage");
    // Every failure after StartDoc calls AbortDoc instead of ending the document.
    dc.AbortDoc();
  } else {
    dc.DrawText(headerText, 0, 0, w, h / 20, dx / 6, TextAlign::kCenter);
    const BandRect r = TestImageRect(w, h, bitmap.Width(), bitmap.Height());
    status = dc.StretchDrawDIB(r.x, r.y, r.width, r.height, bitmap);
    // The footer is drawn only after the image succeeded; a nonzero footer result also aborts the
    // document.
    if (status == 0) status = DrawFooter(dc, footerPath);
    if (status != 0) {
      // A page without its image is not a test of anything.
      WriteLog("ERROR, StretchDrawDIB status: " + std::to_string(status));
      dc.AbortDoc();
    } else if (dc.EndPage() <= 0) {
      WriteLog("ERROR, EndPage");
      dc.AbortDoc();
      status = -1;
    } else if ((*jobId = dc.EndDoc()) <= 0) {
      *jobId = 0;
      WriteLog("ERROR, EndDoc");
      WriteLog("ERROR, PrintBitmap, Printer Name=" + dc.Name() + ", " + dc.LastError());
      status = -1;
    }
  }
  if (LogAt(1)) WriteLog("INFO, Finished printing " + documentName);
  return status;
}

Bitmap LoadTestImage(const std::string& programFolder) {
  const std::string path = InFolder(programFolder, "smpte.bmp");
  Bitmap image;
  if (FileExists(path)) {
    std::string error;
    if (LoadBmpFile(path, &image, &error)) return image;
    WriteLog("WARNING, TestPrint, " + path + " not used: " + error);
  }
  image = Bitmap(1000, 1000, PixelFormat::pf8bit);
  // The white fill comes first because TestPattern draws only its centred square and leaves the
  // rest of the bitmap as it was.
  image.Fill(0xFFFFFF);
  TestPattern(&image);
  return image;
}

bool PrintTestImage(const std::string& printer, double gamma, int curve,
                    const std::string& programFolder, int* jobId) {
  int ignored = 0;
  if (jobId == nullptr) jobId = &ignored;
  *jobId = 0;
  std::string error;
  std::unique_ptr<PrinterDevice> device = PrinterDevice::Create(printer, &error);
  if (device == nullptr) {
    WriteLog("ERROR, OpenPrinter failed, Printer Name=" + printer + ", " + error);
    return false;
  }
  // Portrait on the queue's own paper (code 0 is no paper) and colour mode (0
  // is neither monochrome nor colour), one copy.
  const FilmPaperTable no_defined_paper;
  // SetPrinter logs its own failure, so the caller only returns.
  if (!SetPrinter(printer, *device, device_mode::kPortrait, 0, 0, 1, no_defined_paper)) {
    return false;
  }
  // A zero resolution would give the header text no height, so printing stops before any job is
  // started.
  if (device->Hdpi() == 0 || device->Vdpi() == 0) {
    WriteLog("ERROR, Getting Device Capabilities: " + std::to_string(device->Hdpi()) + ", " +
             std::to_string(device->Vdpi()));
    return false;
  }
  Bitmap image = LoadTestImage(programFolder);
  ApplyToneTable(&image, TestPrintToneTable(gamma, curve));
  const int status = PrintBitmap(*device, image, kTestPrintTitle, "",
                                 InFolder(programFolder, "footer.bmp"), jobId);
  if (status != 0) {
    WriteLog("ERROR, PrintBitmap, status = " + std::to_string(status));
    return false;
  }
  return true;
}

}  // namespace lumaxo
