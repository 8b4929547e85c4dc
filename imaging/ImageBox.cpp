#include "imaging/ImageBox.h"

#include <algorithm>
#include <string>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "dicom/DicomStatus.h"
#include "imaging/PixelConversion.h"
#include "platform/ConsumedPages.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using dicom_status::kInvalidAttributeValue;
using dicom_status::kProcessingFailure;

// Pixel bytes made per step of a conversion: small next to an image, large
// enough that giving pages back costs nothing measurable, whole RGB pixels.
constexpr size_t kStepBytes = size_t{3} << 16;

}  // namespace

ImageBox::ImageBox(const std::string& sop_instance_uid) : sop_instance_uid_(sop_instance_uid) {}

void ImageBox::Clear() {
  photometric_interpretation_.clear();
  rgb_ = false;
  invert_ = false;
  polarity_.clear();
  requested_image_size_ = 0.0f;
  rows_ = columns_ = planar_configuration_ = bits_stored_ = pixel_representation_ = 0;
  window_center_ = window_width_ = 0.0f;
  rescale_slope_ = 1.0f;
  rescale_intercept_ = 0.0f;
  pixels_.clear();
  pixels_.shrink_to_fit();
  pixel_share_.Release();
  original_.reset();
  original_share_.Release();
  cell_bitmap_ = Bitmap();
  page_cell_width_ = page_cell_height_ = 0;
  true_size_scale_ = 0.0f;
}

uint16_t ImageBox::Set(const DcmObj& dataset, const GreyMap* grey_map) {
  return SetFrom(dataset, grey_map, false);
}

uint16_t ImageBox::SetConsuming(DcmObj& dataset, const GreyMap* grey_map) {
  return SetFrom(dataset, grey_map, true);
}

uint16_t ImageBox::SetFrom(const DcmObj& dataset, const GreyMap* grey_map, bool consume) {
  uint16_t status = 0;
  converted_ = false;
  Walk(dataset, 0, consume, &status);
  // After the modality and VOI steps, before the output's tones; pixels kept
  // from an earlier Set went through it then.
  if (grey_map != nullptr && converted_ && !pixel_rgb_ && status == 0) {
    for (uint8_t& pixel : pixels_) pixel = (*grey_map)[pixel];
  }
  // Rows, Columns or an RGB interpretation that arrive after the pixels (a later
  // item, or a later N-SET without pixels) must not describe pixels they did not
  // come with: composition reads exactly rows x columns x samples bytes.
  if (!pixels_.empty()) {
    rows_ = pixel_rows_;
    columns_ = pixel_columns_;
    rgb_ = pixel_rgb_;
  }
  return status;
}

void ImageBox::Walk(const DcmObj& set, int depth, bool consume, uint16_t* status) {
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag& tag = *set.GetTag(i);
    if (tag.vr() == "SQ" || tag.group() == 0xFFFE) {
      // A defined-length sequence or item carries its contents as value bytes; an
      // undefined-length one carries none, its contents follow in this list.
      if (tag.length() > 0 && depth < kMaxSequenceNesting) {
        DcmObj inner;
        if (!DecodeNested(set, tag, &inner)) {
          WriteLog("ERROR, ImageBox::Set, cannot decode the sequence contents");
        }
        Walk(inner, depth + 1, consume, status);
      }
      continue;
    }
    // An empty element carries nothing to store; an empty Pixel Data leaves the
    // pixels of an earlier N-SET as they are.
    if (tag.length() == 0) continue;
    if (Is(tag, 0x7FE0, 0x0010)) {
      // Pixel data of undefined length (encapsulated) has no native pixels to show.
      const uint16_t result = ConvertPixelData(
          tag.data(), tag.length() > 0 ? static_cast<size_t>(tag.length()) : 0, consume);
      if (result != 0 && *status == 0) *status = result;
      continue;
    }
    if (tag.length() < 0) continue;
    if (Is(tag, 0x0028, 0x0004)) {
      photometric_interpretation_ = tag.GetString();
      rgb_ = photometric_interpretation_ == "RGB";
      invert_ = photometric_interpretation_ == "MONOCHROME1";
      if (invert_ && LogAt(1)) WriteLog("MONOCHROME1");
    } else if (Is(tag, 0x0028, 0x0006)) {
      planar_configuration_ = tag.GetUS();
    } else if (Is(tag, 0x0028, 0x0010)) {
      rows_ = tag.GetUS();
    } else if (Is(tag, 0x0028, 0x0011)) {
      columns_ = tag.GetUS();
    } else if (Is(tag, 0x0028, 0x0101)) {
      bits_stored_ = tag.GetUS();
    } else if (Is(tag, 0x0028, 0x0103)) {
      pixel_representation_ = tag.GetUS();
    } else if (Is(tag, 0x0028, 0x1050)) {
      window_center_ = tag.GetFloat();
    } else if (Is(tag, 0x0028, 0x1051)) {
      window_width_ = tag.GetFloat();
    } else if (Is(tag, 0x0028, 0x1052)) {
      rescale_intercept_ = tag.GetFloat();
    } else if (Is(tag, 0x0028, 0x1053)) {
      rescale_slope_ = tag.GetFloat();
    } else if (Is(tag, 0x2020, 0x0020)) {
      polarity_ = tag.GetString();
    } else if (Is(tag, 0x2020, 0x0030)) {
      requested_image_size_ = tag.GetFloat();
    }
  }
}

