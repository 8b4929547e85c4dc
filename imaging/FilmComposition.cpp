#include "imaging/FilmComposition.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "imaging/FilmBox.h"
#include "imaging/ImageBox.h"
#include "imaging/PageAnnotations.h"
#include "imaging/PixelConversion.h"
#include "imaging/Saturation.h"
#include "platform/Canvas.h"
#include "platform/Font.h"
#include "platform/Log.h"
#include "platform/SimdLevel.h"

namespace lumaxo {

namespace {

std::string Session(const FilmBox& box) {
  return "S#" + std::to_string(box.settings_.association_number);
}

std::string ShortestDecimal(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

bool NewBitmap(Bitmap* bitmap, int width, int height, uint32_t colour, PixelFormat format) {
  if (!bitmap->Reset(width, height, format, colour)) {
    *bitmap = Bitmap();
    return false;
  }
  return true;
}

// An image box whose image can be fitted: sizes set and enough pixels for them.
bool HasImage(const ImageBox& box) {
  if (box.rows_ == 0 || box.columns_ == 0 || box.bits_stored_ == 0) return false;
  return box.pixels_.size() >= static_cast<size_t>(box.rows_) * box.columns_ * box.Samples();
}

// Replaces every byte of `bytes` by its tone table entry.
#if defined(__x86_64__) && defined(__GNUC__)
// 64 bytes at a time with byte permutes over the four quarters of the table,
// on processors that have them; returns how many bytes were done.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t ApplyToneTableVbmi(
    uint8_t* bytes, size_t size, const ToneTable& table) {
  const __m512i q0 = _mm512_loadu_si512(table.data());
  const __m512i q1 = _mm512_loadu_si512(table.data() + 64);
  const __m512i q2 = _mm512_loadu_si512(table.data() + 128);
  const __m512i q3 = _mm512_loadu_si512(table.data() + 192);
  size_t p = 0;
  for (; p + 64 <= size; p += 64) {
    const __m512i index = _mm512_loadu_si512(bytes + p);
    const __m512i low = _mm512_permutex2var_epi8(q0, index, q1);   // entries 0..127
    const __m512i high = _mm512_permutex2var_epi8(q2, index, q3);  // entries 128..255
    const __mmask64 upper = _mm512_movepi8_mask(index);
    _mm512_storeu_si512(bytes + p, _mm512_mask_blend_epi8(upper, low, high));
  }
  return p;
}
#endif

void ApplyToneTable(uint8_t* bytes, size_t size, const ToneTable& table) {
  size_t p = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (UseAvx512Vbmi()) p = ApplyToneTableVbmi(bytes, size, table);
#endif
  for (; p < size; ++p) bytes[p] = table[bytes[p]];
}

// Copies a red, green, blue (or grey) buffer through the tone table into a cell.
void CopyThroughTable(const std::vector<uint8_t>& buffer, bool rgb, const ToneTable& table,
                      Bitmap* cell) {
  const int w = cell->Width();
  for (int y = 0; y < cell->Height(); ++y) {
    uint8_t* row = cell->ScanLine(y);
    if (!rgb) {
      const uint8_t* src = buffer.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) row[x] = table[src[x]];
      continue;
    }
    const uint8_t* src = buffer.data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      row[3 * x] = table[src[3 * x + 2]];
      row[3 * x + 1] = table[src[3 * x + 1]];
      row[3 * x + 2] = table[src[3 * x]];
    }
  }
}

// Fits the image of `box` into a w x h buffer filled with the empty image byte.
bool FitIntoBuffer(const ImageBox& box, int w, int h, uint32_t empty_colour,
                   std::vector<uint8_t>* buffer) {
  const size_t size = static_cast<size_t>(w) * h * box.Samples();
  const uint8_t background = empty_colour == kWhite ? 0xFF : 0x00;
  try {
    buffer->assign(size, background);
  } catch (const std::bad_alloc&) {
    return false;
  }
  FitImage(box.pixels_.data(), box.columns_, box.rows_, buffer->data(), w, h, box.rgb_, background);
  return true;
}

// truncate(value) as an unsigned 16-bit number, or -1 when it does not fit
// (the value would wrap around).
long Fits16(double value) {
  if (!(value >= 0.0) || !(value < 65536.0)) return -1;
  return static_cast<long>(value);
}

}  // namespace

