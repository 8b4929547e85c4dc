#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/DicomStatus.h"
#include "dicom/Uid.h"
#include "output/HardcopyImage.h"
#include "output/StoredPrint.h"
#include "output/StoredSession.h"
#include "tests/output/StoredFileChecks.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

using test_support::LogCapture;
using test_support::ReadFile;
using test_support::TempFolder;

std::vector<uint8_t> Bytes(size_t count, uint8_t seed) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  return bytes;
}

void AddUS(DcmObj* set, uint16_t group, uint16_t element, uint16_t value) {
  set->AddTag(DcmTag(group, element, "US", value));
}

// An image box N-SET data set as an SCU sends it in implicit VR: the image
// pixel module inside one defined-length item of the Basic Grayscale Image
// Sequence, 4 x 2 pixels of 8 bits; `extra` (of group 0x0028, above Columns
// and below Bits Allocated) among them.
void MakeImageBoxSet(DcmObj* set, int position, const std::vector<DcmTag>& extra = {}) {
  if (position >= 0) AddUS(set, 0x2020, 0x0010, static_cast<uint16_t>(position));
  DcmObj pixels;
  AddUS(&pixels, 0x0028, 0x0002, 1);
  pixels.AddString(0x0028, 0x0004, "MONOCHROME2");
  AddUS(&pixels, 0x0028, 0x0010, 2);
  AddUS(&pixels, 0x0028, 0x0011, 4);
  for (const DcmTag& tag : extra) pixels.AddTag(DcmTag(tag));
  AddUS(&pixels, 0x0028, 0x0100, 8);
  AddUS(&pixels, 0x0028, 0x0101, 8);
  AddUS(&pixels, 0x0028, 0x0102, 7);
  AddUS(&pixels, 0x0028, 0x0103, 0);
  const std::vector<uint8_t> data = Bytes(8, static_cast<uint8_t>(position * 16));
  pixels.AddTag(DcmTag(0x7FE0, 0x0010, "OW", static_cast<int32_t>(data.size()), data.data()));
  DcmTag item;
  item.PackObj(0xFFFE, 0xE000, pixels);
  DcmObj items;
  items.AddTag(std::move(item));
  DcmTag sequence;
  sequence.PackObj(0x2020, 0x0110, items);
  set->AddTag(std::move(sequence));
}

void MakeFilmBoxRequest(DcmObj* set) {
  set->AddString(0x2010, 0x0010, "STANDARD\\2,2");
  set->AddString(0x2010, 0x0040, "PORTRAIT");
  set->AddString(0x2010, 0x0050, "14INX17IN");
  set->AddString(0x2010, 0x0100, "");  // no value: not copied
  DcmObj none;
  DcmTag sequence;
  sequence.PackObj(0x2010, 0x0500, none);  // a sequence: not copied
  set->AddTag(std::move(sequence));
  set->AddString(0x2010, 0x0110, "BLACK");
}

void MakeFilmSessionRequest(DcmObj* set, bool with_medium) {
  set->AddString(0x2000, 0x0010, "2");
  set->AddString(0x2000, 0x0020, "HIGH");
  if (with_medium) set->AddString(0x2000, 0x0030, "BLUE FILM");
  set->AddString(0x2000, 0x0040, "MAGAZINE");
  set->AddString(0x2000, 0x0050, "CHEST");
}

std::vector<std::string> TagsOf(const DcmObj& set) {
  std::vector<std::string> tags;
  char text[16];
  for (int i = 0; i < set.Count(); ++i) {
    std::snprintf(text, sizeof text, "%04X,%04X", set.GetTag(i)->group(), set.GetTag(i)->element());
    tags.push_back(text);
  }
  return tags;
}

const DcmTag* Find(const DcmObj& set, uint16_t group, uint16_t element) {
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag* tag = set.GetTag(i);
    if (Is(*tag, group, element)) return tag;
  }
  return nullptr;
}

