// One PDF page built in memory: bitmaps placed losslessly (Flate) at a
// rectangle and single lines of text in the standard Helvetica font. Used by
// PrinterDevice to hand a page to CUPS.
//
// Coordinates are PDF points (1/72 inch) with (0, 0) at the page's top left
// and y growing downwards. Not thread-safe; one owner.
#ifndef LUMAXO_PLATFORM_PDFCANVAS_H_
#define LUMAXO_PLATFORM_PDFCANVAS_H_

#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PdfObjects.h"

namespace lumaxo {

// Alignment of a line of text inside its rectangle.
enum class TextAlign { kLeft, kCenter, kRight };

class PdfCanvas {
 public:
  // A page of `width` x `height` points (both above 0).
  PdfCanvas(double width, double height);

  // Places `bitmap` stretched into the rectangle. Grey bitmaps become
  // DeviceGray images, colour bitmaps DeviceRGB. Returns false, drawing
  // nothing, for an empty bitmap or rectangle or when compression fails.
  bool DrawImage(const Bitmap& bitmap, double x, double y, double width, double height);

  // Draws one line of `text` in Helvetica of `size` points, vertically centred
  // and aligned by `align` inside the rectangle, clipped to it. `text` is UTF-8
  // when valid, otherwise Windows-1252; see ToWinAnsi.
  void DrawText(const std::string& text, double left, double top, double right, double bottom,
                double size, TextAlign align);

  // The finished document. The canvas is spent afterwards.
  std::string Finish();

  // `text` in WinAnsiEncoding (Windows-1252), the encoding of the standard
  // fonts: valid UTF-8 is decoded, anything else is taken as Windows-1252
  // bytes. Characters the encoding lacks and control characters become "?"
  // (a tab becomes a space).
  static std::string ToWinAnsi(const std::string& text);

  // A PDF literal string "(...)" holding `bytes`: parentheses and backslashes
  // are escaped, bytes outside printable ASCII are written as octal escapes,
  // so no content can end the string or the content stream.
  static std::string Literal(const std::string& bytes);

  // Width of WinAnsi `text` in Helvetica, in 1/1000 of the font size.
  static int HelveticaWidth(const std::string& winAnsi);

 private:
  int AddObject(const std::string& dictionary, const std::string& stream);

  double width_;
  double height_;
  PdfObjects pdf_;           // header and the objects written so far
  std::vector<int> images_;  // object numbers of the images drawn
  std::string content_;      // the page's content stream
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_PDFCANVAS_H_
