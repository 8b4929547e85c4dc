// What a crash leaves in the film and image folders, put right at the next
// start; and a failed film under a DICOM rule that leaves no Hardcopy Image
// behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dicom/DcmObj.h"
#include "output/CrashRecovery.h"
#include "output/StoredPrint.h"
#include "output/StoredSession.h"
#include "platform/WholeFile.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::ReadFile;
using test_support::TempFolder;
using test_support::WriteFile;

// An image box N-SET data set of a 2 x 2 8-bit image.
void MakeImageBoxSet(DcmObj* set) {
  DcmObj pixels;
  pixels.AddTag(DcmTag(0x0028, 0x0002, "US", uint16_t{1}));
  pixels.AddString(0x0028, 0x0004, "MONOCHROME2");
  pixels.AddTag(DcmTag(0x0028, 0x0010, "US", uint16_t{2}));
  pixels.AddTag(DcmTag(0x0028, 0x0011, "US", uint16_t{2}));
  pixels.AddTag(DcmTag(0x0028, 0x0100, "US", uint16_t{8}));
  pixels.AddTag(DcmTag(0x0028, 0x0101, "US", uint16_t{8}));
  pixels.AddTag(DcmTag(0x0028, 0x0102, "US", uint16_t{7}));
  pixels.AddTag(DcmTag(0x0028, 0x0103, "US", uint16_t{0}));
  const uint8_t data[4] = {1, 2, 3, 4};
  pixels.AddTag(DcmTag(0x7FE0, 0x0010, "OW", 4, data));
  DcmTag item;
  item.PackObj(0xFFFE, 0xE000, pixels);
  DcmObj items;
  items.AddTag(std::move(item));
  DcmTag sequence;
  sequence.PackObj(0x2020, 0x0110, items);
  set->AddTag(std::move(sequence));
}

// Saves a film box `film_box_uid` with the image boxes `image_uids` for the
// called AE title "CALLED"; returns the study folder.
fs::path SavePrint(const std::string& image_dir, const std::string& film_box_uid,
                   const std::vector<std::string>& image_uids) {
  StoredSession session(image_dir);
  DcmObj request;
  request.AddString(0x2010, 0x0010, "STANDARD\\2,2");
  session.SetFilmSession(request);
  StoredPrint* print = session.AddFilmBox(request, film_box_uid, "CALLING", "CALLED", "DICOM");
  for (const std::string& uid : image_uids) {
    DcmObj set;
    MakeImageBoxSet(&set);
    EXPECT_EQ(print->AddImageBox(set, uid), 0);
  }
  EXPECT_TRUE(session.SavePrint(print, "CALLED"));
  return fs::path(image_dir) / session.studyUid();
}

