#include "output/JobHistory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>

#include "config/OutputKind.h"
#include "output/FilmFile.h"
#include "platform/JpegCodec.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"
#include "platform/PrintJobWatcher.h"

namespace lumaxo {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " id INTEGER PRIMARY KEY, at INTEGER NOT NULL, kind TEXT NOT NULL,"
    " association INTEGER, peer TEXT, calling TEXT, called TEXT, rule TEXT,"
    " default_rule INTEGER, output TEXT, film_size TEXT, display_format TEXT,"
    " orientation TEXT, copies INTEGER, images INTEGER, status INTEGER, outcome TEXT,"
    " queue TEXT, cups_job INTEGER, cups_state TEXT);"
    "CREATE INDEX IF NOT EXISTS jobs_at ON jobs(at);"
    "CREATE TABLE IF NOT EXISTS thumbnails (id INTEGER PRIMARY KEY, jpeg BLOB NOT NULL);";

constexpr char kColumns[] =
    "j.id, j.at, j.kind, j.association, j.peer, j.calling, j.called, j.rule, j.default_rule,"
    " j.output, j.film_size, j.display_format, j.orientation, j.copies, j.images, j.status,"
    " j.outcome, j.queue, j.cups_job, j.cups_state, t.id IS NOT NULL";

// How long a write waits for another process holding the file (a reader in
// the middle of a checkpoint, an operator's sqlite3 shell) before the film
// goes on without its row.
constexpr int kBusyMilliseconds = 250;

constexpr int kThumbnailQuality = 75;

// The detail page's picture: the console shows it 512 pixels wide.
constexpr int kPreviewLongSide = 512;
constexpr int kPreviewQuality = 80;

// A film file larger than this is not read for a picture.
constexpr std::streamoff kMaxFilmFileBytes = std::streamoff{256} << 20;

// A statement that finalises itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* Get() const { return stmt_; }
  void Text(int index, const std::string& text) {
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
  if (stmt == nullptr) return false;
  const bool done = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return done;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

JobRow ReadRow(sqlite3_stmt* stmt) {
  JobRow row;
  row.id = sqlite3_column_int64(stmt, 0);
  row.at = sqlite3_column_int64(stmt, 1);
  row.kind = ColumnText(stmt, 2);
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
  row.cups_state = ColumnText(stmt, 19);
  row.has_thumbnail = sqlite3_column_int(stmt, 20) != 0;
  return row;
}

std::string ErrorOf(sqlite3* db) { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

// Opens `path` for writing with the schema in place and checked; null with
// `*error` set, and `*corrupt` when the file is not a usable database.
sqlite3* OpenWriter(const std::string& path, std::string* error, bool* corrupt) {
  *corrupt = false;
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                      nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    // A file damaged inside (a crash on a disk that lied about its writes)
    // opens fine and fails later: look once, at the start.
    Statement check(db, "PRAGMA quick_check(1)");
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
  if (rc == SQLITE_OK) return db;
  if (error->empty()) *error = ErrorOf(db);
  const int primary = sqlite3_errcode(db) & 0xFF;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) *corrupt = true;
  sqlite3_close(db);
  return nullptr;
}

std::string TimeStamp(std::time_t now) {
  return FormatLocalTime(LocalTimeAt(now), "yyyymmdd-hhnnss");
}

std::mutex& ServiceHistoryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::shared_ptr<JobHistory>& ServiceHistorySlot() {
  static auto* slot = new std::shared_ptr<JobHistory>;
  return *slot;
}

std::string PhaseName(PrintJobWatcher::Phase phase) {
  switch (phase) {
    case PrintJobWatcher::Phase::kPending:
      return "pending";
    case PrintJobWatcher::Phase::kPrinting:
      return "printing";
    case PrintJobWatcher::Phase::kDone:
      return "done";
    case PrintJobWatcher::Phase::kFailed:
      return "failed";
    default:
      return "";
  }
}

bool StateEnded(const std::string& state) { return state == "done" || state == "failed"; }

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// The film file of a JPEG or PDF rule's film, as its outcome names it ("file
// <path>"); "" for any other row. Such a film's page stays in that file, so
// its pictures are made from there when they are first asked for.
std::string FilmFileOf(const JobRow& row) {
  if (row.kind == "association" || row.status != 0 || row.outcome.rfind("file /", 0) != 0) {
    return "";
  }
  std::string path = row.outcome.substr(5);
  return EndsWith(path, ".jpg") || EndsWith(path, ".pdf") ? path : "";
}

// A row with no stored thumbnail still has a picture while its film file is
// there.
void NoteKeptFilm(JobRow* row) {
  if (row->has_thumbnail) return;
  const std::string file = FilmFileOf(*row);
  row->has_thumbnail = !file.empty() && ::access(file.c_str(), R_OK) == 0;
}

// The whole of file `path` in `*bytes`; false when it is gone or too large.
bool ReadSmallFile(const std::string& path, std::string* bytes) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file || file.tellg() > kMaxFilmFileBytes) return false;
  const std::streamoff size = file.tellg();
  bytes->assign(static_cast<size_t>(std::max<std::streamoff>(size, 0)), '\0');
  file.seekg(0);
  return static_cast<bool>(file.read(bytes->data(), size));
}