bool NewGreyBitmap(Bitmap* bitmap, int width, int height, uint32_t colour) {
  return NewBitmap(bitmap, width, height, colour, PixelFormat::pf8bit);
}

bool NewRgbBitmap(Bitmap* bitmap, int width, int height, uint32_t colour) {
  return NewBitmap(bitmap, width, height, colour, PixelFormat::pf24bit);
}

uint32_t DensityColour(const std::string& density, int rule_index) {
  uint32_t colour = kWhite;
  if (density.empty() || density == "WHITE") {
    colour = kWhite;
  } else if (density == "BLACK") {
    colour = kBlack;
  } else {
    long n = 0;
    const auto result = std::from_chars(density.data(), density.data() + density.size(), n);
    if (result.ec == std::errc::result_out_of_range && !density.empty() && density[0] != '-') {
      n = 255;
    } else if (result.ec != std::errc() || result.ptr != density.data() + density.size()) {
      n = 0;
    }
    // A negative level is no grey at all: it is taken as 0 (black).
    if (n < 0) n = 0;
    if (n > 255) n = 255;
    colour = static_cast<uint32_t>(n) * 0x010101u;
  }
  if (rule_index == 1) return kWhite;
  if (rule_index >= 2) return kBlack;
  return colour;
}

RasterSize ComputeRasterSize(int page_width, int page_height, int hdpi, int vdpi,
                             bool header_band) {
  if (hdpi <= 0 || vdpi <= 0 || page_width < 0 || page_height < 0) return {};
  const long long h = header_band ? page_height - page_height / 10 : page_height;
  const long long width = static_cast<long long>(page_width) * 300 / hdpi;
  const long long height = h * 300 / vdpi;
  // A device that reports a tiny resolution must not wrap the size into a small one.
  if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
    return {};
  return {static_cast<int>(width), static_cast<int>(height)};
}

