// The job history's file: rows written and read back through the filters,
// thumbnails, pruning, CUPS job states, and the failures that must never stop
// a film (a locked file, a corrupt file).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output/JobHistory.h"
#include "output/PdfWriter.h"
#include "platform/JpegCodec.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::TempFolder;

FilmSettings Settings(const std::string& calling, const std::string& called,
                      const std::string& rule, const std::string& printer) {
  FilmSettings settings;
  settings.calling_ae_title = calling;
  settings.called_ae_title = called;
  settings.rule.AETitle = rule;
  settings.rule.Printer = printer;
  settings.association_number = 7;
  settings.copies = 2;
  return settings;
}

// Records one film and waits for its row; the row's id (0 when not written).
int64_t RecordFilm(JobHistory& history, const FilmSettings& settings, uint16_t status,
                   const std::string& queue = "", int job = 0, const Bitmap* thumbnail = nullptr) {
  FilmRecord record;
  record.settings = &settings;
  record.film_size_id = "14INX17IN";
  record.display_format = "STANDARD\\2,2";
  record.orientation = "PORTRAIT";
  record.image_boxes = 4;
  record.status = status;
  record.where = queue.empty() ? "file /x.pdf" : "CUPS queue \"" + queue + "\" job 3";
  record.queue = queue;
  record.cups_job_id = job;
  record.thumbnail = thumbnail;
  return history.RecordFilm(record, "127.0.0.1").Id();
}

std::vector<int64_t> Ids(const JobHistory& history, const JobQuery& query) {
  std::vector<JobRow> rows;
  std::string error;
  EXPECT_TRUE(history.Query(query, &rows, &error)) << error;
  std::vector<int64_t> ids;
  for (const JobRow& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(JobHistoryTest, RowsComeBackWithEveryFieldAndThroughEachFilter) {
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90);
  ASSERT_TRUE(history->Recording());
  const FilmSettings ct = Settings("CT01", "LASER", "LASER", "film");
  const FilmSettings mr = Settings("MR02", "OTHER", "PDF", "PDF");
  const Bitmap thumbnail = MakeThumbnail(Bitmap(300, 200, PixelFormat::pf8bit));
  const int64_t a = RecordFilm(*history, ct, 0, "film", 12, &thumbnail);
  const int64_t b = RecordFilm(*history, mr, 0x0213);
  const int64_t c = history
                        ->RecordAssociation(9, "10.0.0.5", "INTRUDER", "LASER",
                                            "refused: the calling AE title is not listed")
                        .Id();
  const int64_t d = RecordFilm(*history, mr, 0);
  ASSERT_TRUE(a > 0 && b > a && c > b && d > c);

  JobRow row;
  ASSERT_TRUE(history->Row(a, &row));
  EXPECT_EQ(row.kind, JobKind::kFilm);
  EXPECT_EQ(row.association, 7);
  EXPECT_EQ(row.peer, "127.0.0.1");
  EXPECT_EQ(row.calling, "CT01");
  EXPECT_EQ(row.called, "LASER");
  EXPECT_EQ(row.rule, "LASER");
  EXPECT_FALSE(row.default_rule);
  EXPECT_EQ(row.output, "film");
  EXPECT_EQ(row.film_size, "14INX17IN");
  EXPECT_EQ(row.display_format, "STANDARD\\2,2");
  EXPECT_EQ(row.orientation, "PORTRAIT");
  EXPECT_EQ(row.copies, 2);
  EXPECT_EQ(row.images, 4);
  EXPECT_EQ(row.status, 0);
  EXPECT_EQ(row.queue, "film");
  EXPECT_EQ(row.cups_job, 12);
  EXPECT_EQ(row.cups_state, CupsState::kPending);
  EXPECT_TRUE(row.has_thumbnail);
  EXPECT_LE(std::abs(row.at - static_cast<int64_t>(std::time(nullptr))), 5);
  ASSERT_TRUE(history->Row(b, &row));
  EXPECT_TRUE(row.default_rule);
  EXPECT_FALSE(row.has_thumbnail);
  ASSERT_TRUE(history->Row(c, &row));
  EXPECT_EQ(row.status, -1);
  EXPECT_TRUE(row.Failed());

  // The thumbnail is kept as a JPEG.
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(history->Thumbnail(a, &jpeg));
  JpegInfo info;
  ASSERT_TRUE(ReadJpegInfo(jpeg.data(), jpeg.size(), &info, nullptr));
  EXPECT_EQ(info.width, 128);
  EXPECT_EQ(info.height, 85);
  EXPECT_FALSE(history->Thumbnail(b, &jpeg));

  struct Case {
    const char* name;
    JobQuery query;
    std::vector<int64_t> ids;
  };
  JobQuery by_ae;
  by_ae.ae = "LASER";  // calling or called
  JobQuery by_rule;
  by_rule.rule = "PDF";
  JobQuery failed;
  failed.failed_only = true;
  JobQuery limited;
  limited.limit = 2;
  JobQuery future;
  future.since = std::time(nullptr) + 60;
  JobQuery paged;
  paged.before_id = c;
  const Case cases[] = {
      {"all, newest first", JobQuery{}, {d, c, b, a}},
      {"AE title", by_ae, {c, a}},
      {"rule", by_rule, {d, b}},
      {"failed", failed, {c, b}},
      {"limit", limited, {d, c}},
      {"since", future, {}},
      {"before id", paged, {b, a}},
  };
  for (const Case& test : cases) EXPECT_EQ(Ids(*history, test.query), test.ids) << test.name;

  // A reader sees what the service wrote, while the service has it open.
  std::string error;
  auto reader = JobHistory::OpenForReading(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_FALSE(reader->Recording());
  EXPECT_EQ(Ids(*reader, JobQuery{}).size(), 4u);
  struct stat info_stat {};
  ASSERT_EQ(::stat(path.c_str(), &info_stat), 0);
  EXPECT_EQ(info_stat.st_mode & 0777, 0640u);
}

TEST(JobHistoryTest, CupsJobStatesFollowTheWatcherUntilTheJobEnds) {
  TempFolder folder;
  auto history = JobHistory::OpenForService((folder.Path() / "history.db").string(), 90);
  const FilmSettings settings = Settings("CT01", "LASER", "LASER", "film");
  const int64_t done = RecordFilm(*history, settings, 0, "film", 1);
  const int64_t failed = RecordFilm(*history, settings, 0, "film", 2);
  const int64_t file = RecordFilm(*history, settings, 0);
  std::vector<int> asked;
  CupsState state_of_1 = CupsState::kPrinting;
  auto progress = [&](const std::string& queue, int job) {
    EXPECT_EQ(queue, "film");
    asked.push_back(job);
    return job == 1 ? state_of_1 : CupsState::kFailed;
  };
  history->FollowCupsJobs(progress);
  JobRow row;
  ASSERT_TRUE(history->Row(done, &row));
  EXPECT_EQ(row.cups_state, CupsState::kPrinting);
  ASSERT_TRUE(history->Row(failed, &row));
  EXPECT_EQ(row.cups_state, CupsState::kFailed);
  EXPECT_TRUE(row.Failed());
  ASSERT_TRUE(history->Row(file, &row));
  EXPECT_EQ(row.cups_state, CupsState::kNone);
  state_of_1 = CupsState::kDone;
  history->FollowCupsJobs(progress);
  history->FollowCupsJobs(progress);
  ASSERT_TRUE(history->Row(done, &row));
  EXPECT_EQ(row.cups_state, CupsState::kDone);
  // Job 2 ended at the first look, job 1 at the second: never asked again.
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 1}));
}