// The attributes of the items of sequence (group, element) of `set`.
std::vector<std::unique_ptr<DcmObj>> Items(const DcmObj& set, uint16_t group, uint16_t element) {
  std::vector<std::unique_ptr<DcmObj>> result;
  const DcmTag* sequence = Find(set, group, element);
  if (sequence == nullptr) return result;
  DcmObj items;
  DecodeNested(set, *sequence, &items);
  for (int i = 0; i < items.Count(); ++i) {
    auto item = std::make_unique<DcmObj>();
    DecodeNested(set, *items.GetTag(i), item.get());
    result.push_back(std::move(item));
  }
  return result;
}

std::string ImageDir(const TempFolder& folder) {
  return (folder.Path() / "imagebox").string() + "/";
}

// Two film boxes of four image boxes each, saved one by one, give one study
// folder with eight HG. files and two SP. files that refer to them.
TEST(StoredSessionTest, TwoFilmBoxesOfFourImagesMakeOneStudy) {
  TempFolder folder;
  LogCapture log;
  StoredSession session(ImageDir(folder));
  DcmObj film_session;
  MakeFilmSessionRequest(&film_session, true);
  ASSERT_TRUE(session.SetFilmSession(film_session));
  ASSERT_TRUE(IsValidUid(session.studyUid()));
  const std::string film_boxes[] = {"1.2.3.100", "1.2.3.200"};
  for (const std::string& uid : film_boxes) {
    DcmObj request;
    MakeFilmBoxRequest(&request);
    StoredPrint* print = session.AddFilmBox(request, uid, "MODALITY", "DICOMAE", "DICOM");
    ASSERT_NE(print, nullptr);
    for (int i = 1; i <= 4; ++i) {
      DcmObj set;
      MakeImageBoxSet(&set, i == 3 ? -1 : i);  // the third has no position
      EXPECT_EQ(print->AddImageBox(set, uid + "." + std::to_string(i)), 0);
    }
  }
  ASSERT_EQ(session.prints().size(), 2u);
  {
    // An image box set twice keeps its last image, in its first place.
    DcmObj again;
    MakeImageBoxSet(&again, 2);
    StoredPrint* print = session.FindPrint(film_boxes[0]);
    EXPECT_EQ(print->AddImageBox(again, film_boxes[0] + ".2"), 0);
    ASSERT_EQ(print->images().size(), 4u);
    EXPECT_EQ(print->images()[1]->sopInstanceUid(), film_boxes[0] + ".2");
  }
  for (const std::string& uid : film_boxes) {
    EXPECT_TRUE(session.SavePrint(session.FindPrint(uid), "DICOMAE"));
    EXPECT_EQ(session.FindPrint(uid), nullptr);
  }
  EXPECT_TRUE(session.prints().empty());

  const fs::path study = fs::path(ImageDir(folder)) / session.studyUid();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(ImageDir(folder)))) {
    names.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(names, std::vector<std::string>{session.studyUid()});
  size_t hg = 0, sp = 0;
  for (const auto& entry : fs::directory_iterator(study)) {
    const std::string name = entry.path().filename().string();
    hg += name.rfind("HG.", 0) == 0;
    sp += name.rfind("SP.", 0) == 0;
  }
  EXPECT_EQ(hg, 8u);
  EXPECT_EQ(sp, 2u);

  for (const std::string& uid : film_boxes) {
    DcmObj stored;
    ASSERT_TRUE(stored.LoadFile((study / ("SP." + uid)).string()));
    // Made from an implicit VR request.
    EXPECT_EQ(stored.transferSyntax(), kImplicitVRLittleEndian);
    EXPECT_EQ(TagsOf(stored),
              (std::vector<std::string>{
                  "0008,0012", "0008,0013", "0008,0016", "0008,0018", "0008,0020", "0008,0030",
                  "0008,0050", "0008,0060", "0008,0070", "0010,0010", "0010,0020", "0010,0030",
                  "0010,0040", "0018,1000", "0018,1020", "0020,000D", "0020,000E", "0020,0010",
                  "0020,0011", "0020,0013", "0020,0020", "2000,0010", "2000,0020", "2000,0030",
                  "2000,0040", "2000,0050", "2130,0015", "2130,0030", "2130,0040"}));
    EXPECT_EQ(stored.GetString(0x0008, 0x0016), "1.2.840.10008.5.1.1.27");
    EXPECT_EQ(stored.GetString(0x0008, 0x0018), uid);
    EXPECT_EQ(stored.GetString(0x0008, 0x0060), "HC");
    EXPECT_EQ(stored.GetString(0x0008, 0x0070), "VELKORASOFT");
    EXPECT_EQ(stored.GetString(0x0018, 0x1000), InstallationId());
    EXPECT_EQ(stored.GetString(0x0020, 0x000D), session.studyUid());
    EXPECT_EQ(stored.GetString(0x0020, 0x000E), session.studyUid() + ".10");
    EXPECT_EQ(stored.GetString(0x2000, 0x0030), "BLUE FILM");
    EXPECT_EQ(stored.GetString(0x2000, 0x0050), "CHEST");

    auto printer = Items(stored, 0x2130, 0x0015);
    ASSERT_EQ(printer.size(), 1u);
    EXPECT_EQ(TagsOf(*printer[0]), (std::vector<std::string>{"2100,0040", "2100,0050", "2100,0070",
                                                             "2100,0140", "2110,0030"}));
    EXPECT_EQ(printer[0]->GetString(0x2100, 0x0070), "MODALITY");
    EXPECT_EQ(printer[0]->GetString(0x2100, 0x0140), "DICOMAE");
    EXPECT_EQ(printer[0]->GetString(0x2110, 0x0030), "DICOM");

    auto film_box = Items(stored, 0x2130, 0x0030);
    ASSERT_EQ(film_box.size(), 1u);
    EXPECT_EQ(TagsOf(*film_box[0]),
              (std::vector<std::string>{"2010,0010", "2010,0040", "2010,0050", "2010,0110"}));

    auto boxes = Items(stored, 0x2130, 0x0040);
    ASSERT_EQ(boxes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      const std::string image_uid = uid + "." + std::to_string(i + 1);
      EXPECT_EQ(TagsOf(*boxes[i]),
                (std::vector<std::string>{"0008,0018", "0008,1140", "2020,0010"}));
      EXPECT_EQ(boxes[i]->GetString(0x0008, 0x0018), image_uid);
      EXPECT_EQ(boxes[i]->GetUS(0x2020, 0x0010), i == 2 ? 0 : i + 1);
      auto reference = Items(*boxes[i], 0x0008, 0x1140);
      ASSERT_EQ(reference.size(), 1u);
      EXPECT_EQ(TagsOf(*reference[0]),
                (std::vector<std::string>{"0008,0054", "0008,1150", "0008,1155", "0010,0020",
                                          "0020,000D", "0020,000E"}));
      EXPECT_EQ(reference[0]->GetString(0x0008, 0x0054), "DICOMAE");
      EXPECT_EQ(reference[0]->GetString(0x0008, 0x1150), "1.2.840.10008.5.1.1.29");
      EXPECT_EQ(reference[0]->GetString(0x0008, 0x1155), image_uid);
      EXPECT_EQ(reference[0]->GetString(0x0020, 0x000E), session.studyUid() + ".10");

      DcmObj image;
      ASSERT_TRUE(image.LoadFile((study / ("HG." + image_uid)).string()));
      EXPECT_EQ(image.transferSyntax(), kExplicitVRLittleEndian);
      EXPECT_EQ(TagsOf(image),
                (std::vector<std::string>{
                    "0008,0016", "0008,0018", "0008,0020", "0008,0030", "0008,0050",
                    "0008,0060", "0010,0010", "0010,0020", "0010,0030", "0010,0040",
                    "0020,000D", "0020,000E", "0020,0010", "0020,0011", "0020,0013",
                    "0020,0020", "0028,0002", "0028,0004", "0028,0010", "0028,0011",
                    "0028,0100", "0028,0101", "0028,0102", "0028,0103", "7FE0,0010"}));
      EXPECT_EQ(image.GetString(0x0008, 0x0016), "1.2.840.10008.5.1.1.29");
      EXPECT_EQ(image.GetString(0x0020, 0x000E), session.studyUid() + ".10");
      const DcmTag* pixels = Find(image, 0x7FE0, 0x0010);
      ASSERT_NE(pixels, nullptr);
      const int position = i == 2 ? -1 : i + 1;
      EXPECT_EQ(std::vector<uint8_t>(pixels->data(), pixels->data() + pixels->length()),
                Bytes(8, static_cast<uint8_t>(position * 16)));
    }
  }

  EXPECT_TRUE(session.WriteFinalized("DICOMAE"));
  const std::string marker = ReadFile(study / "finalized");
  ASSERT_EQ(marker.size(), 19u) << marker;
  EXPECT_EQ(marker.substr(0, 9), "DICOMAE\r\n");
  EXPECT_EQ(marker.substr(17), "\r\n");
  EXPECT_EQ(marker.substr(9, 8).find_first_not_of("0123456789"), std::string::npos);
  EXPECT_FALSE(log.Has("WARNING"));
  EXPECT_FALSE(log.Has("ERROR"));
}

