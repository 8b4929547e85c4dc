#include "output/JobHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "output/HistoryStore.h"
#include "platform/LocalTime.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

std::string TimeStamp(std::time_t now) {
  return FormatLocalTime(LocalTimeAt(now), "yyyymmdd-hhnnss");
}

// The file at `path` opened for the service to write; a corrupt one is moved
// aside (one ERROR line) and a new one started. Null with `*error` set when
// none can be had.
std::unique_ptr<HistoryStore> OpenStore(const std::string& path, std::string* error) {
  bool corrupt = false;
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  std::unique_ptr<HistoryStore> store = HistoryStore::OpenWriter(path, error, &corrupt);
  if (store == nullptr && corrupt) {
    const std::string aside = path + ".corrupt-" + TimeStamp(std::time(nullptr));
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
      // Its journal belongs to it, not to the new file.
      std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
      std::remove((path + "-shm").c_str());
      WriteLog("ERROR, JobHistory, " + path + " cannot be read (" + *error + "): moved to " +
               aside + ", a new history is started");
      error->clear();
      store = HistoryStore::OpenWriter(path, error, &corrupt);
    }
  }
  // The history holds patient names' neighbours (AE titles, film labels):
  // readable by the service's group only, like the logs.
  if (store != nullptr && !existed) ::chmod(path.c_str(), 0640);
  return store;
}

// Big-endian fields of an SQLite file's first page.
uint32_t BigEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Whether the file at `path` of `size` bytes is shorter than its own header
// says, or has no header left: what a truncation leaves.
bool CutShort(const std::string& path, int64_t size) {
  unsigned char header[100];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // gone meanwhile: the next row sees it
  const ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
    return true;
  }
  uint32_t page_size = BigEndian(header + 16, 2);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || size % page_size != 0) return true;
  // The page count is trusted only when the file says it is current.
  const uint32_t pages = BigEndian(header + 28, 4);
  const bool counted = pages != 0 && BigEndian(header + 24, 4) == BigEndian(header + 92, 4);
  return counted && size < static_cast<int64_t>(pages) * page_size;
}

}  // namespace

int64_t QueuedRow::Id(std::chrono::milliseconds wait) const {
  if (!id_.valid() || id_.wait_for(wait) != std::future_status::ready) return 0;
  return id_.get();
}

JobHistory::JobHistory(std::unique_ptr<HistoryStore> store, const std::string& path, bool writer,
                       int keep_days, int keep_printed_days)
    : path_(path),
      writer_(writer),
      store_(std::move(store)),
      retention_(path, keep_days, keep_printed_days) {}

JobHistory::~JobHistory() {
  // The writer uses the store and the retention: it ends first.
  writer_thread_.reset();
}

std::shared_ptr<JobHistory> JobHistory::OpenForService(const std::string& path, int keep_days,
                                                       int keep_printed_days, size_t queue_rows,
                                                       size_t queue_bytes) {
  std::string error;
  std::unique_ptr<HistoryStore> store = OpenStore(path, &error);
  if (store == nullptr) {
    WriteLog("ERROR, JobHistory, " + path + " cannot be opened (" + error +
             "): films are printed but not recorded in the history");
    return std::shared_ptr<JobHistory>(
        new JobHistory(nullptr, path, true, keep_days, keep_printed_days));
  }
  auto history = std::shared_ptr<JobHistory>(
      new JobHistory(std::move(store), path, true, keep_days, keep_printed_days));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    history->identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                          static_cast<int64_t>(info.st_size)};
  }
  history->retention_.PruneIfDue(std::time(nullptr), *history->store_);
  JobHistory* self = history.get();
  history->writer_thread_ = std::make_unique<HistoryWriter>(
      path, [self](PendingRow& pending) { return self->Write(pending); }, queue_rows, queue_bytes);
  return history;
}

std::unique_ptr<JobHistory> JobHistory::OpenForReading(const std::string& path,
                                                       std::string* error) {
  std::unique_ptr<HistoryStore> store = HistoryStore::OpenReader(path, error);
  if (store == nullptr) return nullptr;
  return std::unique_ptr<JobHistory>(new JobHistory(std::move(store), path, false, 0, 0));
}

bool JobHistory::Recording() const { return writer_ && Store() != nullptr; }

std::shared_ptr<HistoryStore> JobHistory::Store() const {
  std::lock_guard<std::mutex> lock(store_mutex_);
  return store_;
}

QueuedRow JobHistory::Queue(PendingRow pending) {
  if (writer_thread_ == nullptr) return QueuedRow();
  pending.id = std::make_shared<std::promise<int64_t>>();
  std::shared_future<int64_t> id = pending.id->get_future().share();
  return writer_thread_->Push(std::move(pending)) ? QueuedRow(std::move(id)) : QueuedRow();
}

