/*
 * Checks that GetVersionString reads the version text built into an executable: 1.0.0 for the test
 * binary and for lumaxod in LUMAXO_BIN_DIR. It must give empty text for files without one,
 * folders, missing paths, and truncated or damaged copies.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/VersionText.h"
#include "platform/ExecutablePath.h"

namespace lumaxo {
namespace {

TEST(VersionTextTest, ReadsOwnFileVersion) {
  EXPECT_EQ(BuiltVersionString(), "1.0.0");
  EXPECT_EQ(GetVersionString(ExecutablePath()), "1.0.0");
  EXPECT_EQ(GetVersionString(std::string(LUMAXO_BIN_DIR) + "/lumaxod"), "1.0.0");
}

TEST(VersionTextTest, FilesWithoutVersionGiveEmptyText) {
  EXPECT_EQ(GetVersionString("/bin/sh"), "");
  EXPECT_EQ(GetVersionString("/no/such/file"), "");
  EXPECT_EQ(GetVersionString("/tmp"), "");

  // Truncated and damaged copies of a versioned executable must not crash.
  std::ifstream in(ExecutablePath(), std::ios::binary);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string bytes = whole.str();
  const std::string path =
      (std::filesystem::temp_directory_path() / ("lumaxo_version_" + std::to_string(::getpid())))
          .string();
  // Each size overwrites the same temporary file, with trunc removing whatever a longer earlier
  // copy left.
  for (size_t size : {size_t{0}, size_t{3}, size_t{64}, size_t{4096}, bytes.size() / 2}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, size);
    EXPECT_EQ(GetVersionString(path), "") << size;
  }
  std::string damaged = bytes;
  // Filling those eight bytes with 0x7f puts the offset far past the end of the file.
  for (size_t i = 0x28; i < 0x30 && i < damaged.size(); ++i) damaged[i] = '\x7f';  // e_shoff
  std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
  EXPECT_EQ(GetVersionString(path), "");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumaxo
