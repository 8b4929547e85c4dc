// Annotations of a film page: header and footer bitmaps (header.bmp and
// footer.bmp of the service folder) on the file page, and the centimetre scale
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

// Horizontal and vertical centimetre scale bars in XOR for a true-size image in
// the cell at left, top of cell_width x cell_height. Nothing is drawn unless the
// image box has a Requested Image Size and a true-size scale of at least 1.
void DrawScaleBar(const ImageBox& image_box, Bitmap* raster, int left, int top, int cell_width,
                  int cell_height);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_PAGEANNOTATIONS_H_
