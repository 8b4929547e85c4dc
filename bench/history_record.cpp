// The job history's own work per film, without the rest of the service, step
// by step: the page made small, the film's pictures (thumbnail and preview)
// encoded as JPEGs, and the row written (SQLite insert in WAL mode with
// synchronous=NORMAL) into a history on this disk, with its pictures and
// without (a film not composed). Compare with the service's CPU per one-film
// job (bench_history_cost, P1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "imaging/FilmRecord.h"
#include "output/HistoryPictures.h"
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

// The page made small, to range(2) pixels on its long side.
void BM_Thumbnail(benchmark::State& state) {
  const Bitmap page = Page(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int long_side = static_cast<int>(state.range(2));
  for (auto _ : state) benchmark::DoNotOptimize(MakeThumbnail(page, long_side));
}
BENCHMARK(BM_Thumbnail)
    ->Args({799, 800, kThumbnailLongSide})
    ->Args({799, 800, kPreviewLongSide})
    ->Args({4200, 5100, kThumbnailLongSide})
    ->Args({4200, 5100, kPreviewLongSide})
    ->Unit(benchmark::kMicrosecond);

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

// What a film costs in pictures, from its composed page: range(2) 0 the
// thumbnail alone (made small to 128 pixels and encoded), 1 both pictures as
// the film box and the history make them (the page made small to 512 pixels,
// then the preview and the thumbnail encoded). Bytes: both JPEGs together.
void BM_FilmPictures(benchmark::State& state) {
  const Bitmap page = Page(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const bool both = state.range(2) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const Bitmap small = MakeThumbnail(page, both ? kPreviewLongSide : kThumbnailLongSide);
    const FilmPictures pictures = MakeFilmPictures(small, both);
    bytes = pictures.thumbnail.size() + pictures.preview.size();
    benchmark::DoNotOptimize(pictures.thumbnail.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FilmPictures)
    ->Args({799, 800, 0})
    ->Args({799, 800, 1})
    ->Args({2, 2, 0})
    ->Args({2, 2, 1})
    ->Args({4200, 5100, 0})
    ->Args({4200, 5100, 1})
    ->Unit(benchmark::kMicrosecond);

FilmRecord Record(const FilmSettings& settings, const Bitmap* thumbnail) {
  FilmRecord record;
  record.settings = &settings;
  record.film_size_id = "14INX17IN";
  record.display_format = "STANDARD\\1,1";
  record.orientation = "PORTRAIT";
  record.image_boxes = 1;
  record.where = "file /opt/lumaxo/filmbox/CT01/26.12.13_10.42.07_14INX17IN__001.jpg";
  record.file = "/opt/lumaxo/filmbox/CT01/26.12.13_10.42.07_14INX17IN__001.jpg";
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

// The record of a film: its pictures encoded from the page the film box
// hands over and its row queued, what the film's thread pays (range(1) 0),
// or with the row also written by the history's writer (range(1) 1: waits
// for it); with range(0) 0, the row alone (no picture).
void BM_RecordFilm(benchmark::State& state) {
  test_support::TempFolder folder;
  auto history = JobHistory::OpenForService((folder.Path() / "history.db").string(), 90);
  const Bitmap thumbnail = MakeThumbnail(Page(799, 800), kPreviewLongSide);
  const FilmSettings settings = Settings();
  const FilmRecord record = Record(settings, state.range(0) != 0 ? &thumbnail : nullptr);
  const bool written = state.range(1) != 0;
  int queued = 0;
  for (auto _ : state) {
    const QueuedRow row = history->RecordFilm(record, "127.0.0.1");
    if (written) benchmark::DoNotOptimize(row.Id());
    // The queue is emptied out of the clock before it can overflow.
    if (!written && ++queued == 4096) {
      state.PauseTiming();
      history->Flush(std::chrono::seconds(60));
      queued = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_RecordFilm)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
