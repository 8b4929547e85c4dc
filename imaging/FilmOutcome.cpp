/*
 * Turns a film's fate into one operator log line and, when auditing is on, a Data Export audit
 * record built from the same settings. LogFilmOutcome always writes the line first, then fills a
 * FilmExport with the association's peers, the film box UID, a success flag, where the film went
 * and its destination, and lets the chosen output describe its media.
 */
#include "imaging/FilmOutcome.h"

#include <cstdio>

#include "dicom/AuditEvents.h"
#include "platform/AuditTrail.h"
#include "platform/Log.h"

namespace lumaxo {

std::string FilmOutcomeLine(const FilmSettings& settings, const std::string& where, uint16_t status,
                            const std::string& output) {
  // Eight bytes hold "0x", four hex digits and the terminator; a uint16_t never needs more than
  // four digits.
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(status));
  const bool own_rule = settings.rule.AETitle == settings.called_ae_title;
  return "INFO, Film, S#" + std::to_string(settings.association_number) + ", " +
         settings.calling_ae_title + " -> " + settings.called_ae_title + ", " +
         (own_rule ? "rule \"" : "default rule \"") + settings.rule.AETitle + "\" (" +
         (output.empty() ? settings.rule.Printer : output) +
         "): " + (where.empty() ? "nothing delivered" : where) + ", status " + hex;
}

void LogFilmOutcome(const FilmSettings& settings, const std::string& where, uint16_t status,
                    const std::string& output, const std::string& film_box_uid,
                    const Output* sent_to) {
  WriteLog(FilmOutcomeLine(settings, where, status, output));
  if (!AuditEnabled()) return;
  FilmExport film;
  film.calling_ae = settings.calling_ae_title;
  film.peer_address = settings.peer_address;
  film.called_ae = settings.called_ae_title;
  film.film_box_uid = film_box_uid;
  // A warning comes with a film delivered all the same.
  film.success = status == 0 || (status & 0xF000) == 0xB000;
  film.where = where;
  // An empty output name falls back to the rule's printer, matching the wording of the log line.
  film.destination = output.empty() ? settings.rule.Printer : output;
  if (sent_to != nullptr) {
    sent_to->DescribeExport(&film);
  } else {
    film.media = FilmExport::Media::kFile;
  }
  AuditFilmExport(film);
}

}  // namespace lumaxo
