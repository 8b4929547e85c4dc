#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextFile.h"
#include "platform/WholeFile.h"
#include "tests/support/TestSupport.h"

// The order in which a write flushes and renames is what makes it survive a
// power cut, and nothing on the disk shows it afterwards: this test program
// puts itself in front of the C library's fsync and rename and records them
// while a test asks it to.
namespace {
std::atomic<bool> g_recording{false};
std::vector<std::string> g_calls;  // "fsync file INODE", "fsync folder INODE", "rename"
}  // namespace

extern "C" int fsync(int fd) {
  if (g_recording) {
    struct stat info {};
    if (::fstat(fd, &info) == 0)
      g_calls.push_back(std::string(S_ISDIR(info.st_mode) ? "fsync folder " : "fsync file ") +
                        std::to_string(info.st_ino));
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  if (g_recording) g_calls.push_back("rename");
  return static_cast<int>(::syscall(SYS_renameat2, from_folder, from, to_folder, to, 0));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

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

std::string Inode(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? std::to_string(info.st_ino) : "?";
}

// The file's bytes reach the disk before its name, and the folder holding the
// name is flushed after the rename.
TEST(WholeFileTest, FlushesTheFileThenRenamesThenFlushesTheFolder) {
  TempFolder folder;
  const fs::path file = folder.Path() / "film";
  std::string error;
  g_calls.clear();
  g_recording = true;
  const bool written = WriteWholeFile(file.string(), "film", 4, &error);
  g_recording = false;
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(g_calls, (std::vector<std::string>{"fsync file " + Inode(file), "rename",
                                               "fsync folder " + Inode(folder.Path())}));

  EXPECT_TRUE(SyncFolderOf(file.string(), &error)) << error;
  EXPECT_FALSE(SyncFolderOf((folder.Path() / "gone" / "film").string(), &error));
  EXPECT_NE(error.find("cannot open folder " + (folder.Path() / "gone").string()),
            std::string::npos)
      << error;
}

// Pages of `file` in the page cache.
size_t ResidentPages(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const size_t size = fs::file_size(file);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return 0;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  size_t count = 0;
  if (::mincore(map, size, resident.data()) == 0) {
    for (unsigned char r : resident) count += r & 1;
  }
  ::munmap(map, size);
  return count;
}

// A film is written as any service file, whole and flushed, but its pages do
// not stay in the page cache: the next film reuses that memory.
TEST(WholeFileTest, AnUncachedFileIsWrittenTheSameWayAndLeavesThePageCache) {
  TempFolder folder;
  const std::string bytes(1 << 20, 'f');
  const fs::path film = folder.Path() / "film", cached = folder.Path() / "cached";
  std::string error;
  g_calls.clear();
  g_recording = true;
  const bool written = WriteWholeFileUncached(film.string(), bytes.data(), bytes.size(), &error);
  g_recording = false;
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(g_calls, (std::vector<std::string>{"fsync file " + Inode(film), "rename",
                                               "fsync folder " + Inode(folder.Path())}));
  EXPECT_EQ(fs::status(film).permissions() & fs::perms::all,
            static_cast<fs::perms>(kServiceFileMode));
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);  // no temporary file left
  ASSERT_TRUE(WriteWholeFile(cached.string(), bytes.data(), bytes.size(), &error)) << error;
  // tmpfs keeps every page, and a file system that caches nothing shows no
  // difference either.
  struct statfs where {};
  if (::statfs(folder.Path().c_str(), &where) != 0 || where.f_type == TMPFS_MAGIC ||
      ResidentPages(cached) == 0) {
    EXPECT_EQ(ReadFile(film), bytes);
    GTEST_SKIP() << "the page cache of " << folder.Path() << " keeps written pages";
  }
  EXPECT_EQ(ResidentPages(film), 0u);
  EXPECT_EQ(ReadFile(film), bytes);
}

// Settings are replaced the same way, keeping what the operator gave the file:
// its mode (the service's account reads it) and a link to where it really is.
TEST(WholeFileTest, ReplacingKeepsTheModeAndFollowsALink) {
  TempFolder folder;
  const fs::path real = folder.Path() / "real.ini";
  const fs::path link = folder.Path() / "lumaxo.ini";
  test_support::WriteFile(real, "old");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, link);
  ASSERT_TRUE(WriteTextFile(link.string(), "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
  EXPECT_EQ(EntriesIn(folder.Path()), 2u);
}

// A reader of a settings file rewritten over and over meets one whole version
// or the other, never an empty or shortened file.
TEST(WholeFileTest, AReaderNeverMeetsAPartOfASettingsFile) {
  TempFolder folder;
  const std::string path = (folder.Path() / "printers.txt").string();
  const std::string versions[2] = {std::string(20000, 'a') + "\n", std::string(30000, 'b') + "\n"};
  ASSERT_TRUE(WriteTextFile(path, versions[0]));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 60; ++i) EXPECT_TRUE(WriteTextFile(path, versions[i % 2]));
    done = true;
  });
  int reads = 0;
  int torn = 0;
  while (!done) {
    std::string text;
    ASSERT_TRUE(ReadTextFile(path, text));
    if (text != versions[0] && text != versions[1]) ++torn;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(EntriesIn(folder.Path()), 1u);
}

