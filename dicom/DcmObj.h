// A command set or data set: an ordered, flat list of owned DcmTag elements.
//
// Sequences are not trees. A defined-length sequence holds its items as encoded
// value bytes (DcmTag::UnpackObj decodes them); an undefined-length sequence is
// followed in the same list by its items, their contents and the delimiters, so
// searches count nesting depth as they walk. A DcmObj is not thread-safe; it
// belongs to one thread at a time.
#ifndef LUMAXO_DICOM_DCMOBJ_H_
#define LUMAXO_DICOM_DCMOBJ_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dicom/DcmTag.h"
#include "platform/MemoryBudget.h"

namespace lumaxo {

inline constexpr const char kImplicitVRLittleEndian[] = "1.2.840.10008.1.2";
inline constexpr const char kExplicitVRLittleEndian[] = "1.2.840.10008.1.2.1";
inline constexpr const char kExplicitVRBigEndian[] = "1.2.840.10008.1.2.2";

class DcmObj {
 public:
  // An empty set in implicit VR little endian.
  DcmObj() = default;
  DcmObj(const DcmObj&) = delete;
  DcmObj& operator=(const DcmObj&) = delete;
  ~DcmObj() = default;

  const std::string& transferSyntax() const { return transferSyntax_; }
  bool explicitVR() const { return explicitVR_; }
  bool bigEndian() const { return bigEndian_; }
  void SetTransferSyntax(const std::string& uid) { transferSyntax_ = uid; }
  void SetExplicitVR(bool explicitVR) { explicitVR_ = explicitVR; }
  void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

  // Deletes every element and gives back Share(). The encoding fields are kept.
  void Clear();

  // The memory budget's share of the elements a peer's message decoded into
  // (BufData::ReadOjb with a share), held until Clear or destruction.
  BudgetReservation& Share() { return share_; }

  // Number of elements, and the element at list position `index` (0-based;
  // nullptr when out of range). The set keeps owning the element.
  int Count() const { return static_cast<int>(elements_.size()); }
  DcmTag* GetTag(int index);
  const DcmTag* GetTag(int index) const;

  // Appends the element at the end; the set owns it from now on. Null is ignored.
  void AddTag(std::unique_ptr<DcmTag> tag);
  void AddTag(DcmTag&& tag);
  // Appends a text element whose VR comes from the dictionary.
  void AddString(uint16_t group, uint16_t element, const std::string& text);

  // Inserts the element in tag order among the top-level elements, or replaces the
  // value of the top-level element with the same tag (keeping that element's VR).
  // Raises a remembered group length as described in DcmObj.cpp. Takes ownership.
  void InsertTag(std::unique_ptr<DcmTag> tag);
  void InsertTag(DcmTag&& tag);
  // InsertTag of a new element with the dictionary VR; length -1 with no bytes
  // makes an undefined-length element (for example a sequence that items follow).
  void InsertData(uint16_t group, uint16_t element, int32_t length, const uint8_t* bytes);

  // Value of the first matching element at nesting depth 0; 0 / empty when none.
  uint16_t GetUS(uint16_t group, uint16_t element) const;
  std::string GetString(uint16_t group, uint16_t element) const;
  // True when any element, at any depth, has the tag.
  bool HasTag(uint16_t group, uint16_t element) const;

  // Deletes the element at list position `index`; an index out of range deletes
  // nothing and logs "ERROR, DcmObj::delTag, tried to delete a nonexistent tag, N".
  void delTag(int index);
  // Deletes, in one pass, every element whose list position is true in
  // `marked` (positions beyond its size are kept). Returns how many went.
  int delTags(const std::vector<bool>& marked);

  // Appends one dump line per element to `lines` (group 0x0000 elements get the
  // dictionary VR first; DcmTag::Dump may also set VRs of known tags).
  void Dump(std::vector<std::string>* lines, int level);

  // Writes a DICOM file: 128 zero bytes, "DICM", the explicit VR little endian
  // meta group (class, instance, transfer syntax, implementation class and version)
  // and the elements in this set's encoding. Overwrites an existing file. Returns
  // false (logged by BufData::SaveToFile) when the file cannot be written.
  bool SaveFile(const std::string& fileName, const std::string& sopClassUid,
                const std::string& sopInstanceUid);
  // Reads a file written in that format: skips the preamble, takes the transfer
  // syntax from (0002,0010), drops the meta group and decodes the rest into this
  // (cleared) set. A file without "DICM" is read as implicit VR little endian from
  // offset 0. Returns false with a log line when it cannot be read or decoded.
  bool LoadFile(const std::string& fileName);

 private:
  std::vector<std::unique_ptr<DcmTag>> elements_;
  std::string transferSyntax_ = kImplicitVRLittleEndian;
  bool explicitVR_ = false;
  bool bigEndian_ = false;
  BudgetReservation share_;
};

// Decodes the value of a defined-length sequence or item `tag` of `outer` into
// `inner` (cleared), in `outer`'s encoding. False when the bytes do not decode;
// `inner` then holds what did. The caller logs, naming itself.
bool DecodeNested(const DcmObj& outer, const DcmTag& tag, DcmObj* inner);

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_DCMOBJ_H_
