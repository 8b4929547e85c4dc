// One row of the job history as it is stored and read back, the kinds of row
// and the CUPS job states with the names they are stored and shown under, and
// the filter a reader asks with. Plain values: no locking, no I/O.
#ifndef LUMAXO_OUTPUT_JOBROW_H_
#define LUMAXO_OUTPUT_JOBROW_H_

#include <cstdint>
#include <string>

namespace lumaxo {

// What a row stands for. The names are the stored texts: older readers of
// the file, `--history --json` and the console show them as they are.
enum class JobKind {
  kFilm,         // "film": a film printed or recorded
  kReprint,      // "reprint": a film printed again from the console
  kRetry,        // "retry": one try of a film kept in the spool
  kAssociation,  // "association": an association that printed nothing
};
const char* JobKindName(JobKind kind);
// The kind stored as `name`; a name this version does not know reads as a
// film, the kind whose fields every row has.
JobKind JobKindOf(const std::string& name);

// Where a film's CUPS job stands, as the history last learnt it.
enum class CupsState {
  kNone,      // "": no CUPS job, or not known yet
  kPending,   // "pending"
  kPrinting,  // "printing"
  kDone,      // "done"
  kFailed,    // "failed"
};
const char* CupsStateName(CupsState state);
// The state stored as `name`; kNone for "" and for any name not known.
CupsState CupsStateOf(const std::string& name);
// Done or failed: the job is not asked about any more.
bool CupsStateEnded(CupsState state);

struct JobRow {
  int64_t id = 0;
  int64_t at = 0;  // seconds since the epoch (UTC)
  JobKind kind = JobKind::kFilm;
  int association = 0;        // the "S#" number of the log lines
  std::string peer;           // the peer's address
  std::string calling;        // calling AE title as received (trimmed)
  std::string called;         // called AE title as received (trimmed)
  std::string rule;           // the rule's AE title ("" for an association row)
  bool default_rule = false;  // the rule was chosen by AETIndex
  std::string output;         // the rule's printer field: a queue, PDF, JPEG, PACS, DICOM
  std::string film_size;
  std::string display_format;
  std::string orientation;
  int copies = 0;
  int images = 0;
  int status = -1;      // the status answered; -1 for an association row
  std::string outcome;  // where the film went, or why the association printed nothing, as text
  std::string queue;    // the CUPS queue, for a printer rule
  int cups_job = 0;     // 0: none
  CupsState cups_state = CupsState::kNone;
  // The film's own file (JPEG, PDF, PACS JPEG, Stored Print); "" when none.
  std::string file;
  // The spool file that keeps the film for a later try (a film row), or that
  // was tried (a retry row); "" when none.
  std::string spooled;
  // The film row a retry row tried again or a reprint row printed again; 0
  // when not known (a row from before such links were kept, a film gone).
  int64_t film_id = 0;
  bool has_thumbnail = false;  // a thumbnail is stored with the row

  // A row counts as failed when its status is not 0, its CUPS job failed, or
  // it is an association row.
  bool Failed() const;
};

// Which rows a reader wants; empty fields do not filter.
struct JobQuery {
  int64_t since = 0;  // rows at or after this time (epoch seconds)
  std::string ae;     // calling or called AE title equal to this
  std::string rule;   // the rule's AE title equal to this
  bool failed_only = false;
  int limit = 100;        // at most this many, newest first; <= 0: no limit
  int64_t before_id = 0;  // only rows with a smaller id (paging); 0: no bound
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_JOBROW_H_