TEST(JobHistoryTest, PruneRemovesOldRowsWithTheirThumbnails) {
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90);
  const FilmSettings settings = Settings("CT01", "PDF", "PDF", "PDF");
  Bitmap page(64, 64, PixelFormat::pf24bit);
  const int64_t old_row = RecordFilm(*history, settings, 0, "", 0, &page);
  const int64_t new_row = RecordFilm(*history, settings, 0, "", 0, &page);
  {
    // Age the first row by 91 days, as if it had been written then.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "UPDATE jobs SET at = at - 91 * 86400 WHERE id = " + std::to_string(old_row);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(history->Prune(90, std::time(nullptr)), 1);
  JobRow row;
  EXPECT_FALSE(history->Row(old_row, &row));
  std::vector<uint8_t> jpeg;
  EXPECT_FALSE(history->Thumbnail(old_row, &jpeg));
  EXPECT_TRUE(history->Thumbnail(new_row, &jpeg));
}

// Another process holding the file (an operator's sqlite3 shell in a
// transaction, a backup) delays no film: each is handed over at once, the
// rows wait, one line says why, and they all arrive once the file is free.
TEST(JobHistoryTest, LockedFileDelaysNoFilmAndItsRowsArriveWhenFreed) {
  LogCapture log;
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90);
  const FilmSettings settings = Settings("CT01", "PDF", "PDF", "PDF");
  const Bitmap page = MakeThumbnail(Bitmap(300, 200, PixelFormat::pf8bit));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto locked = std::chrono::steady_clock::now();

  // Four associations, five films each, while the lock lasts.
  constexpr int kThreads = 4;
  constexpr int kFilms = 5;
  std::vector<double> seconds(kThreads * kFilms);
  std::vector<QueuedRow> queued(kThreads * kFilms);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFilms; ++i) {
        FilmRecord record;
        record.settings = &settings;
        record.thumbnail = &page;
        const auto start = std::chrono::steady_clock::now();
        queued[t * kFilms + i] = history->RecordFilm(record, "127.0.0.1");
        seconds[t * kFilms + i] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The writer meets the lock several times before it goes.
  std::this_thread::sleep_until(locked + std::chrono::seconds(2));
  EXPECT_TRUE(Ids(*history, JobQuery{}).empty());
  EXPECT_EQ(queued.front().Id(std::chrono::milliseconds(0)), 0);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  // Before, each film waited out the lock (a quarter of a second) in turn.
  double total = 0;
  for (size_t i = 0; i < seconds.size(); ++i) {
    EXPECT_LT(seconds[i], 1.0) << "film " << i;
    EXPECT_TRUE(queued[i].Queued()) << "film " << i;
    total += seconds[i];
  }
  EXPECT_LT(total, 1.0);
  ASSERT_TRUE(history->Flush(std::chrono::seconds(10)));
  std::set<int64_t> ids;
  for (const QueuedRow& row : queued) ids.insert(row.Id());
  EXPECT_EQ(ids.size(), queued.size());
  EXPECT_EQ(ids.count(0), 0u);
  EXPECT_EQ(Ids(*history, JobQuery{}).size(), queued.size());
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(history->Thumbnail(*ids.begin(), &jpeg));
  EXPECT_EQ(history->RowsNotRecorded(), 0u);
  EXPECT_EQ(log.CountOf("ERROR, "), 0u) << log.Text();
  EXPECT_EQ(log.CountOf("is held by another process: rows wait"), 1u) << log.Text();
  EXPECT_EQ(log.CountOf("is free again after"), 1u) << log.Text();
}

