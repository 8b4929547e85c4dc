/*
 * Implements DcmTag: it builds elements from raw bytes, numbers or text, reads their values back
 * as a 16-bit number, a float or trimmed text, and converts between a sequence's encoded value and
 * a DcmObj of its elements. Every constructor passes through the (length, bytes) one, which
 * resolves kNoVR from the dictionary before any value is stored and pads odd values to even
 * length. A value is either owned in data_ or shared through owner_ and view_. Each setter that
 * stores owned bytes first drops the shared view, so that data() returns the new bytes. PackObj
 * encodes a set's elements with BufData, and UnpackObj decodes them back, stamping each one with
 * its byte order and nesting depth.
 */
#include "dicom/DcmTag.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dicom/BufData.h"
#include "dicom/DcmObj.h"
#include "dicom/Uid.h"
#include "platform/Log.h"
#include "platform/Text.h"

namespace lumaxo {
namespace {

// The value bytes as text: up to the first zero byte, never past the length.
std::string ValueText(const uint8_t* data, int32_t length) {
  // A null pointer, or a length of 0 or -1 (undefined), gives empty text without reading anything.
  if (data == nullptr || length <= 0) return std::string();
  const void* zero = std::memchr(data, 0, static_cast<size_t>(length));
  // With no zero byte the whole value counts, so an unterminated value is read to its length and
  // no further; bytes "AB\0C" with length 4 give "AB".
  size_t count = zero ? static_cast<const uint8_t*>(zero) - data : static_cast<size_t>(length);
  return std::string(reinterpret_cast<const char*>(data), count);
}

// Every byte of code 0x20 or below counts as blank, so tabs, newlines and the space padding added
// by PadTo all go; the unsigned cast keeps bytes above 0x7F from comparing as negative and being
// trimmed.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

// Formats into a 64-byte stack buffer first; only when the output needs 64 or more characters is
// it formatted again into a string of needed + 1 bytes (room for the terminator), which is then
// cut to needed. A negative snprintf result gives empty text.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char small[64];
  int needed = std::snprintf(small, sizeof(small), format, args...);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof(small)) return std::string(small, needed);
  std::string big(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(big.data(), big.size(), format, args...);
  big.resize(static_cast<size_t>(needed));
  return big;
}

// Copies `count` value bytes into `out` (of `size` bytes, zeroed beyond `count`)
// so that `out` holds the number in host (little-endian) order.
void CopyNumber(const uint8_t* data, size_t count, bool bigEndian, uint8_t* out, size_t size) {
  // Zeroing first leaves the high bytes 0 when fewer than `size` bytes are copied, and a count
  // above `size` is clamped so `out` is never overrun. Big-endian input is reversed: bytes 01 02
  // become 02 01, which reads as 0x0102 on a little-endian host.
  std::memset(out, 0, size);
  if (count > size) count = size;
  for (size_t i = 0; i < count; ++i) out[i] = bigEndian ? data[count - 1 - i] : data[i];
}

}  // namespace

DcmTag::DcmTag() = default;

DcmTag::DcmTag(uint16_t group, uint16_t element, const std::string& vr, int32_t length,
               const uint8_t* bytes)
    : group_(group), element_(element), vr_(vr) {
  // Any negative length other than -1 becomes 0, so kUndefinedLength is the only negative length
  // an element can hold.
  length_ = length < 0 ? (length == kUndefinedLength ? kUndefinedLength : 0) : length;
  if (vr_ == kNoVR) {
    LookupVR();
    // A tag the dictionary does not know, given with undefined length, can only be walked as a
    // sequence of items, so it is made SQ.
    if (vr_ == "UN" && length_ == kUndefinedLength) vr_ = "SQ";
  }
  if (length_ > 0) {
    if (bytes != nullptr) {
      PadTo(bytes, static_cast<size_t>(length_));
    } else {
      // Without bytes the buffer gets one extra zero byte when the length is odd, so length 3
      // stores 4 zero bytes and length_ becomes 4, keeping the even-length rule.
      data_.assign(static_cast<size_t>(length_) + (length_ & 1), 0);
      length_ = static_cast<int32_t>(data_.size());
    }
  }
}

DcmTag::DcmTag(uint16_t group, uint16_t element, const std::string& vr, uint16_t value)
    : DcmTag(group, element, vr, 0, nullptr) {
  // The delegated call resolves the VR with no value; the value is then stored low byte first
  // (0x1234 gives 34 12), which matches bigEndian_ staying false.
  data_ = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  length_ = 2;
}

DcmTag::DcmTag(uint16_t group, uint16_t element, const std::string& vr, uint32_t value)
    : DcmTag(group, element, vr, 0, nullptr) {
  data_ = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
           static_cast<uint8_t>((value >> 16) & 0xFF), static_cast<uint8_t>(value >> 24)};
  length_ = 4;
}

