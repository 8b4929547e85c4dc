// Drawing on a Bitmap: rectangles, bitmap copies (unscaled and stretched),
// pen lines (copy or XOR), and text through a Font.
//
// A Canvas does not own its bitmap; the bitmap must outlive it and must not
// change size or format while the canvas is used. Everything is clipped to the
// bitmap. Not thread-safe: Lock/Unlock let a composer hold the canvas for one
// thread while a page is built.
#ifndef LUMAXO_PLATFORM_CANVAS_H_
#define LUMAXO_PLATFORM_CANVAS_H_

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Bitmap.h"

namespace lumaxo {

class Font;

enum class PenMode { pmCopy, pmXor };

struct Pen {
  uint32_t color = 0;  // 0xRRGGBB
  int width = 1;       // below 1 is drawn as 1
  PenMode mode = PenMode::pmCopy;
};

// Copies `source` so that its pixel (i, j) lands on target pixel (x + i, y + j).
// Target pixels in row 0, column 0 or outside the target are skipped (row 0 and
// column 0 are the page's one-pixel margin and are never written). Grey into
// colour replicates the grey byte; colour into grey writes (b + g + r) / 3.
void CopyBitmapInto(Bitmap* target, int x, int y, const Bitmap& source);

class Canvas {
 public:
  explicit Canvas(Bitmap* target) : bitmap_(target) {}

  Bitmap* Target() const { return bitmap_; }

  // Fills x0 <= x < x1, y0 <= y < y1 with an RGB colour (grey bitmaps take the
  // colour's luminance, which is exact for greys).
  void FillRect(int x0, int y0, int x1, int y1, uint32_t rgb);

  // Copies `source` unscaled with its top left at (x, y); row and column 0 are
  // written like any other (unlike CopyBitmapInto).
  void Draw(int x, int y, const Bitmap& source);

  // Scales `source` into the rectangle x, y, width, height (nearest sample when
  // enlarging, area average when reducing). An empty rectangle or source draws
  // nothing.
  void StretchDraw(int x, int y, int width, int height, const Bitmap& source);

  // The pen used by LineTo. The caller restores the previous mode itself.
  Pen& GetPen() { return pen_; }

  // Moves the pen position without drawing.
  void MoveTo(int x, int y);
  // Draws from the pen position to (x, y), excluding the end point, and moves
  // the pen there. A pen of width w covers w pixels across the line; each pixel
  // is changed once per line, so an XOR line inverts exactly what it crosses.
  void LineTo(int x, int y);

  // Text in `font`: drawn with its top left at (x, y) on a rectangle of the
  // brush colour as wide as TextWidth and as high as the font's line height.
  int TextWidth(const Font& font, const std::string& text) const;
  void TextOut(const Font& font, int x, int y, const std::string& text, uint32_t text_rgb,
               uint32_t brush_rgb);

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

 private:
  void InvertOrSet(int x, int y);

  Bitmap* bitmap_;
  Pen pen_;
  int pen_x_ = 0;
  int pen_y_ = 0;
  std::mutex lock_;
};

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_CANVAS_H_