// What a full queue cannot take is counted, with one ERROR line when it
// overflows and one line with the count once it has room; the rows it took
// arrive.
TEST(JobHistoryTest, FullQueueCountsWhatItCannotTakeAndSaysSoOnce) {
  LogCapture log;
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90, 7, /*queue_rows=*/4);
  const FilmSettings settings = Settings("CT01", "PDF", "PDF", "PDF");
  FilmRecord record;
  record.settings = &settings;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  uint64_t taken = 0;
  for (int i = 0; i < 12; ++i) {
    if (history->RecordFilm(record, "127.0.0.1").Queued()) ++taken;
  }
  // At most the queue and the row the writer holds.
  EXPECT_LE(taken, 5u);
  EXPECT_EQ(history->RowsNotRecorded(), 12 - taken);
  EXPECT_EQ(log.CountOf("ERROR, "), 1u) << log.Text();
  EXPECT_EQ(log.CountOf("rows not recorded until it has room"), 1u) << log.Text();
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_TRUE(history->Flush(std::chrono::seconds(10)));
  EXPECT_EQ(Ids(*history, JobQuery{}).size(), taken);
  EXPECT_TRUE(log.Has(std::to_string(12 - taken) +
                      " rows not recorded while the queue of rows for " + path + " was full"))
      << log.Text();
  EXPECT_TRUE(history->RecordFilm(record, "127.0.0.1").Queued());
  EXPECT_EQ(log.CountOf("ERROR, "), 1u) << log.Text();
}

// A file deleted, replaced or truncated under the service is noticed at the
// next row: one line, and the history goes on in a new file that a reader
// reads (before, every later row went into the lost file, or made the new
// one malformed, without a line).
TEST(JobHistoryTest, FileGoneUnderTheServiceGoesOnInANewFileWithOneLine) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> act;
    const char* line;
    const char* aside;  // what the file left is moved aside as; "" not moved
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& path) { fs::remove(path); }, "was deleted", ""},
      {"replaced",
       [](const fs::path& path) {
         test_support::WriteFile(path.string() + ".new", "");
         fs::rename(path.string() + ".new", path);
       },
       "was replaced", ""},
      {"truncated", [](const fs::path& path) { fs::resize_file(path, 0); }, "was truncated",
       ".truncated-"},
  };
  for (const Case& test : cases) {
    LogCapture log;
    TempFolder folder;
    const fs::path path = folder.Path() / "history.db";
    auto history = JobHistory::OpenForService(path.string(), 90);
    const FilmSettings settings = Settings("CT01", "PDF", "PDF", "PDF");
    const Bitmap page = MakeThumbnail(Bitmap(300, 200, PixelFormat::pf8bit));
    // Enough rows for the file to reach beyond its first pages.
    for (int i = 0; i < 40; ++i) ASSERT_GT(RecordFilm(*history, settings, 0, "", 0, &page), 0);
    {
      // As a backup tool would: the rows are then in the file itself.
      sqlite3* other = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
      sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
      sqlite3_close(other);
    }
    test.act(path);
    for (int i = 0; i < 3; ++i) EXPECT_GT(RecordFilm(*history, settings, 0), 0) << test.name;
    EXPECT_EQ(log.CountOf("JobHistory, "), 1u) << test.name << log.Text();
    EXPECT_EQ(log.CountOf(test.line), 1u) << test.name << log.Text();
    EXPECT_EQ(log.CountOf("what was left moved to " + path.string() + test.aside),
              *test.aside != '\0' ? 1u : 0u)
        << test.name << log.Text();
    std::string error;
    auto reader = JobHistory::OpenForReading(path.string(), &error);
    ASSERT_NE(reader, nullptr) << test.name << error;
    EXPECT_EQ(Ids(*reader, JobQuery{}), (std::vector<int64_t>{3, 2, 1})) << test.name;
    EXPECT_EQ(Ids(*history, JobQuery{}), (std::vector<int64_t>{3, 2, 1})) << test.name;
  }
}

