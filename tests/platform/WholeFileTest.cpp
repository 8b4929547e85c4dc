#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/WholeFile.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::TempFolder;

size_t EntriesIn(const fs::path& folder) {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}

// A write that cannot complete leaves the earlier file as it was and no
// temporary file beside it.
TEST(WholeFileTest, WholeOrNothing) {
  TempFolder folder;
  const fs::path file = folder.Path() / "film";
  std::string error;
  ASSERT_TRUE(WriteWholeFile(file.string(), "first", 5, &error)) << error;
  ASSERT_TRUE(WriteWholeFile(file.string(), "second", 6, &error)) << error;
  EXPECT_EQ(ReadFile(file), "second");
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);

  EXPECT_FALSE(WriteWholeFile((folder.Path() / "missing" / "film").string(), "x", 1, &error));
  EXPECT_NE(error.find("cannot create " + (folder.Path() / "missing" / "film").string()),
            std::string::npos);
  EXPECT_NE(error.find("No such file or directory"), std::string::npos);

  const fs::path blocked = folder.Path() / "blocked";
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(WriteWholeFile(blocked.string(), "x", 1, &error));
  EXPECT_NE(error.find("cannot rename"), std::string::npos);
  EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}

TEST(WholeFileTest, CreateFoldersMakesParentsAndNamesWhatIsInTheWay) {
  TempFolder folder;
  std::string error;
  EXPECT_TRUE(CreateFolders((folder.Path() / "a" / "b" / "c").string(), &error)) << error;
  EXPECT_TRUE(CreateFolders((folder.Path() / "a" / "b").string(), &error));
  ASSERT_TRUE(WriteWholeFile((folder.Path() / "file").string(), "x", 1, &error));
  EXPECT_FALSE(CreateFolders((folder.Path() / "file").string(), &error));
  EXPECT_NE(error.find("cannot create folder " + (folder.Path() / "file").string()),
            std::string::npos);
}

}  // namespace
}  // namespace lumaxo
