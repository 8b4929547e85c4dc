#include "output/HistoryPictures.h"

#include <algorithm>
#include <new>

#include "imaging/FilmRecord.h"
#include "output/FilmFile.h"
#include "platform/JpegCodec.h"

namespace lumaxo {
namespace {

// The list shows 64 x 80 pixels at most; the page gets more care.
constexpr int kThumbnailQuality = 75;
constexpr int kPreviewQuality = 80;

// `picture` as a JPEG at `quality`; empty when it cannot be made.
std::vector<uint8_t> Encoded(const Bitmap& picture, int quality) {
  std::vector<uint8_t> jpeg;
  if (picture.Empty()) return jpeg;
  // The encoder takes red first; a colour bitmap holds blue first.
  std::vector<uint8_t> storage;
  const uint8_t* raw = RawPageRows(picture, &storage);
  if (!CompressJpeg(picture.Width(), picture.Height(), picture.BytesPerPixel(), raw, quality, &jpeg,
                    nullptr)) {
    jpeg.clear();
  }
  return jpeg;
}

}  // namespace

FilmPictures MakeFilmPictures(const Bitmap& page, bool with_preview) {
  FilmPictures pictures;
  if (page.Empty()) return pictures;
  try {
    const int longer = std::max(page.Width(), page.Height());
    if (longer <= kThumbnailLongSide) {
      pictures.thumbnail = Encoded(page, kThumbnailQuality);
    } else if (!with_preview) {
      pictures.thumbnail = Encoded(MakeThumbnail(page, kThumbnailLongSide), kThumbnailQuality);
    } else {
      Bitmap scaled;
      if (longer > kPreviewLongSide) scaled = MakeThumbnail(page, kPreviewLongSide);
      const Bitmap& preview = longer > kPreviewLongSide ? scaled : page;
      pictures.preview = Encoded(preview, kPreviewQuality);
      // From the preview, not the page: far fewer pixels to read, the same look.
      pictures.thumbnail = Encoded(MakeThumbnail(preview, kThumbnailLongSide), kThumbnailQuality);
    }
  } catch (const std::bad_alloc&) {
    pictures = FilmPictures();
  }
  return pictures;
}

}  // namespace lumaxo
