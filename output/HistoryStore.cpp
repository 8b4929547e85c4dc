/*
 * Keeps the job history in an SQLite file: one "jobs" row per job, with its thumbnail and preview
 * JPEGs in two tables keyed by the same id. OpenWriter creates or opens the file in WAL mode,
 * checks it once and gives an older file the columns added since; OpenReader opens it read-only
 * and notes whether those columns exist, so queries read constants in their place. Insert writes a
 * row and its pictures in one transaction through statements prepared once and kept; queries and
 * deletions prepare theirs on each call. Insert, the queries and the deletions each take mutex_,
 * since the connection has no locking of its own.
 */
#include "output/HistoryStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "platform/Log.h"

namespace lumaxo {
namespace {

// The tables of a new file. A file of an older version has "jobs" without
// the columns after cups_state: AddMissingColumns gives them to it.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY, at INTEGER NOT NULL, kind TEXT NOT NULL,"
    " association INTEGER, peer TEXT, calling TEXT, called TEXT, rule TEXT,"
    " default_rule INTEGER, output TEXT, film_size TEXT, display_format TEXT,"
    " orientation TEXT, copies INTEGER, images INTEGER, status INTEGER, outcome TEXT,"
    " queue TEXT, cups_job INTEGER, cups_state TEXT, file TEXT, spooled TEXT,"
    " film_id INTEGER);"
    "CREATE INDEX IF NOT EXISTS jobs_at ON jobs(at);"
    "CREATE TABLE IF NOT EXISTS thumbnails (id INTEGER PRIMARY KEY, jpeg BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS previews (id INTEGER PRIMARY KEY, jpeg BLOB NOT NULL);";

// Columns added since the first version, with their types.
constexpr struct {
  const char* name;
  const char* type;
} kAddedColumns[] = {{"file", "TEXT"}, {"spooled", "TEXT"}, {"film_id", "INTEGER"}};

// Only the few rows a spool kept are indexed: a retry finds its film without
// a scan, and other rows cost the index nothing.
constexpr char kSpooledIndex[] =
    "CREATE INDEX IF NOT EXISTS jobs_spooled ON jobs(spooled) WHERE spooled != ''";

// The order is ReadRow's index order: 0 to 19 from jobs, 20 whether the LEFT JOIN found a
// thumbnail, then 21 to 23 from one of the two lists below.
constexpr char kRowColumns[] =
    "j.id, j.at, j.kind, j.association, j.peer, j.calling, j.called, j.rule, j.default_rule,"
    " j.output, j.film_size, j.display_format, j.orientation, j.copies, j.images, j.status,"
    " j.outcome, j.queue, j.cups_job, j.cups_state, t.id IS NOT NULL";
constexpr char kLinkedColumns[] = ", j.file, j.spooled, j.film_id";
// For a file without the added columns, the same three places hold '', '' and 0, so ReadRow reads
// one layout from either kind of file.
constexpr char kNoLinkedColumns[] = ", '', '', 0";

// How long a write waits for another process holding the file (a reader in
// the middle of a checkpoint, an operator's sqlite3 shell) before the writer
// looks at its queue again; no film waits for it.
constexpr int kBusyMilliseconds = 250;

// A statement that finalises itself.
class Statement {
 public:
  // A failed prepare leaves rc_ not SQLITE_OK and stmt_ possibly null; callers check Ok() before
  // binding or stepping, and finalising a null statement does nothing.
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* Get() const { return stmt_; }
  void Text(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary string may be bound.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Int(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  int Step() { return sqlite3_step(stmt_); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Steps a kept statement once and makes it ready for its next use; true when
// it ran to its end.
bool StepOnce(sqlite3_stmt* stmt) {
  // The statements from Prepared are used again, so each step is followed by a reset and a
  // clearing of bindings. Insert leaves status and film_id unbound for some rows; without the
  // clearing, the previous row's values would be written in their place.
  if (stmt == nullptr) return false;
  const bool done = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return done;
}

// A NULL column gives ""; the length comes from sqlite3_column_bytes, so text holding NUL bytes is
// kept whole.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// A NULL status, stored when Insert had a negative one, comes back as -1; a NULL film_id comes
// back as 0.
JobRow ReadRow(sqlite3_stmt* stmt) {
  JobRow row;
  row.id = sqlite3_column_int64(stmt, 0);
  row.at = sqlite3_column_int64(stmt, 1);
  row.kind = JobKindOf(ColumnText(stmt, 2));
  row.association = sqlite3_column_int(stmt, 3);
  row.peer = ColumnText(stmt, 4);
  row.calling = ColumnText(stmt, 5);
  row.called = ColumnText(stmt, 6);
  row.rule = ColumnText(stmt, 7);
  row.default_rule = sqlite3_column_int(stmt, 8) != 0;
  row.output = ColumnText(stmt, 9);
  row.film_size = ColumnText(stmt, 10);
  row.display_format = ColumnText(stmt, 11);
  row.orientation = ColumnText(stmt, 12);
  row.copies = sqlite3_column_int(stmt, 13);
  row.images = sqlite3_column_int(stmt, 14);
  row.status = sqlite3_column_type(stmt, 15) == SQLITE_NULL ? -1 : sqlite3_column_int(stmt, 15);
  row.outcome = ColumnText(stmt, 16);
  row.queue = ColumnText(stmt, 17);
  row.cups_job = sqlite3_column_int(stmt, 18);
  row.cups_state = CupsStateOf(ColumnText(stmt, 19));
  row.has_thumbnail = sqlite3_column_int(stmt, 20) != 0;
  row.file = ColumnText(stmt, 21);
  row.spooled = ColumnText(stmt, 22);
  row.film_id = sqlite3_column_int64(stmt, 23);
  return row;
}

// sqlite3_open_v2 leaves a null handle only when it could not allocate one.
std::string ErrorOf(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

// The names of the columns of table "jobs"; empty when it cannot be read.
std::set<std::string> JobColumns(sqlite3* db) {
  // Column 1 of table_info is the name; a missing table or a failing statement gives an empty set.
  std::set<std::string> names;
  Statement info(db, "PRAGMA table_info(jobs)");
  while (info.Ok() && info.Step() == SQLITE_ROW) names.insert(ColumnText(info.Get(), 1));
  return names;
}

// All three must be present; a file with only some of them is read as having none.
bool HasLinkedColumns(const std::set<std::string>& columns) {
  for (const auto& column : kAddedColumns) {
    if (columns.count(column.name) == 0) return false;
  }
  return true;
}

// Gives a file of an older version the columns added since, in one
// transaction. Its film rows had their film's file only in the outcome text
// ("file <path>", "Stored Print <path>"): read from there this once, so that
// nothing else ever parses it.
// SQLite's result; `*error` set on failure.
int AddMissingColumns(sqlite3* db, std::string* error) {
  // The writer has just run kSchema, so an empty set means the table could not be read, not that
  // it is absent.
  const std::set<std::string> columns = JobColumns(db);
  if (columns.empty()) {
    *error = "its table of rows cannot be read (" + ErrorOf(db) + ")";
    return SQLITE_ERROR;
  }
  // A complete file needs only the partial index; IF NOT EXISTS makes this do nothing when the
  // index is already there.
  if (HasLinkedColumns(columns)) return sqlite3_exec(db, kSpooledIndex, nullptr, nullptr, nullptr);
  std::string sql = "BEGIN IMMEDIATE;";
  for (const auto& column : kAddedColumns) {
    if (columns.count(column.name) == 0) {
      sql += std::string("ALTER TABLE jobs ADD COLUMN ") + column.name + " " + column.type + ";";
    }
  }
  // The backfill runs only when "file" is added in this run, so an upgraded file is never parsed
  // again. "file " is 5 characters, so substr(outcome, 6) of "file /a/b.jpg" is "/a/b.jpg";
  // "Stored Print " is 13, hence 14.
  if (columns.count("file") == 0) {
    sql +=
        "UPDATE jobs SET file = substr(outcome, 6) WHERE status = 0 AND kind != 'association'"
        " AND substr(outcome, 1, 5) = 'file ';"
        "UPDATE jobs SET file = substr(outcome, 14) WHERE status = 0 AND kind != 'association'"
        " AND substr(outcome, 1, 13) = 'Stored Print ';";
  }
  sql += kSpooledIndex;
  sql += ";COMMIT;";
  // sqlite3_exec stops at the first failing statement with the transaction still open, and the
  // ROLLBACK below ends it; the file then keeps its old columns.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    *error = "its columns cannot be added (" + ErrorOf(db) + ")";
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

}  // namespace

HistoryStore::HistoryStore(sqlite3* db, std::string path, bool linked_columns)
    : db_(db), path_(std::move(path)), linked_columns_(linked_columns) {}

// The kept statements are finalised first, because sqlite3_close will not close a connection that
// still has unfinalised statements.
HistoryStore::~HistoryStore() {
  for (sqlite3_stmt* stmt : prepared_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

std::unique_ptr<HistoryStore> HistoryStore::OpenWriter(const std::string& path, std::string* error,
                                                       bool* corrupt) {
  *corrupt = false;
  sqlite3* db = nullptr;
  // With NOMUTEX the connection does no locking of its own; mutex_ serialises its use.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    // The writer waits at most 250 ms for a lock held elsewhere; after that the step fails as
    // busy.
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    // In WAL mode readers do not block this writer, and NORMAL skips the sync at each commit.
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                      nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    // A file damaged inside (a crash on a disk that lied about its writes)
    // opens fine and fails later: look once, at the start.
    Statement check(db, "PRAGMA quick_check(1)");
    // quick_check(1) gives one row, "ok" or the first problem; any other verdict leaves rc at
    // SQLITE_ROW, which is not SQLITE_OK, so the open fails with *corrupt set.
    rc = check.Ok() ? check.Step() : sqlite3_errcode(db);
    if (rc == SQLITE_ROW) {
      const std::string verdict = ColumnText(check.Get(), 0);
      if (verdict == "ok") {
        rc = SQLITE_OK;
      } else {
        *error = "the file is damaged (" + verdict + ")";
        *corrupt = true;
      }
    }
  }
  if (rc == SQLITE_OK) rc = AddMissingColumns(db, error);
  if (rc == SQLITE_OK) return std::unique_ptr<HistoryStore>(new HistoryStore(db, path, true));
  // An error already set by the check or the upgrade is kept.
  if (error->empty()) *error = ErrorOf(db);
  // The low byte is the primary code, so extended codes count too: SQLITE_CORRUPT_VTAB (267) masks
  // to 11, SQLITE_CORRUPT.
  const int primary = sqlite3_errcode(db) & 0xFF;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) *corrupt = true;
  sqlite3_close(db);
  return nullptr;
}

std::unique_ptr<HistoryStore> HistoryStore::OpenReader(const std::string& path,
                                                       std::string* error) {
  // Checked first so that a missing or unreadable file is reported with the system's reason.
  if (::access(path.c_str(), R_OK) != 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    // A reader waits up to two seconds for the writer, longer than the writer waits.
    sqlite3_busy_timeout(db, 2000);
    // Opening reads nothing; counting the rows makes a file that is not a database, or has no jobs
    // table, fail here.
    Statement probe(db, "SELECT count(*) FROM jobs");
    rc = probe.Ok() ? probe.Step() : sqlite3_errcode(db);
    if (rc == SQLITE_ROW) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    *error = path + ": " + ErrorOf(db);
    sqlite3_close(db);
    return nullptr;
  }
  // The flag picks the column list for Query and Row, and makes RowOfSpoolFile answer 0 on an
  // older file.
  const bool linked = HasLinkedColumns(JobColumns(db));
  return std::unique_ptr<HistoryStore>(new HistoryStore(db, path, linked));
}

void HistoryStore::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once this is set, closing the connection skips the checkpoint that would copy the WAL into the
  // main file.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void HistoryStore::Failed(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  FailedLocked(what);
}

void HistoryStore::FailedLocked(const std::string& what) {
  // Only the first failure of an episode is logged: failing_ is cleared only by a successful
  // Insert. The reason given is the connection's latest error.
  if (failing_) return;
  failing_ = true;
  WriteLog("ERROR, JobHistory, " + what + " in " + path_ + " (" + ErrorOf(db_) +
           "): films go on printing without their history rows until it works again");
}

sqlite3_stmt* HistoryStore::Prepared(PreparedStatement which) {
  // The entries must follow the order of the PreparedStatement values, since `which` indexes both
  // this array and prepared_.
  static constexpr const char* kSql[kPreparedCount] = {
      "BEGIN IMMEDIATE",
      "COMMIT",
      "INSERT INTO jobs (at, kind, association, peer, calling, called, rule,"
      " default_rule, output, film_size, display_format, orientation, copies,"
      " images, status, outcome, queue, cups_job, cups_state, file, spooled, film_id) VALUES"
      " (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      // An older version prunes rows without their previews: a picture left
      // under an id used again gives way.
      "INSERT OR REPLACE INTO thumbnails (id, jpeg) VALUES (?, ?)",
      "INSERT OR REPLACE INTO previews (id, jpeg) VALUES (?, ?)",
  };
  // Each statement is prepared on first use and kept until the destructor; a failed prepare stores
  // null and is tried again on the next call.
  sqlite3_stmt*& stmt = prepared_[which];
  if (stmt == nullptr && sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                                            nullptr) != SQLITE_OK) {
    stmt = nullptr;
  }
  return stmt;
}

// The row and its pictures go into one transaction. BEGIN IMMEDIATE takes the write lock before
// anything is bound, so a file held by another process fails at the start. Returns the new id, or
// 0 on any failure.
int64_t HistoryStore::Insert(const JobRow& row, const FilmPictures& pictures, bool* busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (busy != nullptr) *busy = false;
  // True when the caller handles the failure: a held file it tries again,
  // a damaged one it replaces (Damaged()).
  auto held = [this, busy] {
    // Runs only after a failed step and reads the connection's latest error. *busy is set only
    // when the caller passed busy; a true result leaves the error to the caller instead of the
    // log.
    const int primary = sqlite3_errcode(db_) & 0xFF;
    damaged_ = primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
    if (busy == nullptr) return false;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) *busy = true;
    return *busy || damaged_;
  };
  // The statements are prepared once and kept: a row is then little more than
  // its bindings and one commit to the WAL.
  if (!StepOnce(Prepared(kBegin))) {
    // No transaction began, so there is nothing to roll back.
    if (!held()) FailedLocked("a row cannot be written");
    return 0;
  }
  sqlite3_stmt* insert = Prepared(kInsertRow);
  bool ok = insert != nullptr;
  if (ok) {
    auto text = [insert](int index, const std::string& value) {
      // With SQLITE_STATIC, SQLite reads the strings in place; they outlive the step, and StepOnce
      // clears the bindings before row can go away.
      sqlite3_bind_text(insert, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    sqlite3_bind_int64(insert, 1, row.at);
    sqlite3_bind_text(insert, 2, JobKindName(row.kind), -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, row.association);
    text(4, row.peer);
    text(5, row.calling);
    text(6, row.called);
    text(7, row.rule);
    sqlite3_bind_int(insert, 8, row.default_rule ? 1 : 0);
    text(9, row.output);
    text(10, row.film_size);
    text(11, row.display_format);
    text(12, row.orientation);
    sqlite3_bind_int(insert, 13, row.copies);
    sqlite3_bind_int(insert, 14, row.images);
    // A negative status stays unbound and is stored as NULL.
    if (row.status >= 0) sqlite3_bind_int(insert, 15, row.status);
    text(16, row.outcome);
    text(17, row.queue);
    sqlite3_bind_int(insert, 18, row.cups_job);
    sqlite3_bind_text(insert, 19, CupsStateName(row.cups_state), -1, SQLITE_STATIC);
    text(20, row.file);
    text(21, row.spooled);
    if (row.film_id > 0) sqlite3_bind_int64(insert, 22, row.film_id);
    ok = StepOnce(insert);
  }
  // The pictures take the row's id, read right after its insert.
  const int64_t id = ok ? sqlite3_last_insert_rowid(db_) : 0;
  const std::pair<PreparedStatement, const std::vector<uint8_t>*> stored[] = {
      {kInsertThumbnail, &pictures.thumbnail}, {kInsertPreview, &pictures.preview}};
  for (const auto& [which, jpeg] : stored) {
    // Once a step fails the rest are skipped; an empty picture stores nothing, so a row may lack a
    // thumbnail or a preview.
    if (!ok || jpeg->empty()) continue;
    sqlite3_stmt* picture = Prepared(which);
    ok = picture != nullptr;
    if (ok) {
      sqlite3_bind_int64(picture, 1, id);
      sqlite3_bind_blob(picture, 2, jpeg->data(), static_cast<int>(jpeg->size()), SQLITE_STATIC);
      ok = StepOnce(picture);
    }
  }
  if (ok) ok = StepOnce(Prepared(kCommit));
  if (!ok) {
    if (!held()) FailedLocked("a row cannot be written");
    // Undoes the row and any pictures already inserted, so neither is left without the other; this
    // holds after a failed commit too.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
  }
  // A written row ends a failure episode, so the next failure is logged again.
  failing_ = false;
  damaged_ = false;
  return id;
}

bool HistoryStore::Damaged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return damaged_;
}

// An id with no row still steps to done and returns true.
bool HistoryStore::SetCupsState(int64_t id, CupsState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement update(db_, "UPDATE jobs SET cups_state = ? WHERE id = ?");
  if (!update.Ok()) return false;
  update.Text(1, CupsStateName(state));
  update.Int(2, id);
  if (update.Step() == SQLITE_DONE) return true;
  FailedLocked("a job's state cannot be written");
  return false;
}

// Finds the newest row, other than a retry's, whose film was kept as `spooled`; 0 when there is
// none or the file lacks the column. Repeating spooled != '' lets SQLite use the partial index,
// which it may use only when the WHERE clause implies the index's condition.
int64_t HistoryStore::RowOfSpoolFile(const std::string& spooled) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spooled.empty() || !linked_columns_) return 0;
  Statement select(db_,
                   "SELECT id FROM jobs WHERE spooled = ?1 AND spooled != '' AND kind != ?2"
                   " ORDER BY id DESC LIMIT 1");
  if (!select.Ok()) return 0;
  select.Text(1, spooled);
  select.Text(2, JobKindName(JobKind::kRetry));
  return select.Step() == SQLITE_ROW ? sqlite3_column_int64(select.Get(), 0) : 0;
}

// Pictures go first because they are found through their rows' at, which is gone once the rows
// are. The three statements commit separately. sqlite3_changes counts the last statement only, so
// the result is the number of jobs rows.
int HistoryStore::DeleteRowsBefore(int64_t before) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement thumbnails(db_,
                       "DELETE FROM thumbnails WHERE id IN (SELECT id FROM jobs WHERE at < ?)");
  Statement previews(db_, "DELETE FROM previews WHERE id IN (SELECT id FROM jobs WHERE at < ?)");
  Statement rows(db_, "DELETE FROM jobs WHERE at < ?");
  if (!thumbnails.Ok() || !previews.Ok() || !rows.Ok()) return -1;
  thumbnails.Int(1, before);
  previews.Int(1, before);
  rows.Int(1, before);
  if (thumbnails.Step() != SQLITE_DONE || previews.Step() != SQLITE_DONE ||
      rows.Step() != SQLITE_DONE) {
    return -1;
  }
  return sqlite3_changes(db_);
}

// Only previews are deleted; thumbnails stay with their rows.
bool HistoryStore::DeletePreviewsBefore(int64_t before) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement previews(db_, "DELETE FROM previews WHERE id IN (SELECT id FROM jobs WHERE at < ?)");
  if (!previews.Ok()) return false;
  previews.Int(1, before);
  return previews.Step() == SQLITE_DONE;
}

// Each optional filter keeps its own parameter number, so the bindings below match whichever
// clauses are present: an AE and a limit give "WHERE j.at >= ?1 AND (j.calling = ?2 OR j.called =
// ?2) ORDER BY j.id DESC LIMIT ?5". Rows come newest first, and before_id pages back to older ids.
bool HistoryStore::Query(const JobQuery& query, std::vector<JobRow>* rows,
                         std::string* error) const {
  std::lock_guard<std::mutex> lock(mutex_);
  rows->clear();
  std::string sql = std::string("SELECT ") + kRowColumns +
                    (linked_columns_ ? kLinkedColumns : kNoLinkedColumns) +
                    " FROM jobs j LEFT JOIN thumbnails t ON t.id = j.id WHERE j.at >= ?1";
  if (!query.ae.empty()) sql += " AND (j.calling = ?2 OR j.called = ?2)";
  if (!query.rule.empty()) sql += " AND j.rule = ?3";
  if (query.failed_only) {
    // JobRow::Failed, as SQL.
    sql += std::string(" AND (j.kind = '") + JobKindName(JobKind::kAssociation) +
           "' OR j.status != 0 OR j.cups_state = '" + CupsStateName(CupsState::kFailed) + "')";
  }
  if (query.before_id > 0) sql += " AND j.id < ?4";
  sql += " ORDER BY j.id DESC";
  if (query.limit > 0) sql += " LIMIT ?5";
  Statement select(db_, sql.c_str());
  if (!select.Ok()) {
    *error = path_ + ": " + ErrorOf(db_);
    return false;
  }
  select.Int(1, query.since);
  if (!query.ae.empty()) select.Text(2, query.ae);
  if (!query.rule.empty()) select.Text(3, query.rule);
  if (query.before_id > 0) select.Int(4, query.before_id);
  if (query.limit > 0) select.Int(5, query.limit);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) rows->push_back(ReadRow(select.Get()));
  // rows keeps what was read before the error, but false is returned.
  if (rc != SQLITE_DONE) {
    *error = path_ + ": " + ErrorOf(db_);
    return false;
  }
  return true;
}