TEST(StoredSessionTest, AbsentAttributesStayEmptyAndFollowTheRequestEncoding) {
  TempFolder folder;
  StoredSession session(ImageDir(folder));
  DcmObj film_session;
  MakeFilmSessionRequest(&film_session, false);
  session.SetFilmSession(film_session);
  DcmObj request;
  request.SetExplicitVR(true);
  request.SetTransferSyntax(kExplicitVRLittleEndian);
  MakeFilmBoxRequest(&request);
  StoredPrint* print = session.AddFilmBox(request, "1.2.3", "A", "B", "DICOM");
  ASSERT_NE(print, nullptr);
  const DcmTag* medium = Find(print->dataSet(), 0x2000, 0x0030);
  ASSERT_NE(medium, nullptr);
  EXPECT_EQ(medium->length(), 0);
  EXPECT_TRUE(print->dataSet().explicitVR());
  EXPECT_EQ(print->dataSet().transferSyntax(), kExplicitVRLittleEndian);
}

// Every film session starts a study of its own, also within one minute, and a
// study folder left by an earlier run is never reused.
TEST(StoredSessionTest, StudiesNeverShareAFolder) {
  TempFolder folder;
  StoredSession first(ImageDir(folder)), second(ImageDir(folder));
  DcmObj request;
  first.SetFilmSession(request);
  second.SetFilmSession(request);
  EXPECT_NE(first.studyUid(), second.studyUid());
  const std::string earlier = second.studyUid();
  fs::create_directories(ImageDir(folder) + earlier);
  for (int i = 0; i < 3; ++i) {
    second.SetFilmSession(request);
    EXPECT_FALSE(fs::exists(ImageDir(folder) + second.studyUid()));
    EXPECT_TRUE(IsValidUid(second.studyUid() + ".10"));
  }
}

