#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/ConsumedPages.h"

namespace lumaxo {
namespace {

// Pages wholly inside the consumed front go back (read as zeros); the page
// holding bytes still to be read, and memory around the buffer, stay.
TEST(ConsumedPagesTest, GivesBackOnlyWholePagesOfTheConsumedFront) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t total = 8 * page;
  void* area = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* bytes = static_cast<uint8_t*>(area);
  std::memset(bytes, 0xAB, total);
  // The buffer starts and ends inside pages that hold other data too.
  uint8_t* begin = bytes + 100;
  const size_t size = 6 * page;
  auto untouched = [&](size_t offset) { return bytes[offset] == 0xAB; };

  ConsumedPages kept(begin, size, false);
  kept.Consume(size);
  EXPECT_TRUE(untouched(page + 10));

  ConsumedPages pages(begin, size, true);
  pages.Consume(2 * page);  // up to bytes + 2 pages + 100: pages 1 and 2 not wholly
  EXPECT_TRUE(untouched(0));
  EXPECT_TRUE(untouched(page - 1));
  EXPECT_EQ(bytes[page], 0);
  EXPECT_EQ(bytes[2 * page - 1], 0);
  EXPECT_TRUE(untouched(2 * page));
  pages.Consume(page);  // less than before: nothing
  EXPECT_TRUE(untouched(2 * page));
  pages.Consume(100 * page);  // beyond the end: up to the page holding the end
  EXPECT_EQ(bytes[6 * page - 1], 0);
  EXPECT_TRUE(untouched(6 * page));
  EXPECT_TRUE(untouched(8 * page - 1));
  ::munmap(area, total);
}

}  // namespace
}  // namespace lumaxo
