/*
 * Answers the Basic Film Session requests of one association. Create finds the printing rule for
 * the called AE title, or the default rule that AETIndex names, caps Copies at MaxCopies and hands
 * the rule and configuration to the film session. When the rule records films, Create also engages
 * the association's recorder, and Print then records the session instead of printing it. With
 * standard responses Create rebuilds the association's data set as the N-CREATE answer through
 * Response; otherwise it clears it. Print and Delete pass the request on and log the status.
 */
#include "scp/FilmSessionHandler.h"

#include <optional>
#include <utility>

#include "config/PrintingRule.h"
#include "dicom/DcmTag.h"
#include "dicom/DicomStatus.h"
#include "imaging/FilmBox.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using namespace dicom_status;

std::string Dec(int value) { return std::to_string(value); }

}  // namespace

uint16_t FilmSessionHandler::Create(std::string& instance_uid) {
  const PrintConfiguration* config = association_.settings.state.Configuration.get();
  const int32_t aet_index = config ? config->AETIndex : -1;
  std::optional<PrintingRule> rule;
  if (association_.settings.state.Rules) {
    // Without a configuration the index is -1.
    rule = FindRule(association_.called_ae_title, *association_.settings.state.Rules, aet_index);
  }
  // An empty title matches no rule (FindRule skips the search): the default rule is
  // applied but nothing matched.
  const bool matched = !association_.called_ae_title.empty() && rule &&
                       rule->AETitle == association_.called_ae_title;
  if (LogAt(1)) {
    WriteLog("INFO, AET = " + association_.called_ae_title +
             ", Printer Name = " + (matched ? rule->Printer : std::string()));
  }
  if (!rule || config == nullptr) {
    // No rule of its own and no default (AETIndex negative or past the rules).
    // The SCU is told so in the answer: an association dropped here looks to it
    // like a broken peer, not a missing rule.
    const size_t rules =
        association_.settings.state.Rules ? association_.settings.state.Rules->size() : 0;
    WriteLog("ERROR, No printing rules defined for the called AE title \"" +
             association_.called_ae_title + "\": no rule has that title and AETIndex=" +
             Dec(aet_index) + " names no default rule (printers.txt has " +
             Dec(static_cast<int>(rules)) + "); Create Film Session answered 0x0110");
    association_.dataset.Clear();
    return kProcessingFailure;
  }
  // More copies than MaxCopies are capped before anything reads them: the
  // film session, its response and a Stored Print all carry the capped value.
  bool copies_capped = false;
  // The cap applies only when MaxCopies is positive; MaxCopies 0 or less lets any count through.
  const int asked_copies = CopiesFromText(association_.dataset.GetString(0x2000, 0x0010));
  if (config->MaxCopies > 0 && asked_copies > config->MaxCopies) {
    std::string capped = std::to_string(config->MaxCopies);
    // DICOM values have even length, so an odd text is padded with a space: MaxCopies 5 is stored
    // as "5 ", two bytes.
    if (capped.size() % 2 != 0) capped += ' ';
    association_.dataset.InsertData(0x2000, 0x0010, static_cast<int32_t>(capped.size()),
                                    reinterpret_cast<const uint8_t*>(capped.data()));
    copies_capped = true;
    WriteLog("WARNING, Create Film Session: " + association_.calling_ae_title + " at " +
             association_.peer_address + " asked for " + Dec(asked_copies) +
             " copies, capped at MaxCopies=" + Dec(config->MaxCopies) + " (answered 0x0116)");
  }
  FilmSettings settings;
  // The rule is moved into the settings and is not read after this point.
  settings.rule = std::move(*rule);
  settings.configuration = *config;
  settings.paper_table = association_.settings.state.PaperTable;
  settings.calling_ae_title = association_.calling_ae_title;
  settings.called_ae_title = association_.called_ae_title;
  settings.peer_address = association_.peer_address;
  settings.association_number = association_.socket_number;
  uint16_t status =
      association_.film_session.Create(association_.dataset, instance_uid, std::move(settings));
  // When the request gave no UID, the answer carries the one the film session made.
  if (instance_uid.empty()) instance_uid = association_.film_session.sop_instance_uid_;
  const bool standard = association_.StandardResponses();
  // Films are made in memory as they come: no memory is set aside.
  if (standard && status == kSuccess && association_.dataset.HasTag(0x2000, 0x0060)) {
    status = kMemoryAllocationNotSupported;
  }
  if (association_.RecordsFilms()) {
    // From here on the handlers take the record path.
    association_.recorder.emplace(association_.film_session.output_.stored_session,
                                  association_.film_session.settings_,
                                  association_.film_session.output_.record_film);
    // This runs before the data set is replaced by the answer or cleared below, so the recorder
    // sees the request's attributes, with Copies already capped.
    association_.recorder->CreateFilmSession(association_.dataset);
  }
  if (status == kMemoryAllocationNotSupported) {
    WriteLog("WARNING, Create Film Session: Memory Allocation is not supported: " + Dec(status));
  } else if (status != kSuccess) {
    WriteLog("ERROR, Create Film Session: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Create Film Session");
  }
  if (standard) {
    DcmObj request;
    // Response clears the association's data set before it reads the request's values, so the
    // request is copied first.
    for (int i = 0; i < association_.dataset.Count(); ++i)
      request.AddTag(DcmTag(*association_.dataset.GetTag(i)));
    Response(request);
  } else {
    association_.dataset.Clear();
  }
  // Only a plain success becomes 0x0116, and only after it was logged as a success; a Memory
  // Allocation warning or a failure is kept as it is.
  if (copies_capped && status == kSuccess) status = kAttributeValueOutOfRange;
  return status;
}

