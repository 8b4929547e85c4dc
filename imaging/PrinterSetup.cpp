/*
 * Turns print settings into a device mode, and places header or footer bitmaps on a page.
 * PaperSizeName gives the log text for a paper code. SetPrinter uses it before applying the mode
 * and, at log level 1, again to describe the mode read back from the device. PlaceBandBitmap is
 * independent and only does arithmetic.
 */
#include "imaging/PrinterSetup.h"

#include <cstdint>

#include "platform/Log.h"

namespace lumaxo {
namespace {

// Longer than any roll a printer takes, short enough for 1/100 mm in an int.
constexpr int32_t kMaxPaperMm = 100000;

}  // namespace

std::string PaperSizeName(int paperCode, const FilmPaperTable& table) {
  if (paperCode == kPaperCodeDefined) {
    return "DEFINED: " + std::to_string(table.DefWidth) + "mm x " +
           std::to_string(table.DefHeight) + "mm";
  }
  const PaperSize* paper = PaperOfCode(paperCode);
  return paper != nullptr ? paper->log_name : std::to_string(paperCode);
}

bool SetPrinter(const std::string& printerName, PrinterDevice& device, int orientation,
                int paperCode, int colorMode, int copies, const FilmPaperTable& table) {
  if (LogAt(1)) WriteLog("INFO, SetPrinter, OpenPrinter OK");
  DeviceMode mode = device.GetDeviceMode();
  mode.orientation = orientation;
  mode.copies = copies;
  WriteLog("INFO, Setting Paper Size to: " + PaperSizeName(paperCode, table));
  if (paperCode == kPaperCodeDefined) {
    // Tenths of a millimetre; a size beyond any paper (or int) asks for no paper.
    auto tenths = [](int32_t mm) { return mm > 0 && mm <= kMaxPaperMm ? mm * 10 : 0; };
    // Paper size 0 with nonzero width and length selects the custom size in tenths; 210 mm becomes
    // 2100.
    mode.paperSize = 0;
    mode.paperWidth = tenths(table.DefWidth);
    mode.paperLength = tenths(table.DefHeight);
  } else {
    // A coded paper zeroes width and length, so the mode read from the device carries no custom
    // size beside the code.
    mode.paperSize = paperCode;
    mode.paperWidth = 0;
    mode.paperLength = 0;
  }
  if (colorMode != device_mode::kColourByDriver) {
    WriteLog("INFO, Setting Color Type to " + std::to_string(colorMode));
  }
  // The colour is applied even for kColourByDriver; only its log line is skipped.
  mode.color = colorMode;
  std::string error;
  if (!device.SetDeviceMode(mode, &error)) {
    WriteLog("ERROR, DocumentProperties_3 Failed, Printer Name=" + printerName + ", " + error);
    return false;
  }
  if (LogAt(1)) {
    const DeviceMode after = device.GetDeviceMode();
    std::string paper;
    // The read-back paper is described by its code first, then by a custom size divided back to
    // whole millimetres, else by its media name.
    if (after.paperSize != 0) {
      paper = PaperSizeName(after.paperSize, table);
    } else if (after.paperWidth > 0 && after.paperLength > 0) {
      paper = "DEFINED: " + std::to_string(after.paperWidth / 10) + "mm x " +
              std::to_string(after.paperLength / 10) + "mm";
    } else {
      paper = after.media;  // a paper of the queue's that has no code
    }
    WriteLog("INFO, After PaperSize: " + paper);
    WriteLog("INFO, After Color: " + std::to_string(after.color));
  }
  return true;
}

BandRect PlaceBandBitmap(int pageWidth, int pageHeight, int bitmapWidth, int bitmapHeight,
                         int position, bool footer, int bottom) {
  BandRect r;
  if (bitmapWidth <= 0 || bitmapHeight <= 0 || pageWidth <= 0 || pageHeight <= 0) return r;
  // 64-bit products: a bitmap may be tens of thousands of pixels wide.
  int64_t h = int64_t{pageHeight} * 5 / 100;
  int64_t w = int64_t{bitmapWidth} * h / bitmapHeight;
  int64_t x = position == 0 ? 0 : position == 2 ? pageWidth - w : (pageWidth - w) / 2;
  // A scaled bitmap wider than the page is shrunk to the page width, with its height rescaled to
  // keep the shape.
  if (x < 0) {
    x = 0;
    w = pageWidth;
    h = int64_t{bitmapHeight} * pageWidth / bitmapWidth;
  }
  r.x = static_cast<int>(x);
  r.width = static_cast<int>(w);
  r.height = static_cast<int>(h);
  // A footer's lower edge sits at `bottom`.
  r.y = footer ? static_cast<int>(bottom - h) : 0;
  return r;
}

}  // namespace lumaxo