// UIDs that become file names are refused unless they are valid UIDs, and
// nothing is written for them.
TEST(StoredSessionTest, InvalidPeerUidsNeverReachAPath) {
  TempFolder folder;
  LogCapture log;
  StoredSession session(ImageDir(folder));
  DcmObj film_session;
  session.SetFilmSession(film_session);
  const std::string too_long = "1." + std::string(63, '2');
  ASSERT_EQ(too_long.size(), 65u);
  const std::string bad[] = {"1.2/../../x", too_long, "",       "1..2",
                             ".1.2",        "1.2.",   "1.2.3a", std::string("1.2\n3")};
  for (const std::string& uid : bad) {
    DcmObj request;
    MakeFilmBoxRequest(&request);
    EXPECT_EQ(session.AddFilmBox(request, uid, "A", "B", "DICOM"), nullptr) << uid;
  }
  EXPECT_TRUE(session.prints().empty());
  EXPECT_EQ(log.CountOf("ERROR, StoredSession::AddFilmBox, SOPInstanceUID is not a valid UID: "),
            8u);
  EXPECT_TRUE(log.Has("valid UID: 1.2/../../x\n"));
  EXPECT_TRUE(log.Has("valid UID: 1.2.3\n"));  // the line break shows as "."

  DcmObj request;
  MakeFilmBoxRequest(&request);
  const std::string sixty_four = "1." + std::string(62, '2');
  StoredPrint* print = session.AddFilmBox(request, sixty_four, "A", "B", "DICOM");
  ASSERT_NE(print, nullptr);
  DcmObj set;
  MakeImageBoxSet(&set, 1);
  for (const std::string& uid : bad) {
    EXPECT_EQ(print->AddImageBox(set, uid), uid.empty() ? -1 : dicom_status::kInvalidObjectInstance)
        << uid;
  }
  EXPECT_TRUE(log.Has("ERROR, StoredPrint::AddImageBox, SOPInstanceUID is empty\n"));
  EXPECT_TRUE(
      log.Has("ERROR, StoredPrint::AddImageBox, SOPInstanceUID is not a valid UID: 1.2/../../x"));
  EXPECT_TRUE(print->images().empty());
  EXPECT_EQ(print->AddImageBox(set, sixty_four + ".1"),
            dicom_status::kInvalidObjectInstance);  // 66 characters
  EXPECT_TRUE(session.SavePrint(print, "B"));
  // Only the valid film box's folder and file were made.
  EXPECT_EQ(ReadFile(fs::path(ImageDir(folder)) / session.studyUid() / ("SP." + sixty_four))
                .substr(128, 4),
            "DICM");
  size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // imagebox, the study folder, the SP. file
}