namespace {

struct CellSize {
  long width = 0;
  long height = 0;
};

// The cell of `box`: one matrix cell of the raster, or the image's true size
// (Requested Image Size) when the rule prints true size and that size fits. Sets
// the box's true-size scale (0 for a matrix cell).
CellSize CellSizeOf(const FilmBox& film_box, ImageBox& box, int hdpi, int vdpi) {
  box.true_size_scale_ = 0.0f;
  CellSize size{film_box.raster_width_ / film_box.columns_,
                film_box.raster_height_ / film_box.rows_};
  const float e = box.requested_image_size_;
  if (!film_box.settings_.rule.TrueSize || !(e > 0.0f)) return size;
  // Computed as 16-bit numbers; a size that would wrap around is printed
  // as an ordinary cell instead of a wrong true size.
  const long tw = Fits16(static_cast<double>(hdpi) * e / 25.4);
  const float m = box.columns_ > 0 ? e / box.columns_ : 0.0f;
  const long th = Fits16(static_cast<double>(vdpi) * (box.rows_ * m) / 25.4);
  if (tw >= 0 && th >= 0) {
    size.width = tw * 300 / hdpi;
    size.height = th * 300 / vdpi;
    box.true_size_scale_ = static_cast<float>(size.width) * 100.0f / e;
    if (LogAt(1)) {
      WriteLog("INFO, True Size Printing: " + std::to_string(size.width) + "x" +
               std::to_string(size.height) + " pixels");
    }
  } else {
    WriteLog("WARNING, " + Session(film_box) + ", Requested Image Size " + ShortestDecimal(e) +
             " is too large for true size printing");
  }
  return size;
}

// Fills the cell bitmap of `box` (w x h) with its image through `table`, then
// saturation for colour.
bool FillCell(ImageBox& box, long w, long h, uint32_t empty, const ToneTable& table,
              int saturation) {
  if (box.rgb_) {
    std::vector<uint8_t> buffer;
    if (!NewRgbBitmap(&box.cell_bitmap_, w, h, empty) || !FitIntoBuffer(box, w, h, empty, &buffer))
      return false;
    CopyThroughTable(buffer, true, table, &box.cell_bitmap_);
    if (saturation != 0) AdjustSaturation(&box.cell_bitmap_, saturation);
    return true;
  }
  // Grey cell rows are tightly packed like the fitting buffer, so the image
  // is fitted straight into the cell and toned in place: the same bytes
  // without a second copy of the cell. The fitting writes every byte of the
  // cell, margins included, so the cell is not filled beforehand.
  const uint8_t background = empty == kWhite ? 0xFF : 0x00;
  if (!box.cell_bitmap_.ResetUnfilled(w, h, PixelFormat::pf8bit)) {
    box.cell_bitmap_ = Bitmap();
    return false;
  }
  uint8_t* cell = box.cell_bitmap_.ScanLine(0);
  FitImageFilled(box.pixels_.data(), box.columns_, box.rows_, cell, w, h, false, background);
  ApplyToneTable(cell, static_cast<size_t>(w) * h, table);
  return true;
}

// A cell that DrawImage fits straight onto a grey page (no bitmap of its own).
bool FitsOnPage(const FilmBox& film_box, const ImageBox& box, bool grey_page) {
  return grey_page && !box.rgb_ && film_box.settings_.rule.Filter == 0;
}

// Builds the cell bitmap of image box `index` (0-based): sized, filled, toned
// and filtered; an image box without an image, or a cell below one pixel, gets an
// empty one; one that fits on a grey page only its size. `*cell_bytes` adds up
// the cells so far. False (logged) when the cell is larger than a film may hold
// or there is no memory for it.
bool BuildCell(FilmBox& film_box, size_t index, int hdpi, int vdpi, const ToneTable& table,
               int saturation, bool grey_page, long* cell_bytes) {
  ImageBox& box = *film_box.image_boxes_[index];
  box.page_cell_width_ = box.page_cell_height_ = 0;
  const CellSize size = CellSizeOf(film_box, box, hdpi, vdpi);
  const long w = size.width, h = size.height;
  // A true size below one pixel: the cell stays empty, like a bitmap of no size.
  if (!HasImage(box) || w <= 0 || h <= 0) {
    box.cell_bitmap_ = Bitmap();
    return true;
  }
  const long bytes = w * h * box.Samples();
  if (w * h > kMaxFilmPixels || *cell_bytes + bytes > kMaxCellBytes) {
    WriteLog("ERROR, " + Session(film_box) + ", image box " + std::to_string(index + 1) +
             " needs a cell of " + std::to_string(w) + "x" + std::to_string(h) +
             " pixels, more than a film may hold");
    box.cell_bitmap_ = Bitmap();
    return false;
  }
  *cell_bytes += bytes;
  const uint32_t empty = film_box.empty_image_colour_;
  if (FitsOnPage(film_box, box, grey_page)) {
    box.cell_bitmap_ = Bitmap();
    box.page_cell_width_ = static_cast<int>(w);
    box.page_cell_height_ = static_cast<int>(h);
  } else if (!FillCell(box, w, h, empty, table, saturation)) {
    WriteLog("ERROR, " + Session(film_box) + ", no memory for the cell bitmaps");
    box.cell_bitmap_ = Bitmap();
    return false;
  }
  if (LogAt(1)) {
    WriteLog(empty == kWhite ? "INFO, EmptyImageColor=clWhite" : "INFO, EmptyImageColor=clBlack");
  }
  if (film_box.settings_.rule.Filter == 1) SharpenBitmap(&box.cell_bitmap_);
  if (film_box.settings_.rule.Filter == 2) SmoothBitmap(&box.cell_bitmap_);
  return true;
}

}  // namespace

bool InitPrint(FilmBox& film_box, int positions, int hdpi, int vdpi, bool grey_page) {
  const float gamma = GammaFromIndex(film_box.settings_.rule.Gamma);
  const int contrast = 10 - film_box.settings_.rule.Contrast;
  const int saturation = 10 - film_box.settings_.rule.Saturation;
  if (gamma < 0.01f) {
    WriteLog("ERROR, " + Session(film_box) + ", gamma value is " + ShortestDecimal(gamma));
    return false;
  }
  if (hdpi <= 0 || vdpi <= 0 || film_box.columns_ <= 0 || film_box.rows_ <= 0) {
    WriteLog("ERROR, " + Session(film_box) + ", InitPrint, no page to compose");
    return false;
  }
  const ToneTable table = BuildToneTable(gamma, contrast);
  long cell_bytes = 0;
  const size_t count =
      std::min<size_t>(positions < 0 ? 0 : positions, film_box.image_boxes_.size());
  for (size_t i = 0; i < count; ++i) {
    if (!BuildCell(film_box, i, hdpi, vdpi, table, saturation, grey_page, &cell_bytes))
      return false;
  }
  return true;
}

