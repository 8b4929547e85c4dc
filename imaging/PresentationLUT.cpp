/*
 * Carries a grey input to a device grey through densities, and reads and writes the Presentation
 * LUT that starts that chain. TargetDensity turns an input into a density by the LUT's shape,
 * mostly through PValueDensity, which spaces P-Values evenly in JND units between the film's
 * darkest and brightest luminance and converts back through Luminance and Density. DensityGrey
 * then finds that density on the output's curve, and MapFor tabulates the chain for all 256
 * inputs. Read finds the LUT's sequence item with FirstItem, which walks the flat tag list while
 * counting nested undefined-length sequences, and Describe packs the same values back.
 */
#include "imaging/PresentationLUT.h"

#include <algorithm>
#include <cmath>

#include "config/OutputKind.h"
#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "dicom/DicomStatus.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

using dicom_status::kInvalidAttributeValue;

// A luminance never reaches 0 in the density formulas; the display function
// is defined from 0.05 cd/m2.
constexpr double kLowestLuminance = 0.05;

double Luminance(double d, const DensityModel& m) {
  // With the default film model (L0 2000, La 10), density 3.00 gives 10 + 2000 * 0.001 = 12 cd/m2
  // and density 0.20 gives about 1272 cd/m2.
  const double l = (m.reflective ? 0.0 : m.ambient) + m.illumination * std::pow(10.0, -d);
  return std::max(l, kLowestLuminance);
}

double Density(double l, const DensityModel& m) {
  const double reflected = l - (m.reflective ? 0.0 : m.ambient);
  // A luminance at or below the ambient light has no finite density, so it is taken as the darkest
  // the model allows.
  if (reflected <= 0.0 || m.illumination <= 0.0) return m.max_density;
  return -std::log10(reflected / m.illumination);
}

uint16_t ValueAt(const DcmTag& tag, size_t index) {
  // Callers check the tag's length first: Read requires 6 descriptor bytes and at least 2 *
  // entries data bytes before reading that many values.
  const uint8_t* v = tag.data() + 2 * index;
  return tag.bigEndian() ? static_cast<uint16_t>((v[0] << 8) | v[1])
                         : static_cast<uint16_t>(v[0] | (v[1] << 8));
}

// The elements of the item that starts at `index` of `list`, into `item`.
void CopyItemAt(const DcmObj& list, int index, DcmObj* item) {
  // Past the end, or not an item start, leaves `item` as it is.
  if (index >= list.Count() || !Is(*list.GetTag(index), 0xFFFE, 0xE000)) return;
  const DcmTag& start = *list.GetTag(index);
  if (start.length() > 0) {
    DecodeNested(list, start, item);
    return;
  }
  // Undefined length: its elements follow, up to its delimiter.
  int depth = 0;
  // Items nested in undefined-length sequences have their own delimiters; `depth` keeps those from
  // ending this item, and only a delimiter at depth 0 stops the copy. Nested tags and their
  // delimiters are copied as they stand.
  for (int i = index + 1; i < list.Count(); ++i) {
    const DcmTag& tag = *list.GetTag(i);
    if (depth == 0 && (Is(tag, 0xFFFE, 0xE00D) || Is(tag, 0xFFFE, 0xE0DD))) return;
    if (tag.vr() == "SQ" && tag.length() == kUndefinedLength) ++depth;
    if (Is(tag, 0xFFFE, 0xE0DD)) --depth;
    item->AddTag(DcmTag(tag));
  }
}

// The elements of the first item of the sequence at `index` of `set`.
void CopyFirstItem(const DcmObj& set, int index, DcmObj* item) {
  const DcmTag& sequence = *set.GetTag(index);
  if (sequence.length() > 0) {
    DcmObj items;
    DecodeNested(set, sequence, &items);
    CopyItemAt(items, 0, item);
    return;
  }
  // An undefined-length sequence has its items inline in the flat list, so its first item starts
  // at the next tag. A sequence of length 0 leaves `item` empty.
  if (sequence.length() == kUndefinedLength) CopyItemAt(set, index + 1, item);
}

