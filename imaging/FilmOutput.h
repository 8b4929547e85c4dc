// Where the films of one association go: the output record that the
// association thread (scp/ChildThread.cpp, FilmOutputOf) fills from the
// service state, hands to its film session, and each film box copies.
// FilmBox::Print calls save_page for the "JPEG", "PDF" and "PACS" outputs; in
// the service that is SaveFilmFile (output/FilmFile.h) with the association's
// PACS destination bound in, so a "PACS" film goes on to the PACS from there.
//
// A collaborator of a higher layer joins as one more member here, filled in
// FilmOutputOf: a callable, or a shared pointer to a class that this header
// only declares (the stored print session that the handlers use for "DICOM"
// rules).
#ifndef LUMAXO_IMAGING_FILMOUTPUT_H_
#define LUMAXO_IMAGING_FILMOUTPUT_H_

#include <functional>
#include <memory>
#include <string>

#include "imaging/FilmRecord.h"
#include "platform/Bitmap.h"

namespace lumaxo {

// What the writer needs of the film box, copied out so that it does not need
// the film box itself.
struct FilmPageInfo {
  std::string calling_ae;          // as received from the peer (made safe by the writer)
  std::string film_size_id;        // as received (made safe by the writer)
  std::string film_session_label;  // as received (made safe by the writer)
  int association_number = 0;      // for "S#" in log lines
  int job_number = 0;              // PrintJobCounter value taken for this film
};

struct FilmOutput;
class StoredSession;  // output/StoredSession.h

// Writes `page` for output format `format` ("JPEG", "PDF" or "PACS") with what
// `output` holds, and sends a "PACS" film on; true on success. Failures are
// logged by the saver. `*where` (never null) gets where the film went, for the
// film's outcome line: the file, and for "PACS" what the PACS answered.
using FilmPageSaver =
    std::function<bool(const FilmOutput& output, const FilmPageInfo& info, const Bitmap& page,
                       const std::string& format, std::string* where)>;

struct FilmOutput {
  // The folder of header.bmp, footer.bmp and "filmbox/".
  std::string service_folder;
  // Null: file outputs fail with a log line.
  FilmPageSaver save_page;
  // The association's Stored Print and Hardcopy Image objects, used by the
  // handlers when the printing rule is "DICOM"; never null in the service.
  std::shared_ptr<StoredSession> stored_session;
  // Keeps each film's record in the job history (output/JobHistory.h); null:
  // no history is kept (and no thumbnail is made).
  FilmRecorder record_film;
  // Whether record_film keeps the film itself (a thumbnail, and the document
  // a CUPS queue was given): false when no history is kept, which spares
  // making them.
  bool record_pictures = false;
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMOUTPUT_H_
