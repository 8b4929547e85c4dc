// What the modality asked of one film, and whose film it is: filled once by
// FilmBox::Print and handed whole to the output, so that the first try, a
// later try from the spool and a reprint from the console send the same film
// with the same wishes. The spool file's header and a kept film are its
// written form (output/FilmSpool.h).
#ifndef LUMAXO_IMAGING_FILMREQUEST_H_
#define LUMAXO_IMAGING_FILMREQUEST_H_

#include <string>

namespace lumaxo {

struct FilmRequest {
  std::string calling_ae;          // as received from the peer (made safe by a file writer)
  std::string called_ae;           // as received, for the history's rows of a kept film
  std::string rule;                // the rule's AE title, the same
  std::string film_size_id;        // as received (made safe by a file writer)
  std::string film_session_label;  // as received (made safe by a file writer)
  int association_number = 0;      // for "S#" in log lines
  int job_number = 0;              // PrintJobCounter value taken for this film
  // What a DICOM film printer (or a CUPS queue, for the copies) is told of the
  // film, as the modality sent it; an empty text is not passed on.
  int copies = 1;
  std::string print_priority;
  std::string medium_type;
  std::string film_destination;
  std::string film_orientation;
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMREQUEST_H_
