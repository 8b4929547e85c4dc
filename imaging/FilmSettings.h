// Film settings record: what decides how every film of a film session is laid
// out and printed. The association thread gives the film session the printing
// rule chosen for the called AE title, the configuration and paper table, its
// calling AE title and association number; FilmSession::Create completes the
// record from the N-CREATE data set (copies, label), and each film box copies
// it whole when it is created. Never changed after that.
//
// A new rule or configuration field is read here without further copies: it
// is added to config/ (PrintingRule or PrintConfiguration and their reader)
// and read through `rule` or `configuration` where it is used.
#ifndef LUMAXO_IMAGING_FILMSETTINGS_H_
#define LUMAXO_IMAGING_FILMSETTINGS_H_

#include <memory>
#include <string>

#include "config/FilmPaperTable.h"
#include "config/PrintConfiguration.h"
#include "config/PrintingRule.h"

namespace lumaxo {

struct FilmSettings {
  // Printer, paper, true size, tones, filter, colour choice, border and empty
  // image colours.
  PrintingRule rule;
  // Header and footer (texts and positions, EnableHeaders), scale bar, calibration.
  PrintConfiguration configuration;
  // The film-to-paper table of the service; null (tests): paper index 0
  // leaves the paper to the printer.
  std::shared_ptr<const FilmPaperTable> paper_table;

  // From the association and the film session.
  std::string calling_ae_title;
  std::string called_ae_title;     // as the association request named it, trimmed
  std::string peer_address;        // the association's peer (audit messages)
  int association_number = 0;      // shown after "S#" in log lines
  int copies = 1;                  // Number of Copies (2000,0010); 1 when not a positive number
  std::string film_session_label;  // (2000,0050) as received
  // Passed on to a DICOM film printer; as received, empty when not sent.
  std::string print_priority;    // (2000,0020)
  std::string medium_type;       // (2000,0030)
  std::string film_destination;  // (2000,0040)
};

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMSETTINGS_H_