// Rows still queued when the history closes (the service's stop) are written.
TEST(JobHistoryTest, RowsQueuedAtTheCloseAreWritten) {
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  {
    auto history = JobHistory::OpenForService(path, 90);
    const FilmSettings settings = Settings("CT01", "PDF", "PDF", "PDF");
    FilmRecord record;
    record.settings = &settings;
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(history->RecordFilm(record, "127.0.0.1").Queued());
  }
  std::string error;
  auto reader = JobHistory::OpenForReading(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(Ids(*reader, JobQuery{}).size(), 30u);
}

TEST(JobHistoryTest, DamagedOrUnusableFilesNeverStopTheService) {
  struct Case {
    const char* name;
    std::string content;  // written as history.db before it is opened
    bool moved_aside;
  };
  std::string damaged;
  {
    // A real history whose table pages were overwritten after its header.
    TempFolder source;
    const std::string path = (source.Path() / "history.db").string();
    {
      auto history = JobHistory::OpenForService(path, 90);
      const FilmSettings settings = Settings("CT01", "PDF", "PDF", "PDF");
      for (int i = 0; i < 50; ++i) RecordFilm(*history, settings, 0);
    }
    damaged = test_support::ReadFile(path);
    ASSERT_GT(damaged.size(), 8192u);
    for (size_t i = 4096 + 100; i < damaged.size(); i += 7) damaged[i] = '\x5A';
  }
  const Case cases[] = {
      {"not a database", std::string(8192, 'x'), true},
      {"damaged pages", damaged, true},
  };
  for (const Case& test : cases) {
    LogCapture log;
    TempFolder folder;
    const fs::path path = folder.Path() / "history.db";
    ASSERT_TRUE(test_support::WriteFile(path, test.content));
    auto history = JobHistory::OpenForService(path.string(), 90);
    EXPECT_TRUE(history->Recording()) << test.name << log.Text();
    EXPECT_EQ(log.CountOf("ERROR, "), 1u) << test.name << log.Text();
    EXPECT_TRUE(log.Has("moved to " + path.string() + ".corrupt-")) << test.name << log.Text();
    size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
      if (entry.path().filename().string().rfind("history.db.corrupt-", 0) == 0) ++aside;
    }
    EXPECT_EQ(aside, 1u) << test.name;
    EXPECT_GT(RecordFilm(*history, Settings("CT01", "PDF", "PDF", "PDF"), 0), 0) << test.name;
  }
  // A folder that cannot hold the file: one ERROR line, nothing recorded.
  LogCapture log;
  auto history = JobHistory::OpenForService("/nonexistent-folder/history.db", 90);
  EXPECT_FALSE(history->Recording());
  EXPECT_EQ(RecordFilm(*history, Settings("CT01", "PDF", "PDF", "PDF"), 0), 0);
  EXPECT_EQ(log.CountOf("ERROR, "), 1u) << log.Text();
  std::string error;
  EXPECT_EQ(JobHistory::OpenForReading("/nonexistent-folder/history.db", &error), nullptr);
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// The longer side of a JPEG whose shape is about that of a square page; 0
// when it cannot be read or is not.
int LongSide(const std::vector<uint8_t>& jpeg) {
  JpegInfo info;
  if (!ReadJpegInfo(jpeg.data(), jpeg.size(), &info, nullptr)) return 0;
  return std::abs(info.width - info.height) <= 1 ? std::max(info.width, info.height) : 0;
}

// Every film's pictures come from the page it was composed on, handed over
// with its record: also a JPEG or PDF film, whose film file is never read (here
// it holds another picture, and then goes). The thumbnail and the preview keep
// the page's shape and tone, for the service and for a reader.
TEST(JobHistoryTest, PicturesOfEveryFilmComeFromItsPage) {
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90);
  // A 799 x 800 page, left half black, right half white, made small as the
  // film box hands it over.
  Bitmap page;
  ASSERT_TRUE(page.Reset(799, 800, PixelFormat::pf8bit, 0x000000));
  for (int y = 0; y < 800; ++y) std::fill_n(page.ScanLine(y) + 400, 399, 255);
  const Bitmap handed = MakeThumbnail(page, kPreviewLongSide);
  // The film files hold a page of one grey: a picture made from them would
  // have no black half.
  std::vector<uint8_t> grey(799 * 800, 128), jpeg;
  ASSERT_TRUE(CompressJpeg(799, 800, 1, grey.data(), 90, &jpeg, nullptr));
  const std::vector<uint8_t> pdf = WritePdf(jpeg, 799, 800, false);
  struct Case {
    const char* printer;
    std::string file;
    std::string bytes;
  };
  const Case cases[] = {
      {"JPEG", (folder.Path() / "film.jpg").string(), std::string(jpeg.begin(), jpeg.end())},
      {"PDF", (folder.Path() / "film.pdf").string(), std::string(pdf.begin(), pdf.end())},
      {"Office", "", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.printer);
    if (!test.file.empty()) {
      ASSERT_TRUE(test_support::WriteFile(test.file, test.bytes));
    }
    const FilmSettings settings = Settings("CT01", test.printer, test.printer, test.printer);
    FilmRecord record;
    record.settings = &settings;
    record.where = test.file.empty() ? "CUPS queue \"Office\" job 3" : "file " + test.file;
    record.file = test.file;
    record.thumbnail = &handed;
    const int64_t id = history->RecordFilm(record, "127.0.0.1").Id();
    if (!test.file.empty()) {
      ASSERT_TRUE(fs::remove(test.file));
    }

    std::string error;
    auto reader = JobHistory::OpenForReading(path, &error);
    ASSERT_NE(reader, nullptr) << error;
    for (const JobHistory* source : {static_cast<const JobHistory*>(history.get()),
                                     static_cast<const JobHistory*>(reader.get())}) {
      JobRow row;
      ASSERT_TRUE(source->Row(id, &row));
      EXPECT_TRUE(row.has_thumbnail);
      EXPECT_EQ(row.file, test.file);
      struct Picture {
        bool preview;
        int long_side;
      };
      for (const Picture picture : {Picture{false, 128}, Picture{true, 512}}) {
        std::vector<uint8_t> made;
        ASSERT_TRUE(picture.preview ? source->Preview(id, &made) : source->Thumbnail(id, &made));
        EXPECT_EQ(LongSide(made), picture.long_side);
        JpegInfo info;
        std::vector<uint8_t> raw;
        ASSERT_TRUE(DecompressJpeg(made.data(), made.size(), &info, &raw, nullptr));
        const size_t middle = static_cast<size_t>(info.height / 2) * info.width;
        EXPECT_LT(raw[middle + 10], 30);
        EXPECT_GT(raw[middle + info.width - 10], 225);
      }
    }
  }
  // A film without a page (not composed): no picture, and no failure.
  const FilmSettings settings = Settings("CT01", "JPEG", "JPEG", "JPEG");
  FilmRecord record;
  record.settings = &settings;
  const int64_t none = history->RecordFilm(record, "127.0.0.1").Id();
  JobRow row;
  ASSERT_TRUE(history->Row(none, &row));
  EXPECT_FALSE(row.has_thumbnail);
  std::vector<uint8_t> picture;
  EXPECT_FALSE(history->Thumbnail(none, &picture));
  EXPECT_FALSE(history->Preview(none, &picture));
}