TEST(StoredSessionTest, UnprintedPrintsAreDiscardedWithAWarningEach) {
  TempFolder folder;
  LogCapture log;
  {
    StoredSession session(ImageDir(folder));
    DcmObj film_session;
    session.SetFilmSession(film_session);
    for (const char* uid : {"1.2.5", "1.2.6"}) {
      DcmObj request;
      StoredPrint* print = session.AddFilmBox(request, uid, "A", "B", "DICOM");
      DcmObj set;
      MakeImageBoxSet(&set, 1);
      print->AddImageBox(set, std::string(uid) + ".1");
      print->AddImageBox(set, std::string(uid) + ".2");
    }
    session.SavePrint(session.FindPrint("1.2.6"), "B");
    // Nothing of the unsaved print reaches the disk, and the marker still goes
    // to the folder that was written.
    EXPECT_TRUE(session.WriteFinalized("B"));
    EXPECT_TRUE(fs::exists(fs::path(ImageDir(folder)) / session.studyUid() / "finalized"));
  }
  EXPECT_EQ(log.CountOf("WARNING, StoredSession, Stored Print never printed"), 1u);
  EXPECT_TRUE(
      log.Has("WARNING, StoredSession, Stored Print never printed, discarded: Film Box "
              "1.2.5, Images: 2\n"));
}

