/*
 * Encodes and decodes DICOM elements and data sets over one byte stream with a cursor, in the
 * buffer's byte order. The stream is either an owned vector or a read-only window into a shared
 * owner. Reads go through Data() and Size(), so they work on either form. Writes pass through
 * WriteBytes, which calls Detach first, so a shared stream is copied before it changes. ReadTag
 * turns an owned stream into a shared one on the first large value so elements can point into it.
 * ReadOjb loops ReadTag into a DcmObj; WriteMetaHeader, WriteObj and SaveToFile build a file in
 * that order.
 */
#include "dicom/BufData.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "dicom/Uid.h"
#include "platform/Log.h"
#include "platform/WholeFile.h"

namespace lumaxo {
namespace {

// VRs whose explicit encoding has two reserved bytes and a 4-byte length. Besides
// OB, OW, SQ, UN and UT this includes the other long-form VRs of the standard, so
// that elements of those VRs are framed correctly in either direction.
bool HasLongLength(const std::string& vr) {
  // ReadTag and WriteTag both consult this list. A VR missing from it is framed with a 2-byte
  // length, so both directions must agree on it.
  static const char* const kLong[] = {"OB", "OW", "SQ", "UN", "UT", "OF", "OD",
                                      "OL", "OV", "SV", "UC", "UR", "UV"};
  for (const char* v : kLong) {
    if (vr == v) return true;
  }
  return false;
}

// Size of the numbers in a binary value of this VR, 0 for text and bytes.
size_t WordSize(const std::string& vr) {
  // WriteTag uses this word size to swap byte order. For example, an OW value is turned around in
  // 2-byte words and an FD value in 8-byte words.
  if (vr == "US" || vr == "SS" || vr == "OW" || vr == "AT") return 2;
  if (vr == "UL" || vr == "SL" || vr == "FL" || vr == "OF" || vr == "OL") return 4;
  if (vr == "FD" || vr == "OD" || vr == "OV" || vr == "SV" || vr == "UV") return 8;
  return 0;
}

std::string Hex4(uint16_t value) {
  // Four uppercase hex digits plus the terminator fit in the array, since a uint16_t never needs
  // more than four digits; 0x10 prints as "0010".
  char text[8];
  std::snprintf(text, sizeof(text), "%04X", value);
  return text;
}

}  // namespace

BufData::BufData(bool bigEndian) : bigEndian_(bigEndian) {}

BufData::BufData(std::vector<uint8_t>&& bytes, bool bigEndian)
    : bigEndian_(bigEndian), stream_(std::move(bytes)) {}

// No bytes are copied here: reads go straight to `begin`, and `owner` keeps those bytes alive.
BufData::BufData(std::shared_ptr<const void> owner, const uint8_t* begin, size_t count,
                 bool bigEndian)
    : bigEndian_(bigEndian), shared_(std::move(owner)), shared_begin_(begin), shared_size_(count) {}

void BufData::Detach() {
  if (!shared_) return;
  // The copy has the same length as the window, so position_ stays valid after the switch to an
  // owned stream.
  stream_.assign(shared_begin_, shared_begin_ + shared_size_);
  shared_.reset();
  shared_begin_ = nullptr;
  shared_size_ = 0;
}

const std::vector<uint8_t>& BufData::Bytes() const {
  // Returning a vector reference forces a shared stream to be copied even through a const object.
  // Afterwards the buffer no longer shares its bytes.
  const_cast<BufData*>(this)->Detach();
  return stream_;
}

std::vector<uint8_t> BufData::TakeBytes() {
  Detach();
  std::vector<uint8_t> bytes = std::move(stream_);
  // The moved-from vector is cleared so that Size() is reliably 0 afterwards.
  stream_.clear();
  position_ = 0;
  return bytes;
}

void BufData::SetBytes(std::vector<uint8_t>&& bytes) {
  shared_.reset();
  shared_begin_ = nullptr;
  shared_size_ = 0;
  stream_ = std::move(bytes);
  position_ = 0;
}

// Clamping keeps position_ at or below Size(), which lets the reads compute Size() - position_
// without going below zero. For example, Seek(20) on 10 bytes lands at 10.
void BufData::Seek(size_t position) { position_ = position < Size() ? position : Size(); }

bool BufData::Read16(uint16_t* value) {
  if (Size() - position_ < 2) return false;
  const uint8_t* p = Data() + position_;
  *value = bigEndian_ ? static_cast<uint16_t>((p[0] << 8) | p[1])
                      : static_cast<uint16_t>(p[0] | (p[1] << 8));
  position_ += 2;
  return true;
}

bool BufData::Read32(uint32_t* value) {
  if (Size() - position_ < 4) return false;
  const uint8_t* p = Data() + position_;
  if (bigEndian_) {
    *value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  } else {
    *value = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  position_ += 4;
  return true;
}

size_t BufData::ReadBytes(uint8_t* out, size_t count) {
  const size_t available = Size() - position_;
  // A short stream yields a partial copy rather than a failure; the caller compares the returned
  // count.
  if (count > available) count = available;
  if (count > 0) std::memcpy(out, Data() + position_, count);
  position_ += count;
  return count;
}

void BufData::WriteBytes(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  Detach();
  // Bytes before the end are overwritten in place; the stream grows only by what passes its end.
  const size_t end = position_ + count;
  if (end > stream_.size()) stream_.resize(end);
  std::memcpy(stream_.data() + position_, bytes, count);
  position_ = end;
}

void BufData::Write16(uint16_t value) {
  uint8_t bytes[2];
  if (bigEndian_) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
  } else {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
  }
  WriteBytes(bytes, 2);
}

void BufData::Write32(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    // In big endian, i = 0 takes shift 24, so the most significant byte is written first.
    const int shift = bigEndian_ ? 24 - 8 * i : 8 * i;
    bytes[i] = static_cast<uint8_t>(value >> shift);
  }
  WriteBytes(bytes, 4);
}

