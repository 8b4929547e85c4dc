// One image position of a film box (Basic Grayscale or Color Image Box).
//
// Created empty by FilmBox::Create; filled by ImageBox::Set from an N-SET data
// set, which turns the stored pixel values into 8-bit pixels (one grey byte per
// pixel, or red, green, blue for RGB). The film page composition fits `pixels_`
// into `cell_bitmap_`, or straight onto the page. Fields are public records of what the SCU sent;
// an image box belongs to its film box and is used by one association thread only.
#ifndef LUMAXO_IMAGING_IMAGEBOX_H_
#define LUMAXO_IMAGING_IMAGEBOX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/PresentationLUT.h"
#include "platform/Bitmap.h"
#include "platform/MemoryBudget.h"
#include "platform/UninitialisedBytes.h"

namespace lumaxo {

class DcmObj;

class ImageBox {
 public:
  // An empty image box with the given SOP Instance UID: texts empty, numbers 0,
  // rescale slope 1, no pixels, an empty cell bitmap.
  explicit ImageBox(const std::string& sop_instance_uid = "");

  // Reads the image attributes of an N-SET data set (walking into sequences of
  // defined and undefined length) and converts Pixel Data into `pixels_`. The data
  // set is only read. Returns 0 on success, or 0x0106 (logged) when the pixel data
  // cannot be shown: Pixel Data shorter than rows x columns x samples announce (or
  // of undefined length), rows or columns 0, RGB with bits stored other than 8, or
  // an image above Bitmap::kMaxBytes; 0x0110 (logged) when the memory budget
  // cannot hold its pixels; the image box then holds no pixels and rows,
  // columns are 0, so its cell stays empty. Elements of length 0 are skipped (an
  // empty Pixel Data keeps the pixels of an earlier Set). Never reads past an
  // element's value. Afterwards rows, columns and the RGB flag describe the stored
  // pixels, whatever attributes followed them. Grey pixels converted by this
  // call then go through `grey_map` when given (the presentation LUT that
  // applies to the image box); colour pixels never do.
  uint16_t Set(const DcmObj& dataset, const GreyMap* grey_map = nullptr);
  // As Set, with the same pixels and status, but the data set's Pixel Data is
  // consumed: its memory pages go back to the system as they are converted, so
  // that a received image and its 8-bit pixels are not held in full at once.
  // Pixel Data values read as zeros afterwards (in part): for a data set that
  // the caller owns alone and drops after the call.
  uint16_t SetConsuming(DcmObj& dataset, const GreyMap* grey_map = nullptr);

  // Frees the pixels and the cell bitmap and forgets the image attributes.
  void Clear();

  // Samples per pixel that the stored attributes announce: 3 for RGB, else 1.
  int Samples() const { return rgb_ ? 3 : 1; }

  std::string sop_instance_uid_;
  std::string photometric_interpretation_;  // (0028,0004)
  bool rgb_ = false;                        // photometric interpretation is exactly "RGB"
  bool invert_ = false;                     // invert stored values when making 8 bits
  std::string polarity_;                    // (2020,0020)
  float requested_image_size_ = 0.0f;       // (2020,0030) millimetres; 0 when absent
  uint16_t rows_ = 0;                       // (0028,0010)
  uint16_t columns_ = 0;                    // (0028,0011)
  uint16_t planar_configuration_ = 0;       // (0028,0006)
  uint16_t bits_stored_ = 0;                // (0028,0101)
  uint16_t pixel_representation_ = 0;       // (0028,0103)
  float window_center_ = 0.0f;              // (0028,1050)
  float window_width_ = 0.0f;               // (0028,1051)
  float rescale_slope_ = 1.0f;              // (0028,1053)
  float rescale_intercept_ = 0.0f;          // (0028,1052)
  // rows x columns bytes, or rows x columns x 3 (red, green, blue) for RGB; empty
  // until a successful Set. Set writes every byte, so none is zeroed first.
  UninitialisedBytes pixels_;
  BudgetReservation pixel_share_;  // the memory budget share of pixels_
  Bitmap cell_bitmap_;             // the image fitted into its cell (page composition)
  // A grey cell that DrawImage fits straight onto a grey page instead of
  // copying cell_bitmap_ there: its size; 0 x 0 when the cell is a bitmap.
  int page_cell_width_ = 0;
  int page_cell_height_ = 0;
  // The N-SET data set as the SCU sent it, kept only for a film printer that
  // takes the original layout; null otherwise. Counted in original_share_.
  std::shared_ptr<DcmObj> original_;
  BudgetReservation original_share_;
  float true_size_scale_ = 0.0f;  // raster pixels per 100 mm in true-size printing

 private:
  // One pass of the walk over `set`; `depth` bounds recursion through sequences.
  uint16_t SetFrom(const DcmObj& dataset, const GreyMap* grey_map, bool consume);
  void Walk(const DcmObj& set, int depth, bool consume, uint16_t* status);
  bool converted_ = false;  // pixels were converted by the Set running now
  uint16_t ConvertPixelData(const uint8_t* value, size_t length, bool consume);

  // The geometry the stored pixels were converted with.
  uint16_t pixel_rows_ = 0;
  uint16_t pixel_columns_ = 0;
  bool pixel_rgb_ = false;
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_IMAGEBOX_H_
