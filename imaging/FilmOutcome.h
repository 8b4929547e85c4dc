// One line per film at every log level: what became of it, for the operator
// who must answer "where is my film?" without raising the log level. Written by
// FilmBox::Print for the print path and by the stored print recorder for
// "DICOM" rules, once per film, after the service's own lines about it.
#ifndef LUMAXO_IMAGING_FILMOUTCOME_H_
#define LUMAXO_IMAGING_FILMOUTCOME_H_

#include <cstdint>
#include <string>

#include "imaging/FilmSettings.h"
#include "imaging/Output.h"

namespace lumaxo {

// "INFO, Film, S#<association>, <calling> -> <called>, rule \"<AE>\" (<printer>):
// <where>, status 0x<hex>"; "default rule" when the rule's AE title is not the
// called one. `where` says where the film went ("CUPS queue \"q\" job 12",
// "file <path>", "Stored Print <path>", and the PACS outcome); empty gives
// "nothing delivered". Thread-safe.
// `output` names the output the line is about when a rule has several
// (config's OutputsOfRule); empty: the rule's printer.
std::string FilmOutcomeLine(const FilmSettings& settings, const std::string& where, uint16_t status,
                            const std::string& output = "");

// Writes FilmOutcomeLine at every log level, and sends the film's Data Export
// audit message (dicom/AuditEvents.h) naming `film_box_uid` when audit
// messages are on, with the media and destination `sent_to` describes (null:
// a film recorded as it arrived, a file). Thread-safe.
void LogFilmOutcome(const FilmSettings& settings, const std::string& where, uint16_t status,
                    const std::string& output = "", const std::string& film_box_uid = "",
                    const Output* sent_to = nullptr);

}  // namespace lumaxo

#endif  // LUMAXO_IMAGING_FILMOUTCOME_H_
