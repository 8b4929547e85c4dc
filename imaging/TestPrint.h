// The setup program's test print without its window: the tone table of the
// chosen gamma and contrast curve, the test image, the page layout
// (PrintBitmap) and the whole print on a CUPS queue (PrintTestImage), shared by
// the "Test Print" dialog and `lumaxocfg --test-print`.
//
// All functions are thread-safe for distinct devices and bitmaps.
#ifndef LUMAXO_IMAGING_TESTPRINT_H_
#define LUMAXO_IMAGING_TESTPRINT_H_

#include <string>

#include "imaging/PrinterSetup.h"
#include "imaging/Saturation.h"
#include "platform/Bitmap.h"
#include "platform/PrinterDevice.h"

namespace lumaxo {

// The document name, and so the CUPS job title, of every test print.
inline constexpr char kTestPrintTitle[] = "Lumaxo Test Print";

// Contrast curves 0 (flattest: greys onto 63..195) to 10 (steepest); 5 is
// neutral. The dialog's Contrast item "+5" (position 0) selects curve 10 and
// "-5" (position 10) curve 0, so that "+" means more contrast.
inline constexpr int kNeutralContrastCurve = 5;
inline constexpr int kContrastCurves = 11;
inline int ContrastCurveOfItem(int position) { return kContrastCurves - 1 - position; }

// t[i] = truncate((i/255)^(1/gamma) * 255 + 0.05), then low + t[i] * (high -
// low + 1) / 256 of curve `curve` (out of 0..10: the neutral one), truncated
// and limited to 0..255. Gamma 1.00 with the neutral curve keeps every grey.
ToneTable TestPrintToneTable(double gamma, int curve);

// Replaces every pixel byte by its table entry: the grey level of an 8-bit
// bitmap, and each of the blue, green and red bytes of a 24-bit one.
void ApplyToneTable(Bitmap* bitmap, const ToneTable& table);

// Where PrintBitmap draws a bitmap of bitmapWidth x bitmapHeight on a page of
// pageWidth x pageHeight: as large as fits, keeping its shape, in the area
// from y = H/20 that is H - H/10 high, centred across or down it. An empty
// rectangle for an empty bitmap or page.
BandRect TestImageRect(int pageWidth, int pageHeight, int bitmapWidth, int bitmapHeight);

// Prints `bitmap` as one page titled `documentName` on `device` (whose
// settings are already applied): `headerText` centred in the top H/20 band in
// a font Hdpi()/6 high, the bitmap at TestImageRect, and the footer bitmap at
// `footerPath` at the foot of the page (centred, H * 5 / 100 high, or page wide
// when wider), or the path itself as text in the bottom H/20 band when there is
// no such file. Logs the page figures at level 1. Returns 0 when CUPS accepted
// the page as one job; otherwise nothing was printed, the failing step is
// logged and the result is -1 (document, page or job refused) or the failing
// StretchDrawDIB code. *jobId (when not null) becomes the CUPS job id, or 0.
// The caller keeps `bitmap`.
int PrintBitmap(PrinterDevice& device, const Bitmap& bitmap, const std::string& documentName,
                const std::string& headerText, const std::string& footerPath, int* jobId = nullptr);

// `programFolder` may end with "/" or not.
//
// The test image: programFolder + "/smpte.bmp" as it is when it can be read,
// else a white 1000 x 1000 grey bitmap with TestPattern. A file that exists but
// cannot be read is logged as a WARNING and replaced by the pattern.
Bitmap LoadTestImage(const std::string& programFolder);

// "Print": opens `printer`, sets it up (portrait, the queue's paper and colour,
// one copy; SetPrinter's lines), tones the test image with gamma and contrast
// curve `curve`, and prints it with PrintBitmap under kTestPrintTitle with
// programFolder + "/footer.bmp" as footer. Returns true when CUPS accepted the
// job; false with the failing step logged ("ERROR, OpenPrinter failed, ...",
// SetPrinter's lines, "ERROR, PrintBitmap, status = ...") when nothing was
// printed. *jobId (when not null) becomes the CUPS job id, or 0.
bool PrintTestImage(const std::string& printer, double gamma, int curve,
                    const std::string& programFolder, int* jobId = nullptr);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_TESTPRINT_H_