bool BufData::ReadTag(DcmTag* tag, bool explicitVR) {
  uint16_t group = 0;
  uint16_t element = 0;
  uint32_t length = 0;
  std::string vr;
  bool fromDictionary = false;

  auto headerError = [&]() {
    if (LogAt(0)) {
      WriteLog("ERROR: BufData::ReadTag, (" + Hex4(group) + "," + Hex4(element) +
               ") tag->length=" + std::to_string(static_cast<int32_t>(length)) +
               ", MS Size=" + std::to_string(Size()) + ", MS Pos=" + std::to_string(position_));
    }
    return false;
  };

  if (!Read16(&group) || !Read16(&element)) return headerError();
  // Groups 0000 and FFFE are always read with a bare 4-byte length and no VR, even in explicit VR,
  // matching WriteTag.
  if (explicitVR && group != 0x0000 && group != 0xFFFE) {
    uint8_t vrBytes[2] = {0, 0};
    if (Size() - position_ < 2) return headerError();
    ReadBytes(vrBytes, 2);
    if (vrBytes[0] == '0' && vrBytes[1] == 0) {
      // An element written without VR: these two bytes are the low half of its
      // 4-byte length; the high half is skipped.
      length = bigEndian_ ? 0x3000u : 0x0030u;
      uint16_t skipped;
      if (!Read16(&skipped)) return headerError();
      fromDictionary = true;
    } else {
      // The VR text ends early at a zero byte.
      if (vrBytes[0] != 0) vr.push_back(static_cast<char>(vrBytes[0]));
      // For example, 'U','N' gives "UN", 'X',0 gives "X", and a leading zero byte gives an empty
      // VR, which is then read with a 2-byte length.
      if (vrBytes[0] != 0 && vrBytes[1] != 0) vr.push_back(static_cast<char>(vrBytes[1]));
      if (HasLongLength(vr)) {
        uint16_t reserved;
        if (!Read16(&reserved) || !Read32(&length)) return headerError();
      } else {
        uint16_t shortLength;
        if (!Read16(&shortLength)) return headerError();
        length = shortLength;
      }
    }
  } else if (!Read32(&length)) {
    return headerError();
  }

  tag->SetGroup(group);
  tag->SetElement(element);
  tag->SetVR(vr);
  if (fromDictionary) tag->LookupVR();
  // Neither a zero length nor an undefined length consumes value bytes. The items of an
  // undefined-length value are read afterwards as separate elements.
  if (length == 0 || length == 0xFFFFFFFFu) {
    tag->SetValue(length == 0 ? 0 : kUndefinedLength, nullptr);
    return true;
  }

  // Never trust the declared length further than the stream reaches.
  const size_t available = Size() - position_;
  // For example, a declared length of 1000 with 600 bytes left takes 600 bytes and logs the
  // warning below.
  const size_t count = length < available ? length : available;
  if (count >= kShareBytes) {
    // Large values (pixel data, sequences holding it) stay in the received
    // stream: the stream becomes shared and the element points into it.
    if (!shared_) {
      // The bytes move into a const shared vector, so their address stays fixed for every element
      // that points into them. Data() then returns the shared bytes, and position_ is unchanged.
      auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(stream_));
      stream_ = std::vector<uint8_t>();
      shared_begin_ = owned->data();
      shared_size_ = owned->size();
      shared_ = std::move(owned);
    }
    // The element holds a reference to the owner, so the bytes outlive this BufData. Later large
    // values reuse the same owner.
    tag->SetSharedValue(shared_, shared_begin_ + position_, count);
  } else {
    std::vector<uint8_t> value;
    try {
      value.assign(Data() + position_, Data() + position_ + count);
    } catch (const std::bad_alloc&) {
      if (LogAt(0)) WriteLog("ERROR, BufData::ReadTag, assigning memory to tag->data");
      // On allocation failure the element is left without a value and the position does not
      // advance.
      return false;
    }
    tag->SetValue(std::move(value));
  }
  position_ += count;
  if (count != length && LogAt(0)) {
    WriteLog("WARNING, BufData::ReadTag, read bytes!=tag->length (" + Hex4(group) + "," +
             Hex4(element) + ") count=" + std::to_string(count) +
             ", tag->length=" + std::to_string(length));
  }
  return true;
}

