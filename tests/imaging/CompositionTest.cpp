#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "config/PrintConfiguration.h"
#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "imaging/FilmBox.h"
#include "imaging/FilmComposition.h"
#include "imaging/FilmOutput.h"
#include "imaging/FilmSession.h"
#include "imaging/ImageBox.h"
#include "imaging/Output.h"
#include "imaging/PageAnnotations.h"
#include "imaging/PixelConversion.h"
#include "imaging/PresentationLUT.h"
#include "imaging/PrintJobCounter.h"
#include "imaging/PrinterSetup.h"
#include "imaging/Saturation.h"
#include "tests/support/TestBmp.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

// What FilmBox::Print handed to the film-file writer.
struct Saved {
  int calls = 0;
  FilmRequest info;
  Bitmap page;
  std::string format;
  bool result = true;
};
Saved g_saved;

bool CaptureSaver(const FilmRequest& info, const Bitmap& page, const std::string& format,
                  std::string*) {
  ++g_saved.calls;
  g_saved.info = info;
  g_saved.page = page;
  g_saved.format = format;
  return g_saved.result;
}

using Capture = std::function<bool(const FilmRequest& request, const Bitmap& page,
                                   const std::string& output, std::string* where)>;

// A file output that hands its page to `capture` instead of writing it; as
// the service's own, "JPEG" gets no header band and "DICOM" is recorded as it
// arrives.
class CaptureOutput : public Output {
 public:
  CaptureOutput(std::string name, Capture capture)
      : name_(std::move(name)), capture_(std::move(capture)) {}
  const std::string& Name() const override { return name_; }
  bool RecordedOnArrival() const override { return name_ == "DICOM"; }
  bool TakePage(const FilmBox& box, int, FilmPage* page, std::string*) const override {
    *page = FilePageOf(box);
    return true;
  }
  bool HeaderBand() const override { return name_ != "JPEG"; }
  size_t DeliveryBytes(const PageBytes& bytes) const override { return bytes.FileBase(); }
  FilmDelivery DeliverPage(const FilmRequest& request, const ComposedFilm& film) const override {
    FilmDelivery delivery;
    delivery.taken = capture_(request, *film.page, name_, &delivery.where);
    return delivery;
  }
  void DescribeExport(FilmExport* film) const override { film->media = FilmExport::Media::kFile; }

 private:
  std::string name_;
  Capture capture_;
};

class CaptureOutputs : public OutputResolver {
 public:
  explicit CaptureOutputs(Capture capture) : capture_(std::move(capture)) {}
  std::shared_ptr<const Output> For(const std::string& printer) const override {
    return std::make_shared<CaptureOutput>(printer, capture_);
  }

 private:
  Capture capture_;
};

std::shared_ptr<const OutputResolver> Capturing(Capture capture = &CaptureSaver) {
  return std::make_shared<CaptureOutputs>(std::move(capture));
}

class FilmPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_saved = Saved();
    folder_ = temp_.Path();
  }

  // A film box of columns x rows with identity tones (gamma 1.0, contrast 0)
  // whose pages go to CaptureSaver.
  std::unique_ptr<FilmBox> Film(int columns, int rows) {
    auto box = std::make_unique<FilmBox>();
    box->output_.service_folder = folder_.string();
    box->output_.outputs = Capturing();
    box->columns_ = columns;
    box->rows_ = rows;
    box->film_size_id_ = "14INX17IN";
    box->film_orientation_ = "PORTRAIT";
    box->settings_.rule.Gamma = 9;
    box->settings_.rule.Contrast = 10;
    box->settings_.rule.Saturation = 10;
    box->settings_.calling_ae_title = "SCU";
    for (int i = 0; i < columns * rows; ++i) {
      box->image_boxes_.push_back(std::make_unique<ImageBox>("1.2." + std::to_string(i)));
    }
    return box;
  }
  static void SetImage(ImageBox* box, int columns, int rows, uint8_t value, bool rgb = false) {
    box->columns_ = static_cast<uint16_t>(columns);
    box->rows_ = static_cast<uint16_t>(rows);
    box->bits_stored_ = 8;
    box->rgb_ = rgb;
    box->pixels_.assign(static_cast<size_t>(columns) * rows * (rgb ? 3 : 1), value);
  }
  static void WithHeaders(FilmBox* box) { box->settings_.configuration.EnableHeaders = true; }

  test_support::TempFolder temp_{"filmprint_"};
  std::filesystem::path folder_;
};

