// The built-in data element dictionary: one entry per tag, VR and display name.
//
// The table is generated from the DICOM data element registry by
// tools/gen_dictionary.py (see DictionaryTable.inc). It is constant data, so every
// function here is thread-safe.
#ifndef LUMAXO_DICOM_DICTIONARY_H_
#define LUMAXO_DICOM_DICTIONARY_H_

#include <cstddef>
#include <cstdint>

namespace lumaxo {

// The VR text that asks a DcmTag constructor to take the VR from the dictionary.
inline constexpr const char kNoVR[] = "0";

// One dictionary entry.
struct DictStruct {
  uint16_t group;
  uint16_t element;
  const char* vr;    // two-letter VR; kNoVR for the end marker
  const char* name;  // display name; nullptr for the end marker
};

// The whole table: DictionarySize() data elements followed by one end marker whose
// group and element are 0, VR kNoVR and name nullptr.
const DictStruct* Dictionary();
size_t DictionarySize();

// The entry for (group, element), or nullptr when the tag is not in the table.
// Uses an index; the result equals a scan from the front.
const DictStruct* FindDictEntry(uint16_t group, uint16_t element);

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_DICTIONARY_H_
