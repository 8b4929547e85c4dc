// Composing and encoding one film page, against libjpeg-turbo encoding the same
// page alone. "Film" runs FilmBox::Print for the "JPEG" output with a writer
// that encodes in memory (no disk); "EncodeOnly" encodes a page of the same
// size and format; "FitOnly" resamples the images into their cells. The
// composition cost is Film - EncodeOnly, of which FitOnly is the resampling.
//
//   1x1_12bit: one 2048 x 2500 12-bit image (shifted to 8 bits beforehand)
//   2x2:       four 512 x 512 images
//   4x5:       twenty 512 x 512 images
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "imaging/FilmBox.h"
#include "imaging/FilmOutput.h"
#include "imaging/ImageBox.h"
#include "imaging/Output.h"
#include "imaging/PixelConversion.h"
#include "output/FilmFile.h"

namespace {

using lumaxo::Bitmap;

size_t g_jpeg_bytes = 0;

using Saver = std::function<bool(const Bitmap& page)>;

// A "JPEG" output whose film goes to `save` instead of a file.
class BenchOutput : public lumaxo::Output {
 public:
  explicit BenchOutput(Saver save) : save_(std::move(save)) {}
  const std::string& Name() const override { return name_; }
  bool TakePage(const lumaxo::FilmBox& box, int, lumaxo::FilmPage* page,
                std::string*) const override {
    *page = lumaxo::FilePageOf(box);
    return true;
  }
  bool HeaderBand() const override { return false; }
  size_t DeliveryBytes(const lumaxo::PageBytes& bytes) const override { return bytes.FileBase(); }
  lumaxo::FilmDelivery DeliverPage(const lumaxo::FilmRequest&,
                                   const lumaxo::ComposedFilm& film) const override {
    lumaxo::FilmDelivery delivery;
    delivery.taken = save_(*film.page);
    return delivery;
  }
  void DescribeExport(lumaxo::FilmExport*) const override {}

 private:
  const std::string name_ = "JPEG";
  Saver save_;
};

class BenchOutputs : public lumaxo::OutputResolver {
 public:
  explicit BenchOutputs(Saver save) : output_(std::make_shared<BenchOutput>(std::move(save))) {}
  std::shared_ptr<const lumaxo::Output> For(const std::string&) const override { return output_; }

 private:
  std::shared_ptr<const lumaxo::Output> output_;
};

// What the film-file writer does, without the disk.
bool EncodeInMemory(const Bitmap& page) {
  std::vector<uint8_t> storage;
  const uint8_t* raw = lumaxo::RawPageRows(page, &storage);
  std::vector<uint8_t> jpeg;
  const bool ok = lumaxo::EncodeJpeg(page.Width(), page.Height(), page.BytesPerPixel(), raw, &jpeg);
  g_jpeg_bytes = jpeg.size();
  return ok;
}

struct Layout {
  int columns, rows, image_w, image_h;
  bool twelve_bit;
};
constexpr Layout kLayouts[] = {
    {1, 1, 2048, 2500, true}, {2, 2, 512, 512, false}, {4, 5, 512, 512, false}};

// A smooth test image with structure, so the encoder has real work.
std::vector<uint16_t> Samples(int w, int h, int max) {
  std::vector<uint16_t> s(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s[static_cast<size_t>(y) * w + x] = ((x * 3 + y * 5) ^ (x * y)) % (max + 1);
  return s;
}

// The 12-bit image is shifted to 8 bits once, as an N-SET does before printing.
std::unique_ptr<lumaxo::FilmBox> MakeFilm(const Layout& l, Saver saver) {
  auto film = std::make_unique<lumaxo::FilmBox>();
  film->output_.outputs = std::make_shared<BenchOutputs>(std::move(saver));
  film->columns_ = l.columns;
  film->rows_ = l.rows;
  film->settings_.rule.Gamma = 9;
  film->settings_.rule.Contrast = 10;
  film->settings_.rule.Saturation = 10;
  film->film_size_id_ = "14INX17IN";
  film->settings_.calling_ae_title = "BENCH";
  const std::vector<uint16_t> samples = Samples(l.image_w, l.image_h, l.twelve_bit ? 4095 : 255);
  for (int i = 0; i < l.columns * l.rows; ++i) {
    auto box = std::make_unique<lumaxo::ImageBox>("1.2.3." + std::to_string(i));
    box->columns_ = static_cast<uint16_t>(l.image_w);
    box->rows_ = static_cast<uint16_t>(l.image_h);
    box->bits_stored_ = l.twelve_bit ? 12 : 8;
    box->pixels_.resize(samples.size());
    if (l.twelve_bit) {
      lumaxo::ShiftToByte(box->pixels_.data(), reinterpret_cast<const uint8_t*>(samples.data()), 0,
                          12, samples.size(), false);
    } else {
      for (size_t p = 0; p < samples.size(); ++p)
        box->pixels_[p] = static_cast<uint8_t>(samples[p]);
    }
    film->image_boxes_.push_back(std::move(box));
  }
  return film;
}

void Film(benchmark::State& state) {
  const Layout& l = kLayouts[state.range(0)];
  auto film = MakeFilm(l, &EncodeInMemory);
  for (auto _ : state) {
    if (film->Print("JPEG") != 0) state.SkipWithError("print failed");
  }
  state.counters["page_w"] = film->raster_width_;
  state.counters["page_h"] = film->raster_height_;
  state.counters["jpeg_kB"] = static_cast<double>(g_jpeg_bytes) / 1000.0;
}

void EncodeOnly(benchmark::State& state) {
  const Layout& l = kLayouts[state.range(0)];
  // Compose once to get the very page that Film encodes.
  Bitmap page;
  static Bitmap captured;
  auto film = MakeFilm(l, [](const Bitmap& p) {
    captured = p;
    return true;
  });
  film->Print("JPEG");
  page = captured;
  std::vector<uint8_t> storage;
  const uint8_t* raw = lumaxo::RawPageRows(page, &storage);
  for (auto _ : state) {
    std::vector<uint8_t> jpeg;
    lumaxo::EncodeJpeg(page.Width(), page.Height(), page.BytesPerPixel(), raw, &jpeg);
    benchmark::DoNotOptimize(jpeg.data());
  }
}

// The image resampling alone (FitImage into every cell of the film), the part of
// composition that lives with the image boxes' pixel processing.
void FitOnly(benchmark::State& state) {
  const Layout& l = kLayouts[state.range(0)];
  auto film = MakeFilm(l, [](const Bitmap&) { return true; });
  film->Print("JPEG");
  const int w = film->raster_width_ / l.columns, h = film->raster_height_ / l.rows;
  std::vector<uint8_t> cell(static_cast<size_t>(w) * h);
  for (auto _ : state) {
    for (const auto& box : film->image_boxes_) {
      lumaxo::FitImage(box->pixels_.data(), box->columns_, box->rows_, cell.data(), w, h, false, 0);
    }
    benchmark::DoNotOptimize(cell.data());
  }
}

BENCHMARK(Film)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(FitOnly)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