TEST(RasterSize, FilesAndPrinters) {
  struct Case {
    int page_w, page_h, hdpi, vdpi;
    bool band;
    int w, h;
  } cases[] = {
      {1598, 2400, 300, 300, false, 1598, 2400},  // 2 x 3 JPEG
      {2397, 3200, 300, 300, true, 2397, 2880},   // 3 x 4 PDF with headers
      {4800, 6600, 600, 600, false, 2400, 3300},  // printer
      {4800, 6600, 600, 600, true, 2400, 2970},  {4800, 6600, 0, 600, false, 0, 0},
      {2000000000, 6600, 1, 600, false, 0, 0},  // would wrap around int
  };
  for (const Case& c : cases) {
    const RasterSize size = ComputeRasterSize(c.page_w, c.page_h, c.hdpi, c.vdpi, c.band);
    EXPECT_EQ(size.width, c.w);
    EXPECT_EQ(size.height, c.h);
  }
}

TEST(DensityColour, TextsAndRuleOverrides) {
  struct Case {
    const char* text;
    int index;
    uint32_t colour;
  } cases[] = {{"", 0, 0xFFFFFF},
               {"WHITE", 0, 0xFFFFFF},
               {"BLACK", 0, 0},
               {"150", 0, 0x969696},
               {"300", 0, 0xFFFFFF},
               {"abc", 0, 0},
               {"-20", 0, 0},
               {"150", 1, 0xFFFFFF},
               {"WHITE", 2, 0},
               {"BLACK", 7, 0},
               {"99999999999999999999", 0, 0xFFFFFF}};
  for (const Case& c : cases) EXPECT_EQ(DensityColour(c.text, c.index), c.colour) << c.text;
}

TEST_F(FilmPrintTest, TwoByThreeJpegGeometry) {
  auto film = Film(2, 3);
  film->empty_image_density_ = "BLACK";
  SetImage(film->image_boxes_[4].get(), 100, 100, 200);
  SetPrintJobCounter(999);
  ASSERT_EQ(film->Print("JPEG"), 0);
  ASSERT_EQ(g_saved.calls, 1);
  EXPECT_EQ(g_saved.format, "JPEG");
  EXPECT_EQ(g_saved.info.job_number, 0);  // the film after 999
  EXPECT_EQ(g_saved.info.calling_ae, "SCU");
  const Bitmap& page = g_saved.page;
  ASSERT_EQ(page.Width(), 1598);
  ASSERT_EQ(page.Height(), 2400);
  EXPECT_EQ(page.Format(), PixelFormat::pf8bit);
  // Cells are raster / matrix; the grid is 797 x 798 one pixel apart. Grey
  // cells on a grey page are fitted onto it: no cell bitmap is kept.
  EXPECT_EQ(film->image_boxes_[4]->page_cell_width_, 799);
  EXPECT_EQ(film->image_boxes_[4]->page_cell_height_, 800);
  EXPECT_TRUE(film->image_boxes_[4]->cell_bitmap_.Empty());
  EXPECT_EQ(film->image_boxes_[0]->page_cell_width_, 0);  // no image: border shows
  EXPECT_TRUE(film->image_boxes_[0]->cell_bitmap_.Empty());
  // Image box 4 (row 2, column 0) starts at 1,1600 with its empty-image black margin.
  EXPECT_EQ(page.ScanLine(1600)[1], 0);
  EXPECT_EQ(page.ScanLine(1599)[1], 255);
  EXPECT_EQ(page.ScanLine(1600)[0], 255);
  EXPECT_EQ(page.ScanLine(2000)[400], 200);  // through the identity table
  EXPECT_EQ(page.ScanLine(0)[0], 255);
}

