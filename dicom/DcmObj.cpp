/*
 * Holds a data set as an ordered list of owned DcmTag elements. Undefined-length sequences and
 * encapsulated pixel data are stored flat: the opening element, then its items and delimiters as
 * the following elements. GetUS, GetString and InsertTag track nesting depth so they only match or
 * place top-level elements. HasTag and the index-based calls see the whole flat list. Files pass
 * through BufData: LoadFile reads the meta group to choose the transfer syntax and then decodes
 * with ReadOjb; SaveFile writes a meta header and then every element.
 */
#include "dicom/DcmObj.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "dicom/BufData.h"
#include "platform/Log.h"

namespace lumaxo {
namespace {

// Only an undefined-length SQ opens nesting. A defined-length SQ keeps its items inside its own
// value bytes.
bool OpensUndefinedSequence(const DcmTag& tag) {
  return tag.vr() == "SQ" && tag.length() == kUndefinedLength;
}

}  // namespace

void DcmObj::Clear() {
  elements_.clear();
  // Clearing also gives back the memory budget that decoding charged to this set.
  share_.Release();
}

DcmTag* DcmObj::GetTag(int index) {
  if (index < 0 || index >= Count()) return nullptr;
  return elements_[static_cast<size_t>(index)].get();
}

const DcmTag* DcmObj::GetTag(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return elements_[static_cast<size_t>(index)].get();
}

void DcmObj::AddTag(std::unique_ptr<DcmTag> tag) {
  // A null tag is ignored, and a non-null one is appended with no regard to sort order.
  if (tag) elements_.push_back(std::move(tag));
}

void DcmObj::AddTag(DcmTag&& tag) { AddTag(std::make_unique<DcmTag>(std::move(tag))); }

void DcmObj::AddString(uint16_t group, uint16_t element, const std::string& text) {
  // The element has no VR yet; WriteTag looks one up from the dictionary when it writes the
  // element.
  AddTag(std::make_unique<DcmTag>(group, element, kNoVR, text));
}

void DcmObj::InsertTag(DcmTag&& tag) { InsertTag(std::make_unique<DcmTag>(std::move(tag))); }

// A group length met before the insertion point grows by the new element's length
// plus 8, but only when it is not the first element and not 0: a set that starts
// with a group length (a command set) carries a value its builder computed. On
// replacement the group length changes by the difference of the two values, so it
// stays exact.
void DcmObj::InsertTag(std::unique_ptr<DcmTag> tag) {
  if (!tag) return;
  const uint16_t group = tag->group();
  const uint16_t element = tag->element();
  int depth = 0;
  bool inPixelData = false;
  int groupLengthPos = -1;
  uint32_t groupLengthValue = 0;

  auto updateGroupLength = [&](int64_t growth) {
    // No update happens when no group length was found, when it is the first element, when its
    // value is 0, or when the group length element itself is being inserted.
    if (groupLengthPos <= 0 || groupLengthValue == 0 || element == 0x0000) return;
    uint32_t value = static_cast<uint32_t>(groupLengthValue + growth);
    DcmTag& lengthTag = *elements_[static_cast<size_t>(groupLengthPos)];
    uint8_t bytes[4] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    // The new value is built little endian and reversed to match a big-endian group length
    // element.
    if (lengthTag.bigEndian()) std::swap(bytes[0], bytes[3]), std::swap(bytes[1], bytes[2]);
    lengthTag.SetValue(4, bytes);
  };
  auto readGroupLength = [](const DcmTag& t) -> uint32_t {
    const uint8_t* d = t.data();
    if (t.bigEndian()) {
      return (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
    }
    return d[0] | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 24);
  };
  // On replacement, a negative length counts as 0. For example, replacing a 10-byte value with a
  // 4-byte one changes the group length by -6.
  const int32_t newLength = tag->length() < 0 ? 0 : tag->length();
  // An insertion counts the length as held, so an undefined length adds 7.
  const int32_t tagLength = tag->length();

  for (size_t i = 0; i < elements_.size(); ++i) {
    DcmTag& current = *elements_[i];
    const bool opensNesting = OpensUndefinedSequence(current) ||
                              (Is(current, 0xFFFE, 0xE000) && current.length() == kUndefinedLength);
    const bool opensPixelData = Is(current, 0x7FE0, 0x0010) && current.length() == kUndefinedLength;

    // An element that opens a sequence or encapsulated pixel data is itself a
    // top-level element: a new element sorting before it goes in front of it,
    // not behind its items. Its value is never replaced, as its items follow it.
    if (depth == 0 && !inPixelData) {
      // Only a 4-byte group length of the same group at top level is remembered for the update.
      if (current.group() == group && current.element() == 0x0000 && current.length() == 4) {
        groupLengthPos = static_cast<int>(i);
        groupLengthValue = readGroupLength(current);
      }
      if (current.group() == group && current.element() == element && !opensNesting &&
          !opensPixelData) {
        const int32_t oldLength = current.length() < 0 ? 0 : current.length();
        current.SetValue(tag->length(), tag->data());
        updateGroupLength(int64_t{newLength} - oldLength);
        return;
      }
      // Top-level elements are kept ordered by group and then element, so the new tag goes before
      // the first element that sorts after it.
      if ((current.group() == group && current.element() > element) || current.group() > group) {
        elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(i), std::move(tag));
        updateGroupLength(int64_t{tagLength} + 8);
        return;
      }
    }
    // Depth changes only after the checks, so an opening element is compared at its own level.
    if (opensNesting) ++depth;
    if (opensPixelData) inPixelData = true;

    // The delimiter of encapsulated pixel data closes no sequence.
    if (Is(current, 0xFFFE, 0xE00D) || (Is(current, 0xFFFE, 0xE0DD) && !inPixelData)) --depth;
    if (Is(current, 0xFFFE, 0xE0DD)) inPixelData = false;
  }
  // When nothing sorts after the new tag it is appended, and the group length still grows. For
  // example, 100 plus a 10-byte tag gives 118.
  elements_.push_back(std::move(tag));
  updateGroupLength(int64_t{tagLength} + 8);
}

