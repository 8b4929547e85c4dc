// Composition of a film page at 300 pixels per inch: the page raster's size and
// colours, the cell bitmaps of the image boxes (InitPrint), their placement
// (DrawImage), and the calibration sheet (DrawCalibrationSheet).
//
// The functions work on one film box and its bitmaps; they are used by the
// association thread that owns the film box (not thread-safe per film box).
// Sizes that a peer decides are bounded by kMaxFilmPixels / kMaxCellBytes.
#ifndef LUMAXO_IMAGING_FILMCOMPOSITION_H_
#define LUMAXO_IMAGING_FILMCOMPOSITION_H_

#include <cstdint>
#include <string>

#include "platform/Bitmap.h"

namespace lumaxo {

class FilmBox;
class ImageBox;

inline constexpr uint32_t kWhite = 0xFFFFFF;
inline constexpr uint32_t kBlack = 0x000000;

// The largest page raster (and file page) in pixels: 50 million, e.g. a 1 x 1
// film of a 7000 x 7000 image; a 14 x 17 inch film at 300 ppi has 21 million.
inline constexpr long kMaxFilmPixels = 50'000'000;
// The most bytes all cell bitmaps of one film may take together.
inline constexpr long kMaxCellBytes = 3 * kMaxFilmPixels;

// Sets `bitmap` to 8 bits grey (or 24 bits) of width x height filled with the
// RGB colour. False, leaving it empty, when the size is negative or above
// Bitmap::kMaxBytes.
bool NewGreyBitmap(Bitmap* bitmap, int width, int height, uint32_t colour);
bool NewRgbBitmap(Bitmap* bitmap, int width, int height, uint32_t colour);

// Border or empty image colour from a density text ("", "WHITE", "BLACK" or a
// grey level, 255 above 255, 0 when not a number or negative) and the rule's
// index (1 white, 2 or more black, 0 keeps the text's colour).
uint32_t DensityColour(const std::string& density, int rule_index);

struct RasterSize {
  int width = 0;
  int height = 0;
};

// truncate(page width * 300 / hdpi) x truncate(h * 300 / vdpi) where h loses a
// tenth (integer) of the page height when `header_band`. Zero or negative
// resolutions give 0 x 0.
RasterSize ComputeRasterSize(int page_width, int page_height, int hdpi, int vdpi, bool header_band);

// Builds the cell bitmap of each image box (the first `positions` of the list):
// size from the matrix or true size, image fitted in, tone table, saturation,
// filter. Sets each box's true-size scale. With `grey_page` (the page will be
// 8-bit grey) a grey image box without a filter gets no bitmap, only its cell
// size: DrawImage fits its image straight onto the page, the same bytes
// without a cell's memory and copy. Returns false (logged) for a gamma below
// 0.01 or cells beyond kMaxCellBytes / kMaxFilmPixels.
bool InitPrint(FilmBox& film_box, int positions, int hdpi, int vdpi, bool grey_page = false);

// The bytes InitPrint will take for the cells of the first `positions` image
// boxes on a raster of raster_width x raster_height: each image box with an
// image gets its matrix cell or its true size, and a colour cell counts twice
// (it is fitted in a buffer of its size); with `grey_page`, as InitPrint, the
// cells fitted straight onto the page take none. Changes nothing, logs nothing.
long CellBytesFor(const FilmBox& film_box, int positions, int raster_width, int raster_height,
                  int hdpi, int vdpi, bool grey_page = false);

// Places the cell bitmaps on `raster` (width x height) in a columns x rows grid,
// one pixel apart, centred; draws scale bars when the film box asks for them.
void DrawImage(FilmBox& film_box, Bitmap& raster, int width, int height, int columns, int rows);

// Makes `raster` an 8-bit grey page of width x height, in `colour` (the
// border) everywhere but where DrawImage, called with the same film box and
// arguments, will place a cell: each pixel written once, not filled first and
// then covered. False, leaving it empty, as NewGreyBitmap.
bool NewGreyPageAroundCells(const FilmBox& film_box, Bitmap* raster, int width, int height,
                            int columns, int rows, uint32_t colour);

// Nine copies of the first image box with gamma -0.2/0/+0.2 (columns) and
// contrast -2/0/+2 (rows), each labelled. False (logged) for a gamma below 0.01.
bool DrawCalibrationSheet(FilmBox& film_box, Bitmap& raster);

// The label of a calibration cell, e.g. "gamma=0.8, contrast=-2".
std::string CalibrationLabel(float gamma, int contrast);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMCOMPOSITION_H_
