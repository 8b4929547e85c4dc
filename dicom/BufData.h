// Encodes DcmTag and DcmObj into bytes and back, in implicit VR little endian,
// explicit VR little endian and explicit VR big endian; builds DICOM files.
//
// A BufData owns a memory stream with a current position. Group and element
// numbers and lengths follow the buffer's byte order; value bytes are copied as
// they are, except that binary values (US, SS, UL, SL, FL, FD, AT, OW, OF) of an
// element whose byte order differs from the buffer's are swapped on writing.
// Decoding never reads or allocates beyond what the stream holds. Not thread-safe.
#ifndef LUMAXO_DICOM_BUFDATA_H_
#define LUMAXO_DICOM_BUFDATA_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumaxo {

class DcmObj;
class DcmTag;

class BufData {
 public:
  // An empty stream in the given byte order.
  explicit BufData(bool bigEndian = false);
  // A stream over `bytes` (taken over), positioned at its start.
  BufData(std::vector<uint8_t>&& bytes, bool bigEndian);
  // A read-only stream over `count` bytes at `begin` inside `owner`. Values of
  // kShareBytes or more that ReadTag reads share `owner` instead of copying.
  BufData(std::shared_ptr<const void> owner, const uint8_t* begin, size_t count, bool bigEndian);

  // Values at least this long are shared with the stream by ReadTag rather
  // than copied (the stream's bytes then live as long as such an element).
  static constexpr size_t kShareBytes = 4096;

  bool bigEndian() const { return bigEndian_; }
  void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

  // The stream. Position() is where the next read or write happens.
  const std::vector<uint8_t>& Bytes() const;
  std::vector<uint8_t> TakeBytes();             // empties the stream
  void SetBytes(std::vector<uint8_t>&& bytes);  // position 0
  size_t Size() const { return shared_ ? shared_size_ : stream_.size(); }
  size_t Position() const { return position_; }
  // Moves the position; beyond the end it is clamped to the end.
  void Seek(size_t position);

  // Reads in the buffer's byte order; false (nothing consumed) when the stream
  // holds too few bytes.
  bool Read16(uint16_t* value);
  bool Read32(uint32_t* value);
  // Copies up to `count` bytes to `out`; returns how many were copied.
  size_t ReadBytes(uint8_t* out, size_t count);
  // Write at the position (overwriting, then growing the stream).
  void Write16(uint16_t value);
  void Write32(uint32_t value);
  void WriteBytes(const uint8_t* bytes, size_t count);

  // Reads one element at the position into `tag` (an empty DcmTag); a value of
  // kShareBytes or more shares the stream's bytes. A value cut
  // short by the end of the stream is a warning: the element keeps the bytes that
  // are there (its length becomes their count) and the result is true. A header
  // cut short fails with "ERROR: BufData::ReadTag, ..." logged.
  bool ReadTag(DcmTag* tag, bool explicitVR);
  // Writes one element at the position.
  void WriteTag(const DcmTag& tag, bool explicitVR);

  // Reads elements from the position to the end into `set` with the set's
  // explicitVR flag (the caller sets it and the buffer's byte order). Elements of
  // group 0x0002 are dropped; a (0000,0000) of length 0 ends the set. Returns
  // false when an element cannot be read, keeping the elements read so far, and
  // false with *too_many set (when given; nothing logged) when more elements
  // follow once the set holds kMaxElementsPerDataSet.
  // With `charge`, each element after the first kUnchargedElements also takes
  // kDecodedElementBytes from the memory budget into set->Share(); when the
  // budget has no more, the decode stops there (false, OverBudget() true,
  // nothing logged).
  bool ReadOjb(DcmObj* set, bool* too_many = nullptr, bool charge = false);
  // The last ReadOjb stopped at the memory budget.
  bool OverBudget() const { return over_budget_; }
  // What one decoded element holds beyond the value bytes it shares with the
  // message: the element, its slot in the set, the allocator's headers, a short
  // value copied out.
  static constexpr size_t kDecodedElementBytes = 256;
  // Elements any set may hold whatever the budget (a command set, a print
  // request): part of the service's fixed overhead, per association.
  static constexpr size_t kUnchargedElements = 64;
  // Appends every element of `set` in list order with its explicitVR flag; the
  // buffer becomes big-endian first when the set is "1.2.840.10008.1.2.2".
  void WriteObj(const DcmObj& set);

  // Writes preamble, "DICM" and the meta group at the start of an empty stream,
  // in explicit VR little endian, and leaves the position at its end.
  void WriteMetaHeader(const std::string& sopClassUid, const std::string& sopInstanceUid,
                       const std::string& transferSyntaxUid);
  // Writes the whole stream to `fileName`, overwriting it. Logs and returns false
  // when the stream is empty or the write fails.
  bool SaveToFile(const std::string& fileName);

 private:
  // The stream's bytes and length, owned or shared.
  const uint8_t* Data() const { return shared_ ? shared_begin_ : stream_.data(); }
  // Turns a shared stream into an owned copy before it is written.
  void Detach();

  bool bigEndian_;
  std::vector<uint8_t> stream_;
  // When set, the stream is shared_size_ bytes at shared_begin_ inside shared_
  // (read-only; stream_ is empty).
  std::shared_ptr<const void> shared_;
  const uint8_t* shared_begin_ = nullptr;
  size_t shared_size_ = 0;
  size_t position_ = 0;
  bool over_budget_ = false;
};

}  // namespace lumaxo

#endif  // LUMAXO_DICOM_BUFDATA_H_
