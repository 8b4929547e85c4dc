// The hand-over of a composed film page from FilmBox::Print to the film-file
// writer of the output layer, which sits above imaging and installs itself at
// service start (InstallFilmFileOutput in output/FilmFile.h).
//
// SetFilmPageSaver is meant for start-up, before association threads run;
// the getter is thread-safe.
#ifndef LUMAXO_IMAGING_FILMPAGESAVER_H_
#define LUMAXO_IMAGING_FILMPAGESAVER_H_

#include <string>

#include "platform/Bitmap.h"

namespace lumaxo {

// What the writer needs of the film box, copied out so that it does not need
// the film box itself.
struct FilmPageInfo {
  std::string service_folder;      // the folder that holds "filmbox/"
  std::string calling_ae;          // as received from the peer (made safe by the writer)
  std::string film_size_id;        // as received (made safe by the writer)
  std::string film_session_label;  // as received (made safe by the writer)
  int association_number = 0;      // for "S#" in log lines
  int job_number = 0;              // PrintJobCounter value taken for this film
  bool colour = false;             // the page is 24-bit
};

// Writes `page` for output format `format` ("JPEG", "PDF" or "PACS"); true on success.
using FilmPageSaver = bool (*)(const FilmPageInfo& info, const Bitmap& page,
                               const std::string& format);

void SetFilmPageSaver(FilmPageSaver saver);
// Null until a writer is installed.
FilmPageSaver GetFilmPageSaver();

// The folder of header.bmp, footer.bmp and "filmbox/": the executable's folder
// unless set otherwise (tests, or a service that keeps its files elsewhere).
// Thread-safe.
std::string FilmServiceFolder();
void SetFilmServiceFolder(const std::string& folder);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMPAGESAVER_H_
