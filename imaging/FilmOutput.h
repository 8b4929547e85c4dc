// Where the films of one association go: the output record that the
// association thread (scp/ChildThread.cpp, FilmOutputOf) fills from the
// service state, hands to its film session, and each film box copies.
// FilmBox::Print asks its resolver for the output each printer field names
// (imaging/Output.h) and hands the film to it; in the service those are the
// outputs of output/Outputs.h, made with the destinations the association
// started with.
//
// A collaborator of a higher layer joins as one more member here, filled in
// FilmOutputOf: a callable, or a shared pointer to a class that this header
// only declares (the stored print session that the handlers use for "DICOM"
// rules).
#ifndef LUMAXO_IMAGING_FILMOUTPUT_H_
#define LUMAXO_IMAGING_FILMOUTPUT_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/FilmRecord.h"
#include "imaging/FilmRequest.h"
#include "imaging/Output.h"
#include "platform/Bitmap.h"

namespace lumaxo {

class DcmObj;  // dicom/DcmObj.h

// A film box as the SCU laid it out, for a film printer that takes the
// original layout: the film box's attributes as received and each image box's
// N-SET data set as sent, with its position (1-based, row by row).
struct FilmLayout {
  FilmRequest info;
  bool colour = false;  // made on the Basic Color Print Management Meta class
  std::string image_display_format;
  std::string magnification_type;
  std::string border_density;
  std::string empty_image_density;
  std::optional<int> min_density;
  std::optional<int> max_density;
  std::vector<std::pair<int, std::shared_ptr<DcmObj>>> images;
};

class StoredSession;  // output/StoredSession.h

struct FilmOutput {
  // The folder of header.bmp, footer.bmp and "filmbox/".
  std::string service_folder;
  // The outputs the films go to. Null: every film fails with a log line.
  std::shared_ptr<const OutputResolver> outputs;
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
