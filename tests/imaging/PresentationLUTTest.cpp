// Presentation LUTs: the densities P-Values and LIN OD give on film and paper,
// the output's characteristic curve, and the N-CREATE data sets read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "imaging/PresentationLUT.h"

namespace lumaxo {
namespace {

// kFilm and kPaper are the density models OutputDensities returns for these two names. Later cases
// rely on kFilm spanning 0.20 to 3.00 OD with illumination 2000 and ambient 10, and on kPaper
// spanning 0.05 to 2.00 with illumination 150.
const DensityModel kFilm = OutputDensities("JPEG");
const DensityModel kPaper = OutputDensities("MyQueue");

TEST(PresentationLUTTest, PValuesGiveTheDensitiesOfTheDisplayFunction) {
  struct Case {
    const char* what;
    DensityModel model;
    double p;
    double density;
  };
  // p is the P-Value divided by the table's top value, so 2048 of a 12-bit table is about 0.5001.
  // Density falls from the model's maximum at P 0 to its minimum at P 1.
  const Case cases[] = {
      {"film, 12-bit P 0", kFilm, 0.0 / 4095, 3.00},
      {"film, 12-bit P 2048", kFilm, 2048.0 / 4095, 1.126},
      {"film, 12-bit P 4095", kFilm, 4095.0 / 4095, 0.20},
      {"paper, 8-bit P 128", kPaper, 128.0 / 255, 0.793},
  };
  // Each case is checked both ways: within 0.001 OD forward, and within 1e-4 of the P-Value when
  // the density is turned back.
  for (const Case& c : cases) {
    EXPECT_NEAR(PValueDensity(c.p, c.model), c.density, 0.001) << c.what;
    // The way back gives the P-Value again.
    EXPECT_NEAR(DensityPValue(PValueDensity(c.p, c.model), c.model), c.p, 1e-4) << c.what;
  }
  EXPECT_DOUBLE_EQ(kPaper.illumination, 150.0);
  EXPECT_DOUBLE_EQ(kFilm.illumination, 2000.0);
  EXPECT_DOUBLE_EQ(kFilm.ambient, 10.0);
  // More light through the film: the same P-Value needs more density.
  DensityModel bright = kFilm;
  // Only the illumination differs from kFilm, so the comparison at P 0.5 shows its effect alone.
  bright.illumination = 4000.0;
  EXPECT_GT(PValueDensity(0.5, bright), PValueDensity(0.5, kFilm));
}

TEST(PresentationLUTTest, LinOdIsLinearInDensityFromMinToMax) {
  DcmObj set;
  // (2050,0020) is the Presentation LUT Shape attribute; a set holding only "LIN OD" must read
  // with status 0.
  set.AddString(0x2050, 0x0020, "LIN OD");
  PresentationLUT lut;
  ASSERT_EQ(lut.Read(set), 0);
  EXPECT_EQ(lut.shape(), PresentationLUT::Shape::kLinOd);
  EXPECT_NEAR(lut.TargetDensity(0, kFilm), 0.20, 1e-9);
  // LIN OD spreads the 256 inputs evenly over the film range: 0.20 + 128 / 255 × 2.80 = 1.6055,
  // which is the expected 1.606.
  EXPECT_NEAR(lut.TargetDensity(128, kFilm), 1.606, 0.001);
  EXPECT_NEAR(lut.TargetDensity(255, kFilm), 3.00, 1e-9);
  // Through the default curve a check can invert: every step lands within
  // one device grey of its density.
  const GreyMap map = lut.MapFor(kFilm, kFilm);
  for (int v : {0, 32, 64, 128, 200, 255}) {
    EXPECT_NEAR(GreyDensity(map[v], kFilm), lut.TargetDensity(v, kFilm), 0.05) << v;
  }
}

TEST(PresentationLUTTest, IdentityOnTheDefaultCurveLeavesEveryGrey) {
  DcmObj set;
  set.AddString(0x2050, 0x0020, "IDENTITY");
  PresentationLUT lut;
  ASSERT_EQ(lut.Read(set), 0);
  for (const DensityModel& output : {kFilm, kPaper}) {
    const GreyMap map = lut.MapFor(output, output);
    // The tolerance of 1 lets rounding in the forward and inverse curves move a grey by one step.
    for (int v = 0; v < 256; ++v) EXPECT_NEAR(map[v], v, 1) << v;
  }
}

// A paper printer that prints darker than the default curve and flattens in
// the shadows, as a densitometer read its grey steps.
TEST(PresentationLUTTest, AMeasuredCurveIsInvertedForEveryTargetDensity) {
  // Grey 0 is the darkest step, so density falls as the grey rises, from 1.70 at 0 to 0.08 at 255.
  const std::vector<std::pair<int, double>> measured{{0, 1.70},   {51, 1.62},  {102, 1.15},
                                                     {153, 0.62}, {204, 0.28}, {255, 0.08}};
  // With measured points, the curve's minimum and maximum densities are the lowest and highest
  // measured values.
  const DensityModel curve = OutputCurve("MyQueue", &measured);
  EXPECT_TRUE(curve.reflective);
  EXPECT_DOUBLE_EQ(curve.min_density, 0.08);
  EXPECT_DOUBLE_EQ(curve.max_density, 1.70);
  // Greys the curve holds give their densities, and in between straight lines.
  EXPECT_DOUBLE_EQ(GreyDensity(102, curve), 1.15);
  // 128 lies 26 of the 51 greys from 102 towards 153, whose densities differ by 1.15 - 0.62 =
  // 0.53, so 1.15 - 0.270 = 0.880 is expected.
  EXPECT_NEAR(GreyDensity(128, curve), 1.15 - 26.0 / 51 * 0.53, 1e-9);
  // A density the curve holds exactly maps back to its own grey, not to a neighbour.
  EXPECT_EQ(DensityGrey(1.15, curve), 102);
  EXPECT_EQ(DensityGrey(5.0, curve), 0) << "beyond the darkest step: black";
  EXPECT_EQ(DensityGrey(0.0, curve), 255) << "beyond the lightest step: white";

  // LIN OD over the printer's own range: every input prints its density
  // within what one device grey can tell apart.
  DcmObj set;
  set.AddString(0x2050, 0x0020, "LIN OD");
  PresentationLUT lut;
  ASSERT_EQ(lut.Read(set), 0);
  bool replaced = false;
  // After the curve come illumination, ambient, and minimum and maximum density in hundredths of
  // OD. With none given, the film takes the measured range 0.08 to 1.70, so nothing is replaced.
  const DensityModel film = FilmDensities(curve, {}, {}, {}, {}, &replaced);
  EXPECT_FALSE(replaced);
  const GreyMap map = lut.MapFor(film, curve);
  // Steps of 15 visit 0, 15, … 255, so both ends of the range are checked.
  for (int v = 0; v < 256; v += 15) {
    EXPECT_NEAR(GreyDensity(map[v], curve), lut.TargetDensity(v, film), 0.02) << v;
  }
  // Max Density 1.90 is beyond what this printer was measured to give.
  FilmDensities(curve, {}, {}, {}, 190, &replaced);
  EXPECT_TRUE(replaced);
  // Without points the output's default curve is kept.
  EXPECT_TRUE(OutputCurve("MyQueue", nullptr).measured.empty());
}

// A Presentation LUT Sequence with one item holding `entries` LUT Data values
// of `bits`, inverting; defined-length when `defined`.
void AddTable(DcmObj& set, uint16_t entries, uint16_t first, uint16_t bits, size_t values,
              bool defined) {
  // top is the largest value of `bits` bits, 4095 for 12. It is the first LUT Data value, and the
  // values fall so that entry `entries` - 1 reaches 0.
  const uint16_t top = static_cast<uint16_t>((1u << bits) - 1);
  // The LUT Descriptor holds three little-endian 16-bit values: entry count, first mapped value
  // and bits per entry, six bytes in all.
  std::vector<uint8_t> descriptor = {
      static_cast<uint8_t>(entries & 0xFF), static_cast<uint8_t>(entries >> 8),
      static_cast<uint8_t>(first & 0xFF),   static_cast<uint8_t>(first >> 8),
      static_cast<uint8_t>(bits & 0xFF),    0};
  std::vector<uint8_t> data(2 * values);
  for (size_t i = 0; i < values; ++i) {
    // The guard keeps the divisor at 1 when entries is 0 or 1. With 256 entries and 12 bits, i =
    // 255 gives 4095 - 255 × 4095 / 255 = 0. A `values` below `entries` writes short LUT Data.
    const uint16_t p = static_cast<uint16_t>(top - i * top / (entries > 1 ? entries - 1 : 1));
    data[2 * i] = p & 0xFF;
    data[2 * i + 1] = p >> 8;
  }
  DcmObj item;
  item.AddTag(DcmTag(0x0028, 0x3002, "US", 6, descriptor.data()));
  item.AddTag(DcmTag(0x0028, 0x3006, "OW", static_cast<int32_t>(data.size()), data.data()));
  // Defined length: the item is packed into an Item tag, and that tag into a (2050,0010)
  // Presentation LUT Sequence tag.
  if (defined) {
    DcmObj items;
    DcmTag start;
    start.PackObj(0xFFFE, 0xE000, item);
    items.AddTag(std::move(start));
    DcmTag sequence;
    sequence.PackObj(0x2050, 0x0010, items);
    set.AddTag(std::move(sequence));
    return;
  }
  // Undefined length: the same tags go flat into the set. They sit between undefined-length
  // sequence and item starts and the item and sequence delimitation tags.
  set.AddTag(DcmTag(0x2050, 0x0010, "SQ", kUndefinedLength, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  for (int i = 0; i < item.Count(); ++i) set.AddTag(DcmTag(*item.GetTag(i)));
  set.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  set.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
}

TEST(PresentationLUTTest, AnInvertingTableMirrorsARamp) {
  for (const bool defined : {false, true}) {
    for (const uint16_t entries : {uint16_t{256}, uint16_t{4096}}) {
      DcmObj set;
      // Twelve bits with 256 or 4096 entries, every value present, in both sequence encodings.
      AddTable(set, entries, 0, 12, entries, defined);
      PresentationLUT lut;
      ASSERT_EQ(lut.Read(set), 0) << entries << (defined ? " defined" : " undefined");
      EXPECT_EQ(lut.shape(), PresentationLUT::Shape::kTable);
      const GreyMap map = lut.MapFor(kFilm, kFilm);
      // The table runs from top down to 0, so each input grey maps to its mirror, 255 - v, within
      // one step.
      for (int v = 0; v < 256; ++v) EXPECT_NEAR(map[v], 255 - v, 1) << entries << " " << v;
      // What a Stored Print records of it reads back as the same LUT.
      DcmObj described;
      // Describe writes the LUT into another data set; read again, it must give the same shape and
      // an identical grey map.
      lut.Describe(&described);
      PresentationLUT again;
      ASSERT_EQ(again.Read(described), 0);
      EXPECT_EQ(again.shape(), PresentationLUT::Shape::kTable);
      EXPECT_EQ(again.MapFor(kFilm, kFilm), map);
    }
  }
}

TEST(PresentationLUTTest, LutsThatAreNotSupportedAreRefused) {
  struct Case {
    const char* what;
    uint16_t entries, first, bits;
    size_t values;
  };
  // Each table differs from an accepted 256-entry, 12-bit, first-mapped-0 table in one field. The
  // last instead holds only 100 of its 4096 values.
  const Case tables[] = {
      {"512 entries", 512, 0, 12, 512},     {"first mapped 1", 256, 1, 12, 256},
      {"8 bits", 256, 0, 8, 256},           {"17 bits", 256, 0, 17, 256},
      {"short LUT Data", 4096, 0, 12, 100},
  };
  for (const Case& c : tables) {
    DcmObj set;
    AddTable(set, c.entries, c.first, c.bits, c.values, false);
    // 0x0106 is the DIMSE status for an invalid attribute value; every refusal here returns it.
    EXPECT_EQ(PresentationLUT().Read(set), 0x0106) << c.what;
  }
  DcmObj inverse;
  inverse.AddString(0x2050, 0x0020, "INVERSE");
  // A set with neither a shape nor a sequence is refused with the same status as an unaccepted
  // shape name.
  EXPECT_EQ(PresentationLUT().Read(inverse), 0x0106);
  DcmObj nothing;
  EXPECT_EQ(PresentationLUT().Read(nothing), 0x0106);
}

TEST(PresentationLUTTest, FilmDensitiesTheOutputCannotGiveAreReplaced) {
  struct Case {
    const char* what;
    DensityModel output;
    std::optional<int> min, max;
    double film_min, film_max;
    bool replaced;
  };
  // Densities are given in hundredths of OD. In these cases, a value outside what the output can
  // give, or a minimum above the maximum, makes both film densities the output's own and sets
  // replaced.
  const Case cases[] = {
      {"none given", kFilm, {}, {}, 0.20, 3.00, false},
      {"film 0.25 to 2.50", kFilm, 25, 250, 0.25, 2.50, false},
      {"film min 0.10", kFilm, 10, {}, 0.20, 3.00, true},
      {"paper max 3.00", kPaper, {}, 300, 0.05, 2.00, true},
      {"paper 0.05 to 1.80", kPaper, 5, 180, 0.05, 1.80, false},
      {"min above max", kFilm, 250, 100, 0.20, 3.00, true},
  };
  for (const Case& c : cases) {
    bool replaced = false;
    const DensityModel film = FilmDensities(c.output, {}, {}, c.min, c.max, &replaced);
    EXPECT_DOUBLE_EQ(film.min_density, c.film_min) << c.what;
    EXPECT_DOUBLE_EQ(film.max_density, c.film_max) << c.what;
    EXPECT_EQ(replaced, c.replaced) << c.what;
  }
  bool replaced = false;
  // Illumination and ambient are taken as given and do not count as a replacement.
  const DensityModel lit = FilmDensities(kFilm, 3000, 5, {}, {}, &replaced);
  EXPECT_DOUBLE_EQ(lit.illumination, 3000.0);
  EXPECT_DOUBLE_EQ(lit.ambient, 5.0);
  EXPECT_FALSE(replaced);
}

TEST(PresentationLUTTest, FindsTheReferencedUidInEitherSequenceEncoding) {
  DcmObj undefined;
  // (2050,0500) is written here with undefined length and explicit delimiters around one item
  // holding the referenced SOP class (0008,1150) and instance (0008,1155) UIDs.
  undefined.AddTag(DcmTag(0x2050, 0x0500, "SQ", kUndefinedLength, nullptr));
  undefined.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  undefined.AddString(0x0008, 0x1150, kPresentationLutSopClass);
  undefined.AddString(0x0008, 0x1155, "1.2.3.4");
  undefined.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  undefined.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  // The instance UID is what comes back; asking for a sequence tag the set lacks gives an empty
  // string.
  EXPECT_EQ(FirstReferencedUid(undefined, 0x2050, 0x0500), "1.2.3.4");
  EXPECT_EQ(FirstReferencedUid(undefined, 0x2010, 0x0500), "");

  DcmObj item;
  item.AddString(0x0008, 0x1150, kPresentationLutSopClass);
  item.AddString(0x0008, 0x1155, "1.2.3.5");
  DcmObj items;
  DcmTag start;
  // The same reference packed as a defined-length item and sequence must be found just as well.
  start.PackObj(0xFFFE, 0xE000, item);
  items.AddTag(std::move(start));
  DcmObj defined;
  DcmTag sequence;
  sequence.PackObj(0x2050, 0x0500, items);
  defined.AddTag(std::move(sequence));
  EXPECT_EQ(FirstReferencedUid(defined, 0x2050, 0x0500), "1.2.3.5");
}

}  // namespace
}  // namespace lumaxo
