// One DICOM data element: tag, VR, length and the owned value bytes.
//
// The value bytes are held exactly as they are (or will be) in the stream; the
// bigEndian flag records their byte order. Invariant: when length() > 0, data()
// holds exactly length() bytes; otherwise data() is nullptr. A DcmTag is not
// thread-safe; it belongs to one DcmObj (or one caller) at a time.
#ifndef LUMAXO_DICOM_DCMTAG_H_
#define LUMAXO_DICOM_DCMTAG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dicom/Dictionary.h"

namespace lumaxo {

class DcmObj;

// Length value that marks an undefined length (0xFFFFFFFF).
inline constexpr int32_t kUndefinedLength = -1;

// Nesting depth at which DcmTag::UnpackObj refuses to decode further. Walkers that
// recurse through UnpackObj are bounded by it.
inline constexpr int kMaxSequenceNesting = 32;

// Elements one decoded set may hold, its nested items' decoded separately.
// Print requests carry tens, stored images a few thousand; each element costs
// about a hundred bytes decoded for as few as eight received.
inline constexpr int kMaxElementsPerDataSet = 100000;

class DcmTag {
 public:
  // Every constructor accepts kNoVR ("0") as VR: the VR then comes from the
  // dictionary (LookupVR), and an unknown tag with length -1 becomes "SQ".

  // Tag (0000,0000), empty VR, length 0, no value.
  DcmTag();
  // Copies `length` bytes from `bytes`; an odd length is padded to even (0x00 for
  // "UI", a space otherwise). Length 0 or -1 (or a null `bytes`) stores no value;
  // a null `bytes` with a positive length stores zero bytes of that length.
  DcmTag(uint16_t group, uint16_t element, const std::string& vr, int32_t length,
         const uint8_t* bytes);
  // A 2-byte value, low byte first. Call with a uint16_t argument.
  DcmTag(uint16_t group, uint16_t element, const std::string& vr, uint16_t value);
  // A 4-byte value, low byte first. Call with a uint32_t argument.
  DcmTag(uint16_t group, uint16_t element, const std::string& vr, uint32_t value);
  // A text value, padded to even length as above; an empty text gives length 0.
  DcmTag(uint16_t group, uint16_t element, const std::string& vr, const std::string& text);
  DcmTag(uint16_t group, uint16_t element, const std::string& vr, const char* text);

  DcmTag(const DcmTag&) = default;
  DcmTag& operator=(const DcmTag&) = default;
  DcmTag(DcmTag&&) noexcept = default;
  DcmTag& operator=(DcmTag&&) noexcept = default;
  ~DcmTag() = default;

  uint16_t group() const { return group_; }
  uint16_t element() const { return element_; }
  const std::string& vr() const { return vr_; }
  int32_t length() const { return length_; }
  // The value bytes, or nullptr when length() is 0 or -1.
  const uint8_t* data() const {
    if (view_ != nullptr) return view_;
    return data_.empty() ? nullptr : data_.data();
  }
  bool bigEndian() const { return bigEndian_; }
  // Sequence nesting depth of this element: 0 for elements of a top-level set,
  // one more for each UnpackObj that produced it.
  int nesting() const { return nesting_; }

  void SetGroup(uint16_t group) { group_ = group; }
  void SetElement(uint16_t element) { element_ = element; }
  void SetVR(const std::string& vr) { vr_ = vr; }
  void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }
  void SetNesting(int nesting) { nesting_ = nesting; }
  // Replaces the value: takes `length` (0 or -1 store nothing) and copies the bytes
  // unpadded; a null `bytes` with a positive length stores zero bytes.
  void SetValue(int32_t length, const uint8_t* bytes);
  // Takes the bytes as the value; length becomes their count (0 when empty).
  void SetValue(std::vector<uint8_t>&& bytes);
  // The value is `count` (> 0) bytes at `bytes` inside `owner`, shared rather
  // than copied: a large value decoded from a received message stays where it
  // arrived. `owner` is kept alive by this element and its copies.
  void SetSharedValue(std::shared_ptr<const void> owner, const uint8_t* bytes, size_t count);

  // The 2-byte value in this element's byte order; 0 unless length is exactly 2.
  uint16_t GetUS() const;
  // The value as decimal text (up to the first zero byte, never past the length):
  // leading blanks skipped, conversion stops at the first character that cannot
  // continue the number ("1.5\\2.5" gives 1.5), rounded to float. 0 when empty,
  // not a number, or out of float range.
  float GetFloat() const;
  // The value up to the first zero byte (never past the length), with characters
  // of code 0x20 and below removed at both ends; empty when length is 0.
  std::string GetString() const;

  // Sets the VR from the dictionary, "UN" when the tag is unknown.
  void LookupVR();
  // The dictionary name, "*** Unidentified ***" when unknown. For a known tag the
  // VR is also replaced with the dictionary's VR.
  std::string Name();

  // Makes this element (group, element) with the encoding of every element of
  // `items`, in its byte order and VR mode, as value: VR empty for group 0xFFFE,
  // "SQ" otherwise; an odd byte count gets one zero byte.
  void PackObj(uint16_t group, uint16_t element, const DcmObj& items);
  // Decodes this element's value bytes (in this element's byte order, with the
  // set's explicitVR flag) into elements appended to `set`. For an implicit-VR set
  // each element gets the dictionary VR. Returns false, keeping what was decoded,
  // when an element cannot be read, the nesting would exceed kMaxSequenceNesting
  // or `set` would hold more than kMaxElementsPerDataSet elements (logged).
  bool UnpackObj(DcmObj* set) const;

  // One dump line: "(gggg,eeee), len, VR, Name: value". Calls Name(), so a known
  // tag's VR becomes the dictionary's.
  std::string Dump(int level);

 private:
  void PadTo(const uint8_t* bytes, size_t count);
  void DropShared() {
    owner_.reset();
    view_ = nullptr;
  }

  uint16_t group_ = 0;
  uint16_t element_ = 0;
  std::string vr_;
  int32_t length_ = 0;
  std::vector<uint8_t> data_;
  std::shared_ptr<const void> owner_;  // holds view_ when set
  const uint8_t* view_ = nullptr;
  bool bigEndian_ = false;
  int nesting_ = 0;
};

// True when `tag` is the element (`group`,`element`).
inline bool Is(const DcmTag& tag, uint16_t group, uint16_t element) {
  return tag.group() == group && tag.element() == element;
}

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_DCMTAG_H_