// The first item of the top-level sequence (group,element), into `item`.
bool FirstItem(const DcmObj& dataset, uint16_t group, uint16_t element, DcmObj* item) {
  // Cleared first so a reused `item` holds only this sequence's elements. A missing sequence and
  // an empty first item both give false.
  item->Clear();
  item->SetExplicitVR(dataset.explicitVR());
  item->SetBigEndian(dataset.bigEndian());
  int depth = 0;
  for (int i = 0; i < dataset.Count(); ++i) {
    const DcmTag& tag = *dataset.GetTag(i);
    // Only a match outside every undefined-length sequence counts, so a same-tag sequence nested
    // in another is not taken.
    if (depth == 0 && Is(tag, group, element)) {
      CopyFirstItem(dataset, i, item);
      return item->Count() > 0;
    }
    if (tag.vr() == "SQ" && tag.length() == kUndefinedLength) ++depth;
    if (Is(tag, 0xFFFE, 0xE0DD)) --depth;
  }
  return false;
}

// First match only, and only among the set's own tags, not inside its sequences.
const DcmTag* FindTag(const DcmObj& set, uint16_t group, uint16_t element) {
  for (int i = 0; i < set.Count(); ++i) {
    if (Is(*set.GetTag(i), group, element)) return set.GetTag(i);
  }
  return nullptr;
}

}  // namespace

DensityModel OutputDensities(const std::string& printer) {
  // Outputs that are not CUPS queues keep DensityModel's defaults (transmissive film); CUPS queues
  // get reflective paper with no ambient term.
  if (!PrintsOnCupsQueue(printer)) return DensityModel{};
  return DensityModel{true, 150.0, 0.0, 0.05, 2.00, {}};
}

DensityModel OutputCurve(const std::string& printer,
                         const std::vector<std::pair<int, double>>* measured) {
  DensityModel curve = OutputDensities(printer);
  if (measured == nullptr || measured->size() < 2) return curve;
  curve.measured = *measured;
  // Points run with greys rising and densities falling, so the last point holds the lowest
  // density: {(0,2.1),(128,0.9),(255,0.1)} gives 0.1 to 2.1 OD.
  curve.min_density = curve.measured.back().second;
  curve.max_density = curve.measured.front().second;
  return curve;
}

DensityModel FilmDensities(const DensityModel& output, std::optional<int> illumination,
                           std::optional<int> ambient, std::optional<int> min_hundredths,
                           std::optional<int> max_hundredths, bool* replaced) {
  DensityModel film = output;
  // Only a positive Illumination is taken; any Reflected Ambient Light is, including 0.
  if (illumination && *illumination > 0) film.illumination = *illumination;
  if (ambient) film.ambient = *ambient;
  // What the output cannot give is printed with what it can: its own ends.
  auto within = [&output](double d) {
    // The 1e-9 margin lets a value in hundredths exactly at an end, such as 300 / 100 for 3.00,
    // count as within.
    return d >= output.min_density - 1e-9 && d <= output.max_density + 1e-9;
  };
  if (min_hundredths) {
    const double d = *min_hundredths / 100.0;
    if (within(d)) {
      film.min_density = d;
    } else {
      *replaced = true;
    }
  }
  if (max_hundredths) {
    const double d = *max_hundredths / 100.0;
    if (within(d)) {
      film.max_density = d;
    } else {
      *replaced = true;
    }
  }
  // Two values each within range can still cross: 250 and 200 hundredths against 0.20..3.00 put
  // both ends back to the output's.
  if (film.min_density >= film.max_density) {
    film.min_density = output.min_density;
    film.max_density = output.max_density;
    *replaced = true;
  }
  return film;
}

double GsdfLuminance(double j) {
  // The formula covers JND indices 1 to 1023 only.
  j = std::clamp(j, 1.0, 1023.0);
  const double x = std::log(j);
  const double x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x;
  const double numerator =
      -1.3011877 + 8.0242636e-2 * x + 1.3646699e-1 * x2 - 2.5468404e-2 * x3 + 1.3635334e-3 * x4;
  const double denominator = 1.0 - 2.5840191e-2 * x - 1.0320229e-1 * x2 + 2.8745620e-2 * x3 -
                             3.1978977e-3 * x4 + 1.2992634e-4 * x5;
  return std::pow(10.0, numerator / denominator);
}

