/*
 * Decides how long the history keeps its rows, its row previews and the films in the "printed/"
 * folder. A film is first written under a unique "aside-" name by KeepAside, then renamed after
 * its row id by Name once the row exists; KeptDocument finds it again by trying each output's
 * ending. PruneIfDue, Set and Prune share one mutex and the time of the last prune, so pruning
 * runs at most once a day unless Set forces it.
 */
#include "output/HistoryRetention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "output/HistoryStore.h"
#include "output/Outputs.h"

namespace lumaxo {
namespace {

// Every ending a kept copy may have, a CUPS queue's first.
std::vector<std::string> KeptExtensions() {
  // The "" entry gives the first ending, then each named output adds its own unless already
  // listed, so KeptDocument tries each ending once.
  std::vector<std::string> endings{UnroutedOutputs().Delivering("")->KeptExtension()};
  for (const auto& output : UnroutedOutputs().Named()) {
    const std::string ending = output->KeptExtension();
    if (std::find(endings.begin(), endings.end(), ending) == endings.end()) {
      endings.push_back(ending);
    }
  }
  return endings;
}

}  // namespace

// Everything up to and including the last '/': "/data/history.db" gives "/data/printed/"; a path
// without '/' gives "printed/", since npos plus one is 0.
HistoryRetention::HistoryRetention(const std::string& history_path, int keep_days,
                                   int keep_printed_days)
    : printed_folder_(history_path.substr(0, history_path.rfind('/') + 1) + "printed/"),
      keep_days_(keep_days),
      keep_printed_days_(keep_printed_days) {}

bool HistoryRetention::KeepAside(const std::string& output, const std::string& document,
                                 std::string* aside) {
  aside->clear();
  if (keep_printed_days_ <= 0 || document.empty()) return true;
  // Beside the history, readable as it is. Not a name KeptDocument serves,
  // and pruned with the kept films when a stop left it behind.
  ::mkdir(printed_folder_.c_str(), 0750);
  // The process id and this counter make each aside name distinct: films of one process differ by
  // the counter, processes by the pid.
  static std::atomic<uint64_t> next{0};
  const std::string file = printed_folder_ + "aside-" + std::to_string(::getpid()) + "-" +
                           std::to_string(next.fetch_add(1)) +
                           UnroutedOutputs().Delivering(output)->KeptExtension();
  // A mkdir that failed shows up here as a failed open. O_NOFOLLOW makes the open fail on a
  // symbolic link; O_TRUNC empties a file left under the same name.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  bool kept = fd >= 0;
  // A write may take fewer bytes than asked; the loop resumes where it stopped and ends at the
  // first call that writes nothing or fails.
  for (size_t done = 0; kept && done < document.size();) {
    const ssize_t n = ::write(fd, document.data() + done, document.size() - done);
    kept = n > 0;
    done += kept ? static_cast<size_t>(n) : 0;
  }
  if (fd >= 0) ::close(fd);
  // A partly written film is removed, yet its name is still returned.
  if (!kept) std::remove(file.c_str());
  *aside = file;
  return kept;
}

// The ending is everything from the last '.': id 42 and ".../aside-7-3.pdf" give ".../42.pdf".
// rename replaces a file already of that name.
bool HistoryRetention::Name(int64_t id, const std::string& aside, std::string* file) {
  const size_t dot = aside.rfind('.');
  *file =
      printed_folder_ + std::to_string(id) + (dot == std::string::npos ? "" : aside.substr(dot));
  if (std::rename(aside.c_str(), file->c_str()) == 0) return true;
  std::remove(aside.c_str());
  return false;
}

// For a row at 1000, a file changed at 940 or later is accepted; one changed at 930 is left from
// an earlier row of the same id.
std::string HistoryRetention::KeptDocument(int64_t id, int64_t row_at) const {
  static const std::vector<std::string> kKeptExtensions = KeptExtensions();
  for (const std::string& extension : kKeptExtensions) {
    const std::string file = printed_folder_ + std::to_string(id) + extension;
    struct stat info {};
    // Kept just after its row was written; a clock step back gets a minute.
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime + 60 >= row_at &&
        ::access(file.c_str(), R_OK) == 0) {
      return file;
    }
  }
  return std::string();
}

void HistoryRetention::PruneIfDue(std::time_t now, HistoryStore& store) {
  std::lock_guard<std::mutex> lock(mutex_);
  PruneLocked(now, store);
}

void HistoryRetention::PruneLocked(std::time_t now, HistoryStore& store) {
  // keep_days_ 0 turns off this whole pass, kept films included; since last_prune_ starts at 0,
  // the first call prunes.
  if (keep_days_ <= 0 || now - last_prune_ < 86400) return;
  last_prune_ = now;
  const int keep_printed_days = keep_printed_days_;
  if (DIR* folder = ::opendir(printed_folder_.c_str())) {
    const std::time_t oldest = now - static_cast<std::time_t>(keep_printed_days) * 86400;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string file = printed_folder_ + entry->d_name;
      struct stat info {};
      // Hidden names, symbolic links (lstat does not follow them) and other non-regular entries
      // stay; with keep_printed_days 0 every regular file goes, asides included.
      if (entry->d_name[0] != '.' && ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          (keep_printed_days == 0 || info.st_mtime < oldest)) {
        std::remove(file.c_str());
      }
    }
    ::closedir(folder);
  }
  // Multiplying in int64_t keeps large day counts from overflowing int: 30 days before 5,000,000
  // gives 2,408,000.
  const int64_t before = static_cast<int64_t>(now) - static_cast<int64_t>(keep_days_) * 86400;
  // With no films kept, none of their previews either, of this second too.
  const int64_t films_before =
      keep_printed_days == 0
          ? std::numeric_limits<int64_t>::max()
          : static_cast<int64_t>(now) - static_cast<int64_t>(keep_printed_days) * 86400;
  if (store.DeleteRowsBefore(before) < 0 || !store.DeletePreviewsBefore(films_before)) {
    store.Failed("old rows cannot be removed");
  }
}

void HistoryRetention::Set(int keep_days, int keep_printed_days, HistoryStore* store) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_days_ = keep_days;
  keep_printed_days_ = keep_printed_days;
  if (store == nullptr) return;
  // Zeroing last_prune_ lets PruneLocked run now instead of waiting out the day.
  last_prune_ = 0;
  PruneLocked(std::time(nullptr), *store);
}

int HistoryRetention::Prune(int keep_days, std::time_t now, HistoryStore& store) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t before = static_cast<int64_t>(now) - static_cast<int64_t>(keep_days) * 86400;
  const int deleted = store.DeleteRowsBefore(before);
  // A successful prune counts as the day's prune, so PruneIfDue then waits a day; a failed one
  // leaves pruning due.
  if (deleted >= 0) last_prune_ = now;
  return deleted;
}

}  // namespace lumaxo
