/*
 * Maps row kinds and CUPS states to and from their stored texts through two small tables searched
 * in order, and decides whether a row counts as failed.
 */
#include "output/JobRow.h"

namespace lumaxo {
namespace {

// Each kind appears once with its stored text, so a name read back with JobKindOf gives back the
// same kind.
constexpr struct {
  JobKind kind;
  const char* name;
} kKindNames[] = {
    {JobKind::kFilm, "film"},
    {JobKind::kReprint, "reprint"},
    {JobKind::kRetry, "retry"},
    {JobKind::kAssociation, "association"},
};

constexpr struct {
  CupsState state;
  const char* name;
} kStateNames[] = {
    {CupsState::kNone, ""},
    {CupsState::kPending, "pending"},
    {CupsState::kPrinting, "printing"},
    {CupsState::kDone, "done"},
    {CupsState::kFailed, "failed"},
};

}  // namespace

const char* JobKindName(JobKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  // Reached only for a value outside the table; it is named "film", as unknown names are read.
  return "film";
}

JobKind JobKindOf(const std::string& name) {
  for (const auto& entry : kKindNames) {
    if (name == entry.name) return entry.kind;
  }
  return JobKind::kFilm;
}

const char* CupsStateName(CupsState state) {
  for (const auto& entry : kStateNames) {
    if (entry.state == state) return entry.name;
  }
  return "";
}

// "" matches the first entry, so an empty stored name reads as kNone.
CupsState CupsStateOf(const std::string& name) {
  for (const auto& entry : kStateNames) {
    if (name == entry.name) return entry.state;
  }
  return CupsState::kNone;
}

bool CupsStateEnded(CupsState state) {
  return state == CupsState::kDone || state == CupsState::kFailed;
}

// An association row counts as failed whatever its status; a row answered 0 also fails when its
// CUPS job later failed.
bool JobRow::Failed() const {
  return kind == JobKind::kAssociation || status != 0 || cups_state == CupsState::kFailed;
}

}  // namespace lumaxo