long CellBytesFor(const FilmBox& film_box, int positions, int raster_width, int raster_height,
                  int hdpi, int vdpi, bool grey_page) {
  if (hdpi <= 0 || vdpi <= 0 || film_box.columns_ <= 0 || film_box.rows_ <= 0) return 0;
  const size_t count =
      std::min<size_t>(positions < 0 ? 0 : positions, film_box.image_boxes_.size());
  long total = 0;
  for (size_t i = 0; i < count; ++i) {
    const ImageBox& box = *film_box.image_boxes_[i];
    if (!HasImage(box) || FitsOnPage(film_box, box, grey_page)) continue;
    // As CellSizeOf: the matrix cell, or the true size when it fits 16 bits.
    long w = raster_width / film_box.columns_;
    long h = raster_height / film_box.rows_;
    const float e = box.requested_image_size_;
    if (film_box.settings_.rule.TrueSize && e > 0.0f) {
      const long tw = Fits16(static_cast<double>(hdpi) * e / 25.4);
      const float m = box.columns_ > 0 ? e / box.columns_ : 0.0f;
      const long th = Fits16(static_cast<double>(vdpi) * (box.rows_ * m) / 25.4);
      if (tw >= 0 && th >= 0) {
        w = tw * 300 / hdpi;
        h = th * 300 / vdpi;
      }
    }
    if (w <= 0 || h <= 0 || w * h > kMaxFilmPixels) continue;  // no cell, or refused
    total += w * h * box.Samples() * (box.rgb_ ? 2 : 1);
    if (total > 2 * kMaxCellBytes) return 2 * kMaxCellBytes;  // InitPrint refuses beyond
  }
  return total;
}

namespace {

// Fits the image of `box` into its w x h cell at x, y of `raster` and tones
// it, as far as the cell lies on the raster beyond its first row and column
// (CopyBitmapInto's clipping): the bytes a cell bitmap copied there would give.
void FitOntoPage(const ImageBox& box, uint32_t empty, uint32_t border, const ToneTable& table,
                 Bitmap* raster, long x, long y, int w, int h) {
  const uint8_t background = empty == kWhite ? 0xFF : 0x00;
  if (raster->Format() != PixelFormat::pf8bit) {
    // Not made by InitPrint for such a page; the cell is built after all.
    Bitmap cell;
    if (!cell.ResetUnfilled(w, h, PixelFormat::pf8bit)) return;
    FitImageFilled(box.pixels_.data(), box.columns_, box.rows_, cell.ScanLine(0), w, h, false,
                   background);
    ApplyToneTable(cell.ScanLine(0), static_cast<size_t>(w) * h, table);
    CopyBitmapInto(raster, static_cast<int>(x), static_cast<int>(y), cell);
    return;
  }
  FitWindow window;
  window.x0 = static_cast<int>(std::max<long>(0, 1 - x));
  window.y0 = static_cast<int>(std::max<long>(0, 1 - y));
  window.x1 = static_cast<int>(std::min<long>(w, raster->Width() - x));
  window.y1 = static_cast<int>(std::min<long>(h, raster->Height() - y));
  if (window.x0 >= window.x1 || window.y0 >= window.y1) return;
  uint8_t* out = raster->ScanLine(static_cast<int>(y + window.y0)) + (x + window.x0);
  const size_t bytes = static_cast<size_t>(window.x1 - window.x0);
  try {
    FitImageWindow(box.pixels_.data(), box.columns_, box.rows_, out, raster->RowBytes(), w, h,
                   window, false, background);
  } catch (...) {
    // The page may not have been filled under the cell: it shows the border.
    for (int r = window.y0; r < window.y1; ++r) {
      std::memset(raster->ScanLine(static_cast<int>(y + r)) + (x + window.x0),
                  Bitmap::GreyOf(border), bytes);
    }
    throw;
  }
  for (int r = window.y0; r < window.y1; ++r) {
    ApplyToneTable(raster->ScanLine(static_cast<int>(y + r)) + (x + window.x0), bytes, table);
  }
}

}  // namespace