// The composed page of a kept film file as a JPEG: a JPEG film is one; a PDF
// film (WritePdf) carries the page unchanged as its one DCTDecode image.
// False when the file is gone, too large or neither.
bool KeptPageJpeg(const std::string& path, std::string* jpeg) {
  std::string bytes;
  if (!ReadSmallFile(path, &bytes)) return false;
  if (EndsWith(path, ".pdf")) {
    const size_t filter = bytes.find("/DCTDecode");
    const size_t length = bytes.find("/Length ", filter);
    const size_t stream = bytes.find("stream\n", length);
    if (filter == std::string::npos || length == std::string::npos || stream == std::string::npos) {
      return false;
    }
    const unsigned long long n = std::strtoull(bytes.c_str() + length + 8, nullptr, 10);
    const size_t start = stream + 7;
    if (n > bytes.size() - start) return false;
    bytes = bytes.substr(start, static_cast<size_t>(n));
  }
  if (bytes.size() < 4 || static_cast<uint8_t>(bytes[0]) != 0xFF ||
      static_cast<uint8_t>(bytes[1]) != 0xD8) {
    return false;
  }
  *jpeg = std::move(bytes);
  return true;
}

// The number after `key` in `text` from `from` up to `end`; -1 when absent.
long NumberAfter(const std::string& text, const char* key, size_t from, size_t end) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos || at >= end) return -1;
  return std::strtol(text.c_str() + at + std::strlen(key), nullptr, 10);
}

