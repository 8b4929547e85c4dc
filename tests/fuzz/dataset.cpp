// Feeds arbitrary bytes to the data set decoder the way a peer's P-DATA reaches
// it, then walks everything that was decoded: every sequence and item is unpacked
// (as the print handlers do), dumped and encoded again.
//
// The first byte chooses the transfer syntax: 0 implicit VR little endian,
// 1 explicit VR little endian, 2 explicit VR big endian (modulo 3).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

void Exercise(lumaxo::DcmObj* set) {
  std::vector<std::string> lines;
  set->Dump(&lines, 1);
  for (int i = 0; i < set->Count(); ++i) {
    const lumaxo::DcmTag* tag = set->GetTag(i);
    (void)tag->GetString();
    (void)tag->GetFloat();
    (void)tag->GetUS();
    (void)set->GetUS(tag->group(), tag->element());
  }
  lumaxo::BufData out(set->bigEndian());
  out.WriteObj(*set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Syntax& syntax = kSyntaxes[data[0] % 3];

  std::vector<std::unique_ptr<lumaxo::DcmObj>> pending;
  auto top = std::make_unique<lumaxo::DcmObj>();
  top->SetTransferSyntax(syntax.uid);
  top->SetExplicitVR(syntax.explicitVR);
  top->SetBigEndian(syntax.bigEndian);
  lumaxo::BufData buffer(std::vector<uint8_t>(data + 1, data + size), syntax.bigEndian);
  buffer.ReadOjb(top.get());
  // Insertions walk the list with the nesting rules.
  top->InsertTag(lumaxo::DcmTag(0x0010, 0x0010, "PN", "FUZZ"));
  top->InsertData(0x2010, 0x0510, lumaxo::kUndefinedLength, nullptr);
  pending.push_back(std::move(top));

  // Breadth-first over every nested set; UnpackObj bounds the nesting itself.
  while (!pending.empty()) {
    std::unique_ptr<lumaxo::DcmObj> set = std::move(pending.back());
    pending.pop_back();
    for (int i = 0; i < set->Count(); ++i) {
      const lumaxo::DcmTag* tag = set->GetTag(i);
      if (tag->vr() != "SQ" && tag->group() != 0xFFFE) continue;
      auto nested = std::make_unique<lumaxo::DcmObj>();
      nested->SetExplicitVR(set->explicitVR());
      nested->SetBigEndian(set->bigEndian());
      tag->UnpackObj(nested.get());
      pending.push_back(std::move(nested));
    }
    Exercise(set.get());
  }
  return 0;
}