void FilmSessionHandler::Response(const DcmObj& request) {
  // Gives the request's value, or the fallback when the attribute is absent or empty: a request
  // without Print Priority is answered "MED".
  auto sent_or = [&request](uint16_t group, uint16_t element, const char* fallback) {
    const std::string value = request.GetString(group, element);
    return value.empty() ? std::string(fallback) : value;
  };
  // The default Medium Type follows the printer: PAPER for a reflective output, BLUE FILM
  // otherwise.
  const bool paper = OutputDensities(association_.film_session.Printer()).reflective;
  association_.dataset.Clear();
  // Copies comes from the session's settings rather than the request, so a capped count is what
  // the answer shows.
  association_.dataset.AddString(0x2000, 0x0010,
                                 std::to_string(association_.film_session.settings_.copies));
  association_.dataset.AddString(0x2000, 0x0020, sent_or(0x2000, 0x0020, "MED"));
  association_.dataset.AddString(0x2000, 0x0030,
                                 sent_or(0x2000, 0x0030, paper ? "PAPER" : "BLUE FILM"));
  association_.dataset.AddString(0x2000, 0x0040, sent_or(0x2000, 0x0040, "PROCESSOR"));
  // These three have no default: they are echoed only when the request sent them.
  for (const auto& [group, element] :
       {std::pair<uint16_t, uint16_t>{0x2000, 0x0050}, {0x2000, 0x0060}, {0x2100, 0x0160}}) {
    if (request.HasTag(group, element)) {
      association_.dataset.AddString(group, element, request.GetString(group, element));
    }
  }
}

uint16_t FilmSessionHandler::Print(const std::string& instance_uid) {
  // The recorder exists only for a rule that records its films; it does not take the instance UID.
  const uint16_t status = association_.recorder
                              ? association_.recorder->PrintFilmSession(association_.film_session)
                              : association_.film_session.Print(instance_uid);
  if (status != kSuccess) {
    WriteLog("ERROR: Print Film Session: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Print Film Session");
  }
  return status;
}

uint16_t FilmSessionHandler::Delete(const std::string& instance_uid) {
  const uint16_t status = association_.film_session.Delete(instance_uid);
  if (status != kSuccess) {
    WriteLog("ERROR, Delete Film Session: " + Dec(status));
  } else if (LogAt(1)) {
    WriteLog("INFO, Successful Delete Film Session");
  }
  return status;
}
}  // namespace lumaxo
