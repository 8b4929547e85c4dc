// Annotations of a film page: header and footer bitmaps (header.bmp and
// footer.bmp of the service folder) on the file page, the text of annotation
// boxes in bands at the top and bottom of the film, and the centimetre scale
// bars of true-size images.
//
// Used by the association thread that composes the page; no shared state.
#ifndef LUMAXO_IMAGING_PAGEANNOTATIONS_H_
#define LUMAXO_IMAGING_PAGEANNOTATIONS_H_

#include <string>

#include "platform/Bitmap.h"

namespace lumaxo {

class FilmBox;
class ImageBox;

// The file page: a bitmap as wide as `raster` and 110 % as high, in the border
// colour, with the raster at 5 % from the top and header.bmp / footer.bmp of
// `service_folder` (when they exist and can be read) placed for a page of
// page_width x page_height. False (logged) when the page cannot be made.
bool BuildFilePage(const FilmBox& film_box, const Bitmap& raster, int page_width, int page_height,
                   const std::string& service_folder, Bitmap* file_page);

// The bands the annotation boxes of `film_box` need on a film `width` pixels
// wide: one line per position (positions 1..annotation_top_lines_ at the top,
// the others at the bottom) of `line` pixels; all 0 when no box has text.
struct AnnotationBands {
  int top = 0;
  int bottom = 0;
  int line = 0;
};
AnnotationBands AnnotationBandsOf(const FilmBox& film_box, int width);

// Draws the annotation texts, one centred line per position, in the bands of
// `film` (the top band from its first row, the bottom band ending at its last),
// in black on a white border colour and in white otherwise. Nothing is drawn
// when no font can be found.
void DrawAnnotations(const FilmBox& film_box, const AnnotationBands& bands, Bitmap* film);

// Horizontal and vertical centimetre scale bars in XOR for a true-size image in
// the cell at left, top of cell_width x cell_height. Nothing is drawn unless the
// image box has a Requested Image Size and a true-size scale of at least 1.
void DrawScaleBar(const ImageBox& image_box, Bitmap* raster, int left, int top, int cell_width,
                  int cell_height);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_PAGEANNOTATIONS_H_
