// Large blocks are reused after they are freed, up to the cache's bound, and
// handed back on request; bitmaps built on them keep value semantics.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/BlockCache.h"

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

}  // namespace
}  // namespace lumaxo
