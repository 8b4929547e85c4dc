// Films sent on to a DICOM film printer (a print SCP) as a print SCU: the
// service as a print gateway. Each film is one film session with one film box
// of display format STANDARD\1,1 whose one image box carries the composed page.
#ifndef LUMAXO_OUTPUT_SENDTOFILMPRINTER_H_
#define LUMAXO_OUTPUT_SENDTOFILMPRINTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "imaging/FilmOutput.h"

namespace lumaxo {

// Where films go: the [DICOMPRINT] settings. The calling AE title is the one of
// the PACS sender (kPacsCallingAE).
struct FilmPrinterDestination {
  std::string aet;
  std::string ip;
  std::string port;
  uint32_t timeout_seconds = 30;  // the connect, and each response as a whole

  static FilmPrinterDestination From(const PrintConfiguration& config);
};

// One composed film and what the modality asked of it.
struct ForwardedFilm {
  int width = 0;
  int height = 0;
  bool colour = false;
  // Rows from the top: one grey byte per pixel, or red, green, blue.
  std::vector<uint8_t> pixels;
  int copies = 1;
  // As the modality sent them; an empty one is not sent.
  std::string print_priority;
  std::string medium_type;
  std::string film_destination;
  std::string film_session_label;
  std::string film_size_id;
  std::string film_orientation;
};

// Sends `film` to `printer`: association for the Basic Grayscale (or, for a
// colour film, Color) Print Management Meta class, N-GET of the Printer
// (its status logged), N-CREATE film session and film box, N-SET of the film
// box's image box, N-ACTION print, N-DELETE film session, release. True when
// the film box was printed with a success or warning status. Each response
// must come whole within the time-out. Logs each status the printer gives and
// an ERROR line naming the step that failed. `*outcome` (when not null) gets
// "printed by the film printer \"AET\", film session <UID>" or "not printed by
// the film printer \"AET\" (<why>)". Thread-safe; each call opens its own
// association.
bool SendToFilmPrinter(const ForwardedFilm& film, const FilmPrinterDestination& printer,
                       std::string* outcome = nullptr);

// Sends `layout` (imaging/FilmOutput.h) to `printer` as SendToFilmPrinter
// does, but with the modality's film box attributes and its image boxes' data
// sets as sent, one N-SET per image box that was set, on the image box the
// printer named for its position. Data sets in explicit VR little endian are
// sent in implicit VR (the only syntax proposed); big endian ones are refused.
bool SendLayoutToFilmPrinter(const FilmLayout& layout, const FilmPrinterDestination& printer,
                             std::string* outcome = nullptr);

// The printer's own Printer Status (2110,0010) and Printer Status Info
// (2110,0020) from an N-GET over a short association. False (with "FAILURE"
// and "PRINTER DOWN" set) when it does not answer. Thread-safe.
bool QueryFilmPrinterStatus(const FilmPrinterDestination& printer, std::string* status,
                            std::string* info);

// True for the statuses under which a print request took effect: success and
// the warnings (0x0001, 0x0107, 0x0116, 0xBxxx).
bool PrintStatusTookEffect(uint16_t status);

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_SENDTOFILMPRINTER_H_