void BufData::WriteTag(const DcmTag& tag, bool explicitVR) {
  const uint32_t length = static_cast<uint32_t>(tag.length());
  Write16(tag.group());
  Write16(tag.element());
  if (explicitVR && tag.group() != 0x0000 && tag.group() != 0xFFFE) {
    std::string vr = tag.vr();
    // A tag with no usable VR gets the dictionary's VR, or "UN" when the dictionary does not know
    // the tag.
    if (vr.size() != 2 || vr == kNoVR) {
      const DictStruct* entry = FindDictEntry(tag.group(), tag.element());
      vr = entry ? entry->vr : "UN";
    }
    // A value too long for a 2-byte length (or of undefined length) cannot be
    // framed with a short VR; the long form keeps the stream parseable.
    if (!HasLongLength(vr) && (length > 0xFFFF)) {
      // For example, a 70000-byte LO is written as UN, and an undefined length is written as SQ.
      vr = tag.length() == kUndefinedLength ? "SQ" : "UN";
    }
    WriteBytes(reinterpret_cast<const uint8_t*>(vr.data()), 2);
    if (HasLongLength(vr)) {
      // The long form is two reserved zero bytes followed by the 4-byte length, matching what
      // ReadTag skips.
      Write16(0);
      Write32(length);
    } else {
      Write16(static_cast<uint16_t>(length));
    }
  } else {
    // Implicit VR, and groups 0000 and FFFE in every syntax, carry a 4-byte length only.
    Write32(length);
  }
  // Only the header is written when the length is not positive or the tag has no data.
  if (tag.length() <= 0 || tag.data() == nullptr) return;

  const size_t count = static_cast<size_t>(tag.length());
  const size_t word = WordSize(tag.vr());
  if (word == 0 || tag.bigEndian() == bigEndian_) {
    WriteBytes(tag.data(), count);
    return;
  }
  // Numbers held in the other byte order are turned around word by word.
  const size_t start = position_;
  WriteBytes(tag.data(), count);
  uint8_t* out = stream_.data() + start;
  // Trailing bytes that do not fill a whole word are left as they are.
  for (size_t i = 0; i + word <= count; i += word) {
    for (size_t a = i, b = i + word - 1; a < b; ++a, --b) std::swap(out[a], out[b]);
  }
}