void DcmObj::InsertData(uint16_t group, uint16_t element, int32_t length, const uint8_t* bytes) {
  InsertTag(std::make_unique<DcmTag>(group, element, kNoVR, length, bytes));
}

uint16_t DcmObj::GetUS(uint16_t group, uint16_t element) const {
  int depth = 0;
  for (const auto& tag : elements_) {
    if (OpensUndefinedSequence(*tag)) ++depth;
    // Elements nested in sequences are skipped. A missing element yields 0, which looks the same
    // as a stored 0.
    if (depth == 0 && Is(*tag, group, element)) return tag->GetUS();
    if (Is(*tag, 0xFFFE, 0xE0DD)) --depth;
  }
  return 0;
}

std::string DcmObj::GetString(uint16_t group, uint16_t element) const {
  int depth = 0;
  for (const auto& tag : elements_) {
    if (OpensUndefinedSequence(*tag)) ++depth;
    if (depth == 0 && Is(*tag, group, element)) return tag->GetString();
    if (Is(*tag, 0xFFFE, 0xE0DD)) --depth;
  }
  return std::string();
}

// Unlike GetString, this also matches elements nested inside sequences.
bool DcmObj::HasTag(uint16_t group, uint16_t element) const {
  for (const auto& tag : elements_) {
    if (Is(*tag, group, element)) return true;
  }
  return false;
}

void DcmObj::delTag(int index) {
  if (index < 0 || index >= Count()) {
    if (LogAt(0)) {
      WriteLog("ERROR, DcmObj::delTag, tried to delete a nonexistent tag, " +
               std::to_string(index));
    }
    return;
  }
  elements_.erase(elements_.begin() + index);
}

