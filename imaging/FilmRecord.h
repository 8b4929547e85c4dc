// What the job history keeps of one film: the film's settings and layout, the
// status its N-ACTION answers and where it went, with a small picture of the
// composed page. FilmBox::Print (and the stored print recorder for "DICOM"
// rules) fill one per film and hand it to the output record's record_film
// before the response goes out.
#ifndef LUMAXO_IMAGING_FILMRECORD_H_
#define LUMAXO_IMAGING_FILMRECORD_H_

#include <cstdint>
#include <functional>
#include <string>

#include "imaging/FilmSettings.h"
#include "platform/Bitmap.h"

namespace lumaxo {

struct FilmRecord {
  const FilmSettings* settings = nullptr;  // never null when handed on; outlives the call
  std::string film_size_id;                // as received ("" for a recorded "DICOM" film)
  std::string display_format;              // Image Display Format as received
  std::string orientation;                 // "PORTRAIT" or "LANDSCAPE"
  int image_boxes = 0;
  uint16_t status = 0;  // the status the N-ACTION answers for this film
  std::string where;    // as the film's outcome line says it ("" nothing delivered)
  // The film's own file when the output wrote one (the JPEG or PDF, the JPEG
  // a PACS was sent, the Stored Print); "" when none was written.
  std::string file;
  // The spool file that keeps the film for a later try; "" when not queued.
  // The rows of its later tries name the same file.
  std::string spooled;
  std::string output;   // the output this record is for; "" the rule's printer
  std::string queue;    // the CUPS queue, for a printer rule
  int cups_job_id = 0;  // 0 when no job was made
  // The composed page made small (MakeThumbnail to kPreviewLongSide), for the
  // history to make the row's thumbnail and preview from, for every output;
  // may be null or empty: no picture.
  const Bitmap* thumbnail = nullptr;
  double seconds = -1;  // how long printing took; negative: not known
  // What printing the film again takes, kept by the history: the PDF a CUPS
  // queue was given, the JPEG a PACS was sent, the film a film printer was
  // sent (output/FilmSpool.h's kept film); null or empty: nothing to keep.
  const std::string* document = nullptr;
};

// Takes one film's record; must not throw and must not fail the film: a
// history that cannot be written logs it and goes on.
using FilmRecorder = std::function<void(const FilmRecord& record)>;

// The thumbnail's longest side in pixels: the job list shows it at most 80
// pixels high, so this leaves room for a screen of 1.6 times the density,
// and making and encoding it costs a quarter of a 256-pixel one.
inline constexpr int kThumbnailLongSide = 128;

// The long side of the picture of a job's page: the console shows it 512
// pixels wide. The film box hands its page to the history this small.
inline constexpr int kPreviewLongSide = 512;

// A copy of `page` scaled down so that its longer side is at most `long_side`
// pixels (each pixel the mean of a few source pixels; the same format as the
// page). Empty when `page` is empty. Cost grows with the thumbnail, not with
// the page. Thread-safe.
Bitmap MakeThumbnail(const Bitmap& page, int long_side = kThumbnailLongSide);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMRECORD_H_
