// Memory blocks for page rasters and cells, kept for reuse when freed.
//
// Every film allocates and frees megabytes of pixels. Fresh memory costs the
// kernel a page fault and a zeroed page per 4 KiB, and gives it back on free:
// under load that was the largest cost of a film after the JPEG encoder. A
// freed block of kMinCachedBytes or more goes to a process-wide cache instead
// (at most kMaxCachedBytes of free blocks) and is taken again by a later block
// of about its size. ReleaseCachedBlocks hands the cache back to the system;
// the service calls it once it has had no association for a second, so an
// idle service stays small while back-to-back jobs reuse warm blocks.
// Thread-safe.
#ifndef LUMAXO_PLATFORM_BLOCKCACHE_H_
#define LUMAXO_PLATFORM_BLOCKCACHE_H_

#include <cstddef>
#include <cstdint>

namespace lumaxo {

inline constexpr size_t kMinCachedBytes = size_t{256} << 10;
inline constexpr size_t kMaxCachedBytes = size_t{64} << 20;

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

// Unmaps every cached free block.
void ReleaseCachedBlocks();

// Bytes of free blocks in the cache now.
size_t CachedBlockBytes();

}  // namespace lumaxo

#endif  // LUMAXO_PLATFORM_BLOCKCACHE_H_