bool HistoryStore::Row(int64_t id, JobRow* row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string sql = std::string("SELECT ") + kRowColumns +
                          (linked_columns_ ? kLinkedColumns : kNoLinkedColumns) +
                          " FROM jobs j LEFT JOIN thumbnails t ON t.id = j.id WHERE j.id = ?";
  Statement select(db_, sql.c_str());
  if (!select.Ok()) return false;
  select.Int(1, id);
  if (select.Step() != SQLITE_ROW) return false;
  *row = ReadRow(select.Get());
  return true;
}

bool HistoryStore::Thumbnail(int64_t id, std::vector<uint8_t>* jpeg) const {
  return Picture("thumbnails", id, jpeg);
}

bool HistoryStore::Preview(int64_t id, std::vector<uint8_t>* jpeg) const {
  return Picture("previews", id, jpeg);
}

bool HistoryStore::Picture(const char* table, int64_t id, std::vector<uint8_t>* jpeg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An older version's file has no previews table: the statement fails.
  const std::string sql = std::string("SELECT jpeg FROM ") + table + " WHERE id = ?";
  Statement select(db_, sql.c_str());
  if (!select.Ok()) return false;
  select.Int(1, id);
  if (select.Step() != SQLITE_ROW) return false;
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(select.Get(), 0));
  jpeg->assign(data, data + sqlite3_column_bytes(select.Get(), 0));
  return true;
}

}  // namespace lumaxo
