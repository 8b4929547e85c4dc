// Large blocks are reused after they are freed, up to the cache's bound, and
// handed back on request; bitmaps built on them keep value semantics.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/BlockCache.h"
#include "platform/JpegCodec.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

TEST(BlockCacheTest, FreedLargeBlocksAreReusedBoundedAndReleased) {
  ReleaseCachedBlocks();
  const size_t size = size_t{3} << 20;
  uint8_t* first = nullptr;
  {
    Block block(size);
    ASSERT_NE(block.Data(), nullptr);
    std::memset(block.Data(), 0xAB, size);
    first = block.Data();
  }
  EXPECT_GE(CachedBlockBytes(), size);
  {
    // A block a little smaller takes the cached one; a much smaller one does not.
    Block again(size - 4096);
    EXPECT_EQ(again.Data(), first);
    Block small(kMinCachedBytes);
    EXPECT_NE(small.Data(), first);
  }
  // Freed blocks beyond the bound are not kept.
  {
    std::vector<Block> many;
    for (size_t total = 0; total <= 2 * kMaxCachedBytes; total += size) many.emplace_back(size);
  }
  EXPECT_LE(CachedBlockBytes(), kMaxCachedBytes);
  ReleaseCachedBlocks();
  EXPECT_EQ(CachedBlockBytes(), 0u);

  // Small blocks come from the heap and are never cached.
  {
    Block tiny(100);
    ASSERT_NE(tiny.Data(), nullptr);
  }
  EXPECT_EQ(CachedBlockBytes(), 0u);
  EXPECT_EQ(Block(0).Data(), nullptr);
}

// An idle release may keep the most recently freed blocks warm, up to a bound;
// the peak of blocks in use then starts again.
TEST(BlockCacheTest, ReleaseKeepsTheLatestBlocksWithinItsBound) {
  ReleaseCachedBlocks();
  const size_t mb = size_t{1} << 20;
  const size_t before = PeakBlockBytes();
  uint8_t* third = nullptr;
  {
    Block first(1 * mb), second(2 * mb), latest(3 * mb);
    ASSERT_NE(latest.Data(), nullptr);
    third = latest.Data();
    EXPECT_GE(PeakBlockBytes(), before + 6 * mb);
    first = Block();
    second = Block();
  }  // freed in the order 1, 2, 3 MB
  ReleaseCachedBlocks(4 * mb);
  // 3 MB and then 1 MB fit in 4; the 2 MB block does not.
  EXPECT_EQ(CachedBlockBytes(), 4 * mb);
  EXPECT_LT(PeakBlockBytes(), before + 6 * mb);
  {
    Block again(3 * mb);
    EXPECT_EQ(again.Data(), third);
  }
  ReleaseCachedBlocks();
  EXPECT_EQ(CachedBlockBytes(), 0u);
}

TEST(BlockCacheTest, GrownBlocksKeepTheirBytes) {
  for (size_t size : {size_t{1000}, size_t{1} << 20}) {
    Block block(size);
    ASSERT_NE(block.Data(), nullptr);
    for (size_t i = 0; i < size; ++i) block.Data()[i] = static_cast<uint8_t>(i * 31);
    ASSERT_TRUE(block.Grow(5 * size + 12345));
    EXPECT_EQ(block.Size(), 5 * size + 12345);
    block.Data()[block.Size() - 1] = 1;  // writable to its end
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(block.Data()[i], static_cast<uint8_t>(i * 31)) << i;
  }
}

// Noise at quality 100 compresses worse than the first block the encoder takes: the block
// grows and the JPEG is still whole.
TEST(BlockCacheTest, JpegLargerThanItsEstimateIsWhole) {
  const int w = 1000, h = 1000;
  std::vector<uint8_t> noise(static_cast<size_t>(w) * h);
  uint32_t state = 12345;
  for (uint8_t& b : noise) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  Block jpeg;
  size_t length = 0;
  ASSERT_TRUE(CompressJpeg(w, h, 1, noise.data(), 100, &jpeg, &length, nullptr));
  EXPECT_GT(length, noise.size() / 4 * 3 + 65536);  // beyond the first block
  std::vector<uint8_t> vector_jpeg;
  ASSERT_TRUE(CompressJpeg(w, h, 1, noise.data(), 100, &vector_jpeg, nullptr));
  ASSERT_EQ(vector_jpeg.size(), length);
  EXPECT_EQ(std::memcmp(vector_jpeg.data(), jpeg.Data(), length), 0);
  JpegInfo info;
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(DecompressJpeg(jpeg.Data(), length, &info, &decoded, nullptr));
  EXPECT_EQ(info.width, w);
  EXPECT_EQ(info.height, h);
}

TEST(BlockCacheTest, BitmapsCopyAndMoveTheirPixels) {
  Bitmap page(1000, 700, PixelFormat::pf24bit);  // a cached-size block
  ASSERT_EQ(page.Width(), 1000);
  EXPECT_EQ(page.ScanLine(699)[2999], 0);  // made zero-filled
  page.Fill(0x102030);
  Bitmap copy = page;
  page.Fill(0xFFFFFF);
  EXPECT_EQ(copy.ScanLine(699)[2997], 0x30);  // blue, green, red
  EXPECT_EQ(copy.ScanLine(699)[2999], 0x10);
  Bitmap moved = std::move(copy);
  EXPECT_TRUE(copy.Empty());
  EXPECT_EQ(moved.ScanLine(0)[1], 0x20);
  ASSERT_TRUE(moved.Reset(10, 10, PixelFormat::pf8bit, 0x808080));
  EXPECT_EQ(moved.ScanLine(9)[9], 0x80);
  EXPECT_FALSE(moved.Reset(-1, 10, PixelFormat::pf8bit, 0));
  EXPECT_TRUE(moved.Empty());
}

#ifdef LUMAXO_TEST_ASAN
// Mapped blocks keep AddressSanitizer's watch: a write past the size asked for
// and a read of a block waiting in the cache are reported as on the heap.
TEST(BlockCacheDeathTest, SanitizerSeesPastTheEndAndIntoCachedBlocks) {
  const size_t size = (size_t{1} << 20) + 100;  // slack before the page's end
  EXPECT_DEATH(
      {
        Block block(size);
        volatile uint8_t* end = block.Data() + size;
        *end = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        volatile uint8_t* stale = nullptr;
        {
          Block block(size);
          stale = block.Data();
        }
        (void)*stale;
      },
      "use-after-poison");
  Block grown(size);
  ASSERT_TRUE(grown.Grow(3 * size));
  grown.Data()[3 * size - 1] = 1;  // the grown part is in use
}
#endif

}  // namespace
}  // namespace lumaxo