TEST_F(FilmPrintTest, PageSizes) {
  struct Case {
    int columns, rows, image_w, image_h;
    bool headers;
    const char* format;
    int raster_w, raster_h, page_w, page_h;
  } cases[] = {
      {3, 4, 10, 10, true, "PDF", 2397, 2880, 2397, 3168},
      {1, 1, 2048, 2500, false, "JPEG", 2048, 2500, 2048, 2500},
      // Wider than 799 and taller than 800: the image's own size.
      {1, 1, 1024, 1024, false, "JPEG", 1024, 1024, 1024, 1024},
      {1, 1, 1024, 800, false, "JPEG", 799, 800, 799, 800},
      {1, 1, 1000, 600, false, "JPEG", 799, 800, 799, 800},
      {1, 1, 10, 10, true, "JPEG", 799, 800, 799, 880},
  };
  for (const Case& c : cases) {
    auto film = Film(c.columns, c.rows);
    if (c.headers) WithHeaders(film.get());
    SetImage(film->image_boxes_[0].get(), c.image_w, c.image_h, 100);
    g_saved = Saved();
    ASSERT_EQ(film->Print(c.format), 0);
    EXPECT_EQ(film->raster_width_, c.raster_w);
    EXPECT_EQ(film->raster_height_, c.raster_h);
    EXPECT_EQ(g_saved.page.Width(), c.page_w);
    EXPECT_EQ(g_saved.page.Height(), c.page_h);
  }
}

TEST_F(FilmPrintTest, BorderAndEmptyImageColours) {
  auto film = Film(1, 1);
  film->border_density_ = "150";
  film->empty_image_density_ = "BLACK";
  SetImage(film->image_boxes_[0].get(), 100, 400, 255);  // narrow: margins left and right
  ASSERT_EQ(film->Print("JPEG"), 0);
  EXPECT_EQ(film->border_colour_, 0x969696u);
  EXPECT_EQ(g_saved.page.ScanLine(0)[0], 150);   // row 0 is never covered
  EXPECT_EQ(g_saved.page.ScanLine(400)[20], 0);  // empty image margin
  EXPECT_EQ(g_saved.page.ScanLine(400)[400], 255);
  film->border_density_ = "300";
  film->settings_.rule.BorderColor = 0;
  ASSERT_EQ(film->Print("JPEG"), 0);
  EXPECT_EQ(g_saved.page.ScanLine(0)[0], 255);
  film->settings_.rule.BorderColor = 2;
  ASSERT_EQ(film->Print("JPEG"), 0);
  EXPECT_EQ(g_saved.page.ScanLine(0)[0], 0);
}

TEST_F(FilmPrintTest, ColourFilmKeepsChannels) {
  auto film = Film(1, 1);
  film->colour_ = true;
  film->settings_.rule.Saturation = 10;  // saturation 0: untouched
  ImageBox* box = film->image_boxes_[0].get();
  SetImage(box, 50, 50, 0, true);
  for (size_t i = 0; i < box->pixels_.size(); i += 3) {
    box->pixels_[i] = 200;  // red
    box->pixels_[i + 1] = 100;
    box->pixels_[i + 2] = 50;
  }
  ASSERT_EQ(film->Print("PDF"), 0);
  ASSERT_EQ(g_saved.page.Format(), PixelFormat::pf24bit);
  const uint8_t* p = g_saved.page.ScanLine(400) + 3 * 400;
  EXPECT_EQ(p[0], 50);  // blue through the table
  EXPECT_EQ(p[1], 100);
  EXPECT_EQ(p[2], 200);
  // Colour index 2 prints a colour film on a grey raster.
  film->settings_.rule.ColorPrinting = 2;
  ASSERT_EQ(film->Print("PDF"), 0);
  EXPECT_EQ(g_saved.page.Format(), PixelFormat::pf8bit);
}

TEST_F(FilmPrintTest, TrueSizeCellAndScale) {
  auto film = Film(1, 1);
  film->settings_.rule.TrueSize = true;
  film->raster_width_ = 2400;
  film->raster_height_ = 3300;
  ImageBox* box = film->image_boxes_[0].get();
  SetImage(box, 512, 512, 90);
  box->requested_image_size_ = 100.0f;
  for (int dpi : {600, 300}) {
    ASSERT_TRUE(InitPrint(*film, 1, dpi, dpi));
    EXPECT_EQ(box->cell_bitmap_.Width(), 1181);
    EXPECT_EQ(box->cell_bitmap_.Height(), 1181);
    EXPECT_FLOAT_EQ(box->true_size_scale_, 1181.0f);
  }
  // A size whose pixel width would wrap around 16 bits is printed as an
  // ordinary cell without a scale, never with a scale below 1.
  box->requested_image_size_ = 6000.0f;
  ASSERT_TRUE(InitPrint(*film, 1, 300, 300));
  EXPECT_EQ(box->cell_bitmap_.Width(), 2400);
  EXPECT_EQ(box->true_size_scale_, 0.0f);
  // Just below the wrap the figures are the plain ones.
  box->requested_image_size_ = 5548.0f;
  box->columns_ = 512;
  box->rows_ = 1;
  box->pixels_.assign(512, 90);
  ASSERT_TRUE(InitPrint(*film, 1, 300, 300));
  EXPECT_EQ(box->cell_bitmap_.Width(), 65527);
  EXPECT_EQ(box->cell_bitmap_.Height(), 127);
}