// The value must back every sample the attributes announce: nothing is read past
// it and nothing is allocated that the received bytes do not cover. An image that
// cannot be shown is refused and leaves the image box empty, so its cell stays in
// the empty image colour instead of showing a partial or invented picture.
uint16_t ImageBox::ConvertPixelData(const uint8_t* value, size_t length, bool consume) {
  const size_t n = static_cast<size_t>(rows_) * columns_;
  const size_t size = rgb_ ? 3 * n : n;
  auto refuse = [this](const std::string& why) {
    WriteLog("ERROR, ImageBox::Set, " + why + ", SOPInstanceUID=" + sop_instance_uid_);
    pixels_.clear();
    pixels_.shrink_to_fit();
    pixel_share_.Release();
    rows_ = columns_ = 0;
    return kInvalidAttributeValue;
  };
  if (n == 0) {
    return refuse("Pixel Data without Rows and Columns");
  }
  if (rgb_ && bits_stored_ != 8) {
    return refuse("RGB image with Bits Stored " + std::to_string(bits_stored_) +
                  " is not supported");
  }
  if (size > Bitmap::kMaxBytes) {
    return refuse("image of " + std::to_string(rows_) + "x" + std::to_string(columns_) +
                  " is too large");
  }
  const size_t needed = (rgb_ || bits_stored_ == 8) ? size : 2 * n;
  if (value == nullptr || length < needed) {
    return refuse("Pixel Data holds " + std::to_string(length) + " bytes, " +
                  std::to_string(needed) + " expected");
  }

  // The earlier pixels go first: replacing them must not need room for both.
  pixels_.clear();
  pixels_.shrink_to_fit();
  if (!pixel_share_.Resize(size)) {
    refuse("the memory budget of " + std::to_string(MemoryBudget::Limit() >> 20) +
           " MB for all associations cannot hold " + std::to_string(size) + " more bytes");
    return kProcessingFailure;
  }
  // Reserved, not touched: the pixels are made a step at a time, and when the
  // value is consumed its converted pages go back before the next step's
  // pixels are touched, so that the received bytes and the 8-bit pixels are
  // never both held in full.
  pixels_.reserve(size);
  converted_ = true;
  pixel_rows_ = rows_;
  pixel_columns_ = columns_;
  pixel_rgb_ = rgb_;
  auto next_step = [this, size](size_t done) {
    const size_t step = std::min(kStepBytes, size - done);
    pixels_.resize(done + step);
    return step;
  };
  if (rgb_ && planar_configuration_ == 1) {
    ConsumedPages planes[3] = {
        {value, n, consume}, {value + n, n, consume}, {value + 2 * n, n, consume}};
    for (size_t p = 0; p < n;) {
      const size_t count = next_step(3 * p) / 3;
      for (size_t end = p + count; p < end; ++p) {
        pixels_[3 * p] = value[p];
        pixels_[3 * p + 1] = value[n + p];
        pixels_[3 * p + 2] = value[2 * n + p];
      }
      for (ConsumedPages& plane : planes) plane.Consume(p);
    }
    return 0;
  }
  ConsumedPages source(value, needed, consume);
  if (polarity_ == "REVERSE") invert_ = !invert_;
  if (bits_stored_ == 8) {
    for (size_t i = 0; i < size;) {
      const size_t count = next_step(i);
      for (size_t end = i + count; i < end; ++i) {
        pixels_[i] = invert_ ? static_cast<uint8_t>(255 - value[i]) : value[i];
      }
      source.Consume(i);
    }
    return 0;
  }
  WriteLog("INFO, Bits Stored: " + std::to_string(bits_stored_));
  for (size_t i = 0; i < n;) {
    const size_t count = next_step(i);
    if (window_width_ > 0.0f) {
      WindowToByte(pixels_.data() + i, value + 2 * i, window_width_, window_center_, rescale_slope_,
                   rescale_intercept_, count, invert_);
    } else {
      ShiftToByte(pixels_.data() + i, value + 2 * i, pixel_representation_, bits_stored_, count,
                  invert_);
    }
    i += count;
    source.Consume(2 * i);
  }
  return 0;
}

}  // namespace lumaxo
