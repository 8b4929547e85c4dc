/*
 * Draws what surrounds the composed film: text bands for the annotation boxes, a taller file page
 * with header and footer bitmaps, and centimetre scale bars over true-size cells.
 * AnnotationBandsOf sizes the bands from a page width before composition. DrawAnnotations needs
 * those same bands and takes its font size from the film's own width, so both calls must see the
 * same width for the text to fit its lines. BuildFilePage copies a finished raster into a new
 * bitmap, while DrawScaleBar draws onto the raster itself in XOR.
 */
#include "imaging/PageAnnotations.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "imaging/FilmBox.h"
#include "imaging/FilmComposition.h"
#include "imaging/ImageBox.h"
#include "imaging/PrinterSetup.h"
#include "platform/BmpFile.h"
#include "platform/Canvas.h"
#include "platform/Font.h"
#include "platform/Log.h"

namespace lumaxo {

namespace {

// The text size of annotation lines: legible on a 799-pixel file page and in
// proportion on a 300 ppi printer page.
int AnnotationPixels(int width) { return std::max(24, width / 40); }

}  // namespace

AnnotationBands AnnotationBandsOf(const FilmBox& film_box, int width) {
  AnnotationBands bands;
  bool any_text = false;
  for (const AnnotationBox& box : film_box.annotation_boxes_) any_text |= !box.text.empty();
  if (!any_text || width <= 0) return bands;
  bands.line = AnnotationPixels(width) * 3 / 2;
  const int lines = static_cast<int>(film_box.annotation_boxes_.size());
  // Capped at the box count so the bottom band never goes negative.
  const int top = std::min(film_box.annotation_top_lines_, lines);
  bands.top = top * bands.line;
  bands.bottom = (lines - top) * bands.line;
  return bands;
}

void DrawAnnotations(const FilmBox& film_box, const AnnotationBands& bands, Bitmap* film) {
  if (bands.line <= 0) return;
  std::unique_ptr<Font> font = Font::Create("Arial", AnnotationPixels(film->Width()), 72);
  if (font == nullptr) {
    WriteLog("WARNING, S#" + std::to_string(film_box.settings_.association_number) +
             ", no font for the annotation text");
    return;
  }
  // The ink contrasts with the border colour that fills the bands.
  const uint32_t ink = film_box.border_colour_ == kWhite ? kBlack : kWhite;
  const int top_lines = film_box.annotation_top_lines_;
  Canvas canvas(film);
  for (const AnnotationBox& box : film_box.annotation_boxes_) {
    if (box.text.empty() || box.position < 1) continue;
    const int slot = box.position - 1;
    // Top slots count down from row 0; later slots start where the bottom band begins, at Height
    // minus bottom.
    const int y = slot < top_lines
                      ? slot * bands.line
                      : film->Height() - bands.bottom + (slot - top_lines) * bands.line;
    // Text wider than the film starts at column 0 instead of a negative x.
    const int x = (film->Width() - canvas.TextWidth(*font, box.text)) / 2;
    canvas.TextOut(*font, std::max(0, x), y + (bands.line - font->LineHeight()) / 2, box.text, ink,
                   film_box.border_colour_);
  }
}

bool BuildFilePage(const FilmBox& film_box, const Bitmap& raster, int page_width, int page_height,
                   const std::string& service_folder, Bitmap* file_page) {
  const int width = raster.Width();
  // Computed in long so that tall rasters cannot overflow int. A 3000-row raster gives 3300 rows,
  // drawn from row 150, leaving 150 rows above and 150 below.
  const int height = static_cast<int>(static_cast<long>(raster.Height()) * 110 / 100);
  const bool made = film_box.colour_
                        ? NewRgbBitmap(file_page, width, height, film_box.border_colour_)
                        : NewGreyBitmap(file_page, width, height, film_box.border_colour_);
  if (!made) {
    WriteLog("ERROR, S#" + std::to_string(film_box.settings_.association_number) +
             ", no memory for the file page " + std::to_string(width) + "x" +
             std::to_string(height));
    return false;
  }
  Canvas canvas(file_page);
  canvas.Draw(0, static_cast<int>(static_cast<long>(raster.Height()) * 5 / 100), raster);
  struct Band {
    const char* file;
    bool footer;
    int position;
  } bands[] = {{"header.bmp", false, film_box.settings_.configuration.HeaderPos},
               {"footer.bmp", true, film_box.settings_.configuration.FooterPos}};
  for (const Band& band : bands) {
    const std::filesystem::path path = std::filesystem::path(service_folder) / band.file;
    std::error_code ec;
    // A missing band file is skipped without a log line; a filesystem error counts as missing.
    if (!std::filesystem::exists(path, ec)) continue;
    Bitmap bitmap;
    std::string error;
    if (!LoadBmpFile(path.string(), &bitmap, &error)) {
      WriteLog(std::string("WARNING, ") + band.file + " not drawn: " + error);
      continue;
    }
    const BandRect r = PlaceBandBitmap(page_width, page_height, bitmap.Width(), bitmap.Height(),
                                       band.position, band.footer, height);
    if (LogAt(1)) {
      WriteLog(std::string("INFO, Printing ") + band.file + " at: xf=" + std::to_string(r.x) +
               ", yf=" + std::to_string(r.y));
    }
    canvas.StretchDraw(r.x, r.y, r.width, r.height, bitmap);
  }
  return true;
}

void DrawScaleBar(const ImageBox& image_box, Bitmap* raster, int left, int top, int cell_width,
                  int cell_height) {
  const float p = image_box.true_size_scale_;
  // A scale below one pixel per 100 mm would divide by truncate(p) = 0, and one
  // beyond any page (InitPrint's are near 1181) would not convert to an integer.
  if (!(image_box.requested_image_size_ > 0.0f) || !(p >= 1.0f) || !(p < 1e9f)) return;
  if (raster == nullptr || cell_width <= 0 || cell_height <= 0) return;
  // p truncated, used as the divisor below, which the check above keeps at least 1.
  const long whole = static_cast<long>(p);
  Canvas canvas(raster);
  Pen& pen = canvas.GetPen();
  const PenMode previous = pen.mode;
  pen.color = 0xFFFFFF;
  // One pixel per 500 rows of the cell, but never less than 1.
  pen.width = cell_height / 500 < 1 ? 1 : cell_height / 500;
  // XOR stays visible on any grey and drawing it twice removes it; only the mode is restored
  // afterwards.
  pen.mode = PenMode::pmXor;
  const int pw = pen.width;
  // p is pixels per 100 mm, so one step is one centimetre between ticks.
  const float step = p / 10.0f;

  const int y = top + static_cast<int>(static_cast<long>(cell_height) * 95 / 100);
  const int x0 = left + cell_width / 10;
  // The bar holds whole centimetres up to about 80 % of the cell. With p = 1181 and a 3000-pixel
  // cell, n = 24000 / 1181 = 20, giving a bar of 2362 pixels, or 20 cm.
  long n = static_cast<long>(cell_width) * 8 / whole;
  float length = static_cast<float>(n) * p / 10.0f;
  canvas.MoveTo(x0, y);
  canvas.LineTo(static_cast<int>(x0 + length), y);
  // The half-pixel slack keeps the final tick despite float steps adding up.
  for (float r = 0; r <= length + 0.5f; r += step) {
    canvas.MoveTo(static_cast<int>(x0 + r), y - pw + 2);
    canvas.LineTo(static_cast<int>(x0 + r), y - cell_height / 100);
  }

  // The vertical bar runs at 95 % of the cell width from 10 % of its height, sized the same way
  // from the cell height.
  const int x = left + static_cast<int>(static_cast<long>(cell_width) * 95 / 100);
  const int y0 = top + cell_height / 10;
  n = static_cast<long>(cell_height) * 8 / whole;
  length = static_cast<float>(n) * p / 10.0f;
  canvas.MoveTo(x, y0);
  canvas.LineTo(x, static_cast<int>(y0 + length));
  for (float r = 0; r <= length + 0.5f; r += step) {
    canvas.MoveTo(x - pw + 2, static_cast<int>(y0 + r));
    canvas.LineTo(x - cell_height / 100, static_cast<int>(y0 + r));
  }
  pen.mode = previous;
}

}  // namespace lumaxo