// A grey cell is the fitted image passed through the tone table, every byte of
// it, whatever the byte and wherever it lies in the cell.
TEST_F(FilmPrintTest, GreyCellIsFittedImageThroughToneTable) {
  auto film = Film(1, 1);
  film->settings_.rule.Gamma = 4;
  film->settings_.rule.Contrast = 7;
  film->empty_image_colour_ = kWhite;
  film->raster_width_ = 1001;  // a cell whose size is no multiple of any vector width
  film->raster_height_ = 803;
  ImageBox* box = film->image_boxes_[0].get();
  SetImage(box, 301, 257, 0);
  // 3 x 3 blocks of one value, every value among them, so that the fitted
  // image holds every byte.
  for (int y = 0; y < 257; ++y) {
    for (int x = 0; x < 301; ++x)
      box->pixels_[y * 301 + x] = static_cast<uint8_t>(x / 3 + 16 * (y / 3));
  }
  ASSERT_TRUE(InitPrint(*film, 1, 300, 300));
  const Bitmap& cell = box->cell_bitmap_;
  ASSERT_EQ(cell.Width(), 1001);
  ASSERT_EQ(cell.Height(), 803);
  std::vector<uint8_t> fitted(static_cast<size_t>(1001) * 803, 0xFF);
  FitImage(box->pixels_.data(), 301, 257, fitted.data(), 1001, 803, false, 0xFF);
  const ToneTable table = BuildToneTable(GammaFromIndex(4), 10 - 7);
  std::set<uint8_t> seen;
  for (int y = 0; y < 803; ++y) {
    for (int x = 0; x < 1001; ++x) {
      const uint8_t in = fitted[static_cast<size_t>(y) * 1001 + x];
      seen.insert(in);
      ASSERT_EQ(cell.ScanLine(y)[x], table[in]) << "at " << x << ", " << y;
    }
  }
  EXPECT_EQ(seen.size(), 256u);  // every table entry was used
}