// A colour page is held blue first; its thumbnail must show red as red.
TEST(JobHistoryTest, ColourThumbnailsKeepTheirColours) {
  TempFolder folder;
  auto history = JobHistory::OpenForService((folder.Path() / "history.db").string(), 90);
  Bitmap page;
  ASSERT_TRUE(page.Reset(400, 300, PixelFormat::pf24bit, 0x000000));
  for (int y = 0; y < page.Height(); ++y) {
    uint8_t* line = page.ScanLine(y);
    for (int x = 0; x < page.Width(); ++x) {
      line[3 * x] = 50;  // blue
      line[3 * x + 1] = 100;
      line[3 * x + 2] = 200;  // red
    }
  }
  const Bitmap thumbnail = MakeThumbnail(page);
  const int64_t id =
      RecordFilm(*history, Settings("CT01", "LASER", "LASER", "film"), 0, "film", 3, &thumbnail);
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(history->Thumbnail(id, &jpeg));
  JpegInfo info;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(DecompressJpeg(jpeg.data(), jpeg.size(), &info, &rgb, nullptr));
  ASSERT_EQ(info.components, 3);
  EXPECT_NEAR(rgb[0], 200, 8);
  EXPECT_NEAR(rgb[1], 100, 8);
  EXPECT_NEAR(rgb[2], 50, 8);
}

// A CUPS film's detail picture is the page it was printed from, in its
// colours, stored with the row: it outlives the document kept to print again.
TEST(JobHistoryTest, PreviewOfACupsFilmOutlivesItsKeptDocument) {
  TempFolder folder;
  auto history = JobHistory::OpenForService((folder.Path() / "history.db").string(), 90, 7);
  // A 600 x 900 colour page (held blue first), left half red, right half blue.
  Bitmap page;
  ASSERT_TRUE(page.Reset(600, 900, PixelFormat::pf24bit, 0x000000));
  for (int y = 0; y < page.Height(); ++y) {
    uint8_t* line = page.ScanLine(y);
    for (int x = 0; x < page.Width(); ++x) line[3 * x + (x < 300 ? 2 : 0)] = 220;
  }
  const std::string document = "the PDF the queue was given";
  const Bitmap handed = MakeThumbnail(page, kPreviewLongSide);
  const FilmSettings settings = Settings("CT01", "LASER", "LASER", "film");
  FilmRecord record;
  record.settings = &settings;
  record.where = "CUPS queue \"film\" job 3";
  record.queue = "film";
  record.cups_job_id = 3;
  record.thumbnail = &handed;
  record.document = &document;
  const int64_t id = history->RecordFilm(record, "127.0.0.1").Id();
  ASSERT_FALSE(history->KeptDocument(id).empty());
  ASSERT_TRUE(fs::remove(history->KeptDocument(id)));

  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(history->Preview(id, &jpeg));
  JpegInfo info;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(DecompressJpeg(jpeg.data(), jpeg.size(), &info, &rgb, nullptr));
  EXPECT_EQ(info.height, 512);
  EXPECT_EQ(info.width, 341);
  const uint8_t* left = &rgb[3 * (256 * info.width + 20)];
  const uint8_t* right = &rgb[3 * (256 * info.width + info.width - 20)];
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 30);
  EXPECT_LT(right[0], 30);
  EXPECT_GT(right[2], 200);
}

