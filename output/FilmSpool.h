// The durable queue of the outputs that can be down (the PACS, a DICOM film
// printer): a film such an output did not take is kept as one file in
// <service folder>/spool/<output>/ (written whole: temporary file, flush,
// rename) and sent again by FilmSpoolRetrier with a growing wait, until it is
// taken or RetryHours have passed since it was queued. It survives a restart:
// the retrier finds what the folder holds.
//
// A kept film is "<seconds since 1970>_<pid>_<counter>.film": a header of
// "key=value" lines (values with "%", CR and LF escaped as %25, %0D, %0A), an
// empty line, then the film (the JPEG for the PACS; the page's rows for a film
// printer). Films given up on move to spool/<output>/failed/.
//
// Every function is thread-safe.
#ifndef LUMAXO_OUTPUT_FILMSPOOL_H_
#define LUMAXO_OUTPUT_FILMSPOOL_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "config/OutputKind.h"
#include "config/PrintConfiguration.h"
#include "imaging/FilmOutput.h"
#include "output/SendToFilmPrinter.h"

namespace lumaxo {

// <service_folder>/spool/<OutputName(kind)>/
std::string SpoolFolder(const std::string& service_folder, OutputKind kind);

// Keeps the PACS film whose JPEG is `jpeg_path`, printed for `info`, for later
// tries. True once it is on disk (one WARNING line naming the file); false,
// with an ERROR line, when the spool would grow past SpoolMaxMB or cannot be
// written. `*where` (when not null) gets ", queued as <file>" or ", not
// queued (<why>)" appended.
bool SpoolPacsFilm(const std::string& service_folder, const SpoolSettings& settings,
                   const FilmPageInfo& info, const std::string& jpeg_path, std::string* where);

// As SpoolPacsFilm, for a film a DICOM film printer did not print.
bool SpoolPrinterFilm(const std::string& service_folder, const SpoolSettings& settings,
                      const FilmPageInfo& info, const ForwardedFilm& film, std::string* where);

// A film printer's film as one kept film (the format above, with the
// modality's wishes in its header and the page's rows after it), for the job
// history to send it again. May throw std::bad_alloc.
std::string PrinterFilmEntry(const FilmPageInfo& info, const ForwardedFilm& film);

// The film of a kept film `bytes`; false when it is not a whole film
// printer's film (a header that does not parse, rows that do not fill the
// page).
bool ReadPrinterFilmEntry(const std::string& bytes, ForwardedFilm* film);

// The thread that sends kept films again. Each second it looks at the spool
// folders; a film is tried when due: at once when found (after a restart), the
// section's RetrySeconds after it was queued, then after twice the last wait,
// at most 60 RetrySeconds. Destinations and settings are those of the service
// state at the time of the try. Each try is a line (WARNING when it failed,
// INFO when the film was taken, which removes the file); a film older than
// RetryHours is given up: an ERROR line, the file moved to failed/.
class FilmSpoolRetrier {
 public:
  // Starts the thread for the spool folders under `service_folder`.
  explicit FilmSpoolRetrier(std::string service_folder);
  // Stops the thread, after the try under way.
  ~FilmSpoolRetrier();
  FilmSpoolRetrier(const FilmSpoolRetrier&) = delete;
  FilmSpoolRetrier& operator=(const FilmSpoolRetrier&) = delete;

 private:
  void Run();
  void Pass();

  std::string service_folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_FILMSPOOL_H_