double GsdfJnd(double luminance) {
  // Floored at the same 0.05 cd/m2 as Luminance; the polynomial in log10 L is summed with a
  // running power of x.
  const double x = std::log10(std::max(luminance, kLowestLuminance));
  constexpr double k[] = {71.498068,  94.593053,   41.912053,  9.8247004,   0.28175407,
                          -1.1878455, -0.18014349, 0.14710899, -0.017046845};
  double j = 0.0, power = 1.0;
  for (double c : k) {
    j += c * power;
    power *= x;
  }
  return j;
}

double PValueDensity(double p, const DensityModel& model) {
  p = std::clamp(p, 0.0, 1.0);
  // The darkest luminance comes from the maximum density: p 0 gives max_density and p 1 gives
  // min_density.
  const double j_dark = GsdfJnd(Luminance(model.max_density, model));
  const double j_bright = GsdfJnd(Luminance(model.min_density, model));
  const double d = Density(GsdfLuminance(j_dark + p * (j_bright - j_dark)), model);
  // The clamp keeps results inside the model even where GsdfLuminance clamps j or Density falls
  // back to max_density.
  return std::clamp(d, model.min_density, model.max_density);
}

double DensityPValue(double d, const DensityModel& model) {
  const double j_dark = GsdfJnd(Luminance(model.max_density, model));
  const double j_bright = GsdfJnd(Luminance(model.min_density, model));
  // A flat range, e.g. equal densities or every luminance at the 0.05 floor, maps every density to
  // P-Value 0.
  if (j_bright <= j_dark) return 0.0;
  const double p = (GsdfJnd(Luminance(d, model)) - j_dark) / (j_bright - j_dark);
  return std::clamp(p, 0.0, 1.0);
}

int DensityGrey(double d, const DensityModel& curve) {
  d = std::clamp(d, curve.min_density, curve.max_density);
  const auto& points = curve.measured;
  if (points.size() >= 2) {
    // Densities fall as greys rise: the first point not denser than d ends
    // the segment that holds it.
    size_t i = 1;
    while (i + 1 < points.size() && points[i].second > d) ++i;
    const auto [g0, d0] = points[i - 1];
    const auto [g1, d1] = points[i];
    const double t = d0 == d1 ? 0.0 : (d0 - d) / (d0 - d1);
    return std::clamp(static_cast<int>(std::lround(g0 + t * (g1 - g0))), 0, 255);
  }
  // Without measured points the output is taken as calibrated to the display function, so the grey
  // is the P-Value scaled to 0..255.
  return static_cast<int>(std::lround(DensityPValue(d, curve) * 255.0));
}

double GreyDensity(int grey, const DensityModel& curve) {
  const auto& points = curve.measured;
  if (points.size() >= 2) {
    grey = std::clamp(grey, points.front().first, points.back().first);
    size_t i = 1;
    while (i + 1 < points.size() && points[i].first < grey) ++i;
    const auto [g0, d0] = points[i - 1];
    const auto [g1, d1] = points[i];
    // With the same points, grey 64 gives 2.1 + 64 * (-1.2) / 128 = 1.5, the inverse of
    // DensityGrey's trace.
    return d0 + (grey - g0) * (d1 - d0) / static_cast<double>(g1 - g0);
  }
  return PValueDensity(std::clamp(grey, 0, 255) / 255.0, curve);
}