// The page a CUPS queue was given, as kept for reprints (a PdfCanvas
// document): its largest image, whose rows are deflated behind a PNG filter
// byte each (none or "up", the ones the canvas writes). The rows come out red
// first. False when the document is gone or holds no such image.
bool KeptPrintedPage(const std::string& path, Bitmap* page) {
  std::string pdf;
  if (!ReadSmallFile(path, &pdf)) return false;
  long width = 0, height = 0, colours = 0;
  size_t data = 0, length = 0;
  for (size_t at = pdf.find("/Subtype /Image"); at != std::string::npos;
       at = pdf.find("/Subtype /Image", at + 1)) {
    const size_t stream = pdf.find("\nstream\n", at);
    if (stream == std::string::npos) break;
    const long w = NumberAfter(pdf, "/Width ", at, stream);
    const long h = NumberAfter(pdf, "/Height ", at, stream);
    const long c = NumberAfter(pdf, "/Colors ", at, stream);
    const long n = NumberAfter(pdf, "/Length ", at, stream);
    const size_t flate = pdf.find("/FlateDecode", at);
    if (w <= 0 || h <= 0 || (c != 1 && c != 3) || n <= 0 || flate == std::string::npos ||
        flate > stream || static_cast<size_t>(n) > pdf.size() - stream - 8 ||
        w * h <= width * height) {
      continue;
    }
    width = w, height = h, colours = c;
    data = stream + 8;
    length = static_cast<size_t>(n);
  }
  if (width == 0 || width * height * colours > static_cast<long>(Bitmap::kMaxBytes) ||
      !page->ResetUnfilled(static_cast<int>(width), static_cast<int>(height),
                           colours == 1 ? PixelFormat::pf8bit : PixelFormat::pf24bit)) {
    return false;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(pdf.data() + data);
  z.avail_in = static_cast<uInt>(length);
  const size_t row_bytes = page->RowBytes();
  std::vector<uint8_t> row(row_bytes + 1);
  bool ok = true;
  for (int y = 0; ok && y < page->Height(); ++y) {
    z.next_out = row.data();
    z.avail_out = static_cast<uInt>(row.size());
    while (ok && z.avail_out > 0) {
      const int result = inflate(&z, Z_NO_FLUSH);
      ok = result == Z_OK || (result == Z_STREAM_END && z.avail_out == 0);
    }
    uint8_t* out = page->ScanLine(y);
    if (!ok || (row[0] != 0 && row[0] != 2)) {
      ok = false;
    } else if (row[0] == 2 && y > 0) {
      const uint8_t* above = page->ScanLine(y - 1);
      for (size_t i = 0; i < row_bytes; ++i) out[i] = static_cast<uint8_t>(row[i + 1] + above[i]);
    } else {
      std::memcpy(out, row.data() + 1, row_bytes);
    }
  }
  inflateEnd(&z);
  return ok;
}

// `page` (rows red first) made `long_side` pixels on its longer side at most
// and encoded as a JPEG at `quality`.
bool EncodeSmaller(const Bitmap& page, int long_side, int quality, std::vector<uint8_t>* out) {
  const Bitmap picture = MakeThumbnail(page, long_side);
  out->clear();
  return !picture.Empty() &&
         CompressJpeg(picture.Width(), picture.Height(), picture.BytesPerPixel(),
                      picture.ScanLine(0), quality, out, nullptr);
}

// `jpeg` made `long_side` pixels on its longer side at most and encoded
// again at `quality`. The library decodes it already scaled down, so a film
// page costs a few milliseconds, once per picture asked for.
bool Downsized(const std::string& jpeg, int long_side, int quality, std::vector<uint8_t>* out) {
  JpegInfo info;
  std::vector<uint8_t> raw;
  if (!DecompressJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &info, &raw,
                      nullptr, long_side) ||
      (info.components != 1 && info.components != 3)) {
    return false;
  }
  Bitmap decoded;
  if (!decoded.ResetUnfilled(info.width, info.height,
                             info.components == 1 ? PixelFormat::pf8bit : PixelFormat::pf24bit)) {
    return false;
  }
  // Rows without padding, as decoded; colour stays red first (not a bitmap's
  // blue first), which the scaling treats alike and the encoder wants.
  std::copy(raw.begin(), raw.end(), decoded.ScanLine(0));
  return EncodeSmaller(decoded, long_side, quality, out);
}

// The kept film's file name ends by what it is: a CUPS queue's PDF, a PACS's
// JPEG, a film printer's kept film. Its name is the row id and never a peer's text.
constexpr const char* kKeptExtensions[] = {".pdf", ".jpg", ".film"};
const char* KeptExtension(const std::string& output) {
  switch (OutputOf(output)) {
    case OutputKind::kPacs:
      return ".jpg";
    case OutputKind::kDicomPrint:
      return ".film";
    default:
      return ".pdf";
  }
}

}  // namespace

bool JobRow::Failed() const {
  return kind == "association" || status != 0 || cups_state == "failed";
}

JobHistory::JobHistory(sqlite3* db, std::string path, bool writer, int keep_days,
                       int keep_printed_days)
    : db_(db),
      path_(std::move(path)),
      writer_(writer),
      keep_days_(keep_days),
      keep_printed_days_(keep_printed_days),
      printed_folder_(path_.substr(0, path_.rfind('/') + 1) + "printed/") {}