TEST(JobHistoryTest, ThumbnailsKeepShapeAndTone) {
  struct Case {
    int width, height;
    PixelFormat format;
    int thumb_width, thumb_height;
  };
  const Case cases[] = {
      {4000, 5000, PixelFormat::pf8bit, 102, 128},
      {5000, 4000, PixelFormat::pf24bit, 128, 102},
      {100, 60, PixelFormat::pf8bit, 100, 60},  // small pages are not enlarged
      {9000, 3, PixelFormat::pf8bit, 128, 1},
  };
  for (const Case& test : cases) {
    Bitmap page;
    ASSERT_TRUE(page.Reset(test.width, test.height, test.format, 0x000000));
    // Left half black, right half white: the thumbnail's halves keep that.
    for (int y = 0; y < test.height; ++y) {
      uint8_t* line = page.ScanLine(y);
      for (int x = test.width / 2; x < test.width; ++x) {
        for (int c = 0; c < page.BytesPerPixel(); ++c) line[x * page.BytesPerPixel() + c] = 255;
      }
    }
    const Bitmap thumbnail = MakeThumbnail(page);
    EXPECT_EQ(thumbnail.Width(), test.thumb_width) << test.width;
    EXPECT_EQ(thumbnail.Height(), test.thumb_height) << test.width;
    EXPECT_EQ(thumbnail.Format(), test.format);
    const uint8_t* line = thumbnail.ScanLine(thumbnail.Height() / 2);
    EXPECT_EQ(line[0], 0);
    EXPECT_EQ(line[(thumbnail.Width() - 1) * thumbnail.BytesPerPixel()], 255);
  }
  EXPECT_TRUE(MakeThumbnail(Bitmap()).Empty());
}

// What printing a film again takes is kept beside the history under the row's
// id, with the ending of what it is; a peer's text never names the file; with
// KeepPrintedFilmsDays 0 nothing is kept.
TEST(JobHistoryTest, KeptFilmsAreNamedByTheirRowAndOutput) {
  struct Case {
    std::string printer;
    std::string queue;
    std::string ending;
  };
  const Case cases[] = {
      {"Office", "Office", ".pdf"}, {"PACS", "", ".jpg"}, {"DICOMPRINT", "", ".film"}};
  for (const int keep_days : {7, 0}) {
    TempFolder folder;
    auto history =
        JobHistory::OpenForService((folder.Path() / "history.db").string(), 90, keep_days);
    for (const Case& test : cases) {
      const FilmSettings settings = Settings("../../etc/x", test.printer, "R", test.printer);
      const std::string document = "the film for " + test.printer;
      FilmRecord record;
      record.settings = &settings;
      record.status = 0;
      record.queue = test.queue;
      record.document = &document;
      const int64_t id = history->RecordFilm(record, "127.0.0.1").Id();
      ASSERT_GT(id, 0);
      const std::string kept = history->KeptDocument(id);
      if (keep_days == 0) {
        EXPECT_EQ(kept, "") << test.printer;
        continue;
      }
      EXPECT_EQ(kept, (folder.Path() / "printed" / (std::to_string(id) + test.ending)).string());
      EXPECT_EQ(test_support::ReadFile(kept), document);
    }
    EXPECT_EQ(history->KeptDocument(99), "");
    if (keep_days > 0) {
      // A file left from a row of the same id, before the history was emptied,
      // is not this row's film.
      const fs::path stale = folder.Path() / "printed" / "4.pdf";
      test_support::WriteFile(stale, "an old film");
      fs::last_write_time(stale, fs::last_write_time(stale) - std::chrono::hours(48));
      const FilmSettings settings = Settings("CT01", "JPEG", "JPEG", "JPEG");
      FilmRecord record;
      record.settings = &settings;
      ASSERT_EQ(history->RecordFilm(record, "127.0.0.1").Id(), 4);
      EXPECT_EQ(history->KeptDocument(4), "");
    }
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
      files += entry.path().filename().string().find("etc") != std::string::npos;
    }
    EXPECT_EQ(files, 0u);
  }
}

// A reload's shorter retention takes effect at once: rows older than the new
// HistoryDays and kept films older than the new KeepPrintedFilmsDays go.
TEST(JobHistoryTest, ANewRetentionPrunesAtOnce) {
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90, 7);
  const FilmSettings settings = Settings("CT01", "PACS", "PACS", "PACS");
  const std::string document = "jpeg";
  FilmRecord record;
  record.settings = &settings;
  record.document = &document;
  const int64_t old_row = history->RecordFilm(record, "127.0.0.1").Id();
  const int64_t new_row = history->RecordFilm(record, "127.0.0.1").Id();
  const std::string old_film = history->KeptDocument(old_row);
  ASSERT_FALSE(old_film.empty());
  {
    // The first row as if written 40 days ago, its film 5 days ago.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "UPDATE jobs SET at = at - 40 * 86400 WHERE id = " + std::to_string(old_row);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    fs::last_write_time(old_film, fs::last_write_time(old_film) - std::chrono::hours(5 * 24));
  }
  JobRow row;
  history->SetRetention(90, 7);
  EXPECT_TRUE(history->Row(old_row, &row));
  EXPECT_FALSE(history->KeptDocument(old_row).empty());
  history->SetRetention(90, 3);
  EXPECT_TRUE(history->Row(old_row, &row));
  EXPECT_EQ(history->KeptDocument(old_row), "");
  history->SetRetention(30, 3);
  EXPECT_FALSE(history->Row(old_row, &row));
  EXPECT_TRUE(history->Row(new_row, &row));
  EXPECT_FALSE(history->KeptDocument(new_row).empty());
  history->SetRetention(30, 0);
  EXPECT_EQ(history->KeptDocument(new_row), "");
  EXPECT_TRUE(history->Row(new_row, &row));
}