// Composed pages stay the same bytes whatever route the pixels take into the
// page: the checksums are those of pages composed by cell bitmaps copied into
// the page. One film per case, with images of a pattern that no fitting or
// tone step leaves unchanged.
TEST_F(FilmPrintTest, PagesKeepTheirBytes) {
  struct Case {
    const char* what;
    int columns, rows, image_w, image_h;
    bool rgb;
    const char* format;
    int gamma, contrast, filter, colour_printing;
    bool true_size, scale_bar;
    float requested_size;
    const char* empty_density;
    uint64_t checksum;
  } cases[] = {
      {"1x1 512 square", 1, 1, 512, 512, false, "JPEG", 9, 10, 0, 0, false, false, 0, "",
       0xc337a09b67469911ull},
      {"1x1 tall, toned", 1, 1, 300, 700, false, "PDF", 4, 7, 0, 0, false, false, 0, "BLACK",
       0x680ec5f5220f35f7ull},
      {"2x2", 2, 2, 512, 512, false, "JPEG", 9, 10, 0, 0, false, false, 0, "",
       0x14cd967ae25a6117ull},
      {"4x5 wide", 4, 5, 640, 480, false, "JPEG", 12, 8, 0, 0, false, false, 0, "BLACK",
       0x9686578f218a0fdfull},
      {"2x2 sharpened", 2, 2, 256, 256, false, "JPEG", 9, 10, 1, 0, false, false, 0, "",
       0x9a018efa502353fbull},
      {"2x3 smoothed", 2, 3, 200, 300, false, "PDF", 9, 10, 2, 0, false, false, 0, "",
       0xe3ef7f01a4a1241full},
      {"1x1 colour", 1, 1, 400, 300, true, "JPEG", 6, 9, 0, 1, false, false, 0, "",
       0x3ea02d293acdd939ull},
      {"2x2 colour on grey", 2, 2, 300, 400, true, "JPEG", 9, 10, 0, 2, false, false, 0, "",
       0x4766797b1287ee71ull},
      {"1x2 requested size, scale bar", 1, 2, 512, 512, false, "JPEG", 9, 10, 0, 0, false, true,
       150.0f, "", 0xadbaef6000cbac7dull},
      {"2x1 true size", 2, 1, 512, 512, false, "JPEG", 9, 10, 0, 0, true, false, 60.0f, "",
       0x9ac6e202ea1dc81eull},
      // Larger than the page: cut on every side.
      {"1x1 true size beyond the page", 1, 1, 400, 500, false, "JPEG", 9, 10, 0, 0, true, false,
       150.0f, "BLACK", 0x69787c1fb96b1932ull},
  };
  for (const Case& c : cases) {
    auto film = Film(c.columns, c.rows);
    film->settings_.rule.Gamma = c.gamma;
    film->settings_.rule.Contrast = c.contrast;
    film->settings_.rule.Filter = c.filter;
    film->settings_.rule.ColorPrinting = c.colour_printing;
    film->settings_.rule.TrueSize = c.true_size;
    film->settings_.configuration.ScaleBar = c.scale_bar;
    film->empty_image_density_ = c.empty_density;
    film->colour_ = c.rgb;
    // Every image box but the second has an image (an empty cell shows too).
    for (size_t i = 0; i < film->image_boxes_.size(); ++i) {
      if (i == 1 && film->image_boxes_.size() > 2) continue;
      ImageBox* box = film->image_boxes_[i].get();
      SetImage(box, c.image_w, c.image_h, 0, c.rgb);
      box->requested_image_size_ = c.requested_size;
      for (size_t p = 0; p < box->pixels_.size(); ++p) {
        box->pixels_[p] = static_cast<uint8_t>((p * 7 + (p / 97) * 13 + i * 31) ^ (p >> 9));
      }
    }
    g_saved = Saved();
    ASSERT_EQ(film->Print(c.format), 0) << c.what;
    const Bitmap& page = g_saved.page;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over size, format and bytes
    auto add = [&hash](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    for (int v : {page.Width(), page.Height(), page.BytesPerPixel()}) {
      for (int b = 0; b < 4; ++b) add(static_cast<uint8_t>(v >> (8 * b)));
    }
    for (int y = 0; y < page.Height(); ++y) {
      const uint8_t* row = page.ScanLine(y);
      for (size_t x = 0; x < page.RowBytes(); ++x) add(row[x]);
    }
    EXPECT_EQ(hash, c.checksum) << c.what << ": 0x" << std::hex << hash;
  }
}

// Every grey 0..255 left to right in bands `band` columns wide.
std::vector<uint8_t> Wedge(int band, int rows) {
  std::vector<uint8_t> pixels(static_cast<size_t>(256) * band * rows);
  for (size_t p = 0; p < pixels.size(); ++p)
    pixels[p] = static_cast<uint8_t>(p % (static_cast<size_t>(256) * band) / band);
  return pixels;
}

// A neutral rule (gamma 1.0, contrast 0, the rule editor's defaults) prints
// every grey as it came: 0 and 1 stay apart and white stays 255, so that a
// film printed again, as a film printer hop does, is the same film. At 1:1 the
// page holds the wedge's rows verbatim; scaled, each band keeps its grey over
// its inside. The same through an IDENTITY Presentation LUT, which comes in
// as the image box's grey map.
TEST_F(FilmPrintTest, NeutralRuleKeepsEveryGrey) {
  struct Case {
    const char* what;
    int band, rows;  // the wedge: 256 * band columns
    bool lut;
    float scale;  // of the fitted image: 1, or the cell's 800 x 799 over the wedge
  } cases[] = {
      {"1:1 (the page takes the image's size)", 4, 1100, false, 1.0f},
      {"1:1 through an IDENTITY LUT", 4, 1100, true, 1.0f},
      {"enlarged", 3, 500, false, 799.0f / 768},
      {"enlarged through an IDENTITY LUT", 3, 500, true, 799.0f / 768},
      {"reduced", 8, 700, false, 799.0f / 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto film = Film(1, 1);
    film->settings_.rule.Printer = "JPEG";
    // Border and margins black: a 255 on the page can only be the wedge's.
    film->border_density_ = "BLACK";
    film->empty_image_density_ = "BLACK";
    const int width = 256 * c.band;
    const std::vector<uint8_t> wedge = Wedge(c.band, c.rows);
    DcmObj set;
    set.AddTag(DcmTag(0x0028, 0x0004, kNoVR, "MONOCHROME2"));
    set.AddTag(DcmTag(0x0028, 0x0010, kNoVR, static_cast<uint16_t>(c.rows)));
    set.AddTag(DcmTag(0x0028, 0x0011, kNoVR, static_cast<uint16_t>(width)));
    set.AddTag(DcmTag(0x0028, 0x0100, kNoVR, static_cast<uint16_t>(8)));
    set.AddTag(DcmTag(0x0028, 0x0101, kNoVR, static_cast<uint16_t>(8)));
    set.AddTag(DcmTag(0x7FE0, 0x0010, "OB", static_cast<int32_t>(wedge.size()), wedge.data()));
    GreyMap map{};
    if (c.lut) {
      bool replaced = false;
      map = PresentationLUT().MapFor(film->Densities(&replaced), film->OutputCurve());
    }
    ASSERT_EQ(film->image_boxes_[0]->Set(set, c.lut ? &map : nullptr), 0);
    ASSERT_EQ(film->Print("JPEG"), 0);
    const Bitmap& page = g_saved.page;
    const uint8_t* row = page.ScanLine(page.Height() / 2);
    const uint8_t* end = row + page.Width();
    if (c.scale == 1.0f) {
      // The outer columns are the fitting's margin.
      const uint8_t* inside = wedge.data() + static_cast<size_t>(c.rows / 2) * width;
      EXPECT_NE(std::search(row, end, inside + 1, inside + width - 1), end);
      continue;
    }
    // Up to the last white pixel the row climbs through every band (the
    // border's and margin's black before band 0), each at least as wide as
    // its inside scaled.
    const uint8_t* last =
        std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(row), 255).base();
    ASSERT_NE(last, row) << "no white";
    EXPECT_TRUE(std::is_sorted(row, last));
    const long inside = static_cast<long>((c.band - 1) * c.scale) - 1;
    for (int v = 0; v < 256; ++v)
      EXPECT_GE(std::count(row, last, v), std::max(inside, 1L)) << "grey " << v;
  }
}

TEST_F(FilmPrintTest, PeerSizesBeyondTheBoundFail) {
  // A 1 x 1 film of a 65535 x 65535 image would need a 4 G pixel page.
  auto film = Film(1, 1);
  ImageBox* box = film->image_boxes_[0].get();
  box->columns_ = box->rows_ = 65535;
  box->bits_stored_ = 8;
  EXPECT_EQ(film->Print("JPEG"), 0x0213);
  EXPECT_EQ(g_saved.calls, 0);
  // A true-size cell of 59055 x 59055 pixels.
  auto big = Film(1, 1);
  big->settings_.rule.TrueSize = true;
  SetImage(big->image_boxes_[0].get(), 16, 16, 1);
  big->image_boxes_[0]->requested_image_size_ = 5000.0f;
  EXPECT_EQ(big->Print("PDF"), 0x0213);
  EXPECT_EQ(g_saved.calls, 0);
}

TEST_F(FilmPrintTest, FailuresAndDicom) {
  auto film = Film(1, 1);
  SetImage(film->image_boxes_[0].get(), 10, 10, 1);
  EXPECT_EQ(film->Print("DICOM"), 0);
  EXPECT_EQ(g_saved.calls, 0);
  g_saved.result = false;  // the file could not be written
  EXPECT_EQ(film->Print("JPEG"), 0x0213);
  EXPECT_EQ(film->Print("PACS"), 0x0213);
  g_saved.result = true;
  film->settings_.rule.Gamma = -1;  // gamma 0
  EXPECT_EQ(film->Print("JPEG"), 0x0213);
  film->settings_.rule.Gamma = 9;
  film->output_.outputs = nullptr;
  EXPECT_EQ(film->Print("JPEG"), 0x0213);
}

TEST_F(FilmPrintTest, SessionAnswersTheFirstFailedFilm) {
  FilmSession session;
  DcmObj set;
  FilmSettings settings;
  settings.rule.Printer = "JPEG";
  ASSERT_EQ(session.Create(set, "1.1", settings), 0);
  for (int i = 0; i < 2; ++i) {
    session.film_boxes_.push_back(Film(1, 1));
    SetImage(session.film_boxes_.back()->image_boxes_[0].get(), 10, 10, 1);
  }
  // The first film cannot be written, the second can: both are tried, and the
  // answer must not claim the session printed.
  int calls = 0;
  for (auto& film : session.film_boxes_) {
    film->output_.outputs = Capturing(
        [&calls](const FilmRequest&, const Bitmap&, const std::string&, std::string* where) {
          *where = "file " + std::to_string(calls);
          return ++calls > 1;
        });
  }
  for (auto& film : session.film_boxes_) {
    film->settings_.called_ae_title = "FILM";
    film->settings_.rule.AETitle = "FILM";
    film->settings_.rule.Printer = "JPEG";
    film->settings_.association_number = 7;
  }
  test_support::LogCapture log;
  EXPECT_EQ(session.Print("1.1"), 0x0213);
  EXPECT_EQ(calls, 2);
  // One line per film, whatever the log level, with what the saver said.
  EXPECT_TRUE(
      log.Has("INFO, Film, S#7, SCU -> FILM, rule \"FILM\" (JPEG): file 0, status 0x0213\n"))
      << log.Text();
  EXPECT_TRUE(
      log.Has("INFO, Film, S#7, SCU -> FILM, rule \"FILM\" (JPEG): file 1, status 0x0000\n"))
      << log.Text();
  EXPECT_EQ(log.CountOf("INFO, Film, "), 2u);
  EXPECT_EQ(session.Print("1.1"), 0) << "both films written";
}

TEST(ScaleBar, On1181PixelCell) {
  Bitmap raster(1300, 1300, PixelFormat::pf8bit);
  raster.Fill(0);
  ImageBox box;
  box.requested_image_size_ = 100.0f;
  box.true_size_scale_ = 1181.0f;
  DrawScaleBar(box, &raster, 0, 0, 1181, 1181);
  // Horizontal bar: pen width 2 at y = 1121, from x0 = 118 for 944.8 pixels.
  EXPECT_EQ(raster.ScanLine(1121)[600], 255);
  EXPECT_EQ(raster.ScanLine(1120)[600], 255);
  EXPECT_EQ(raster.ScanLine(1119)[600], 0);
  EXPECT_EQ(raster.ScanLine(1121)[1060], 255);
  EXPECT_EQ(raster.ScanLine(1121)[1061], 0);  // the last tick crosses the bar and restores it
  EXPECT_EQ(raster.ScanLine(1121)[1063], 0);
  // Nine ticks pointing up, two pixels wide.
  int tick_columns = 0;
  for (int x = 0; x < 1300; ++x) tick_columns += raster.ScanLine(1115)[x] == 255;
  EXPECT_EQ(tick_columns, 18);
  // Vertical bar at x = 1121 from y0 = 118, ticks pointing left.
  EXPECT_EQ(raster.ScanLine(600)[1121], 255);
  int vertical_ticks = 0;
  for (int y = 0; y < 1300; ++y) vertical_ticks += raster.ScanLine(y)[1115] == 255;
  EXPECT_EQ(vertical_ticks, 18);
  // No requested size, or a scale below 1: nothing drawn.
  Bitmap clean(300, 300, PixelFormat::pf8bit);
  clean.Fill(0);
  for (float scale : {0.5f, 1e30f, std::numeric_limits<float>::infinity()}) {
    box.true_size_scale_ = scale;
    DrawScaleBar(box, &clean, 0, 0, 300, 300);
  }
  box.true_size_scale_ = 1181.0f;
  box.requested_image_size_ = 0.0f;
  DrawScaleBar(box, &clean, 0, 0, 300, 300);
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(clean.ScanLine(y)[x], 0);
}

TEST(Calibration, LabelsAndNineTones) {
  EXPECT_EQ(CalibrationLabel(GammaFromIndex(9) - 0.2f, -2), "gamma=0.8, contrast=-2");
  EXPECT_EQ(CalibrationLabel(GammaFromIndex(9) + 0.2f, 2), "gamma=1.2, contrast=2");
  FilmBox film;
  film.columns_ = film.rows_ = 3;
  film.settings_.rule.Gamma = 9;
  film.settings_.rule.Contrast = 10;
  film.settings_.configuration.Calibration = true;
  film.image_boxes_.push_back(std::make_unique<ImageBox>("1"));
  ImageBox* box = film.image_boxes_[0].get();
  box->columns_ = box->rows_ = 64;
  box->bits_stored_ = 8;
  box->pixels_.assign(64 * 64, 128);
  Bitmap raster(1598, 2400, PixelFormat::pf8bit);
  raster.Fill(0xFFFFFF);
  ASSERT_TRUE(DrawCalibrationSheet(film, raster));
  const int pw = (1598 - 4) / 3, ph = (2400 - 4) / 3;
  for (int k = 0; k < 9; ++k) {
    const float gamma = 1.0f + (k % 3 - 1) * 0.2f;
    const int contrast = (k / 3 - 1) * 2;
    const int x = (k % 3) * (pw + 1) + 1 + pw / 2;
    const int y = (k / 3) * (ph + 1) + 1 + ph * 3 / 4;  // below the label
    EXPECT_EQ(raster.ScanLine(y)[x], BuildToneTable(gamma, contrast)[128]) << k;
  }
  film.settings_.rule.Gamma = -1;
  EXPECT_FALSE(DrawCalibrationSheet(film, raster));
}

TEST(HeaderFooter, Placement) {
  const BandRect header = PlaceBandBitmap(4800, 6600, 1000, 100, 1, false, 6600);
  EXPECT_EQ(header.x, 750);
  EXPECT_EQ(header.y, 0);
  EXPECT_EQ(header.width, 3300);
  EXPECT_EQ(header.height, 330);
  const BandRect wide = PlaceBandBitmap(4800, 6600, 6000, 100, 1, false, 6600);
  EXPECT_EQ(wide.x, 0);
  EXPECT_EQ(wide.width, 4800);
  EXPECT_EQ(wide.height, 80);
  const BandRect right = PlaceBandBitmap(4800, 6600, 1000, 100, 2, true, 6600);
  EXPECT_EQ(right.x, 1500);
  EXPECT_EQ(right.y, 6270);
  EXPECT_EQ(PlaceBandBitmap(4800, 6600, 0, 100, 1, false, 6600).width, 0);
}

TEST_F(FilmPrintTest, FilePageWithHeaderAndFooterBitmaps) {
  test_support::WriteFile(folder_ / "header.bmp", test_support::GreyBmp24(100, 10, 0));
  test_support::WriteFile(folder_ / "footer.bmp", test_support::GreyBmp24(100, 10, 60));
  auto film = Film(1, 1);
  WithHeaders(film.get());
  film->settings_.configuration.FooterPos = 2;
  film->empty_image_density_ = "BLACK";
  SetImage(film->image_boxes_[0].get(), 10, 10, 255);
  ASSERT_EQ(film->Print("JPEG"), 0);
  const Bitmap& page = g_saved.page;
  ASSERT_EQ(page.Width(), 799);
  ASSERT_EQ(page.Height(), 880);
  // Header 400 x 40 centred at y = 0; footer right-aligned at y = 840.
  EXPECT_EQ(page.ScanLine(20)[399], 0);
  EXPECT_EQ(page.ScanLine(20)[100], 255);
  EXPECT_EQ(page.ScanLine(39)[199], 0);
  EXPECT_EQ(page.ScanLine(860)[798], 60);
  EXPECT_EQ(page.ScanLine(860)[300], 255);
  EXPECT_EQ(page.ScanLine(840)[798], 60);
  EXPECT_NE(page.ScanLine(839)[798], 60);
  // The raster starts at y = 40: its row 0 and column 0 are border, then the cell.
  EXPECT_EQ(page.ScanLine(40)[5], 255);
  EXPECT_EQ(page.ScanLine(41)[5], 0);  // first cell row: empty image colour
  EXPECT_EQ(page.ScanLine(440)[400], 255);
}

}  // namespace
}  // namespace lumaxo

namespace lumaxo {
namespace {

TEST(PrintJobCounter, ThreadsNeverShareANumber) {
  SetPrintJobCounter(0);
  std::vector<std::vector<int>> taken(8);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < 100; ++i) mine.push_back(AdvancePrintJobCounter());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> all;
  for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 800u);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 800);
  EXPECT_EQ(CurrentPrintJobCounter(), 800);
}

}  // namespace
}  // namespace lumaxo