DcmTag::DcmTag(uint16_t group, uint16_t element, const std::string& vr, const std::string& text)
    : DcmTag(group, element, vr, 0, nullptr) {
  // Empty text leaves the element at length 0 with no value.
  if (!text.empty()) PadTo(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

DcmTag::DcmTag(uint16_t group, uint16_t element, const std::string& vr, const char* text)
    : DcmTag(group, element, vr, std::string(text ? text : "")) {}

void DcmTag::PadTo(const uint8_t* bytes, size_t count) {
  // Drops any shared view first, so data() returns these owned bytes. An odd count gets one pad
  // byte, 0x00 for UI and a space otherwise: "1.2.3" (5 bytes) is stored as 6 bytes.
  DropShared();
  data_.assign(bytes, bytes + count);
  if (count & 1) data_.push_back(vr_ == "UI" ? 0x00 : 0x20);
  length_ = static_cast<int32_t>(data_.size());
}

void DcmTag::SetValue(int32_t length, const uint8_t* bytes) {
  DropShared();
  data_.clear();
  // Unlike PadTo, nothing is padded here; a positive length is kept exactly as given, odd or not.
  if (length <= 0) {
    length_ = length == kUndefinedLength ? kUndefinedLength : 0;
    return;
  }
  if (bytes != nullptr) {
    data_.assign(bytes, bytes + length);
  } else {
    data_.assign(static_cast<size_t>(length), 0);
  }
  length_ = length;
}

void DcmTag::SetValue(std::vector<uint8_t>&& bytes) {
  DropShared();
  data_ = std::move(bytes);
  length_ = static_cast<int32_t>(data_.size());
}

void DcmTag::SetSharedValue(std::shared_ptr<const void> owner, const uint8_t* bytes, size_t count) {
  data_.clear();
  // shrink_to_fit releases the owned buffer's capacity as well, since data() returns view_
  // whenever view_ is set; owner_ keeps the bytes behind view_ alive for as long as this element
  // or a copy of it holds owner_.
  data_.shrink_to_fit();
  owner_ = std::move(owner);
  view_ = bytes;
  length_ = static_cast<int32_t>(count);
}

uint16_t DcmTag::GetUS() const {
  // Exactly 2 bytes are required, so a 4-byte value gives 0 rather than half of it. Bytes 01 02
  // give 0x0102 in big-endian order and 0x0201 in little-endian order.
  if (length_ != 2 || data() == nullptr) return 0;
  const uint8_t* value = data();
  if (bigEndian_) return static_cast<uint16_t>((value[0] << 8) | value[1]);
  return static_cast<uint16_t>(value[0] | (value[1] << 8));
}

float DcmTag::GetFloat() const {
  if (length_ <= 0) return 0.0f;
  const std::string text = ValueText(data(), length_);
  // Only a plain decimal number counts ("inf", "nan" and hexadecimal forms do not),
  // and it is read the same whatever the process locale is.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  // One sign at most: "+-5" is not a number.
  const bool plus = i < text.size() && text[i] == '+';
  // After a '+', a '-' is no longer accepted. Parsing later starts past the '+', because start is
  // set after it; a '-' is consumed after start and so stays in the parsed span.
  if (plus) ++i;
  const size_t start = i;
  auto digits = [&]() {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (!plus && i < text.size() && text[i] == '-') ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // With no digit on either side of the point there is no number, so "." or "-" gives 0.
  if (mantissa == 0) return 0.0f;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const size_t mark = i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An 'e' not followed by digits is not part of the number: "1.5e" is parsed only up to the
    // 'e', giving 1.5.
    if (digits() == 0) i = mark;
  }
  double value = 0.0;
  // Only the span [start, i) that was checked above is parsed, and from_chars does not depend on
  // the process locale; " 2.5\\3" gives 2.5.
  std::from_chars(text.data() + start, text.data() + i, value);
  const float result = static_cast<float>(value);
  // A double too large for float becomes infinite in the cast and is then reported as 0.
  return std::isfinite(result) ? result : 0.0f;
}

std::string DcmTag::GetString() const {
  if (length_ <= 0) return std::string();
  return Trim(ValueText(data(), length_));
}

void DcmTag::LookupVR() {
  const DictStruct* entry = FindDictEntry(group_, element_);
  vr_ = entry ? entry->vr : "UN";
}

// Replaces the VR as a side effect, and Dump depends on this to print the dictionary VR of each
// known tag.
std::string DcmTag::Name() {
  const DictStruct* entry = FindDictEntry(group_, element_);
  if (entry == nullptr) return "*** Unidentified ***";
  vr_ = entry->vr;
  return entry->name;
}

void DcmTag::PackObj(uint16_t group, uint16_t element, const DcmObj& items) {
  // The buffer is written in the set's byte order, and this element records that order so that
  // UnpackObj later reads the bytes the same way.
  BufData buffer(items.bigEndian());
  bigEndian_ = items.bigEndian();
  group_ = group;
  element_ = element;
  // Group 0xFFFE marks an item or delimiter, which carries no VR, so the VR is left empty.
  vr_ = group == 0xFFFE ? "" : "SQ";
  for (int i = 0; i < items.Count(); ++i) buffer.WriteTag(*items.GetTag(i), items.explicitVR());
  std::vector<uint8_t> bytes = buffer.TakeBytes();
  // One zero byte keeps the value length even.
  if (bytes.size() & 1) bytes.push_back(0);
  SetValue(std::move(bytes));
}

bool DcmTag::UnpackObj(DcmObj* set) const {
  // With no set or no value there is nothing to decode, and that counts as success; an element of
  // undefined length has no bytes here.
  if (set == nullptr || length_ <= 0) return true;
  // Elements decoded here get nesting_ + 1, so an element at depth 32 or more refuses to decode;
  // this bounds any walker that recurses through UnpackObj.
  if (nesting_ >= kMaxSequenceNesting) {
    if (LogAt(0)) {
      WriteLog(Format("ERROR, DcmTag::UnpackObj, (%04X,%04X) nested deeper than %d levels", group_,
                      element_, kMaxSequenceNesting));
    }
    return false;
  }
  // A shared value is decoded where it lies, so that large items inside share it too.
  BufData buffer = owner_ ? BufData(owner_, view_, static_cast<size_t>(length_), bigEndian_)
                          : BufData(std::vector<uint8_t>(data_), bigEndian_);
  while (buffer.Position() < buffer.Size()) {
    // The limit counts the whole set, including any elements it already held before this call.
    if (set->Count() >= kMaxElementsPerDataSet) {
      WriteLog(Format("ERROR, DcmTag::UnpackObj, (%04X,%04X) holds more than %d elements", group_,
                      element_, kMaxElementsPerDataSet));
      return false;
    }
    auto tag = std::make_unique<DcmTag>();
    if (!buffer.ReadTag(tag.get(), set->explicitVR())) return false;
    tag->SetBigEndian(bigEndian_);
    tag->SetNesting(nesting_ + 1);
    // An implicit-VR stream carries no VR, so each element takes the dictionary VR; an unknown tag
    // with undefined length becomes SQ, as in the constructor.
    if (!set->explicitVR()) {
      tag->LookupVR();
      if (tag->vr() == "UN" && tag->length() == kUndefinedLength) tag->SetVR("SQ");
    }
    set->AddTag(std::move(tag));
  }
  return true;
}

std::string DcmTag::Dump(int level) {
  std::string line;
  // Level 0 or 1 adds no prefix, and each deeper level adds "...", so level 3 gives "......".
  for (int i = 1; i < level; ++i) line += "...";
  const std::string name = Name();
  line += Format("(%04X,%04X), %2d", group_, element_, length_);
  line += ", " + vr_ + ", " + name + ": ";
  // A sequence, a value of 255 bytes or more, or an element with no value shows only the header
  // part of the line.
  if (vr_ == "SQ" || length_ >= 255 || data() == nullptr) return line;

  const size_t count = static_cast<size_t>(length_);
  if (vr_ == "FL" || vr_ == "FD") {
    // Only an 8-byte value is printed as a double; any other length is printed as a float built
    // from at most 4 bytes.
    if (count == 8) {
      double value;
      uint8_t bytes[8];
      CopyNumber(data(), 8, bigEndian_, bytes, 8);
      std::memcpy(&value, bytes, 8);
      line += Format("%5.2f", value);
    } else {
      float value;
      uint8_t bytes[4];
      // A short value shows what it has; the rest of the number stays zero.
      CopyNumber(data(), count < 4 ? count : 4, bigEndian_ && count >= 4, bytes, 4);
      std::memcpy(&value, bytes, 4);
      line += Format("%5.2f", static_cast<double>(value));
    }
  } else if (vr_ == "SL" || vr_ == "SS" || vr_ == "UL" || vr_ == "US") {
    // Values of up to 4 bytes are widened into a zeroed int32_t, so a 2-byte 0xFFFF prints 65535
    // while 4 bytes of 0xFF print -1; a longer value holds several numbers and is not printed.
    if (count >= 5) {
      line += "Vector!!";
    } else {
      int32_t value;
      uint8_t bytes[4];
      CopyNumber(data(), count, bigEndian_, bytes, 4);
      std::memcpy(&value, bytes, 4);
      line += Format("%d", value);
    }
  } else {
    // Control characters from a peer must not split or forge log lines.
    line += Printable(ValueText(data(), length_));
  }
  // A UID value also gets its registered name appended, when UidName knows it.
  if (vr_ == "UI") {
    const std::string uidName = UidName(ValueText(data(), length_));
    if (!uidName.empty()) line += " (" + uidName + ") ";
  }
  return line;
}

}  // namespace lumaxo