std::shared_ptr<HistoryStore> JobHistory::StoreForWriting() {
  // As the day log does with its file: the name must still lead to the file
  // opened, or every row would go into a file nobody can read again.
  struct stat info {};
  const char* what = nullptr;
  if (damaged_) {
    what = "damaged";
  } else if (::stat(path_.c_str(), &info) != 0) {
    what = "deleted";
  } else if (static_cast<uint64_t>(info.st_dev) != identity_.device ||
             static_cast<uint64_t>(info.st_ino) != identity_.inode) {
    what = "replaced";
  } else if (info.st_size < identity_.size && CutShort(path_, info.st_size)) {
    what = "truncated";
  } else {
    identity_.size = std::max<int64_t>(identity_.size, info.st_size);
  }
  std::shared_ptr<HistoryStore> store = Store();
  if (what == nullptr && store != nullptr) return store;
  std::string moved;
  if (store != nullptr) {
    // The connection left behind may be closed late (a reader holds it):
    // it must then touch no file by name, the new file's journal least.
    store->Abandon();
    const bool damaged = std::strcmp(what, "damaged") == 0;
    if (damaged || std::strcmp(what, "truncated") == 0) {
      const std::string aside =
          path_ + (damaged ? ".corrupt-" : ".truncated-") + TimeStamp(std::time(nullptr));
      if (std::rename(path_.c_str(), aside.c_str()) == 0) {
        std::rename((path_ + "-wal").c_str(), (aside + "-wal").c_str());
        moved = ", what was left moved to " + aside;
      }
    }
    // The journal of the file gone would be played into the new one.
    std::remove((path_ + "-wal").c_str());
    std::remove((path_ + "-shm").c_str());
    std::lock_guard<std::mutex> lock(store_mutex_);
    store_.reset();
  }
  // Their ids name rows of the file gone, or others in the new one.
  cups_jobs_.Clear();
  std::string error;
  std::unique_ptr<HistoryStore> opened = OpenStore(path_, &error);
  if (opened == nullptr) {
    if (!reopen_failing_) {
      reopen_failing_ = true;
      WriteLog("ERROR, JobHistory, " + path_ + " cannot be opened again (" + error +
               "): films are printed but not recorded in the history until it can");
    }
    return nullptr;
  }
  if (::stat(path_.c_str(), &info) == 0) {
    identity_ = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                 static_cast<int64_t>(info.st_size)};
  }
  if (what != nullptr) {
    WriteLog("WARNING, JobHistory, " + path_ + " was " + what +
             " while the service ran: the history goes on in a new file" + moved);
  } else {
    WriteLog("INFO, JobHistory, " + path_ + " is open again: rows are recorded");
  }
  reopen_failing_ = false;
  damaged_ = false;
  store = std::shared_ptr<HistoryStore>(std::move(opened));
  std::lock_guard<std::mutex> lock(store_mutex_);
  store_ = store;
  return store;
}

RowWrite JobHistory::Write(PendingRow& pending) {
  RowWrite result = WriteOnce(pending);
  // A file damaged under the service (cut short in place) is replaced, and
  // the row goes into the new one.
  if (result == RowWrite::kLost && damaged_) result = WriteOnce(pending);
  return result;
}

RowWrite JobHistory::WriteOnce(PendingRow& pending) {
  const std::shared_ptr<HistoryStore> store = StoreForWriting();
  if (store == nullptr) return RowWrite::kLost;
  JobRow& row = pending.row;
  if (row.kind == JobKind::kRetry && row.film_id == 0) {
    row.film_id = store->RowOfSpoolFile(row.spooled);
  }
  if (pending.pictures_of != 0) {
    if (!store->Thumbnail(pending.pictures_of, &pending.pictures.thumbnail)) {
      pending.pictures.thumbnail.clear();
    }
    if (!store->Preview(pending.pictures_of, &pending.pictures.preview)) {
      pending.pictures.preview.clear();
    }
  }
  retention_.PruneIfDue(row.at, *store);
  bool busy = false;
  const int64_t id = store->Insert(row, pending.pictures, &busy);
  if (busy) return RowWrite::kBusy;
  if (id == 0) {
    damaged_ = store->Damaged();
    return RowWrite::kLost;
  }
  row.id = id;
  cups_jobs_.Follow(id, row.queue, row.cups_job, row.cups_state);
  std::string kept;
  if (!pending.kept_aside.empty() && !retention_.Name(id, pending.kept_aside, &kept)) {
    store->Failed("the printed film cannot be kept as " + kept);
  }
  pending.kept_aside.clear();
  return RowWrite::kWritten;
}

bool JobHistory::Flush(std::chrono::milliseconds limit) {
  return writer_thread_ == nullptr || writer_thread_->Flush(limit);
}

uint64_t JobHistory::RowsNotRecorded() const {
  return writer_thread_ == nullptr ? 0 : writer_thread_->RowsNotRecorded();
}

