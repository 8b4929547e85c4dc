#include "imaging/FilmOutcome.h"

#include <cstdio>

#include "platform/Log.h"

namespace lumaxo {

std::string FilmOutcomeLine(const FilmSettings& settings, const std::string& where, uint16_t status,
                            const std::string& output) {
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
                    const std::string& output) {
  WriteLog(FilmOutcomeLine(settings, where, status, output));
}

}  // namespace lumaxo
