// Printer set-up shared by the print service and the setup program's test
// print: paper names for the log, applying paper, orientation, colour and
// copies to a printer device, and where a header or footer bitmap goes on a
// page. All functions are thread-safe (they touch only their arguments).
#ifndef LUMAXO_IMAGING_PRINTERSETUP_H_
#define LUMAXO_IMAGING_PRINTERSETUP_H_

#include <string>

#include "config/FilmPaperTable.h"
#include "platform/PrinterDevice.h"

namespace lumaxo {

// The log name of a printer paper code: "A4", "LETTER", ..., "DEFINED: " +
// DefWidth + "mm x " + DefHeight + "mm" for 215 (from `table`), otherwise the
// code in decimal.
std::string PaperSizeName(int paperCode, const FilmPaperTable& table);

// Applies `orientation` (device_mode::kPortrait or kLandscape), `copies`,
// `paperCode` (kPaperCodeDefined: table.DefWidth x table.DefHeight mm) and
// `colorMode` (kMonochrome, kColour; kColourByDriver or anything else the
// queue's default) to `device`, logging "INFO,
// Setting Paper Size to: ", "INFO, Setting Color Type to ", and at level 1
// "INFO, After PaperSize: " and "INFO, After Color: " with what the queue
// took. Returns false with an "ERROR, ..." line when the settings cannot be
// applied. `printerName` names the queue in log lines.
bool SetPrinter(const std::string& printerName, PrinterDevice& device, int orientation,
                int paperCode, int colorMode, int copies, const FilmPaperTable& table);

// Rectangle of a header or footer bitmap of bitmapWidth x bitmapHeight on a
// page of pageWidth x pageHeight: one twentieth of the page high, aligned by
// `position` (0 left, 1 centre, 2 right; other values centre), scaled down to
// the page width when wider; at the top for a header, ending at `bottom` for a
// footer. Width or height 0 when the bitmap is empty.
struct BandRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
BandRect PlaceBandBitmap(int pageWidth, int pageHeight, int bitmapWidth, int bitmapHeight,
                         int position, bool footer, int bottom);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_PRINTERSETUP_H_