JobHistory::~JobHistory() {
  for (sqlite3_stmt* stmt : prepared_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

std::shared_ptr<JobHistory> JobHistory::OpenForService(const std::string& path, int keep_days,
                                                       int keep_printed_days) {
  std::string error;
  bool corrupt = false;
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  sqlite3* db = OpenWriter(path, &error, &corrupt);
  if (db == nullptr && corrupt) {
    const std::string aside = path + ".corrupt-" + TimeStamp(std::time(nullptr));
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
      // Its journal belongs to it, not to the new file.
      std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
      std::remove((path + "-shm").c_str());
      WriteLog("ERROR, JobHistory, " + path + " cannot be read (" + error + "): moved to " + aside +
               ", a new history is started");
      error.clear();
      db = OpenWriter(path, &error, &corrupt);
    }
  }
  if (db == nullptr) {
    WriteLog("ERROR, JobHistory, " + path + " cannot be opened (" + error +
             "): films are printed but not recorded in the history");
    return std::shared_ptr<JobHistory>(
        new JobHistory(nullptr, path, true, keep_days, keep_printed_days));
  }
  // The history holds patient names' neighbours (AE titles, film labels):
  // readable by the service's group only, like the logs.
  if (!existed) ::chmod(path.c_str(), 0640);
  auto history =
      std::shared_ptr<JobHistory>(new JobHistory(db, path, true, keep_days, keep_printed_days));
  history->PruneIfDue(std::time(nullptr));
  return history;
}

std::unique_ptr<JobHistory> JobHistory::OpenForReading(const std::string& path,
                                                       std::string* error) {
  if (::access(path.c_str(), R_OK) != 0) {
    *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    Statement probe(db, "SELECT count(*) FROM jobs");
    rc = probe.Ok() ? probe.Step() : sqlite3_errcode(db);
    if (rc == SQLITE_ROW) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    *error = path + ": " + ErrorOf(db);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<JobHistory>(new JobHistory(db, path, false, 0, 0));
}

bool JobHistory::Recording() const { return db_ != nullptr && writer_; }

void JobHistory::Failed(const std::string& what) {
  if (failing_) return;
  failing_ = true;
  WriteLog("ERROR, JobHistory, " + what + " in " + path_ + " (" + ErrorOf(db_) +
           "): films go on printing without their history rows until it works again");
}

sqlite3_stmt* JobHistory::Prepared(PreparedStatement which) {
  static constexpr const char* kSql[kPreparedCount] = {
      "BEGIN IMMEDIATE",
      "COMMIT",
      "INSERT INTO jobs (at, kind, association, peer, calling, called, rule,"
      " default_rule, output, film_size, display_format, orientation, copies,"
      " images, status, outcome, queue, cups_job, cups_state) VALUES"
      " (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
      "INSERT INTO thumbnails (id, jpeg) VALUES (?, ?)",
  };
  sqlite3_stmt*& stmt = prepared_[which];
  if (stmt == nullptr && sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &stmt,
                                            nullptr) != SQLITE_OK) {
    stmt = nullptr;
  }
  return stmt;
}

int64_t JobHistory::Insert(const JobRow& row, const std::vector<uint8_t>& thumbnail) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Recording()) return 0;
  PruneIfDue(row.at);
  // The statements are prepared once and kept: a row is then little more than
  // its bindings and one commit to the WAL.
  if (!StepOnce(Prepared(kBegin))) {
    Failed("a row cannot be written");
    return 0;
  }
  sqlite3_stmt* insert = Prepared(kInsertRow);
  bool ok = insert != nullptr;
  if (ok) {
    auto text = [insert](int index, const std::string& value) {
      sqlite3_bind_text(insert, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    };
    sqlite3_bind_int64(insert, 1, row.at);
    text(2, row.kind);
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
    if (row.status >= 0) sqlite3_bind_int(insert, 15, row.status);
    text(16, row.outcome);
    text(17, row.queue);
    sqlite3_bind_int(insert, 18, row.cups_job);
    text(19, row.cups_state);
    ok = StepOnce(insert);
  }
  const int64_t id = ok ? sqlite3_last_insert_rowid(db_) : 0;
  if (ok && !thumbnail.empty()) {
    sqlite3_stmt* picture = Prepared(kInsertThumbnail);
    ok = picture != nullptr;
    if (ok) {
      sqlite3_bind_int64(picture, 1, id);
      sqlite3_bind_blob(picture, 2, thumbnail.data(), static_cast<int>(thumbnail.size()),
                        SQLITE_STATIC);
      ok = StepOnce(picture);
    }
  }
  if (ok) ok = StepOnce(Prepared(kCommit));
  if (!ok) {
    Failed("a row cannot be written");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
  }
  failing_ = false;
  if (!row.queue.empty() && row.cups_job > 0 && !StateEnded(row.cups_state)) {
    followed_.push_back({id, row.queue, row.cups_job, row.cups_state});
    // A watcher that never learns an end must not make this grow for ever.
    if (followed_.size() > PrintJobWatcher::kMaxJobs) followed_.erase(followed_.begin());
  }
  return id;
}