// Sets the umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Films, DICOM files and logs are patient data: made 0640 in folders made 0750
// whatever the umask (0 here, as a service started by hand may have), while a
// settings file keeps taking its mode from the umask or the file it replaces.
TEST(WholeFileTest, ServiceFilesAndFoldersHaveTheirOwnModeWhateverTheUmask) {
  TempFolder folder;
  Umask open_to_all(0);
  std::string error;
  const fs::path films = folder.Path() / "filmbox" / "CT1";
  ASSERT_TRUE(CreateFolders(films.string(), &error)) << error;
  ASSERT_TRUE(WriteWholeFile((films / "film.jpg").string(), "x", 1, &error)) << error;
  const int log = OpenForAppending((folder.Path() / "log.txt").string());
  ASSERT_GE(log, 0);
  ::close(log);
  ASSERT_TRUE(WriteTextFile((folder.Path() / "lumaxo.ini").string(), "[LUMAXO]\n"));

  EXPECT_EQ(ModeOf(folder.Path() / "filmbox"), 0750u);
  EXPECT_EQ(ModeOf(films), 0750u);
  EXPECT_EQ(ModeOf(films / "film.jpg"), 0640u);
  EXPECT_EQ(ModeOf(folder.Path() / "log.txt"), 0640u);
  EXPECT_EQ(ModeOf(folder.Path() / "lumaxo.ini"), 0666u);
  // A folder or log that is there already keeps the mode it was given.
  ::chmod(films.c_str(), 0700);
  ::chmod((folder.Path() / "log.txt").c_str(), 0600);
  ASSERT_TRUE(CreateFolders(films.string(), &error));
  const int again = OpenForAppending((folder.Path() / "log.txt").string());
  ASSERT_GE(again, 0);
  ::close(again);
  EXPECT_EQ(ModeOf(films), 0700u);
  EXPECT_EQ(ModeOf(folder.Path() / "log.txt"), 0600u);
}

// A link planted where the service writes never leads its files elsewhere: a
// film folder that is a link is refused, a link at a film's or a log's name is
// replaced or refused, and the files the links name stay untouched.
TEST(WholeFileTest, ServiceFilesNeverFollowALink) {
  TempFolder folder;
  std::string error;
  const fs::path elsewhere = folder.Path() / "elsewhere";
  const fs::path films = folder.Path() / "filmbox";
  fs::create_directories(elsewhere);
  fs::create_directories(films);
  test_support::WriteFile(elsewhere / "victim", "kept");
  fs::create_symlink(elsewhere, films / "CT1");
  fs::create_symlink(elsewhere / "victim", films / "film.jpg");
  fs::create_symlink(elsewhere / "victim", folder.Path() / "log.txt");

  EXPECT_FALSE(WriteWholeFile((films / "CT1" / "film.jpg").string(), "film", 4, &error));
  EXPECT_NE(error.find("cannot create " + (films / "CT1" / "film.jpg").string()), std::string::npos)
      << error;
  ASSERT_TRUE(WriteWholeFile((films / "film.jpg").string(), "film", 4, &error)) << error;
  EXPECT_FALSE(fs::is_symlink(films / "film.jpg"));
  EXPECT_EQ(ReadFile(films / "film.jpg"), "film");
  EXPECT_EQ(OpenForAppending((folder.Path() / "log.txt").string()), -1);
  EXPECT_EQ(errno, ELOOP);

  EXPECT_EQ(ReadFile(elsewhere / "victim"), "kept");
  EXPECT_EQ(EntriesIn(elsewhere), 1u);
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
