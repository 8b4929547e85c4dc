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

#include "imaging/FilmOutput.h"
#include "output/SendToFilmPrinter.h"
#include "output/SendToPACS.h"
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

// Saves `page` (8-bit grey or 24-bit) for output "JPEG", "PDF" or "PACS" in
// <output.service_folder>/filmbox/<safe calling AE>/ and logs the file name. True on
// success. Failures (folder, file, memory, encoder) log the failure and image
// parameter lines and give false. "PACS" writes the JPEG and then gives the
// result of SendToPACS to `pacs`; when that is false the JPEG stays and an
// ERROR line names it. `pacs` is not used for the other outputs. When `where`
// is not null it gets "file <path>" (or "file <name> not written"), and for
// "PACS" the outcome SendToPACS gives. `*kept` (when not null) gets the path of
// a "PACS" film written but not stored on the PACS, empty otherwise. A "PACS"
// film's JPEG goes to `*info.document` too when that is not null.
bool SaveFilmFile(const FilmOutput& output, const FilmPageInfo& info, const Bitmap& page,
                  const std::string& format, const PacsDestination& pacs,
                  std::string* where = nullptr, std::string* kept = nullptr);

// The film and its modality's wishes as a film printer takes them. May throw
// std::bad_alloc.
ForwardedFilm ForwardedFilmOf(const FilmPageInfo& info, const Bitmap& page);

// Where the films of one association go beyond their film folder.
struct OutputRoutes {
  PacsDestination pacs;
  FilmPrinterDestination film_printer;
  // A film the output did not take is queued for later tries when on.
  SpoolSettings pacs_spool;
  SpoolSettings film_printer_spool;

  static OutputRoutes From(const PrintConfiguration& config);
};

// The FilmPageSaver of the service (see imaging/FilmOutput.h): SaveFilmFile
// for "JPEG", "PDF" and "PACS", SendToFilmPrinter for "DICOMPRINT", with
// `routes` kept in the saver, so that one association sends its films to the
// destinations of the settings it started with. A film the PACS or the film
// printer did not take is queued (output/FilmSpool.h) when that output's spool
// is on, and then counts as taken once it is on disk. A "DICOMPRINT" film goes
// to `*info.document` as a kept film (PrinterFilmEntry) when that is not null.
FilmPageSaver FilmOutputSaver(const OutputRoutes& routes);
// The FilmLayoutSender of the service: SendLayoutToFilmPrinter to `printer`.
FilmLayoutSender FilmLayoutForwarder(const FilmPrinterDestination& printer);
// FilmOutputSaver with only a PACS.
FilmPageSaver FilmFileSaver(const PacsDestination& pacs);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_FILMFILE_H_