int64_t JobHistory::RecordFilm(const FilmRecord& record, const std::string& peer, bool reprint) {
  if (!Recording() || record.settings == nullptr) return 0;
  const FilmSettings& settings = *record.settings;
  JobRow row;
  row.at = std::time(nullptr);
  row.kind = reprint ? "reprint" : "film";
  row.association = settings.association_number;
  row.peer = peer;
  row.calling = settings.calling_ae_title;
  row.called = settings.called_ae_title;
  row.rule = settings.rule.AETitle;
  row.default_rule = settings.rule.AETitle != settings.called_ae_title;
  row.output = record.output.empty() ? settings.rule.Printer : record.output;
  row.film_size = record.film_size_id;
  row.display_format = record.display_format;
  row.orientation = record.orientation;
  row.copies = settings.copies;
  row.images = record.image_boxes;
  row.status = record.status;
  row.outcome = record.where.empty() ? "nothing delivered" : record.where;
  row.queue = record.queue;
  row.cups_job = record.cups_job_id;
  if (row.cups_job > 0) row.cups_state = "pending";
  std::vector<uint8_t> jpeg;
  if (record.thumbnail != nullptr && !record.thumbnail->Empty()) {
    const Bitmap& picture = *record.thumbnail;
    // A colour bitmap holds blue, green, red; the encoder takes red first.
    std::vector<uint8_t> storage;
    try {
      const uint8_t* raw = RawPageRows(picture, &storage);
      if (!CompressJpeg(picture.Width(), picture.Height(), picture.BytesPerPixel(), raw,
                        kThumbnailQuality, &jpeg, nullptr)) {
        jpeg.clear();  // the row matters more than its picture
      }
    } catch (const std::bad_alloc&) {
      jpeg.clear();
    }
  }
  const int64_t id = Insert(row, jpeg);
  if (id != 0 && keep_printed_days_ > 0 && record.document != nullptr &&
      !record.document->empty()) {
    // Beside the history, readable as it is; a film that cannot be kept is
    // still printed and recorded.
    ::mkdir(printed_folder_.c_str(), 0750);
    const std::string file = printed_folder_ + std::to_string(id) + KeptExtension(row.output);
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    bool kept = fd >= 0;
    for (size_t done = 0; kept && done < record.document->size();) {
      const ssize_t n = ::write(fd, record.document->data() + done, record.document->size() - done);
      kept = n > 0;
      done += kept ? static_cast<size_t>(n) : 0;
    }
    if (fd >= 0) ::close(fd);
    if (!kept) {
      std::remove(file.c_str());
      std::lock_guard<std::mutex> lock(mutex_);
      Failed("the printed film cannot be kept as " + file);
    }
  }
  return id;
}

int64_t JobHistory::RecordReprint(const JobRow& original, int cups_job, uint16_t status,
                                  const std::string& outcome) {
  JobRow row = original;
  row.at = std::time(nullptr);
  row.kind = "reprint";
  row.status = status;
  row.outcome = outcome;
  row.cups_job = cups_job;
  row.cups_state = cups_job > 0 ? "pending" : "";
  // The same film: the list shows it with the original's picture.
  std::vector<uint8_t> thumbnail;
  if (!Thumbnail(original.id, &thumbnail)) thumbnail.clear();
  return Insert(row, thumbnail);
}

int64_t JobHistory::Record(JobRow row) {
  if (!Recording()) return 0;
  if (row.at == 0) row.at = std::time(nullptr);
  return Insert(row, {});
}

std::string JobHistory::KeptDocument(int64_t id) const {
  JobRow row;
  if (!Row(id, &row)) return std::string();
  for (const char* extension : kKeptExtensions) {
    const std::string file = printed_folder_ + std::to_string(id) + extension;
    struct stat info {};
    // Kept just after its row was written; a clock step back gets a minute.
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime + 60 >= row.at &&
        ::access(file.c_str(), R_OK) == 0) {
      return file;
    }
  }
  return std::string();
}

