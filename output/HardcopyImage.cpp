#include "output/HardcopyImage.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "dicom/PrintSopClasses.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

// VRs whose explicit VR encoding has a 4-byte length.
bool HasLongLength(const std::string& vr) {
  return vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT";
}

// Text VRs padded with a space (UI is padded with a NUL).
bool IsSpacePadded(const std::string& vr) {
  static constexpr std::string_view kVrs[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO",
                                              "LT", "PN", "SH", "ST", "TM", "UC", "UR", "UT"};
  return std::find(std::begin(kVrs), std::end(kVrs), vr) != std::end(kVrs);
}

// Some SCUs pad text with NULs (Pixel Aspect Ratio "1\1" and a NUL), which a
// file validator refuses in these VRs. The NULs that end the value or one of
// its values carry no meaning; without them the text is padded to even length
// with a space. Other values are left as they came.
void SpacePad(DcmTag* copy) {
  if (!IsSpacePadded(copy->vr()) || copy->length() <= 0 || copy->data() == nullptr) return;
  const uint8_t* bytes = copy->data();
  const std::vector<uint8_t> value(bytes, bytes + copy->length());
  if (std::find(value.begin(), value.end(), 0) == value.end()) return;
  std::vector<uint8_t> padded;
  padded.reserve(value.size() + 1);
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == 0) {
      size_t end = i;
      while (end < value.size() && value[end] == 0) ++end;
      if (end == value.size() || value[end] == '\\') {
        i = end - 1;
        continue;
      }
    }
    padded.push_back(value[i]);
  }
  if (padded.size() & 1) padded.push_back(' ');
  copy->SetValue(std::move(padded));
}

void CopyImageElement(const DcmTag& element, DcmObj* target) {
  DcmTag copy = element;
  copy.SetNesting(0);
  if (element.length() == 0 || element.length() == kUndefinedLength) {
    WriteLog("INFO, AddImageData, length==0");
    // An undefined length would announce items that are not copied.
    copy.SetValue(0, nullptr);
  }
  SpacePad(&copy);
  if (target->explicitVR() && element.length() > 0xFFFF && !HasLongLength(element.vr())) {
    copy.SetVR("UN");
  }
  target->AddTag(std::move(copy));
}

}  // namespace

void AddImageData(const DcmObj& source, DcmObj* target) {
  for (int i = 0; i < source.Count(); ++i) {
    const DcmTag& element = *source.GetTag(i);
    if (element.vr() == "SQ" || element.group() == 0xFFFE) {
      DcmObj contents;
      // What could be decoded is still searched; decoding bounds the nesting.
      DecodeNested(source, element, &contents);
      AddImageData(contents, target);
    } else if (element.group() == 0x0028 || element.group() == 0x7FE0) {
      CopyImageElement(element, target);
    }
  }
}

HardcopyImage::HardcopyImage(const DcmObj& image_box_set, std::string study_uid,
                             std::string series_uid, std::string sop_instance_uid)
    : study_uid_(std::move(study_uid)),
      series_uid_(std::move(series_uid)),
      sop_instance_uid_(std::move(sop_instance_uid)),
      image_box_position_(image_box_set.GetUS(0x2020, 0x0010)) {
  data_set_.SetExplicitVR(true);
  data_set_.SetTransferSyntax(kExplicitVRLittleEndian);
  data_set_.AddString(0x0008, 0x0016, kHardcopyGrayscaleImageStorage);
  data_set_.AddString(0x0008, 0x0018, sop_instance_uid_);
  for (uint16_t element : {0x0020, 0x0030, 0x0050}) data_set_.AddString(0x0008, element, "");
  data_set_.AddString(0x0008, 0x0060, "HC");
  for (uint16_t element : {0x0010, 0x0020, 0x0030, 0x0040})
    data_set_.AddString(0x0010, element, "");
  data_set_.AddString(0x0020, 0x000D, study_uid_);
  data_set_.AddString(0x0020, 0x000E, series_uid_);
  for (uint16_t element : {0x0010, 0x0011, 0x0013, 0x0020})
    data_set_.AddString(0x0020, element, "");
  AddImageData(image_box_set, &data_set_);
}

}  // namespace lumaxo