namespace {

// Where DrawImage puts the cell of image box `index`: its top left corner and
// size on the raster, before clipping.
struct CellPlacement {
  size_t index = 0;
  int column = 0;
  int row = 0;
  long x = 0;
  long y = 0;
  long width = 0;
  long height = 0;
};

// The cells DrawImage places, in the order it draws them (a later cell covers
// an earlier one where they overlap); *cw and *ch get the grid's cell size.
std::vector<CellPlacement> PlaceCells(const FilmBox& film_box, int width, int height, int columns,
                                      int rows, int* cw, int* ch) {
  std::vector<CellPlacement> cells;
  if (columns <= 0 || rows <= 0) return cells;
  *cw = (width - (columns + 1)) / columns;
  *ch = (height - (rows + 1)) / rows;
  if (*cw <= 0 || *ch <= 0) return cells;
  const int offset_x = ((width - (columns + 1)) % columns) / 2;
  const int offset_y = ((height - (rows + 1)) % rows) / 2;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const size_t index = static_cast<size_t>(r) * columns + c;
      if (index >= film_box.image_boxes_.size()) continue;
      const ImageBox& box = *film_box.image_boxes_[index];
      const bool on_page = box.page_cell_width_ > 0 && box.page_cell_height_ > 0;
      CellPlacement cell;
      cell.index = index;
      cell.column = c;
      cell.row = r;
      cell.width = on_page ? box.page_cell_width_ : box.cell_bitmap_.Width();
      cell.height = on_page ? box.page_cell_height_ : box.cell_bitmap_.Height();
      if (cell.width <= 0) continue;
      if (box.requested_image_size_ > 0.0f) {
        cell.x = (*cw - cell.width) / 2 + static_cast<long>(*cw + 1) * c + 1;
        cell.y = (*ch - cell.height) / 2 + static_cast<long>(*ch + 1) * r + 1;
      } else {
        cell.x = static_cast<long>(*cw + 1) * c + offset_x + 1;
        cell.y = static_cast<long>(*ch + 1) * r + offset_y + 1;
      }
      cells.push_back(cell);
    }
  }
  return cells;
}

// The part of a placed cell that lands on a width x height raster beyond its
// first row and column (CopyBitmapInto's clipping), in raster coordinates;
// empty (x0 >= x1 or y0 >= y1) when none does.
FitWindow OnRaster(const CellPlacement& cell, int width, int height) {
  FitWindow on;
  on.x0 = static_cast<int>(std::max<long>(cell.x, 1));
  on.y0 = static_cast<int>(std::max<long>(cell.y, 1));
  on.x1 = static_cast<int>(std::min<long>(cell.x + cell.width, width));
  on.y1 = static_cast<int>(std::min<long>(cell.y + cell.height, height));
  return on;
}

}  // namespace

void DrawImage(FilmBox& film_box, Bitmap& raster, int width, int height, int columns, int rows) {
  int cw = 0, ch = 0;
  const std::vector<CellPlacement> cells =
      PlaceCells(film_box, width, height, columns, rows, &cw, &ch);
  // The tone table of the cells fitted straight onto the page, made once.
  std::unique_ptr<ToneTable> table;
  for (const CellPlacement& cell : cells) {
    ImageBox& box = *film_box.image_boxes_[cell.index];
    try {
      if (box.page_cell_width_ > 0 && box.page_cell_height_ > 0) {
        if (table == nullptr) {
          table = std::make_unique<ToneTable>(
              BuildToneTable(GammaFromIndex(film_box.settings_.rule.Gamma),
                             10 - film_box.settings_.rule.Contrast));
        }
        FitOntoPage(box, film_box.empty_image_colour_, film_box.border_colour_, *table, &raster,
                    cell.x, cell.y, box.page_cell_width_, box.page_cell_height_);
      } else {
        CopyBitmapInto(&raster, static_cast<int>(cell.x), static_cast<int>(cell.y),
                       box.cell_bitmap_);
      }
      if (film_box.settings_.configuration.ScaleBar)
        DrawScaleBar(box, &raster, cell.column * cw, cell.row * ch, cw, ch);
    } catch (const std::exception& e) {
      WriteLog(std::string("ERROR, Exception at DrawImage: ") + e.what());
    }
  }
}