TEST(CrashRecoveryTest, TemporaryFilesGoAndInterruptedStudiesAreFinished) {
  TempFolder folder;
  LogCapture log;
  const std::string films = (folder.Path() / "filmbox").string() + "/";
  const std::string images = (folder.Path() / "imagebox").string() + "/";
  // As a crash leaves them: a zero-length JPEG and a PDF of a film being
  // written, a study with a saved Stored Print, a second film's Hardcopy
  // Images (written whole and cut short) without its Stored Print, and no
  // marker; a finished study; a study of Hardcopy Images only.
  fs::create_directories(folder.Path() / "filmbox/CT1");
  WriteFile(folder.Path() / "filmbox/CT1/0915_14INX17IN_CHEST_1.jpg.part123.0", "");
  WriteFile(folder.Path() / "filmbox/CT1/0915_14INX17IN_CHEST_2.pdf.part123.7", "%PDF-1.4");
  WriteFile(folder.Path() / "filmbox/CT1/0914_14INX17IN_CHEST_0.jpg", "kept");
  WriteFile(folder.Path() / "filmbox/CT1/notes.part", "not ours");
  const fs::path open = SavePrint(images, "1.2.5.1", {"1.2.5.1.1", "1.2.5.1.2"});
  WriteFile(open / "HG.1.2.5.2.1", "a whole Hardcopy Image of an unsaved film");
  WriteFile(open / "HG.1.2.5.2.2.part123.3", "cut sh");
  WriteFile(open / "SP.1.2.5.2.part123.4", "");
  WriteFile(open / "finalized.part123.5", "CALLED\r\n");
  const fs::path done = SavePrint(images, "1.2.6.1", {"1.2.6.1.1"});
  WriteFile(done / "finalized", "EARLIER\r\n20240101\r\n");
  const fs::path orphans = fs::path(images) / "1.2.7";
  fs::create_directories(orphans);
  WriteFile(orphans / "HG.1.2.7.1", "x");
  fs::create_symlink(folder.Path() / "filmbox/CT1/0914_14INX17IN_CHEST_0.jpg", open / "HG.1.2.5.9");

  const CrashRecoveryReport report = RecoverAfterCrash(films, images);
  EXPECT_EQ(report.temporary_files_removed, 5);
  EXPECT_EQ(report.hardcopy_images_removed, 2);
  EXPECT_EQ(report.markers_written, 1);
  EXPECT_EQ(report.failures, 0);
  for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
    long pid = 0;
    EXPECT_FALSE(IsTemporaryFileName(entry.path().filename().string(), &pid)) << entry.path();
  }
  EXPECT_TRUE(fs::exists(folder.Path() / "filmbox/CT1/0914_14INX17IN_CHEST_0.jpg"));
  EXPECT_TRUE(fs::exists(folder.Path() / "filmbox/CT1/notes.part"));
  EXPECT_TRUE(fs::exists(open / "SP.1.2.5.1"));
  EXPECT_TRUE(fs::exists(open / "HG.1.2.5.1.1"));
  EXPECT_TRUE(fs::exists(open / "HG.1.2.5.1.2"));
  EXPECT_FALSE(fs::exists(open / "HG.1.2.5.2.1"));
  EXPECT_TRUE(fs::is_symlink(open / "HG.1.2.5.9")) << "links are not followed nor removed";
  const std::string marker = ReadFile(open / "finalized");
  EXPECT_EQ(marker.substr(0, 8), "CALLED\r\n") << marker;
  EXPECT_EQ(marker.size(), 8u + 10u);
  EXPECT_EQ(ReadFile(done / "finalized"), "EARLIER\r\n20240101\r\n");
  EXPECT_FALSE(fs::exists(orphans / "HG.1.2.7.1"));
  EXPECT_FALSE(fs::exists(orphans / "finalized")) << "no Stored Print, no marker";
  EXPECT_EQ(log.CountOf("WARNING, RecoverAfterCrash, removed "), 7u) << log.Text();
  EXPECT_EQ(log.CountOf("WARNING, RecoverAfterCrash, wrote the missing marker "), 1u);

  // Nothing left to do the second time.
  const CrashRecoveryReport again = RecoverAfterCrash(films, images);
  EXPECT_EQ(again.temporary_files_removed + again.hardcopy_images_removed + again.markers_written +
                again.failures,
            0);
}

TEST(CrashRecoveryTest, AStoredPrintThatDoesNotReadLeavesItsFolderAlone) {
  TempFolder folder;
  LogCapture log;
  const fs::path study = folder.Path() / "imagebox" / "1.2.8";
  fs::create_directories(study);
  // A preamble and a meta header cut short.
  WriteFile(study / "SP.1.2.8.1", std::string(128, '\0') + "DICM\x02\x00");
  WriteFile(study / "HG.1.2.8.1.1", "x");
  const CrashRecoveryReport report = RecoverAfterCrash((folder.Path() / "filmbox").string(),
                                                       (folder.Path() / "imagebox").string());
  EXPECT_EQ(report.failures, 1);
  EXPECT_TRUE(fs::exists(study / "HG.1.2.8.1.1"));
  EXPECT_FALSE(fs::exists(study / "finalized"));
  EXPECT_TRUE(log.Has("ERROR, RecoverAfterCrash, cannot read the Stored Print ")) << log.Text();
}

// A film whose files cannot all be written is answered as lost: the Hardcopy
// Images it wrote go with it, those of an earlier film stay.
TEST(CrashRecoveryTest, AFailedFilmRemovesTheHardcopyImagesItWrote) {
  TempFolder folder;
  LogCapture log;
  const std::string images = (folder.Path() / "imagebox").string() + "/";
  StoredSession session(images);
  DcmObj request;
  session.SetFilmSession(request);
  StoredPrint* print = session.AddFilmBox(request, "1.2.9.1", "A", "B", "DICOM");
  for (const char* uid : {"1.2.9.1.1", "1.2.9.1.2", "1.2.9.1.3"}) {
    DcmObj set;
    MakeImageBoxSet(&set);
    ASSERT_EQ(print->AddImageBox(set, uid), 0);
  }
  const fs::path study = fs::path(images) / session.studyUid();
  fs::create_directories(study);
  WriteFile(study / "HG.1.2.9.1.1", "an earlier film's");
  fs::create_directories(study / "HG.1.2.9.1.3" / "in-the-way");
  EXPECT_FALSE(session.SavePrint(print, "B"));
  EXPECT_TRUE(fs::exists(study / "HG.1.2.9.1.1"));
  EXPECT_FALSE(fs::exists(study / "HG.1.2.9.1.2"));
  EXPECT_FALSE(fs::exists(study / "SP.1.2.9.1"));
  EXPECT_TRUE(
      log.Has("WARNING, StoredPrint::SaveFiles, removed 1 Hardcopy Image files of the "
              "failed film 1.2.9.1"))
      << log.Text();
}

}  // namespace
}  // namespace lumaxo