// The marker goes only where a study folder was written; a folder that cannot
// be made or written is an ERROR line and a false result, never a crash.
TEST(StoredSessionTest, MarkerAndSaveFailures) {
  TempFolder folder;
  LogCapture log;
  {
    StoredSession session(ImageDir(folder));
    DcmObj request;
    session.SetFilmSession(request);
    EXPECT_TRUE(session.WriteFinalized("B"));  // nothing saved: no folder made
    EXPECT_FALSE(fs::exists(ImageDir(folder)));
  }
  // ImageDir is a file: the folder cannot be made.
  ASSERT_TRUE(test_support::WriteFile(folder.Path() / "imagebox", "x"));
  {
    StoredSession session(ImageDir(folder));
    DcmObj request;
    session.SetFilmSession(request);
    StoredPrint* print = session.AddFilmBox(request, "1.2.7", "A", "B", "DICOM");
    EXPECT_FALSE(session.SavePrint(print, "B"));
    EXPECT_TRUE(
        log.Has("ERROR, StoredPrint::SaveFiles, Saving to Folder DICOM, cannot create folder"));
    EXPECT_TRUE(session.WriteFinalized("B"));
  }
  fs::remove(folder.Path() / "imagebox");
  {
    // An HG. file that cannot be written fails the save: the SCU must not hear
    // that its film was stored.
    StoredSession session(ImageDir(folder));
    DcmObj request;
    session.SetFilmSession(request);
    StoredPrint* print = session.AddFilmBox(request, "1.2.8", "A", "B", "DICOM");
    DcmObj set;
    MakeImageBoxSet(&set, 1);
    print->AddImageBox(set, "1.2.8.1");
    const fs::path study = fs::path(ImageDir(folder)) / session.studyUid();
    fs::create_directories(study / "HG.1.2.8.1" / "in-the-way");
    EXPECT_FALSE(session.SavePrint(print, "B"));
    EXPECT_TRUE(log.Has("ERROR, BufData::SaveToFile, cannot rename"));
    EXPECT_TRUE(log.Has("ERROR, StoredPrint::SaveFiles, Saving to Folder DICOM, cannot write " +
                        (study / "HG.1.2.8.1").string()));
    EXPECT_FALSE(fs::exists(study / "SP.1.2.8"));
    // A study whose only print failed (a full disk) gets no marker: it would
    // look like a finished study.
    EXPECT_TRUE(session.WriteFinalized("B"));
    EXPECT_FALSE(fs::exists(study / "finalized"));
    // A marker that cannot be written is logged; the folder keeps no partial file.
    ASSERT_TRUE(session.SavePrint(session.AddFilmBox(request, "1.2.9", "A", "B", "DICOM"), "B"));
    fs::create_directories(study / "finalized" / "in-the-way");
    EXPECT_FALSE(session.WriteFinalized("B"));
    EXPECT_TRUE(log.Has("ERROR, StoredSession::WriteFinalized, cannot rename"));
    for (const auto& entry : fs::directory_iterator(study)) {
      EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
    }
  }
}

// Image pixel elements are found at any depth and in the flat list of an
// undefined-length sequence; values that an explicit VR file could not hold in
// their VR are kept as UN, and an undefined length is copied as empty.
TEST(AddImageDataTest, CopiesPixelModulesFromAnyDepth) {
  LogCapture log;
  DcmObj source;
  MakeImageBoxSet(&source, 1);
  source.AddTag(DcmTag(0x2020, 0x0111, "SQ", kUndefinedLength, nullptr));
  source.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
  AddUS(&source, 0x0028, 0x0010, 9);
  source.AddTag(DcmTag(0x0028, 0x0011, "US", kUndefinedLength, nullptr));
  const std::vector<uint8_t> huge(70000, 1);
  source.AddTag(DcmTag(0x0028, 0x0030, "DS", static_cast<int32_t>(huge.size()), huge.data()));
  source.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  source.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  source.AddString(0x0010, 0x0010, "NOT^COPIED");

  DcmObj target;
  target.SetExplicitVR(true);
  AddImageData(source, &target);
  EXPECT_EQ(TagsOf(target),
            (std::vector<std::string>{"0028,0002", "0028,0004", "0028,0010", "0028,0011",
                                      "0028,0100", "0028,0101", "0028,0102", "0028,0103",
                                      "7FE0,0010", "0028,0010", "0028,0011", "0028,0030"}));
  EXPECT_EQ(target.GetTag(10)->length(), 0);
  EXPECT_EQ(target.GetTag(11)->vr(), "UN");
  EXPECT_EQ(target.GetTag(11)->length(), 70000);
  EXPECT_EQ(log.CountOf("INFO, AddImageData, length==0"), 1u);
}

