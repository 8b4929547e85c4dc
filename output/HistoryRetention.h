// How long the job history keeps what it keeps: its rows (HistoryDays) and,
// in the "printed/" folder beside the file, what printing a film again takes
// (KeepPrintedFilmsDays), named by the row id and the ending of what it is:
// the PDF a CUPS queue was given ("<id>.pdf"), the JPEG a PACS was sent
// ("<id>.jpg"), the film a film printer was sent ("<id>.film",
// output/FilmSpool.h). A peer's text never names a file. The rows' previews
// are kept as long as the films: the page of a film that can be printed
// again; after that its thumbnail stands in.
//
// Thread-safe. Rows are deleted through the HistoryStore handed in, which is
// never held while this object's lock is waited for.
#ifndef LUMAXO_OUTPUT_HISTORYRETENTION_H_
#define LUMAXO_OUTPUT_HISTORYRETENTION_H_

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace lumaxo {

class HistoryStore;

class HistoryRetention {
 public:
  // For the history file at `history_path`: rows kept `keep_days` days (0:
  // never pruned), kept films `keep_printed_days` days (0: none kept).
  HistoryRetention(const std::string& history_path, int keep_days, int keep_printed_days);

  // Writes `document` (a film printed on `output`, a rule's printer field)
  // aside in the folder, to be named after its row by Name once the row is
  // written: the film's thread writes it, the history's writer names it.
  // True with `*aside` set, or with it empty when films are not kept or
  // `document` is empty; false with `*aside` naming the file that could not
  // be written (removed again).
  bool KeepAside(const std::string& output, const std::string& document, std::string* aside);

  // Names the film kept `aside` as the kept film of row `id`; false with
  // `*file` naming the file that could not be made (the film aside is
  // removed): the film is printed and recorded all the same.
  bool Name(int64_t id, const std::string& aside, std::string* file);

  // True when films are kept (and with them the rows' previews).
  bool KeepsPrintedFilms() const { return keep_printed_days_ > 0; }

  // The kept film of row `id` written at `row_at`; "" when there is none, or
  // the file is older than the row (left by a row of the same id before the
  // history was emptied).
  std::string KeptDocument(int64_t id, int64_t row_at) const;

  // At most once a day (`now` the row's time): deletes kept films, previews
  // and rows older than they are kept. Rows that cannot be deleted are logged by the
  // store once per episode.
  void PruneIfDue(std::time_t now, HistoryStore& store);

  // From now on keeps rows `keep_days` days and kept films
  // `keep_printed_days` days; prunes at once when `store` is not null.
  void Set(int keep_days, int keep_printed_days, HistoryStore* store);

  // Deletes the rows older than `keep_days` days before `now`; how many, -1
  // on failure. Kept films are left to PruneIfDue.
  int Prune(int keep_days, std::time_t now, HistoryStore& store);

 private:
  void PruneLocked(std::time_t now, HistoryStore& store);

  const std::string printed_folder_;  // ends with "/"
  std::atomic<int> keep_days_;
  std::atomic<int> keep_printed_days_;
  std::mutex mutex_;
  std::time_t last_prune_ = 0;  // when rows were last pruned
};

}  // namespace lumaxo

#endif  // LUMAXO_OUTPUT_HISTORYRETENTION_H_
