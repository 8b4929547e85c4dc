// Film pages saved as JPEG or PDF files under <service folder>/filmbox/<AE>/.
//
// Every function is thread-safe: each call uses its own buffers, and folder
// creation tolerates a folder that another thread has just made.
#ifndef LUMAXO_OUTPUT_FILMFILE_H_
#define LUMAXO_OUTPUT_FILMFILE_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "imaging/FilmRequest.h"
#include "platform/Bitmap.h"

namespace lumaxo {

// Turns a peer's text into something that can stand inside one path component:
// "/", "\" and control bytes become "_", a text made only of dots has its dots
// replaced, and at most 64 bytes are kept. An empty text gives `if_empty`.
std::string SafePathComponent(const std::string& text, const std::string& if_empty);

// "yy.mm.dd_hh.nn.ss_" + film size + "_" + label + "_" + "%03d" job + ".pdf" for
// "PDF", else ".jpg". The size and label are made safe first; an empty label
// stays empty (two underscores in a row).
std::string FilmFileName(const std::tm& local_time, const std::string& film_size_id,
                         const std::string& film_session_label, int job_number,
                         const std::string& format);

// The raw page rows that the encoder takes (top row first; grey levels, or
// red, green, blue): a grey page's own rows, or a converted copy of a colour
// page's rows kept in `*storage`. Null for an empty page. Valid while `page`
// and `*storage` are unchanged. May throw std::bad_alloc.
const uint8_t* RawPageRows(const Bitmap& page, std::vector<uint8_t>* storage);

// Compresses raw rows (components 1 grey or 3 red, green, blue) at quality 90,
// baseline, no chroma subsampling. False, `*jpeg` untouched, on failure.
bool EncodeJpeg(int width, int height, int components, const uint8_t* raw,
                std::vector<uint8_t>* jpeg);

// Compress `raw` and write the JPEG, or the PDF that shows it, to `path`,
// replacing any file of that name. False with a reason in *error (when not null) on failure;
// no file is left when encoding fails. The file's pages leave the page cache
// once it is on the disk (WriteWholeFileUncached).
bool WriteJpegFile(const std::string& path, const uint8_t* raw, int width, int height, bool colour,
                   std::string* error);
bool WritePdfFile(const std::string& path, const uint8_t* raw, int width, int height, bool colour,
                  std::string* error);

enum class FilmFileFormat { kJpeg, kPdf };

// Writes `page` (8-bit grey or 24-bit) as the film's JPEG or PDF file
// <service_folder>/filmbox/<safe calling AE>/<FilmFileName> (the path goes to
// `*path`) and logs the file name. True on success. Failures (folder, file,
// memory, encoder) log the failure and image parameter lines, give false and
// put "file <name> not written (<why>)" in `*where` (when not null). With
// `jpeg` (a JPEG only) the JPEG written goes there too.
bool WriteFilmFile(const std::string& service_folder, const FilmRequest& request,
                   const Bitmap& page, FilmFileFormat format, std::string* path, std::string* where,
                   std::vector<uint8_t>* jpeg = nullptr);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_FILMFILE_H_