bool BufData::ReadOjb(DcmObj* set, bool* too_many, bool charge) {
  if (too_many != nullptr) *too_many = false;
  // Charged a few elements ahead, not one by one: the budget is shared by
  // every thread.
  constexpr size_t kChargeStep = 64;
  over_budget_ = false;
  // The first kUnchargedElements elements are free. When decoded reaches 64, Grow takes 64 × 256 =
  // 16384 bytes for the next 64 elements, so the 65th and 129th elements each trigger a charge.
  size_t charged = kUnchargedElements;
  size_t decoded = 0;
  while (position_ < Size()) {
    // The limit is checked before reading, so the elements already in the set stay there.
    if (set->Count() >= kMaxElementsPerDataSet) {
      if (too_many != nullptr) *too_many = true;
      return false;
    }
    if (charge && decoded == charged) {
      if (!set->Share().Grow(kChargeStep * kDecodedElementBytes)) {
        over_budget_ = true;
        return false;
      }
      charged += kChargeStep;
    }
    ++decoded;
    auto tag = std::make_unique<DcmTag>();
    if (!ReadTag(tag.get(), set->explicitVR())) return false;
    // An empty (0000,0000) element ends the set successfully and is not added to it.
    if (tag->group() == 0x0000 && tag->element() == 0x0000 && tag->length() == 0) return true;
    // The element records the buffer's order, so WriteTag can later swap it for a buffer in the
    // other order.
    tag->SetBigEndian(bigEndian_);
    if (!set->explicitVR()) {
      tag->LookupVR();
      // Without explicit VRs, an unknown element of undefined length is treated as a sequence so
      // that DcmObj tracks its items as nested.
      if (tag->vr() == "UN" && tag->length() == kUndefinedLength) tag->SetVR("SQ");
    }
    // Meta elements are still read and counted against the budget before they are dropped.
    if (tag->group() == 0x0002) continue;
    set->AddTag(std::move(tag));
  }
  return true;
}

void BufData::WriteObj(const DcmObj& set) {
  Detach();
  // The buffer is switched to big endian for that transfer syntax but never back to little endian.
  if (set.transferSyntax() == kExplicitVRBigEndian) bigEndian_ = true;
  position_ = stream_.size();
  // Every element, including items and delimiters, uses the set's flag; WriteTag itself frames
  // group FFFE without a VR.
  for (int i = 0; i < set.Count(); ++i) WriteTag(*set.GetTag(i), set.explicitVR());
}

void BufData::WriteMetaHeader(const std::string& sopClassUid, const std::string& sopInstanceUid,
                              const std::string& transferSyntaxUid) {
  // The meta group is always little endian, so the caller's order is saved here and restored at
  // the end.
  const bool savedOrder = bigEndian_;
  bigEndian_ = false;
  shared_.reset();
  shared_begin_ = nullptr;
  shared_size_ = 0;
  // The whole stream is replaced, not just an empty one: 128 zero bytes, then "DICM" at bytes 128
  // to 131.
  stream_.assign(128, 0);
  position_ = 128;
  WriteBytes(reinterpret_cast<const uint8_t*>("DICM"), 4);
  // This is a placeholder. The element's header spans bytes 132 to 139 and its 4-byte value sits
  // at 140 to 143, where it is patched below.
  WriteTag(DcmTag(0x0002, 0x0000, "UL", uint32_t{0}), true);
  const uint8_t version[2] = {0x00, 0x01};
  WriteTag(DcmTag(0x0002, 0x0001, "OB", 2, version), true);
  WriteTag(DcmTag(0x0002, 0x0002, "UI", sopClassUid), true);
  WriteTag(DcmTag(0x0002, 0x0003, "UI", sopInstanceUid), true);
  WriteTag(DcmTag(0x0002, 0x0010, "UI", transferSyntaxUid), true);
  WriteTag(DcmTag(0x0002, 0x0012, "UI", kImplementationClassUid), true);
  // SH values are padded with a space; a zero byte there is an invalid value.
  const uint8_t name[12] = {'V', 'e', 'l', 'k', 'o', 'r', 'a', 'S', 'o', 'f', 't', ' '};
  WriteTag(DcmTag(0x0002, 0x0013, "SH", 12, name), true);
  // The group length counts every byte after its own value. For example, a stream of 294 bytes
  // gives 150.
  const uint32_t groupLength = static_cast<uint32_t>(stream_.size() - 144);
  const size_t end = position_;
  position_ = 140;
  Write32(groupLength);
  position_ = end;
  bigEndian_ = savedOrder;
}

bool BufData::SaveToFile(const std::string& fileName) {
  // An empty stream is refused so that no zero-length file is created.
  if (Size() == 0) {
    if (LogAt(0)) WriteLog("ERROR, BufData::SaveToFile, ms->Size==0");
    return false;
  }
  // Written whole or not at all: a reader never meets a file cut short.
  std::string error;
  if (!WriteWholeFile(fileName, Data(), Size(), &error)) {
    if (LogAt(0)) WriteLog("ERROR, BufData::SaveToFile, " + error);
    return false;
  }
  return true;
}

}  // namespace lumaxo