// A file an older version wrote (no file, spooled or film_id columns, no
// previews): a reader reads it as it is; the service adds the columns and
// fills the film file of its delivered film rows once, from their outcome; an
// older version's query and insert still work on the file afterwards.
TEST(JobHistoryTest, AnOlderFileIsBroughtUpToDateAndStaysReadable) {
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  constexpr char kOldColumns[] =
      "j.id, j.at, j.kind, j.association, j.peer, j.calling, j.called, j.rule, j.default_rule,"
      " j.output, j.film_size, j.display_format, j.orientation, j.copies, j.images, j.status,"
      " j.outcome, j.queue, j.cups_job, j.cups_state, t.id IS NOT NULL";
  constexpr char kOldInsert[] =
      "INSERT INTO jobs (at, kind, association, peer, calling, called, rule, default_rule,"
      " output, film_size, display_format, orientation, copies, images, status, outcome, queue,"
      " cups_job, cups_state) VALUES (strftime('%s','now'), 'film', 1, '127.0.0.1', 'CT01',"
      " 'JPEG', 'JPEG', 0, 'JPEG', '', '', '', 1, 1, 0, 'file /films/CT01/c.jpg', '', 0, '')";
  auto exec = [&path](const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string error = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK ? std::string() : error.empty() ? "failed" : error;
  };
  ASSERT_EQ(
      exec("CREATE TABLE jobs (id INTEGER PRIMARY KEY, at INTEGER NOT NULL,"
           " kind TEXT NOT NULL, association INTEGER, peer TEXT, calling TEXT, called TEXT,"
           " rule TEXT, default_rule INTEGER, output TEXT, film_size TEXT,"
           " display_format TEXT, orientation TEXT, copies INTEGER, images INTEGER,"
           " status INTEGER, outcome TEXT, queue TEXT, cups_job INTEGER, cups_state TEXT);"
           "CREATE INDEX jobs_at ON jobs(at);"
           "CREATE TABLE thumbnails (id INTEGER PRIMARY KEY, jpeg BLOB NOT NULL);"
           "INSERT INTO jobs (at, kind, status, outcome, output, cups_state) VALUES"
           " (strftime('%s','now'), 'film', 0, 'file /films/CT01/a.jpg', 'JPEG', ''),"
           " (strftime('%s','now'), 'film', 0, 'Stored Print /images/SP_1.dcm', 'DICOM', ''),"
           " (strftime('%s','now'), 'film', 49152,"
           "  'file /films/CT01/b.jpg not written (disk full)', 'JPEG', ''),"
           " (strftime('%s','now'), 'association', NULL, 'file refused', '', ''),"
           " (strftime('%s','now'), 'film', 0, 'CUPS queue \"LASER\" job 3', 'LASER', 'done');"
           "INSERT INTO thumbnails (id, jpeg) VALUES (5, X'FFD8FFD9');"),
      "");

  // Read as it is, before any service of this version opened it.
  std::string error;
  auto reader = JobHistory::OpenForReading(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(Ids(*reader, JobQuery{}), (std::vector<int64_t>{5, 4, 3, 2, 1}));
  JobRow row;
  ASSERT_TRUE(reader->Row(5, &row));
  EXPECT_EQ(row.cups_state, CupsState::kDone);
  EXPECT_TRUE(row.has_thumbnail);
  ASSERT_TRUE(reader->Row(4, &row));
  EXPECT_EQ(row.kind, JobKind::kAssociation);
  ASSERT_TRUE(reader->Row(1, &row));
  EXPECT_EQ(row.file, "");
  std::vector<uint8_t> picture;
  EXPECT_TRUE(reader->Preview(5, &picture));  // the thumbnail stands in
  EXPECT_EQ(picture, (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));
  reader.reset();

  auto history = JobHistory::OpenForService(path, 90);
  ASSERT_TRUE(history->Recording());
  const std::pair<int64_t, std::string> files[] = {
      {1, "/films/CT01/a.jpg"}, {2, "/images/SP_1.dcm"}, {3, ""}, {4, ""}, {5, ""}};
  for (const auto& [id, file] : files) {
    ASSERT_TRUE(history->Row(id, &row)) << id;
    EXPECT_EQ(row.file, file) << id;
  }
  EXPECT_TRUE(history->Preview(5, &picture));
  EXPECT_EQ(picture.size(), 4u);
  const Bitmap page(300, 300, PixelFormat::pf8bit);
  FilmRecord record;
  const FilmSettings settings = Settings("CT01", "PDF", "PDF", "PDF");
  record.settings = &settings;
  record.file = "/films/CT01/d.pdf";
  record.thumbnail = &page;
  ASSERT_EQ(history->RecordFilm(record, "127.0.0.1").Id(), 6);
  ASSERT_TRUE(history->Preview(6, &picture));
  EXPECT_EQ(LongSide(picture), 300);

  // An older version: its query reads every row, its insert adds one that
  // this version reads with the added fields empty.
  EXPECT_EQ(exec(std::string("CREATE TEMP TABLE seen AS SELECT ") + kOldColumns +
                 " FROM jobs j LEFT JOIN thumbnails t ON t.id = j.id ORDER BY j.id DESC"),
            "");
  EXPECT_EQ(exec(kOldInsert), "");
  ASSERT_TRUE(history->Row(7, &row));
  EXPECT_EQ(row.file, "");
  EXPECT_EQ(row.film_id, 0);
  EXPECT_EQ(row.outcome, "file /films/CT01/c.jpg");
  // Opened again: nothing left to bring up to date, the old insert's outcome
  // is not read again.
  history.reset();
  history = JobHistory::OpenForService(path, 90);
  ASSERT_TRUE(history->Row(7, &row));
  EXPECT_EQ(row.file, "");
  ASSERT_TRUE(history->Row(1, &row));
  EXPECT_EQ(row.file, "/films/CT01/a.jpg");
}

// A retry row names the film row kept in the same spool file: the newest
// film with that file, never a reprint (sent straight, not spooled) nor
// another retry. A retry of a file no row names stays unlinked.
TEST(JobHistoryTest, ARetryRowIsLinkedToItsFilmRow) {
  TempFolder folder;
  auto history = JobHistory::OpenForService((folder.Path() / "history.db").string(), 90);
  const std::string spool = (folder.Path() / "spool" / "PACS").string() + "/";
  const FilmSettings settings = Settings("CT01", "PACS", "PACS", "PACS");
  FilmRecord record;
  record.settings = &settings;
  record.spooled = spool + "1700000000_42_0.film";
  const int64_t film_a = history->RecordFilm(record, "127.0.0.1").Id();
  record.spooled = spool + "1700000000_42_1.film";
  const int64_t film_b = history->RecordFilm(record, "127.0.0.1").Id();
  record.spooled.clear();
  const int64_t unspooled = history->RecordFilm(record, "127.0.0.1").Id();
  JobRow original;
  ASSERT_TRUE(history->Row(film_a, &original));
  EXPECT_EQ(original.spooled, spool + "1700000000_42_0.film");
  const int64_t reprint = history->RecordReprint(original, 0, 0, "PACS took it");
  JobRow row;
  ASSERT_TRUE(history->Row(reprint, &row));
  EXPECT_EQ(row.kind, JobKind::kReprint);
  EXPECT_EQ(row.film_id, film_a);
  EXPECT_EQ(row.spooled, "");
  ASSERT_GT(unspooled, 0);

  struct Case {
    std::string spooled;
    int64_t film;
  };
  const Case cases[] =
      {
          {spool + "1700000000_42_0.film", film_a},
          {spool + "1700000000_42_0.film", film_a},  // a later try: still the film, not the try
          {spool + "1700000000_42_1.film", film_b},
          {spool + "1700000000_42_9.film", 0},
          {"", 0},
      };
  for (const Case& test : cases) {
    JobRow retry;
    retry.kind = JobKind::kRetry;
    retry.spooled = test.spooled;
    retry.status = 0;
    const int64_t id = history->Record(retry).Id();
    ASSERT_GT(id, 0) << test.spooled;
    ASSERT_TRUE(history->Row(id, &row));
    EXPECT_EQ(row.kind, JobKind::kRetry);
    EXPECT_EQ(row.spooled, test.spooled);
    EXPECT_EQ(row.film_id, test.film) << test.spooled;
  }
}

// A row's preview is kept as long as printed films are (the page of a film
// that can be printed again), then its thumbnail stands in; with no films
// kept none is made.
TEST(JobHistoryTest, PreviewsAreKeptAsLongAsPrintedFilms) {
  TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90, 7);
  const Bitmap page(600, 600, PixelFormat::pf8bit);
  const FilmSettings settings = Settings("CT01", "JPEG", "JPEG", "JPEG");
  FilmRecord record;
  record.settings = &settings;
  record.thumbnail = &page;
  const int64_t older = history->RecordFilm(record, "127.0.0.1").Id();
  const int64_t newer = history->RecordFilm(record, "127.0.0.1").Id();
  {
    // The first row as if written 5 days ago.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "UPDATE jobs SET at = at - 5 * 86400 WHERE id = " + std::to_string(older);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  auto preview_side = [&history](int64_t id) {
    std::vector<uint8_t> jpeg;
    return history->Preview(id, &jpeg) ? LongSide(jpeg) : -1;
  };
  struct Case {
    int keep_printed_days;
    int older_side, newer_side;
  };
  const Case cases[] = {{7, 512, 512}, {3, 128, 512}, {0, 128, 128}};
  for (const Case& test : cases) {
    history->SetRetention(90, test.keep_printed_days);
    EXPECT_EQ(preview_side(older), test.older_side) << test.keep_printed_days;
    EXPECT_EQ(preview_side(newer), test.newer_side) << test.keep_printed_days;
  }
  const int64_t unkept = history->RecordFilm(record, "127.0.0.1").Id();
  EXPECT_EQ(preview_side(unkept), 128);
}

}  // namespace
}  // namespace lumaxo
