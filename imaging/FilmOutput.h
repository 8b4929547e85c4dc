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
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/FilmRecord.h"
#include "platform/Bitmap.h"

namespace lumaxo {

// What the writer needs of the film box, copied out so that it does not need
// the film box itself.
struct FilmPageInfo {
  std::string calling_ae;          // as received from the peer (made safe by the writer)
  std::string called_ae;           // as received, for the history's rows of a kept film
  std::string rule;                // the rule's AE title, the same
  std::string film_size_id;        // as received (made safe by the writer)
  std::string film_session_label;  // as received (made safe by the writer)
  int association_number = 0;      // for "S#" in log lines
  int job_number = 0;              // PrintJobCounter value taken for this film
  // What a DICOM film printer is told of the film, as the modality sent it.
  int copies = 1;
  std::string print_priority;
  std::string medium_type;
  std::string film_destination;
  std::string film_orientation;
  // When not null, the saver puts here what sending the film again takes, for
  // the job history to keep: the JPEG a "PACS" film was sent as, the film as a
  // "DICOMPRINT" printer takes it (output/FilmSpool.h's kept film). Other
  // outputs leave it alone. Only valid during the save_page call.
  std::string* document = nullptr;
};

class DcmObj;  // dicom/DcmObj.h

// A film box as the SCU laid it out, for a film printer that takes the
// original layout: the film box's attributes as received and each image box's
// N-SET data set as sent, with its position (1-based, row by row).
struct FilmLayout {
  FilmPageInfo info;
  bool colour = false;  // made on the Basic Color Print Management Meta class
  std::string image_display_format;
  std::string magnification_type;
  std::string border_density;
  std::string empty_image_density;
  std::optional<int> min_density;
  std::optional<int> max_density;
  std::vector<std::pair<int, std::shared_ptr<DcmObj>>> images;
};

struct FilmOutput;
class StoredSession;  // output/StoredSession.h

// Sends `layout` to the film printer; true when it printed. `*where` (never
// null) gets what the printer answered, for the film's outcome line.
using FilmLayoutSender =
    std::function<bool(const FilmOutput& output, const FilmLayout& layout, std::string* where)>;

// Writes `page` for output format `format` ("JPEG", "PDF", "PACS" or
// "DICOMPRINT") with what `output` holds, and sends a "PACS" or "DICOMPRINT"
// film on (or queues it for a later try, when that output keeps a spool);
// true on success. Failures are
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
  // Null: a "DICOMPRINT" output with OriginalLayout fails with a log line.
  FilmLayoutSender send_layout;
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