// The bytes of `text` as an element value, NULs and odd lengths kept as they
// are: what an SCU that pads with NULs sends.
DcmTag RawText(uint16_t element, const char* vr, const std::string& text) {
  DcmTag tag(0x0028, element, vr, static_cast<int32_t>(text.size()),
             reinterpret_cast<const uint8_t*>(text.data()));
  tag.SetValue(static_cast<int32_t>(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
  return tag;
}

// Text values some SCUs pad with NULs are written as files must hold them:
// the NULs that end a value go and a space pads to even length; the meaning
// and every other value stay as sent.
TEST(AddImageDataTest, TextTakesSpacePadding) {
  using namespace std::string_literals;
  struct Case {
    uint16_t element;
    const char* vr;
    std::string sent, written;
  } cases[] = {
      {0x0034, "IS", "1\\1\0"s, "1\\1 "},     // Pixel Aspect Ratio as CTN sends it
      {0x0034, "IS", "4\0\\13\0"s, "4\\13"},  // a NUL ending each value
      {0x0030, "DS", "0.25\\0.5\0\0"s, "0.25\\0.5"},
      {0x1050, "DS", "40\0\0"s, "40"},
      {0x0004, "CS", "MONOCHROME2\0"s, "MONOCHROME2 "},
      {0x0034, "IS", "1\\2 ", "1\\2 "},   // already padded
      {0x0034, "IS", "1\0\\\0"s, "1\\"},  // an empty second value
      {0x1052, "DS", "\0\0"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vr + (" [" + c.written + "]"));
    DcmObj target;
    target.SetExplicitVR(true);
    DcmObj source;
    source.AddTag(RawText(c.element, c.vr, c.sent));
    AddImageData(source, &target);
    ASSERT_EQ(target.Count(), 1);
    const DcmTag& written = *target.GetTag(0);
    EXPECT_EQ(written.vr(), c.vr);
    const std::string value = written.length() > 0
                                  ? std::string(reinterpret_cast<const char*>(written.data()),
                                                static_cast<size_t>(written.length()))
                                  : std::string();
    EXPECT_EQ(value, c.written);
  }
  // A UID is padded with a NUL: left as sent.
  DcmObj target;
  DcmObj source;
  const std::string uid = "1.2\0"s;
  source.AddTag(DcmTag(0x0028, 0x0200, "UI", 4, reinterpret_cast<const uint8_t*>(uid.data())));
  AddImageData(source, &target);
  ASSERT_EQ(target.Count(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.GetTag(0)->data()), 4), uid);
}

}  // namespace
}  // namespace lumaxo

namespace lumaxo {
namespace {

// DCMTK and dciodvfy read every written file without a warning, and the file name, the
// meta header's instance UID and (0008,0018) agree.
TEST(StoredPrintFilesTest, DcmtkReadsThemCleanly) {
  if (test_support::RunCommand("command -v dcmdump").exit_code != 0) GTEST_SKIP() << "no dcmdump";
  TempFolder folder;
  StoredSession session(ImageDir(folder));
  DcmObj film_session;
  MakeFilmSessionRequest(&film_session, false);
  session.SetFilmSession(film_session);
  DcmObj request;
  MakeFilmBoxRequest(&request);
  StoredPrint* print = session.AddFilmBox(request, "1.2.3.4", "SCU", "DICOM", "DICOM");
  DcmObj set;
  MakeImageBoxSet(&set, 1);
  ASSERT_EQ(print->AddImageBox(set, "1.2.3.4.1"), 0);
  // Padded with NULs as CTN's print client pads them (0.5 by 0.25 mm pixels,
  // 2:1 so that the ratio may be there at all).
  using namespace std::string_literals;
  DcmObj padded;
  MakeImageBoxSet(&padded, 2,
                  {RawText(0x0030, "DS", "0.5\\0.25\0\0"s), RawText(0x0034, "IS", "2\\1\0"s)});
  ASSERT_EQ(print->AddImageBox(padded, "1.2.3.4.2"), 0);
  ASSERT_TRUE(session.SavePrint(print, "DICOM"));
  const fs::path study = fs::path(ImageDir(folder)) / session.studyUid();
  for (const std::string uid : {"SP.1.2.3.4", "HG.1.2.3.4.1", "HG.1.2.3.4.2"}) {
    stored_checks::ExpectCleanDicomFile(study / uid);
  }
}

}  // namespace
}  // namespace lumaxo