int64_t JobHistory::RecordAssociation(int association, const std::string& peer,
                                      const std::string& calling, const std::string& called,
                                      const std::string& why) {
  if (!Recording()) return 0;
  JobRow row;
  row.at = std::time(nullptr);
  row.kind = "association";
  row.association = association;
  row.peer = peer;
  row.calling = calling;
  row.called = called;
  row.outcome = why;
  return Insert(row, {});
}

void JobHistory::FollowCupsJobs(const JobProgress& progress) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Recording() || followed_.empty()) return;
  for (auto it = followed_.begin(); it != followed_.end();) {
    const std::string state =
        progress ? progress(it->queue, it->job)
                 : PhaseName(PrintJobWatcher::ProgressOf(it->queue, it->job).phase);
    if (!state.empty() && state != it->state) {
      Statement update(db_, "UPDATE jobs SET cups_state = ? WHERE id = ?");
      if (update.Ok()) {
        update.Text(1, state);
        update.Int(2, it->id);
        if (update.Step() != SQLITE_DONE) Failed("a job's state cannot be written");
      }
      it->state = state;
    }
    it = StateEnded(it->state) ? followed_.erase(it) : it + 1;
  }
}

void JobHistory::PruneIfDue(std::time_t now) {
  if (keep_days_ <= 0 || now - last_prune_ < 86400) return;
  last_prune_ = now;
  if (DIR* folder = ::opendir(printed_folder_.c_str())) {
    const std::time_t oldest = now - static_cast<std::time_t>(keep_printed_days_) * 86400;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string file = printed_folder_ + entry->d_name;
      struct stat info {};
      if (entry->d_name[0] != '.' && ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          (keep_printed_days_ == 0 || info.st_mtime < oldest)) {
        std::remove(file.c_str());
      }
    }
    ::closedir(folder);
  }
  const int64_t before = static_cast<int64_t>(now) - static_cast<int64_t>(keep_days_) * 86400;
  Statement pictures(db_, "DELETE FROM thumbnails WHERE id IN (SELECT id FROM jobs WHERE at < ?)");
  Statement rows(db_, "DELETE FROM jobs WHERE at < ?");
  if (!pictures.Ok() || !rows.Ok()) return;
  pictures.Int(1, before);
  rows.Int(1, before);
  if (pictures.Step() != SQLITE_DONE || rows.Step() != SQLITE_DONE) {
    Failed("old rows cannot be removed");
  }
}

void JobHistory::SetRetention(int keep_days, int keep_printed_days) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_days_ = keep_days;
  keep_printed_days_ = keep_printed_days;
  if (!Recording()) return;
  last_prune_ = 0;
  PruneIfDue(std::time(nullptr));
}

int JobHistory::Prune(int keep_days, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Recording()) return -1;
  const int64_t before = static_cast<int64_t>(now) - static_cast<int64_t>(keep_days) * 86400;
  Statement pictures(db_, "DELETE FROM thumbnails WHERE id IN (SELECT id FROM jobs WHERE at < ?)");
  Statement rows(db_, "DELETE FROM jobs WHERE at < ?");
  if (!pictures.Ok() || !rows.Ok()) return -1;
  pictures.Int(1, before);
  rows.Int(1, before);
  if (pictures.Step() != SQLITE_DONE || rows.Step() != SQLITE_DONE) return -1;
  last_prune_ = now;
  return sqlite3_changes(db_);
}

bool JobHistory::Query(const JobQuery& query, std::vector<JobRow>* rows, std::string* error) const {
  std::lock_guard<std::mutex> lock(mutex_);
  rows->clear();
  if (db_ == nullptr) {
    *error = path_ + " is not open";
    return false;
  }
  std::string sql = std::string("SELECT ") + kColumns +
                    " FROM jobs j LEFT JOIN thumbnails t ON t.id = j.id WHERE j.at >= ?1";
  if (!query.ae.empty()) sql += " AND (j.calling = ?2 OR j.called = ?2)";
  if (!query.rule.empty()) sql += " AND j.rule = ?3";
  if (query.failed_only) {
    sql += " AND (j.kind = 'association' OR j.status != 0 OR j.cups_state = 'failed')";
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
  while ((rc = select.Step()) == SQLITE_ROW) {
    rows->push_back(ReadRow(select.Get()));
    NoteKeptFilm(&rows->back());
  }
  if (rc != SQLITE_DONE) {
    *error = path_ + ": " + ErrorOf(db_);
    return false;
  }
  return true;
}

bool JobHistory::Row(int64_t id, JobRow* row) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ == nullptr) return false;
  const std::string sql = std::string("SELECT ") + kColumns +
                          " FROM jobs j LEFT JOIN thumbnails t ON t.id = j.id WHERE j.id = ?";
  Statement select(db_, sql.c_str());
  if (!select.Ok()) return false;
  select.Int(1, id);
  if (select.Step() != SQLITE_ROW) return false;
  *row = ReadRow(select.Get());
  NoteKeptFilm(row);
  return true;
}

