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
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config/PrintConfiguration.h"
#include "imaging/FilmRequest.h"
#include "output/FilmDelivery.h"
#include "output/SendToFilmPrinter.h"

namespace lumaxo {

class JobHistory;      // output/JobHistory.h
class ServiceOutputs;  // output/Outputs.h

// <service_folder>/spool/<output>/, `output` the name of the output
// ("PACS", "DICOMPRINT").
std::string SpoolFolder(const std::string& service_folder, const std::string& output);

// Keeps a film that the output `output` did not take for later tries: the
// request and `header` (the output's own keys) as the file's header, `body` as
// its film. True once it is on disk (one WARNING line naming the file, whose
// path goes to `*spooled`); false, with an ERROR line, when the spool would
// grow past SpoolMaxMB or cannot be written. `*where` (when not null) gets ",
// queued as <file>" or ", not queued (<why>)" appended.
bool QueueFilm(const std::string& service_folder, const std::string& output,
               const SpoolSettings& settings, const FilmRequest& request, SpoolHeader header,
               const std::string& body, std::string* where, std::string* spooled);

// Splits a spool file or kept film `bytes` into its header and film; false
// when it is neither.
bool ParseSpooled(const std::string& bytes, SpoolHeader* header, std::string* body);

// The request a spool file's header keeps (what it does not keep has its
// default).
FilmRequest RequestOfSpooled(const SpoolHeader& header);

// A film printer's film as the header keys of a spool file or kept film, and
// back (taking `*body`, the page's rows).
SpoolHeader PrinterFilmHeader(const ForwardedFilm& film);
ForwardedFilm PrinterFilmOf(const SpoolHeader& header, std::string* body);

// A film printer's film as one kept film (the format above, with the
// modality's wishes in its header and the page's rows after it), for the job
// history to send it again. May throw std::bad_alloc.
std::string PrinterFilmEntry(const FilmRequest& request, const ForwardedFilm& film);

// The film of a kept film `bytes`; false when it is not a whole film
// printer's film (a header that does not parse, rows that do not fill the
// page).
bool ReadPrinterFilmEntry(const std::string& bytes, ForwardedFilm* film);

// The thread that sends kept films again. Each second it looks at the spool
// folders; a film is tried when due: at once when found (after a restart), the
// section's RetrySeconds after it was queued, then after twice the last wait,
// at most 60 RetrySeconds. Destinations and spool settings are those of the
// outputs it was last handed. Each try is a line (WARNING when it failed,
// INFO when the film was taken, which removes the file); a film older than
// RetryHours is given up: an ERROR line, the file moved to failed/.
class FilmSpoolRetrier {
 public:
  // Starts the thread for the spools of `outputs` (under their service
  // folder), recording each try in `history` (null: none is recorded).
  FilmSpoolRetrier(std::shared_ptr<const ServiceOutputs> outputs,
                   std::shared_ptr<JobHistory> history);
  // Stops the thread, after the try under way.
  ~FilmSpoolRetrier();
  FilmSpoolRetrier(const FilmSpoolRetrier&) = delete;
  FilmSpoolRetrier& operator=(const FilmSpoolRetrier&) = delete;

  // From the next try on, sends to `outputs` (the settings of a reload) and
  // records in `history`. Thread-safe.
  void Reconfigure(std::shared_ptr<const ServiceOutputs> outputs,
                   std::shared_ptr<JobHistory> history);

 private:
  void Run();
  void Pass();

  std::mutex mutex_;
  std::shared_ptr<const ServiceOutputs> outputs_;  // guarded by mutex_
  std::shared_ptr<JobHistory> history_;            // guarded by mutex_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_FILMSPOOL_H_
