#include "output/JobHistory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

std::mutex& ServiceHistoryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::shared_ptr<JobHistory>& ServiceHistorySlot() {
  static auto* slot = new std::shared_ptr<JobHistory>;
  return *slot;
}

}  // namespace

JobHistory::JobHistory(std::unique_ptr<HistoryStore> store, const std::string& path, bool writer,
                       int keep_days, int keep_printed_days)
    : store_(std::move(store)),
      path_(path),
      writer_(writer),
      retention_(path, keep_days, keep_printed_days) {}

JobHistory::~JobHistory() = default;

std::shared_ptr<JobHistory> JobHistory::OpenForService(const std::string& path, int keep_days,
                                                       int keep_printed_days) {
  std::string error;
  bool corrupt = false;
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  std::unique_ptr<HistoryStore> store = HistoryStore::OpenWriter(path, &error, &corrupt);
  if (store == nullptr && corrupt) {
    const std::string aside = path + ".corrupt-" + TimeStamp(std::time(nullptr));
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
      // Its journal belongs to it, not to the new file.
      std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
      std::remove((path + "-shm").c_str());
      WriteLog("ERROR, JobHistory, " + path + " cannot be read (" + error + "): moved to " + aside +
               ", a new history is started");
      error.clear();
      store = HistoryStore::OpenWriter(path, &error, &corrupt);
    }
  }
  if (store == nullptr) {
    WriteLog("ERROR, JobHistory, " + path + " cannot be opened (" + error +
             "): films are printed but not recorded in the history");
    return std::shared_ptr<JobHistory>(
        new JobHistory(nullptr, path, true, keep_days, keep_printed_days));
  }
  // The history holds patient names' neighbours (AE titles, film labels):
  // readable by the service's group only, like the logs.
  if (!existed) ::chmod(path.c_str(), 0640);
  auto history = std::shared_ptr<JobHistory>(
      new JobHistory(std::move(store), path, true, keep_days, keep_printed_days));
  history->retention_.PruneIfDue(std::time(nullptr), *history->store_);
  return history;
}

std::unique_ptr<JobHistory> JobHistory::OpenForReading(const std::string& path,
                                                       std::string* error) {
  std::unique_ptr<HistoryStore> store = HistoryStore::OpenReader(path, error);
  if (store == nullptr) return nullptr;
  return std::unique_ptr<JobHistory>(new JobHistory(std::move(store), path, false, 0, 0));
}

bool JobHistory::Recording() const { return store_ != nullptr && writer_; }

int64_t JobHistory::Insert(const JobRow& row, const FilmPictures& pictures) {
  if (!Recording()) return 0;
  retention_.PruneIfDue(row.at, *store_);
  const int64_t id = store_->Insert(row, pictures);
  if (id != 0) cups_jobs_.Follow(id, row.queue, row.cups_job, row.cups_state);
  return id;
}

int64_t JobHistory::RecordFilm(const FilmRecord& record, const std::string& peer, bool reprint) {
  if (!Recording() || record.settings == nullptr) return 0;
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
  const FilmPictures pictures =
      record.thumbnail != nullptr
          ? MakeFilmPictures(*record.thumbnail, retention_.KeepsPrintedFilms())
          : FilmPictures();
  const int64_t id = Insert(row, pictures);
  std::string kept;
  if (id != 0 && record.document != nullptr &&
      !retention_.Keep(id, row.output, *record.document, &kept)) {
    store_->Failed("the printed film cannot be kept as " + kept);
  }
  return id;
}

int64_t JobHistory::RecordReprint(const JobRow& original, int cups_job, uint16_t status,
                                  const std::string& outcome) {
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
  // The same film: the list shows it with the original's pictures.
  FilmPictures pictures;
  if (!store_->Thumbnail(original.id, &pictures.thumbnail)) pictures.thumbnail.clear();
  if (!store_->Preview(original.id, &pictures.preview)) pictures.preview.clear();
  return Insert(row, pictures);
}

int64_t JobHistory::Record(JobRow row) {
  if (!Recording()) return 0;
  if (row.at == 0) row.at = std::time(nullptr);
  if (row.kind == JobKind::kRetry && row.film_id == 0) {
    row.film_id = store_->RowOfSpoolFile(row.spooled);
  }
  return Insert(row, FilmPictures());
}

std::string JobHistory::KeptDocument(int64_t id) const {
  JobRow row;
  if (!Row(id, &row)) return std::string();
  return retention_.KeptDocument(id, row.at);
}

int64_t JobHistory::RecordAssociation(int association, const std::string& peer,
                                      const std::string& calling, const std::string& called,
                                      const std::string& why) {
  if (!Recording()) return 0;
  JobRow row;
  row.at = std::time(nullptr);
  row.kind = JobKind::kAssociation;
  row.association = association;
  row.peer = peer;
  row.calling = calling;
  row.called = called;
  row.outcome = why;
  return Insert(row, FilmPictures());
}

void JobHistory::FollowCupsJobs(const JobProgress& progress) {
  if (Recording()) cups_jobs_.Update(progress, *store_);
}

void JobHistory::SetRetention(int keep_days, int keep_printed_days) {
  retention_.Set(keep_days, keep_printed_days, Recording() ? store_.get() : nullptr);
}

int JobHistory::Prune(int keep_days, std::time_t now) {
  return Recording() ? retention_.Prune(keep_days, now, *store_) : -1;
}

bool JobHistory::Query(const JobQuery& query, std::vector<JobRow>* rows, std::string* error) const {
  if (store_ == nullptr) {
    rows->clear();
    *error = path_ + " is not open";
    return false;
  }
  return store_->Query(query, rows, error);
}

bool JobHistory::Row(int64_t id, JobRow* row) const {
  return store_ != nullptr && store_->Row(id, row);
}

bool JobHistory::Thumbnail(int64_t id, std::vector<uint8_t>* jpeg) const {
  return store_ != nullptr && store_->Thumbnail(id, jpeg);
}

bool JobHistory::Preview(int64_t id, std::vector<uint8_t>* jpeg) const {
  return store_ != nullptr && (store_->Preview(id, jpeg) || store_->Thumbnail(id, jpeg));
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
