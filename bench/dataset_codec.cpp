// Decoding and encoding of an image box data set that carries a 512 x 512 16-bit
// image, in each uncompressed transfer syntax. Bytes processed are the encoded
// size, so the MB/s figures are throughput of the codec.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dicom/BufData.h"
#include "dicom/DcmObj.h"

namespace {

struct Syntax {
  const char* uid;
  bool explicitVR;
  bool bigEndian;
};
constexpr Syntax kSyntaxes[] = {{lumaxo::kImplicitVRLittleEndian, false, false},
                                {lumaxo::kExplicitVRLittleEndian, true, false},
                                {lumaxo::kExplicitVRBigEndian, true, true}};

// An N-SET data set of a grayscale image box: position, and the Basic Grayscale
// Image Sequence holding one item with the image attributes and pixel data.
void BuildImageBox(lumaxo::DcmObj* set, const Syntax& s) {
  set->SetTransferSyntax(s.uid);
  set->SetExplicitVR(s.explicitVR);
  set->SetBigEndian(s.bigEndian);
  lumaxo::DcmObj image;
  image.SetExplicitVR(s.explicitVR);
  image.SetBigEndian(s.bigEndian);
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0002, "US", uint16_t{1}));
  image.AddString(0x0028, 0x0004, "MONOCHROME2");
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0010, "US", uint16_t{512}));
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0011, "US", uint16_t{512}));
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0034, "IS", "1\\1"));
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0100, "US", uint16_t{16}));
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0101, "US", uint16_t{12}));
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0102, "US", uint16_t{11}));
  image.AddTag(lumaxo::DcmTag(0x0028, 0x0103, "US", uint16_t{0}));
  std::vector<uint8_t> pixels(512 * 512 * 2);
  for (size_t i = 0; i < pixels.size(); i += 2) {
    const size_t value = (i / 2) % 4096;
    pixels[i] = static_cast<uint8_t>(value);
    pixels[i + 1] = static_cast<uint8_t>(value >> 8);
  }
  image.AddTag(
      lumaxo::DcmTag(0x7FE0, 0x0010, "OW", static_cast<int32_t>(pixels.size()), pixels.data()));
  lumaxo::DcmTag item;
  item.PackObj(0xFFFE, 0xE000, image);
  lumaxo::DcmObj items;
  items.SetExplicitVR(s.explicitVR);
  items.SetBigEndian(s.bigEndian);
  items.AddTag(std::move(item));
  lumaxo::DcmTag sequence;
  sequence.PackObj(0x2020, 0x0110, items);
  set->AddTag(lumaxo::DcmTag(0x2020, 0x0010, "US", uint16_t{1}));
  set->AddTag(std::move(sequence));
}

std::vector<uint8_t> Encode(const lumaxo::DcmObj& set) {
  lumaxo::BufData buffer(false);
  buffer.WriteObj(set);
  return buffer.TakeBytes();
}

// Decodes the message and unpacks the sequence and its item, as the image box
// handler does.
void BM_Decode(benchmark::State& state) {
  const Syntax& s = kSyntaxes[state.range(0)];
  lumaxo::DcmObj source;
  BuildImageBox(&source, s);
  const std::vector<uint8_t> bytes = Encode(source);
  for (auto _ : state) {
    lumaxo::DcmObj set;
    set.SetExplicitVR(s.explicitVR);
    lumaxo::BufData buffer(std::vector<uint8_t>(bytes), s.bigEndian);
    if (!buffer.ReadOjb(&set)) state.SkipWithError("decode failed");
    lumaxo::DcmObj items;
    items.SetExplicitVR(s.explicitVR);
    set.GetTag(1)->UnpackObj(&items);
    lumaxo::DcmObj image;
    image.SetExplicitVR(s.explicitVR);
    items.GetTag(0)->UnpackObj(&image);
    benchmark::DoNotOptimize(image.GetUS(0x0028, 0x0010));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.SetLabel(s.uid);
}

// Packs the image into its item and sequence and encodes the set, as a builder of
// stored print objects does.
void BM_Encode(benchmark::State& state) {
  const Syntax& s = kSyntaxes[state.range(0)];
  size_t size = 0;
  for (auto _ : state) {
    lumaxo::DcmObj set;
    BuildImageBox(&set, s);
    const std::vector<uint8_t> bytes = Encode(set);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.SetLabel(s.uid);
}

BENCHMARK(BM_Decode)->DenseRange(0, 2);
BENCHMARK(BM_Encode)->DenseRange(0, 2);

}  // namespace
