// The job history's own work per film, without the rest of the service, step
// by step: the thumbnail made from a film page, encoded as a JPEG, and the
// row written (SQLite insert in WAL mode with synchronous=NORMAL) into a
// history on this disk, with its picture (a printer rule's film) and without
// (a JPEG or PDF rule's film, whose file keeps the page). Compare with the
// service's CPU per one-film job (bench_history_cost, P1). Last, what the web
// console's first look at such a film costs: its thumbnail made from the
// film file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imaging/FilmRecord.h"
#include "output/JobHistory.h"
#include "platform/JpegCodec.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace lumaxo;

// A grey page of a 1x1 file film (799 x 800), or of a 14 x 17 inch printer
// page at 300 pixels per inch, with a ramp on it.
Bitmap Page(int width, int height) {
  Bitmap page(width, height, PixelFormat::pf8bit);
  for (int y = 0; y < height; ++y) {
    uint8_t* line = page.ScanLine(y);
    for (int x = 0; x < width; ++x) line[x] = static_cast<uint8_t>(x + y);
  }
  return page;
}

void BM_Thumbnail(benchmark::State& state) {
  const Bitmap page = Page(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(MakeThumbnail(page));
}
BENCHMARK(BM_Thumbnail)->Args({799, 800})->Args({4200, 5100})->Unit(benchmark::kMicrosecond);

// The thumbnail's JPEG alone, at the quality the history stores.
void BM_ThumbnailJpeg(benchmark::State& state) {
  const Bitmap thumbnail = MakeThumbnail(Page(799, 800));
  std::vector<uint8_t> jpeg;
  for (auto _ : state) {
    jpeg.clear();
    CompressJpeg(thumbnail.Width(), thumbnail.Height(), thumbnail.BytesPerPixel(),
                 thumbnail.ScanLine(0), 75, &jpeg, nullptr);
    benchmark::DoNotOptimize(jpeg.data());
  }
  state.counters["bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(BM_ThumbnailJpeg)->Unit(benchmark::kMicrosecond);

FilmRecord Record(const FilmSettings& settings, const Bitmap* thumbnail) {
  FilmRecord record;
  record.settings = &settings;
  record.film_size_id = "14INX17IN";
  record.display_format = "STANDARD\\1,1";
  record.orientation = "PORTRAIT";
  record.image_boxes = 1;
  record.where = "file /opt/lumaxo/filmbox/CT01/26.12.13_10.42.07_14INX17IN__001.jpg";
  record.thumbnail = thumbnail;
  return record;
}

FilmSettings Settings() {
  FilmSettings settings;
  settings.calling_ae_title = "CT01";
  settings.called_ae_title = "JPEG";
  settings.rule.AETitle = "JPEG";
  settings.rule.Printer = "JPEG";
  return settings;
}

// The whole record of a film: its thumbnail encoded and its row written; with
// range(0) 0, the row alone (no picture).
void BM_RecordFilm(benchmark::State& state) {
  test_support::TempFolder folder;
  auto history = JobHistory::OpenForService((folder.Path() / "history.db").string(), 90);
  const Bitmap thumbnail = MakeThumbnail(Page(799, 800));
  const FilmSettings settings = Settings();
  const FilmRecord record = Record(settings, state.range(0) != 0 ? &thumbnail : nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(history->RecordFilm(record, "127.0.0.1"));
}
BENCHMARK(BM_RecordFilm)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A JPEG rule's 799 x 800 film file made into its thumbnail, as a reader (the
// web console) does at the row's first look; not stored, so each time anew.
void BM_ThumbnailFromFilmFile(benchmark::State& state) {
  test_support::TempFolder folder;
  const std::string path = (folder.Path() / "history.db").string();
  auto history = JobHistory::OpenForService(path, 90);
  const Bitmap page = Page(799, 800);
  std::vector<uint8_t> jpeg;
  CompressJpeg(page.Width(), page.Height(), 1, page.ScanLine(0), 90, &jpeg, nullptr);
  const std::string film = (folder.Path() / "film.jpg").string();
  test_support::WriteFile(film, std::string(jpeg.begin(), jpeg.end()));
  const FilmSettings settings = Settings();
  FilmRecord record = Record(settings, nullptr);
  record.where = "file " + film;
  const int64_t id = history->RecordFilm(record, "127.0.0.1");
  std::string error;
  auto reader = JobHistory::OpenForReading(path, &error);
  for (auto _ : state) {
    jpeg.clear();
    if (!reader->Thumbnail(id, &jpeg)) state.SkipWithError("no thumbnail");
  }
}
BENCHMARK(BM_ThumbnailFromFilmFile)->Unit(benchmark::kMicrosecond);

}  // namespace