bool JobHistory::StoredThumbnail(int64_t id, std::vector<uint8_t>* jpeg) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (db_ == nullptr) return false;
  Statement select(db_, "SELECT jpeg FROM thumbnails WHERE id = ?");
  if (!select.Ok()) return false;
  select.Int(1, id);
  if (select.Step() != SQLITE_ROW) return false;
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(select.Get(), 0));
  jpeg->assign(data, data + sqlite3_column_bytes(select.Get(), 0));
  return true;
}

bool JobHistory::Thumbnail(int64_t id, std::vector<uint8_t>* jpeg) {
  if (StoredThumbnail(id, jpeg)) return true;
  JobRow row;
  std::string page;
  if (!Row(id, &row) || FilmFileOf(row).empty() || !KeptPageJpeg(FilmFileOf(row), &page) ||
      !Downsized(page, kThumbnailLongSide, kThumbnailQuality, jpeg)) {
    return false;
  }
  // Kept from now on, by the service's own history (readers such as the web
  // console cannot write), so that the row keeps its picture when the film
  // file goes; one that cannot be stored is made again next time.
  const std::shared_ptr<JobHistory> service = ServiceJobHistory();
  JobHistory* writer = Recording()                                     ? this
                       : service != nullptr && service->path_ == path_ ? service.get()
                                                                       : nullptr;
  if (writer != nullptr) writer->StoreThumbnail(id, *jpeg);
  return true;
}

void JobHistory::StoreThumbnail(int64_t id, const std::vector<uint8_t>& jpeg) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Recording()) return;
  Statement insert(db_, "INSERT OR IGNORE INTO thumbnails (id, jpeg) VALUES (?, ?)");
  if (!insert.Ok()) return;
  insert.Int(1, id);
  sqlite3_bind_blob(insert.Get(), 2, jpeg.data(), static_cast<int>(jpeg.size()), SQLITE_STATIC);
  insert.Step();
}

bool JobHistory::Preview(int64_t id, std::vector<uint8_t>* jpeg) {
  JobRow row;
  if (!Row(id, &row)) return false;
  std::string page;
  const std::string file = FilmFileOf(row);
  if (!file.empty() && KeptPageJpeg(file, &page) &&
      Downsized(page, kPreviewLongSide, kPreviewQuality, jpeg)) {
    return true;
  }
  // A CUPS film's page, while the document it was printed from is kept; a
  // PACS film's, while the JPEG it was sent as is.
  Bitmap printed;
  const std::string document = KeptDocument(id);
  if (EndsWith(document, ".pdf") && KeptPrintedPage(document, &printed) &&
      EncodeSmaller(printed, kPreviewLongSide, kPreviewQuality, jpeg)) {
    return true;
  }
  if (EndsWith(document, ".jpg") && ReadSmallFile(document, &page) &&
      Downsized(page, kPreviewLongSide, kPreviewQuality, jpeg)) {
    return true;
  }
  return Thumbnail(id, jpeg);
}

std::shared_ptr<JobHistory> ServiceJobHistory() {
  std::lock_guard<std::mutex> lock(ServiceHistoryLock());
  return ServiceHistorySlot();
}

void SetServiceJobHistory(std::shared_ptr<JobHistory> history) {
  std::lock_guard<std::mutex> lock(ServiceHistoryLock());
  ServiceHistorySlot() = std::move(history);
}

std::string JobHistoryPath(const std::string& service_folder) {
  return service_folder + "logs/history.db";
}

}  // namespace lumaxo
