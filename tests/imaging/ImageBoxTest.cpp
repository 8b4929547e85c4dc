/*
 * Checks how ImageBox turns an N-SET data set into 8-bit pixels and geometry, reading the box's
 * fields directly after each call. ImageSet collects image attributes and Pixel Data in call
 * order, and Build lays them out as an SCU would: an optional top-level Polarity, then one item
 * inside the image sequence. That item is written either flat with undefined lengths and
 * delimiters, or packed into a defined-length sequence. Grey seeds the shared attributes, Words
 * encodes little-endian 16-bit samples, and SetBox builds a fresh set and passes it to Set.
 * Expected bytes are worked by hand or produced by the PixelConversion functions directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "imaging/ImageBox.h"
#include "imaging/PixelConversion.h"

namespace lumaxo {
namespace {

// Copies the box's pixel buffer into a vector, so whole images compare with == and gtest can print
// them on failure.
std::vector<uint8_t> Bytes(const UninitialisedBytes& pixels) {
  return std::vector<uint8_t>(pixels.begin(), pixels.end());
}

// An N-SET data set of an image box: Polarity, then the image attributes and
// Pixel Data inside an image sequence of undefined or defined length.
class ImageSet {
 public:
  // Adds a text-valued attribute without an explicit VR. Tags keep their call order, so attributes
  // added after Pixels land after Pixel Data in the item; GeometryAlwaysDescribesTheStoredPixels
  // relies on that.
  ImageSet& Attr(uint16_t group, uint16_t element, const std::string& text) {
    image_.emplace_back(group, element, kNoVR, text);
    return *this;
  }
  // Same as Attr for a 16-bit unsigned value such as rows, columns, bits stored or planar
  // configuration.
  ImageSet& US(uint16_t group, uint16_t element, uint16_t value) {
    image_.emplace_back(group, element, kNoVR, value);
    return *this;
  }
  // Pixel Data as OW whose length is the vector's byte count; an empty vector gives a length-0
  // element, which the empty-pixel tests use.
  ImageSet& Pixels(const std::vector<uint8_t>& bytes) {
    image_.emplace_back(0x7FE0, 0x0010, "OW", static_cast<int32_t>(bytes.size()), bytes.data());
    return *this;
  }
  // Kept apart from the item because Polarity belongs to the top level of the set; an empty string
  // leaves it out of Build.
  ImageSet& Polarity(const std::string& polarity) {
    polarity_ = polarity;
    return *this;
  }
  // The set as an SCU would send it.
  void Build(DcmObj* set, bool defined_length) const {
    // Polarity goes in before the image sequence.
    if (!polarity_.empty()) set->AddString(0x2020, 0x0020, polarity_);
    // The item opens with an item tag of undefined length and closes with the item delimiter,
    // whichever sequence form follows.
    DcmObj item;
    item.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
    for (const DcmTag& tag : image_) item.AddTag(DcmTag(tag));
    item.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
    // Defined length: PackObj wraps the whole item into one sequence element, so the set holds a
    // single element carrying the item.
    if (defined_length) {
      DcmTag sequence;
      sequence.PackObj(0x2020, 0x0110, item);
      set->AddTag(std::move(sequence));
      return;
    }
    // Undefined length: the sequence header, then the item's tags copied one by one into the set
    // itself, then the sequence delimiter.
    set->AddTag(DcmTag(0x2020, 0x0110, "SQ", kUndefinedLength, nullptr));
    for (int i = 0; i < item.Count(); ++i) set->AddTag(DcmTag(*item.GetTag(i)));
    set->AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  }

 private:
  // Image attributes and Pixel Data, in the order they were added.
  std::vector<DcmTag> image_;
  std::string polarity_;
};

// Seeds photometric interpretation, rows, columns and bits stored. Callers chain further
// attributes and the pixels onto the returned copy.
ImageSet Grey(uint16_t rows, uint16_t columns, uint16_t bits, const std::string& photometric) {
  ImageSet set;
  set.Attr(0x0028, 0x0004, photometric)
      .US(0x0028, 0x0010, rows)
      .US(0x0028, 0x0011, columns)
      .US(0x0028, 0x0101, bits);
  return set;
}

// Each value as two little-endian bytes, low byte first: 4095 gives FF 0F, and -512 gives 00 FE,
// which reads back as -512 when samples are signed.
std::vector<uint8_t> Words(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return bytes;
}

// Builds a fresh set for each call, so one box can receive several N-SETs in turn.
uint16_t SetBox(ImageBox& box, const ImageSet& image, bool defined_length = false) {
  DcmObj set;
  image.Build(&set, defined_length);
  return box.Set(set);
}

TEST(ImageBoxTest, TwelveBitShiftAndWindowInBothSequenceForms) {
  // Each check runs with both sequence forms, so the item must be read the same way whether flat
  // or packed.
  for (bool defined : {false, true}) {
    ImageBox box("1");
    ImageSet image = Grey(1, 2, 12, "MONOCHROME2");
    image.Attr(0x0028, 0x1050, "40").Pixels(Words({4095, 2048}));  // window width absent
    // With no window width, the 12-bit samples are shifted down by four bits: 4095 becomes 255 and
    // 2048 becomes 128.
    ASSERT_EQ(SetBox(box, image, defined), 0);
    EXPECT_EQ(Bytes(box.pixels_), (std::vector<uint8_t>{255, 128})) << defined;

    ImageBox windowed("2");
    ImageSet w = Grey(1, 1, 12, "MONOCHROME2");
    // Window center holds two values and only the first, 40, is expected to count. The rescaled
    // sample 1064 * 1 - 1024 = 40 sits at the center, so the byte is 127.
    w.Attr(0x0028, 0x1050, "40\\50")
        .Attr(0x0028, 0x1051, "400")
        .Attr(0x0028, 0x1052, "-1024")
        .Attr(0x0028, 0x1053, "1")
        .Pixels(Words({1064}));
    ASSERT_EQ(SetBox(windowed, w, defined), 0);
    EXPECT_EQ(Bytes(windowed.pixels_), (std::vector<uint8_t>{127})) << defined;
    EXPECT_FLOAT_EQ(windowed.window_center_, 40.0f);
  }
}

TEST(ImageBoxTest, SixteenBitSigned) {
  ImageBox box;
  ImageSet image = Grey(1, 2, 16, "MONOCHROME2");
  // Pixel representation 1 makes samples signed: -512 clamps to 0, and 0x7FFF shifted by eight
  // bits gives 127.
  image.US(0x0028, 0x0103, 1).Pixels(Words({-512, 0x7FFF}));
  ASSERT_EQ(SetBox(box, image), 0);
  EXPECT_EQ(Bytes(box.pixels_), (std::vector<uint8_t>{0, 127}));
}

TEST(ImageBoxTest, Monochrome1AndReverse) {
  struct Case {
    const char* photometric;
    const char* polarity;
    uint8_t expected;
  };
  // MONOCHROME1 and REVERSE each invert the byte (10 becomes 245), so together they cancel; NORMAL
  // and an empty polarity leave it as is.
  const Case cases[] = {
      {"MONOCHROME2", "", 10},        {"MONOCHROME1", "", 245},
      {"MONOCHROME1", "REVERSE", 10}, {"MONOCHROME2", "REVERSE", 245},
      {"MONOCHROME2", "NORMAL", 10},
  };
  for (const Case& c : cases) {
    ImageBox box;
    ImageSet image = Grey(1, 1, 8, c.photometric);
    // Two bytes for a 1x1 image: the size check below shows that only rows x columns bytes are
    // kept.
    image.Polarity(c.polarity).Pixels({10, 0});
    ASSERT_EQ(SetBox(box, image), 0);
    ASSERT_EQ(box.pixels_.size(), 1u);
    EXPECT_EQ(box.pixels_[0], c.expected) << c.photometric << " " << c.polarity;
  }
}

TEST(ImageBoxTest, RgbPlanarConfigurations) {
  const std::vector<uint8_t> interleaved = {1, 2, 3, 4, 5, 6};
  // The same two pixels as three planes: reds 1, 4, then greens 2, 5, then blues 3, 6. Both
  // layouts must come back interleaved.
  const std::vector<uint8_t> planes = {1, 4, 2, 5, 3, 6};
  for (uint16_t planar : {0, 1}) {
    ImageBox box;
    ImageSet image = Grey(1, 2, 8, "RGB");
    image.US(0x0028, 0x0006, planar).Pixels(planar ? planes : interleaved);
    ASSERT_EQ(SetBox(box, image), 0);
    EXPECT_TRUE(box.rgb_);
    EXPECT_EQ(Bytes(box.pixels_), interleaved) << "planar " << planar;
  }
}

// The service converts a received image while giving its pages back: the pixels
// must be exactly those of the plain conversion of the whole value, for every
// kind of input and for images spanning many steps and pages.
TEST(ImageBoxTest, ConsumingSetGivesTheSamePixelsAsTheWholeConversion) {
  constexpr uint16_t kRows = 700;
  constexpr uint16_t kColumns = 1001;  // odd: steps and pages end mid-row
  constexpr size_t n = size_t{kRows} * kColumns;
  std::vector<uint8_t> bytes(3 * n);
  // A fixed pseudo-random pattern; the grey, 16-bit and RGB inputs are all prefixes of it.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7919) >> 3);
  const std::vector<uint8_t> words(bytes.begin(), bytes.begin() + 2 * n);
  const std::vector<uint8_t> grey(bytes.begin(), bytes.begin() + n);
  // Expected bytes come from calling the conversion functions directly on the whole value.
  auto shifted = [&](uint16_t representation, uint16_t bits, bool invert) {
    std::vector<uint8_t> out(n);
    ShiftToByte(out.data(), words.data(), representation, bits, n, invert);
    return out;
  };
  std::vector<uint8_t> windowed(n);
  // Width 350, center 40, slope 1.5 and intercept -1024: the same values the windowed case puts
  // into its attributes.
  WindowToByte(windowed.data(), words.data(), 350.0f, 40.0f, 1.5f, -1024.0f, n, false);
  std::vector<uint8_t> inverted_grey(n);
  for (size_t i = 0; i < n; ++i) inverted_grey[i] = static_cast<uint8_t>(255 - grey[i]);
  std::vector<uint8_t> from_planes(3 * n);
  // Plane c starts at byte c * n, and pixel p takes one byte from each plane.
  for (size_t p = 0; p < n; ++p) {
    for (size_t c = 0; c < 3; ++c) from_planes[3 * p + c] = bytes[c * n + p];
  }

  struct Case {
    const char* what;
    ImageSet image;
    std::vector<uint8_t> expected;
  };
  std::vector<Case> cases;
  // Pixels is added after push_back through cases.back(), so in every item the geometry comes
  // before the pixels.
  cases.push_back({"8-bit", Grey(kRows, kColumns, 8, "MONOCHROME2"), grey});
  cases.back().image.Pixels(grey);
  cases.push_back({"8-bit MONOCHROME1", Grey(kRows, kColumns, 8, "MONOCHROME1"), inverted_grey});
  cases.back().image.Pixels(grey);
  cases.push_back({"12-bit", Grey(kRows, kColumns, 12, "MONOCHROME2"), shifted(0, 12, false)});
  cases.back().image.Pixels(words);
  cases.push_back({"16-bit", Grey(kRows, kColumns, 16, "MONOCHROME2"), shifted(0, 16, false)});
  cases.back().image.Pixels(words);
  cases.push_back(
      {"16-bit signed, reversed", Grey(kRows, kColumns, 16, "MONOCHROME2"), shifted(1, 16, true)});
  // Signed samples with REVERSE polarity must match ShiftToByte with representation 1 and
  // inversion.
  cases.back().image.US(0x0028, 0x0103, 1).Polarity("REVERSE").Pixels(words);
  cases.push_back(
      {"12-bit windowed and rescaled", Grey(kRows, kColumns, 12, "MONOCHROME2"), windowed});
  cases.back()
      .image.Attr(0x0028, 0x1050, "40")
      .Attr(0x0028, 0x1051, "350")
      .Attr(0x0028, 0x1052, "-1024")
      .Attr(0x0028, 0x1053, "1.5")
      .Pixels(words);
  cases.push_back({"RGB", Grey(kRows, kColumns, 8, "RGB"), bytes});
  cases.back().image.Pixels(bytes);
  cases.push_back({"RGB planes", Grey(kRows, kColumns, 8, "RGB"), from_planes});
  cases.back().image.US(0x0028, 0x0006, 1).Pixels(bytes);

  // Both modes get an identically built set and must produce identical bytes; the set is rebuilt
  // for each run rather than reused.
  for (const Case& c : cases) {
    for (bool consuming : {false, true}) {
      DcmObj set;
      c.image.Build(&set, false);
      ImageBox box;
      const uint16_t status = consuming ? box.SetConsuming(set) : box.Set(set);
      ASSERT_EQ(status, 0) << c.what;
      EXPECT_TRUE(Bytes(box.pixels_) == c.expected) << c.what << (consuming ? ", consuming" : "");
    }
  }
}

// Images that cannot be shown are refused with 0x0106 and leave the box empty;
// nothing is read past the value.
TEST(ImageBoxTest, UnbackedOrUnsupportedImagesAreRefused) {
  struct Case {
    const char* what;
    ImageSet image;
  };
  std::vector<Case> cases;
  // A 4x4 8-bit image needs 16 bytes, and only 14 are given.
  cases.push_back({"short 8-bit", Grey(4, 4, 8, "MONOCHROME2")});
  cases.back().image.Pixels(std::vector<uint8_t>(14, 1));
  // 12-bit samples take two bytes each: 32 are needed, 30 are given.
  cases.push_back({"short 12-bit", Grey(4, 4, 12, "MONOCHROME2")});
  cases.back().image.Pixels(std::vector<uint8_t>(30, 1));
  // 65535 x 65535 x 2 bytes, about 8.6 billion, is required, against 64 given.
  cases.push_back({"huge rows and columns", Grey(65535, 65535, 16, "MONOCHROME2")});
  cases.back().image.Pixels(std::vector<uint8_t>(64, 1));
  // A 2x2 RGB image needs 12 bytes, and only 10 are given.
  cases.push_back({"short RGB", Grey(2, 2, 8, "RGB")});
  cases.back().image.Pixels(std::vector<uint8_t>(10, 1));
  // 16-bit RGB is refused even though the six bytes would cover its one pixel.
  cases.push_back({"RGB 16-bit", Grey(1, 1, 16, "RGB")});
  cases.back().image.Pixels(std::vector<uint8_t>(6, 1));
  cases.push_back({"no rows", Grey(0, 4, 8, "MONOCHROME2")});
  cases.back().image.Pixels(std::vector<uint8_t>(4, 1));
  for (const Case& c : cases) {
    ImageBox box;
    // Each refusal leaves no pixels and rows_ at 0, so no half-stored image remains in the box.
    EXPECT_EQ(SetBox(box, c.image), 0x0106) << c.what;
    EXPECT_TRUE(box.pixels_.empty()) << c.what;
    EXPECT_EQ(box.rows_, 0) << c.what;
  }
}

// An element of length 0 is skipped like an absent one: an empty Pixel Data is
// not a refused image and leaves what an earlier N-SET stored.
TEST(ImageBoxTest, EmptyPixelDataKeepsTheEarlierImage) {
  ImageBox box;
  ImageSet first = Grey(1, 2, 8, "MONOCHROME2");
  first.Pixels({10, 20});
  ASSERT_EQ(SetBox(box, first), 0);
  // The empty Pixel Data is sent in both sequence forms, and each time the first set's pixels stay
  // unchanged.
  for (bool defined_length : {false, true}) {
    ImageSet empty = Grey(1, 2, 8, "MONOCHROME2");
    empty.Pixels({});
    EXPECT_EQ(SetBox(box, empty, defined_length), 0) << defined_length;
    EXPECT_EQ(Bytes(box.pixels_), (std::vector<uint8_t>{10, 20})) << defined_length;
  }
}

// Composition reads rows x columns x samples bytes: attributes that come after the
// pixels (a later item, or a later N-SET without pixels) must not describe them.
TEST(ImageBoxTest, GeometryAlwaysDescribesTheStoredPixels) {
  ImageBox box;
  ImageSet image = Grey(1, 2, 8, "MONOCHROME2");
  // Rows 300 and RGB come after the pixels in the same item and must not change the geometry of
  // the 1x2 grey image.
  image.Pixels({10, 20}).US(0x0028, 0x0010, 300).Attr(0x0028, 0x0004, "RGB");
  ASSERT_EQ(SetBox(box, image), 0);
  // A later set describes 64x64 RGB but carries no pixels, so it too must leave rows, columns and
  // rgb_ as stored.
  ImageSet later = Grey(64, 64, 8, "RGB");
  later.Pixels({});
  ASSERT_EQ(SetBox(box, later), 0);
  EXPECT_EQ(box.rows_, 1);
  EXPECT_EQ(box.columns_, 2);
  EXPECT_FALSE(box.rgb_);
  // The buffer must hold exactly rows x columns x samples bytes, the amount composition reads.
  EXPECT_EQ(box.pixels_.size(), size_t{box.rows_} * box.columns_ * box.Samples());
}

TEST(ImageBoxTest, AttributesWithoutPixelDataAreKept) {
  ImageBox box;
  DcmObj set;
  // Requested image size and polarity are stored even when the set has no image sequence at all.
  set.AddString(0x2020, 0x0030, "120.5");
  set.AddString(0x2020, 0x0020, "REVERSE");
  ASSERT_EQ(box.Set(set), 0);
  EXPECT_FLOAT_EQ(box.requested_image_size_, 120.5f);
  EXPECT_EQ(box.polarity_, "REVERSE");
  EXPECT_TRUE(box.pixels_.empty());
}

}  // namespace
}  // namespace lumaxo