bool NewGreyPageAroundCells(const FilmBox& film_box, Bitmap* raster, int width, int height,
                            int columns, int rows, uint32_t colour) {
  if (!raster->ResetUnfilled(width, height, PixelFormat::pf8bit)) {
    *raster = Bitmap();
    return false;
  }
  const uint8_t grey = Bitmap::GreyOf(colour);
  int cw = 0, ch = 0;
  std::vector<FitWindow> covered;
  for (const CellPlacement& cell : PlaceCells(film_box, width, height, columns, rows, &cw, &ch)) {
    const FitWindow on = OnRaster(cell, width, height);
    if (on.x0 < on.x1 && on.y0 < on.y1) covered.push_back(on);
  }
  std::sort(covered.begin(), covered.end(),
            [](const FitWindow& a, const FitWindow& b) { return a.x0 < b.x0; });
  for (int y = 0; y < height; ++y) {
    uint8_t* row = raster->ScanLine(y);
    int x = 0;  // filled or covered up to here
    for (const FitWindow& on : covered) {
      if (y < on.y0 || y >= on.y1 || on.x1 <= x) continue;
      if (on.x0 > x) std::memset(row + x, grey, static_cast<size_t>(on.x0 - x));
      x = on.x1;
    }
    if (x < width) std::memset(row + x, grey, static_cast<size_t>(width - x));
  }
  return true;
}

std::string CalibrationLabel(float gamma, int contrast) {
  char text[64];
  std::snprintf(text, sizeof text, "gamma=%.1f, contrast=%d", static_cast<double>(gamma), contrast);
  return text;
}

bool DrawCalibrationSheet(FilmBox& film_box, Bitmap& raster) {
  const float gamma = GammaFromIndex(film_box.settings_.rule.Gamma);
  const int contrast = 10 - film_box.settings_.rule.Contrast;
  if (gamma < 0.01f) {
    WriteLog("ERROR, " + Session(film_box) + ", gamma value is " + ShortestDecimal(gamma));
    return false;
  }
  const int W = raster.Width(), H = raster.Height();
  const int w = static_cast<uint16_t>(W / 3);
  const int h = static_cast<uint16_t>(H / 3);
  if (film_box.image_boxes_.empty() || !HasImage(*film_box.image_boxes_[0]) || w <= 0 || h <= 0) {
    return true;
  }
  const ImageBox& box = *film_box.image_boxes_[0];
  std::vector<uint8_t> buffer;
  if (!FitIntoBuffer(box, w, h, film_box.empty_image_colour_, &buffer)) return true;
  std::unique_ptr<Font> font = Font::Create("Arial", w / 20);
  const int pw = (W - 4) / 3, ph = (H - 4) / 3;
  const int x0 = (W - (3 * pw + 4)) / 2, y0 = (H - (3 * ph + 4)) / 2;
  Bitmap cell;
  for (int k = 0; k < 9; ++k) {
    const float gamma_k = gamma + (k % 3 - 1) * 0.2f;
    const int contrast_k = contrast + (k / 3 - 1) * 2;
    const bool made = box.rgb_ ? NewRgbBitmap(&cell, w, h, film_box.empty_image_colour_)
                               : NewGreyBitmap(&cell, w, h, film_box.empty_image_colour_);
    if (!made) return true;
    CopyThroughTable(buffer, box.rgb_, BuildToneTable(gamma_k, contrast_k), &cell);
    if (font != nullptr) {
      Canvas canvas(&cell);
      const std::string label = CalibrationLabel(gamma_k, contrast_k);
      canvas.TextOut(*font, (w - canvas.TextWidth(*font, label)) / 2, 0, label, kWhite, kBlack);
    }
    CopyBitmapInto(&raster, (k % 3) * (pw + 1) + x0 + 1, (k / 3) * (ph + 1) + y0 + 1, cell);
  }
  return true;
}

}  // namespace lumaxo
