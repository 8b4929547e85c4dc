// The pictures the job history keeps of a film: a thumbnail for the job list
// and a larger preview for the job's page, both JPEGs made from the composed
// page the film box hands over (FilmRecord::thumbnail) while it is still in
// memory. Never from a film file, a kept document or an outcome text: what
// the outputs write may change without the history knowing.
#ifndef LUMAXO_OUTPUT_HISTORYPICTURES_H_
#define LUMAXO_OUTPUT_HISTORYPICTURES_H_

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"

namespace lumaxo {

struct FilmPictures {
  // At most kThumbnailLongSide pixels on its longer side; empty: none.
  std::vector<uint8_t> thumbnail;
  // At most kPreviewLongSide pixels on its longer side; empty when none was
  // asked for or the page handed over was no larger than the thumbnail (the
  // thumbnail serves).
  std::vector<uint8_t> preview;
};

// The thumbnail of `page` (a colour page blue first, as bitmaps are held) and,
// when `with_preview`, its preview, scaled down without enlarging. Empty
// pictures when `page` is empty or one cannot be made (no memory, an encoder
// failure): a row matters more than its picture. The preview costs ten to
// twenty times the thumbnail (a 512-pixel JPEG against a 128-pixel one).
// Never throws. Thread-safe.
FilmPictures MakeFilmPictures(const Bitmap& page, bool with_preview);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_HISTORYPICTURES_H_