QueuedRow JobHistory::RecordFilm(const FilmRecord& record, const std::string& peer, bool reprint) {
  if (!Recording() || record.settings == nullptr) return QueuedRow();
  const FilmSettings& settings = *record.settings;
  JobRow row;
  row.at = std::time(nullptr);
  row.kind = reprint ? JobKind::kReprint : JobKind::kFilm;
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
  if (row.cups_job > 0) row.cups_state = CupsState::kPending;
  row.file = record.file;
  row.spooled = record.spooled;
  PendingRow pending;
  // Made here, on the film's thread: the queue then holds JPEGs of a few KB,
  // not pages, and films made on several threads are not encoded one by one.
  if (record.thumbnail != nullptr) {
    pending.pictures = MakeFilmPictures(*record.thumbnail, retention_.KeepsPrintedFilms());
  }
  // Written aside here too: the queue holds no document of a few MB.
  if (record.document != nullptr &&
      !retention_.KeepAside(row.output, *record.document, &pending.kept_aside)) {
    if (const std::shared_ptr<HistoryStore> store = Store()) {
      store->Failed("the printed film cannot be kept as " + pending.kept_aside);
    }
    pending.kept_aside.clear();
  }
  pending.row = std::move(row);
  return Queue(std::move(pending));
}

int64_t JobHistory::RecordReprint(const JobRow& original, int cups_job, uint16_t status,
                                  const std::string& outcome, std::chrono::milliseconds wait) {
  if (!Recording()) return 0;
  JobRow row = original;
  row.at = std::time(nullptr);
  row.kind = JobKind::kReprint;
  row.status = status;
  row.outcome = outcome;
  row.cups_job = cups_job;
  row.cups_state = cups_job > 0 ? CupsState::kPending : CupsState::kNone;
  row.film_id = original.film_id != 0 ? original.film_id : original.id;
  // Sent again straight from the console, never through a spool: a later try
  // of the original's spool file is the original's.
  row.spooled.clear();
  PendingRow pending;
  pending.row = std::move(row);
  // The same film: the list shows it with the original's pictures.
  pending.pictures_of = original.id;
  return Queue(std::move(pending)).Id(wait);
}

QueuedRow JobHistory::Record(JobRow row) {
  if (!Recording()) return QueuedRow();
  if (row.at == 0) row.at = std::time(nullptr);
  PendingRow pending;
  pending.row = std::move(row);
  return Queue(std::move(pending));
}

std::string JobHistory::KeptDocument(int64_t id) const {
  JobRow row;
  if (!Row(id, &row)) return std::string();
  return retention_.KeptDocument(id, row.at);
}

QueuedRow JobHistory::RecordAssociation(int association, const std::string& peer,
                                        const std::string& calling, const std::string& called,
                                        const std::string& why) {
  if (!Recording()) return QueuedRow();
  JobRow row;
  row.at = std::time(nullptr);
  row.kind = JobKind::kAssociation;
  row.association = association;
  row.peer = peer;
  row.calling = calling;
  row.called = called;
  row.outcome = why;
  PendingRow pending;
  pending.row = std::move(row);
  return Queue(std::move(pending));
}

void JobHistory::FollowCupsJobs(const JobProgress& progress) {
  const std::shared_ptr<HistoryStore> store = writer_ ? Store() : nullptr;
  if (store != nullptr) cups_jobs_.Update(progress, *store);
}

void JobHistory::SetRetention(int keep_days, int keep_printed_days) {
  const std::shared_ptr<HistoryStore> store = writer_ ? Store() : nullptr;
  retention_.Set(keep_days, keep_printed_days, store.get());
}

int JobHistory::Prune(int keep_days, std::time_t now) {
  const std::shared_ptr<HistoryStore> store = writer_ ? Store() : nullptr;
  return store != nullptr ? retention_.Prune(keep_days, now, *store) : -1;
}

bool JobHistory::Query(const JobQuery& query, std::vector<JobRow>* rows, std::string* error) const {
  const std::shared_ptr<HistoryStore> store = Store();
  if (store == nullptr) {
    rows->clear();
    *error = path_ + " is not open";
    return false;
  }
  return store->Query(query, rows, error);
}

bool JobHistory::Row(int64_t id, JobRow* row) const {
  const std::shared_ptr<HistoryStore> store = Store();
  return store != nullptr && store->Row(id, row);
}

bool JobHistory::Thumbnail(int64_t id, std::vector<uint8_t>* jpeg) const {
  const std::shared_ptr<HistoryStore> store = Store();
  return store != nullptr && store->Thumbnail(id, jpeg);
}

bool JobHistory::Preview(int64_t id, std::vector<uint8_t>* jpeg) const {
  const std::shared_ptr<HistoryStore> store = Store();
  return store != nullptr && (store->Preview(id, jpeg) || store->Thumbnail(id, jpeg));
}

std::string JobHistoryPath(const std::string& service_folder) {
  return service_folder + "logs/history.db";
}

}  // namespace lumaxo
