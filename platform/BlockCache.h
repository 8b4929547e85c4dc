// Memory blocks for page rasters and cells, kept for reuse when freed.
//
// Every film allocates and frees megabytes of pixels. Fresh memory costs the
// kernel a page fault and a zeroed page per 4 KiB, and gives it back on free:
// under load that was the largest cost of a film after the JPEG encoder. A
// freed block of kMinCachedBytes or more goes to a process-wide cache instead
// (at most kMaxCachedBytes of free blocks) and is taken again by a later block
// of about its size. ReleaseCachedBlocks hands the cache back to the system;
// the service calls it once it has had no association for a second, keeping
// about one film's worth warm, so an idle service stays small while
// back-to-back jobs, and a lone job after a pause, reuse warm blocks.
// Thread-safe.
#ifndef LUMAXO_PLATFORM_BLOCKCACHE_H_
#define LUMAXO_PLATFORM_BLOCKCACHE_H_

#include <cstddef>
#include <cstdint>

namespace lumaxo {

inline constexpr size_t kMinCachedBytes = size_t{256} << 10;
inline constexpr size_t kMaxCachedBytes = size_t{64} << 20;
// The most the service keeps cached across an idle gap (see
// ReleaseCachedBlocks): about one large film's page, cells and messages.
inline constexpr size_t kMaxWarmBytes = size_t{16} << 20;

// The owner of one block of `size` bytes whose contents are unspecified when
// made. Movable, not copyable.
class Block {
 public:
  Block() = default;
  // A block of `size` bytes; Data() is null when there was no memory for it
  // (and for size 0).
  explicit Block(size_t size);
  ~Block();
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // Makes the block `size` bytes long, keeping its contents (a mapped block
  // is remapped, not copied). False, the block unchanged, without memory.
  bool Grow(size_t size);

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void Free();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // what was mapped (large blocks) or 0 (heap)
};

// Unmaps the cached free blocks but the most recently freed ones that
// together hold at most `keep_bytes` (0: every block), and starts
// PeakBlockBytes again from the bytes in use now.
void ReleaseCachedBlocks(size_t keep_bytes = 0);

// The most bytes of cached-size blocks in use at once since the last
// ReleaseCachedBlocks (or the start).
size_t PeakBlockBytes();

// Bytes of free blocks in the cache now.
size_t CachedBlockBytes();

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_BLOCKCACHE_H_
