/*
 * Makes texts into valid values of a text VR. FitToVR maps every byte to printable ASCII, applies
 * the CS and PN rules, trims leading spaces, cuts the text to the length MaxLength gives, and then
 * trims trailing spaces. AddFittedString takes the VR from the dictionary, so a tag missing from
 * it gets "UN" and its text passes unchanged.
 */
#include "dicom/VrText.h"

#include <cstddef>

#include "dicom/Dictionary.h"

namespace lumaxo {
namespace {

// Longest value of each text VR, in characters.
size_t MaxLength(const std::string& vr) {
  // A length of 0 means no limit (UC, UT, UR), and so does a VR missing from the table. From
  // FitToVR only VRs that pass IsTextVR reach this.
  static const struct {
    const char* vr;
    size_t length;
  } kLimits[] = {{"AE", 16}, {"AS", 4},  {"CS", 16},   {"DS", 16},    {"IS", 12}, {"LO", 64},
                 {"PN", 64}, {"SH", 16}, {"ST", 1024}, {"LT", 10240}, {"UC", 0},  {"UT", 0},
                 {"UR", 0},  {"DA", 8},  {"TM", 14},   {"DT", 26},    {"UI", 64}};
  for (const auto& limit : kLimits) {
    if (vr == limit.vr) return limit.length;
  }
  return 0;
}

bool IsTextVR(const std::string& vr) {
  return vr == "AE" || vr == "CS" || vr == "LO" || vr == "PN" || vr == "SH" || vr == "ST" ||
         vr == "LT" || vr == "UT" || vr == "UC";
}

}  // namespace

std::string FitToVR(const std::string& vr, const std::string& text) {
  if (!IsTextVR(vr)) return text;
  const bool backslash_allowed = vr == "ST" || vr == "LT" || vr == "UT";
  std::string fitted;
  int carets = 0;
  for (unsigned char ch : text) {
    char out = ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '_';
    if (out == '\\' && !backslash_allowed) out = '_';
    if (vr == "CS") {
      if (out >= 'a' && out <= 'z') out = static_cast<char>(out - 'a' + 'A');
      const bool allowed =
          (out >= 'A' && out <= 'Z') || (out >= '0' && out <= '9') || out == ' ' || out == '_';
      if (!allowed) out = '_';
    } else if (vr == "PN") {
      // "=" would start another component group; five components at most.
      if (out == '=') out = '_';
      // The fifth and later "^" become spaces, so four separators remain: "A^B^C^D^E^F" gives
      // "A^B^C^D^E F".
      if (out == '^' && ++carets > 4) out = ' ';
    }
    fitted.push_back(out);
  }
  const size_t first = fitted.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  fitted.erase(0, first);
  // The cut comes before the trailing trim so that spaces it exposes go too. For CS, "AB", fifteen
  // spaces and "C" is cut to "AB" and 14 spaces, then trimmed to "AB".
  const size_t limit = MaxLength(vr);
  if (limit > 0 && fitted.size() > limit) fitted.resize(limit);
  fitted.erase(fitted.find_last_not_of(' ') + 1);
  return fitted;
}

void AddFittedString(DcmObj& set, uint16_t group, uint16_t element, const std::string& text) {
  const DictStruct* entry = FindDictEntry(group, element);
  const std::string vr = entry != nullptr ? entry->vr : "UN";
  set.AddTag(DcmTag(group, element, vr, FitToVR(vr, text)));
}

}  // namespace lumaxo