uint16_t PresentationLUT::Read(const DcmObj& dataset) {
  const std::string shape = dataset.GetString(0x2050, 0x0020);
  // A Shape, when present, decides alone; the sequence is then not read.
  if (!shape.empty()) {
    if (shape == "IDENTITY" || shape == "LIN OD") {
      shape_ = shape == "IDENTITY" ? Shape::kIdentity : Shape::kLinOd;
      // `bits_` keeps its value; it is read only for kTable.
      data_.clear();
      return 0;
    }
    WriteLog("ERROR, Presentation LUT Shape " + shape + " is not supported");
    return kInvalidAttributeValue;
  }
  DcmObj item;
  if (!FirstItem(dataset, 0x2050, 0x0010, &item)) {
    WriteLog("ERROR, Presentation LUT without Presentation LUT Shape or Sequence");
    return kInvalidAttributeValue;
  }
  const DcmTag* descriptor = FindTag(item, 0x0028, 0x3002);
  const DcmTag* data = FindTag(item, 0x0028, 0x3006);
  if (descriptor == nullptr || descriptor->length() != 6 || descriptor->data() == nullptr ||
      data == nullptr || data->data() == nullptr) {
    WriteLog("ERROR, Presentation LUT Sequence without LUT Descriptor or LUT Data");
    return kInvalidAttributeValue;
  }
  const uint16_t entries = ValueAt(*descriptor, 0);
  const uint16_t first = ValueAt(*descriptor, 1);
  const uint16_t bits = ValueAt(*descriptor, 2);
  // These checks keep the later reads within both tags' bytes and keep `1u << bits_` within 16
  // bits.
  if ((entries != 256 && entries != 4096) || first != 0 || bits < 10 || bits > 16 ||
      data->length() < 2 * entries) {
    WriteLog("ERROR, Presentation LUT Descriptor " + std::to_string(entries) + "\\" +
             std::to_string(first) + "\\" + std::to_string(bits) + " with " +
             std::to_string(data->length()) + " bytes of LUT Data is not supported");
    return kInvalidAttributeValue;
  }
  // Members change only after every check has passed, so a failed Read leaves the LUT as it was.
  data_.resize(entries);
  for (size_t i = 0; i < entries; ++i) data_[i] = ValueAt(*data, i);
  bits_ = bits;
  shape_ = Shape::kTable;
  return 0;
}

double PresentationLUT::TargetDensity(int input, const DensityModel& film) const {
  const double x = std::clamp(input, 0, 255) / 255.0;
  switch (shape_) {
    case Shape::kLinOd:
      return film.min_density + x * (film.max_density - film.min_density);
    case Shape::kTable: {
      // 256 entries map input v to index v; with 4096 entries input 128 gives 128 / 255 * 4095 =
      // 2055.5..., index 2056.
      const size_t index = static_cast<size_t>(std::lround(x * (data_.size() - 1)));
      // A 12-bit table has range 4095; entries above it are capped at P-Value 1.
      const double range = static_cast<double>((1u << bits_) - 1);
      return PValueDensity(std::min(data_[index] / range, 1.0), film);
    }
    case Shape::kIdentity:
      break;
  }
  return PValueDensity(x, film);
}

GreyMap PresentationLUT::MapFor(const DensityModel& film, const DensityModel& output) const {
  GreyMap map{};
  for (int v = 0; v < 256; ++v) {
    // Both DensityGrey paths give 0..255, so the cast loses nothing.
    map[v] = static_cast<uint8_t>(DensityGrey(TargetDensity(v, film), output));
  }
  return map;
}

void PresentationLUT::Describe(DcmObj* item) const {
  if (shape_ != Shape::kTable) {
    item->AddString(0x2050, 0x0020, shape_ == Shape::kLinOd ? "LIN OD" : "IDENTITY");
    return;
  }
  auto little_endian = [](const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * values.size());
    for (uint16_t v : values) {
      bytes.push_back(static_cast<uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return bytes;
  };
  const std::vector<uint8_t> descriptor =
      little_endian({static_cast<uint16_t>(data_.size()), 0, static_cast<uint16_t>(bits_)});
  const std::vector<uint8_t> data = little_endian(data_);
  DcmObj lut;
  lut.SetExplicitVR(item->explicitVR());
  lut.SetTransferSyntax(item->transferSyntax());
  lut.AddTag(
      DcmTag(0x0028, 0x3002, "US", static_cast<int32_t>(descriptor.size()), descriptor.data()));
  lut.AddTag(DcmTag(0x0028, 0x3006, "US", static_cast<int32_t>(data.size()), data.data()));
  DcmObj items;
  items.SetExplicitVR(item->explicitVR());
  items.SetTransferSyntax(item->transferSyntax());
  DcmTag start;
  // The descriptor and data go into an item, the item into the sequence: sequence, then item, then
  // the two tags.
  start.PackObj(0xFFFE, 0xE000, lut);
  items.AddTag(std::move(start));
  DcmTag sequence;
  sequence.PackObj(0x2050, 0x0010, items);
  item->AddTag(std::move(sequence));
}

std::string FirstReferencedUid(const DcmObj& dataset, uint16_t group, uint16_t element) {
  DcmObj item;
  // No sequence, or an empty first item, gives an empty string.
  if (!FirstItem(dataset, group, element, &item)) return std::string();
  return item.GetString(0x0008, 0x1155);
}

}  // namespace lumaxo