int DcmObj::delTags(const std::vector<bool>& marked) {
  size_t kept = 0;
  for (size_t i = 0; i < elements_.size(); ++i) {
    // A marked list shorter than the elements keeps the rest. For example, 5 elements with {false,
    // true, false, true} keeps indices 0, 2 and 4 and returns 2.
    if (i < marked.size() && marked[i]) continue;
    if (kept != i) elements_[kept] = std::move(elements_[i]);
    ++kept;
  }
  const int removed = static_cast<int>(elements_.size() - kept);
  elements_.resize(kept);
  return removed;
}

void DcmObj::Dump(std::vector<std::string>* lines, int level) {
  for (auto& tag : elements_) {
    // Group 0000 elements get their VR from the dictionary before dumping; with `lines` null, only
    // that lookup happens.
    if (tag->group() == 0x0000) tag->LookupVR();
    if (lines) lines->push_back(tag->Dump(level));
  }
}

bool DcmObj::SaveFile(const std::string& fileName, const std::string& sopClassUid,
                      const std::string& sopInstanceUid) {
  const bool bigEndian = transferSyntax_ == kExplicitVRBigEndian;
  // The set itself is marked big endian so its later writes agree with the syntax named in the
  // meta header.
  if (bigEndian) bigEndian_ = true;
  BufData buffer(false);
  buffer.WriteMetaHeader(sopClassUid, sopInstanceUid, transferSyntax_);
  buffer.SetBigEndian(bigEndian);
  buffer.WriteObj(*this);
  return buffer.SaveToFile(fileName);
}

bool DcmObj::LoadFile(const std::string& fileName) {
  // The set is cleared first, so a failure leaves it empty or holding only the elements decoded so
  // far.
  Clear();
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    if (LogAt(0)) WriteLog("ERROR, DcmObj::LoadFile, cannot open " + fileName);
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  // A file counts as having a meta header only when it has the 128-byte preamble plus "DICM".
  // Otherwise it is decoded from byte 0 as implicit VR little endian.
  const bool hasMeta = bytes.size() >= 132 && std::memcmp(bytes.data() + 128, "DICM", 4) == 0;
  BufData buffer(std::move(bytes), false);
  std::string syntax = kImplicitVRLittleEndian;
  if (hasMeta) {
    buffer.Seek(132);
    // The meta group is explicit VR little endian; it ends where group 0x0002 ends.
    while (buffer.Position() < buffer.Size()) {
      const size_t start = buffer.Position();
      uint16_t group = 0;
      if (!buffer.Read16(&group)) break;
      // The group is only peeked at: seeking back lets ReadTag read the whole element. The loop
      // stops at the first element outside group 0002.
      buffer.Seek(start);
      if (group != 0x0002) break;
      DcmTag tag;
      if (!buffer.ReadTag(&tag, true)) {
        if (LogAt(0)) WriteLog("ERROR, DcmObj::LoadFile, bad meta header in " + fileName);
        return false;
      }
      // Only (0002,0010) is kept, as the transfer syntax; the other meta elements are read and
      // dropped.
      if (tag.element() == 0x0010) syntax = tag.GetString();
    }
  }
  transferSyntax_ = syntax;
  // Any syntax other than implicit VR little endian is read as explicit VR, and only explicit big
  // endian is read as big endian.
  explicitVR_ = syntax != kImplicitVRLittleEndian;
  bigEndian_ = syntax == kExplicitVRBigEndian;
  buffer.SetBigEndian(bigEndian_);
  // The decode is not charged against any budget.
  if (!buffer.ReadOjb(this)) {
    if (LogAt(0)) WriteLog("ERROR, DcmObj::LoadFile, cannot decode " + fileName);
    return false;
  }
  return true;
}

bool DecodeNested(const DcmObj& outer, const DcmTag& tag, DcmObj* inner) {
  inner->Clear();
  // Item bytes carry no syntax of their own, so the inner set takes the outer set's VR mode and
  // byte order before UnpackObj parses them.
  inner->SetExplicitVR(outer.explicitVR());
  inner->SetBigEndian(outer.bigEndian());
  return tag.UnpackObj(inner);
}

}  // namespace lumaxo
