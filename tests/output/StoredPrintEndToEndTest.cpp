// The real lumaxod in a temporary folder on a free loopback port, recording
// prints of its "DICOM" rule as Stored Print and Hardcopy Image files: real
// SCUs (npm's dcmjs-dimse, DCMTK's dcmpsprt + dcmprscu) and the project's own
// requestor for UIDs that real SCUs would not send.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/Uid.h"
#include "platform/LocalTime.h"
#include "tests/output/StoredFileChecks.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using namespace std::chrono_literals;
using test_support::LumaxodProcess;
using test_support::RunPeerCommand;

// These tests run the lumaxod service with one "DICOM" rule and check the Stored Print (SP.) and
// Hardcopy Image (HG.) files it writes into its imagebox folder, one folder per study. The fixture
// shares one service across its tests. Each test takes a Studies() snapshot first, then drives an
// SCU: the node print-scu.js peer, DCMTK's dcmprscu, or MiniPrintScu for requests real SCUs would
// not make. WaitForNewStudies then polls for folders missing from the snapshot that carry the
// "finalized" marker. The files are loaded with DcmObj, sequences are read through Items, and each
// file goes through ExpectCleanDicomFile. Two more suites start their own service, to test
// presentation LUTs and folders that cannot be written.
std::string Today() {
  const std::tm local = LocalNow();
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

// The names in `folder` that start with `prefix`, sorted.
std::vector<std::string> Names(const fs::path& folder, const std::string& prefix) {
  // Read errors go into ec rather than throwing, so a missing folder gives an empty list. An empty
  // prefix matches every name.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  // Sorted, so callers can compare against fixed lists and index in a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

// The items of sequence (group, element) of `set`, decoded.
std::vector<std::unique_ptr<DcmObj>> Items(const DcmObj& set, uint16_t group, uint16_t element) {
  // Items of every matching top-level tag are concatenated. No match gives an empty vector.
  std::vector<std::unique_ptr<DcmObj>> result;
  for (int i = 0; i < set.Count(); ++i) {
    const DcmTag* sequence = set.GetTag(i);
    if (!Is(*sequence, group, element)) continue;
    DcmObj items;
    // The first decode yields the item tags, and each item is then decoded again into its own data
    // set.
    DecodeNested(set, *sequence, &items);
    for (int j = 0; j < items.Count(); ++j) {
      auto item = std::make_unique<DcmObj>();
      DecodeNested(set, *items.GetTag(j), item.get());
      result.push_back(std::move(item));
    }
  }
  return result;
}

// service_ lives for the whole suite, so study folders from earlier tests remain; that is why each
// test compares against its own snapshot.
class StoredPrintEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = LumaxodProcess::StartWith("DICOM|DICOM|0|FALSE|9|10|10|0|0|0|0\r\n",
                                         "[LUMAXO]\nAETIndex=0\nLogLevel=1\n");
    // EXPECT rather than ASSERT: the tests still run, and each fails on its own if the service is
    // not ready.
    EXPECT_TRUE(service_->Ready()) << service_->Log();
  }

  static void TearDownTestSuite() {
    service_->Stop(SIGTERM);
    service_.reset();
  }

  // Each subfolder of imagebox is named by its study UID.
  static fs::path ImageDir() { return service_->Folder() / "imagebox"; }
  static std::set<std::string> Studies() {
    const std::vector<std::string> names = Names(ImageDir(), "");
    return {names.begin(), names.end()};
  }

  // Waits up to 20 s for `count` study folders that `before` did not hold, each
  // with its "finalized" marker (written when the association has ended).
  static std::vector<fs::path> WaitForNewStudies(const std::set<std::string>& before,
                                                 size_t count) {
    std::vector<fs::path> studies;
    // The list is rebuilt on each poll. If 20 s pass, whatever was found comes back and the
    // caller's size assertion reports the shortfall.
    test_support::WaitFor(
        [&] {
          studies.clear();
          for (const std::string& name : Studies()) {
            // Requiring the marker means files are read only after the association that wrote them
            // has ended.
            if (before.count(name) == 0 && fs::exists(ImageDir() / name / "finalized")) {
              studies.push_back(ImageDir() / name);
            }
          }
          return studies.size() >= count;
        },
        20s);
    return studies;
  }

  static std::string PrintScu(const std::string& scenario) {
    const auto install = test_support::InstallNodePeers();
    EXPECT_EQ(install.exit_code, 0) << install.output;
    // Arguments: host, the service's port, the called AE "DICOM", then the scenario name; the
    // peer's output is returned for status checks.
    return RunPeerCommand("node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                          " 127.0.0.1 " + std::to_string(service_->Port()) + " DICOM " + scenario)
        .output;
  }

  // The study of the "stored" scenario: two Stored Prints of four Hardcopy
  // Images each, referenced by UID, every file clean for DCMTK.
  static void ExpectStoredScenarioStudy(const fs::path& study) {
    SCOPED_TRACE(study.string());
    // The folder name is the study UID, and the series UID is it plus ".10", which must also be a
    // valid UID.
    const std::string uid = study.filename().string();
    EXPECT_TRUE(IsValidUid(uid + ".10"));
    // The marker holds the rule name and today's date, each followed by CRLF.
    EXPECT_EQ(test_support::ReadFile(study / "finalized"), "DICOM\r\n" + Today() + "\r\n");
    const std::vector<std::string> prints = Names(study, "SP.");
    const std::vector<std::string> images = Names(study, "HG.");
    ASSERT_EQ(prints.size(), 2u);
    ASSERT_EQ(images.size(), 8u);
    // 2 SP plus 8 HG plus the marker make 11.
    EXPECT_EQ(Names(study, "").size(), 11u);  // and the marker, nothing else
    for (const std::string& name : prints) {
      DcmObj print;
      ASSERT_TRUE(print.LoadFile((study / name).string()));
      // Stored Prints are written in Implicit VR Little Endian and Hardcopy Images in Explicit VR
      // Little Endian.
      EXPECT_EQ(print.transferSyntax(), kImplicitVRLittleEndian);
      EXPECT_EQ(print.GetString(0x0020, 0x000D), uid);
      EXPECT_EQ(print.GetString(0x0020, 0x000E), uid + ".10");
      EXPECT_EQ(print.GetString(0x2000, 0x0030), "");  // no Medium Type was sent
      EXPECT_EQ(print.GetString(0x2000, 0x0050), "STORED");
      auto printer = Items(print, 0x2130, 0x0015);
      ASSERT_EQ(printer.size(), 1u);
      EXPECT_EQ(printer[0]->GetString(0x2100, 0x0070), "DCMJS");
      EXPECT_EQ(printer[0]->GetString(0x2100, 0x0140), "DICOM");
      auto film_box = Items(print, 0x2130, 0x0030);
      ASSERT_EQ(film_box.size(), 1u);
      // A STANDARD\2,2 display format gives the four image boxes checked below.
      EXPECT_EQ(film_box[0]->GetString(0x2010, 0x0010), "STANDARD\\2,2");
      auto boxes = Items(print, 0x2130, 0x0040);
      ASSERT_EQ(boxes.size(), 4u);
      // The film box UID comes from the file name after "SP."; its image boxes add "101" to "104".
      const std::string film_box_uid = name.substr(3);
      for (size_t i = 0; i < boxes.size(); ++i) {
        const std::string image_uid = film_box_uid + std::to_string(101 + i);
        EXPECT_EQ(boxes[i]->GetString(0x0008, 0x0018), image_uid);
        // Image Box Positions are expected as 1, 2, 0, 4 for boxes 0 to 3.
        EXPECT_EQ(boxes[i]->GetUS(0x2020, 0x0010), i == 2 ? 0 : i + 1);
        auto reference = Items(*boxes[i], 0x0008, 0x1140);
        ASSERT_EQ(reference.size(), 1u);
        EXPECT_EQ(reference[0]->GetString(0x0008, 0x1155), image_uid);
        EXPECT_EQ(reference[0]->GetString(0x0008, 0x1150), "1.2.840.10008.5.1.1.29");
        DcmObj image;
        ASSERT_TRUE(image.LoadFile((study / ("HG." + image_uid)).string()));
        EXPECT_EQ(image.transferSyntax(), kExplicitVRLittleEndian);
        EXPECT_EQ(image.GetString(0x0020, 0x000E), uid + ".10");
        // The scenario's images differ in rows, 11 to 14, so each box is matched to its own image.
        EXPECT_EQ(image.GetUS(0x0028, 0x0010), 11 + i);  // the rows the SCU sent
      }
    }
    for (const auto& name : prints) stored_checks::ExpectCleanDicomFile(study / name);
    for (const auto& name : images) stored_checks::ExpectCleanDicomFile(study / name);
  }

  static inline std::unique_ptr<LumaxodProcess> service_;
};

TEST_F(StoredPrintEndToEndTest, DcmjsSessionOfTwoFilmBoxesBecomesOneStudy) {
  const std::set<std::string> before = Studies();
  const std::string out = PrintScu("stored");
  EXPECT_NE(out.find("RSP N-ACTION film session status=0x0000"), std::string::npos) << out;
  size_t successes = 0;
  // Counting starts one past each hit, so every "status=0x0000" is counted once.
  for (size_t at = 0; (at = out.find("status=0x0000", at)) != std::string::npos; ++at) {
    ++successes;
  }
  EXPECT_EQ(successes, 12u) << out;  // session, 2 film boxes, 8 image boxes, print
  const std::vector<fs::path> studies = WaitForNewStudies(before, 1);
  ASSERT_EQ(studies.size(), 1u) << service_->Log();
  ExpectStoredScenarioStudy(studies[0]);
}

TEST_F(StoredPrintEndToEndTest, TwoAssociationsAtOnceWriteTwoStudies) {
  const std::set<std::string> before = Studies();
  const auto install = test_support::InstallNodePeers();
  ASSERT_EQ(install.exit_code, 0) << install.output;
  const std::string scu = "node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                          " 127.0.0.1 " + std::to_string(service_->Port()) + " DICOM stored";
  // Both SCUs run in the background and the shell waits for both, so the two associations overlap.
  const std::string out = RunPeerCommand(scu + " & " + scu + " & wait").output;
  const std::vector<fs::path> studies = WaitForNewStudies(before, 2);
  ASSERT_EQ(studies.size(), 2u) << out << service_->Log();
  for (const fs::path& study : studies) ExpectStoredScenarioStudy(study);
}

// dcmpsprt prepares a 12-bit grey print job, dcmprscu sends it.
TEST_F(StoredPrintEndToEndTest, DcmtkTwelveBitGreyFilm) {
  const fs::path work = service_->Folder() / "dcmtk";
  fs::create_directories(work);
  test_support::CtImage ct;
  // A UID root of its own, so this CT image's UIDs differ from other tests'.
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.81";
  ASSERT_TRUE(test_support::WriteCtImage(work / "ct12.dcm", ct));
  const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
      work, "DICOM", service_->Port(),
      "Supports12Bit = true\nDisplayFormat = 1,1\nFilmSizeID = 8INX10IN\n",
      "--layout 1 1 --filmsize 8INX10IN " + (work / "ct12.dcm").string());
  // An empty job means dcmpsprt did not prepare a print; its output is shown.
  ASSERT_FALSE(prepared.job.empty()) << prepared.prepared.output;
  const std::set<std::string> before = Studies();
  const std::string sent =
      RunPeerCommand("dcmprscu -c " + prepared.config + " --printer LUMAXO " + prepared.job).output;
  const std::vector<fs::path> studies = WaitForNewStudies(before, 1);
  ASSERT_EQ(studies.size(), 1u) << sent << service_->Log();
  const std::vector<std::string> prints = Names(studies[0], "SP.");
  const std::vector<std::string> images = Names(studies[0], "HG.");
  ASSERT_EQ(prints.size(), 1u);
  ASSERT_EQ(images.size(), 1u);
  DcmObj image;
  ASSERT_TRUE(image.LoadFile((studies[0] / images[0]).string()));
  // 16 bits allocated and 12 stored: the 12-bit pixels are kept as sent.
  EXPECT_EQ(image.GetUS(0x0028, 0x0100), 16);
  EXPECT_EQ(image.GetUS(0x0028, 0x0101), 12);
  EXPECT_EQ(image.GetUS(0x0028, 0x0010), 64);
  DcmObj print;
  ASSERT_TRUE(print.LoadFile((studies[0] / prints[0]).string()));
  auto boxes = Items(print, 0x2130, 0x0040);
  ASSERT_EQ(boxes.size(), 1u);
  // The image box item's SOP Instance UID names the HG file.
  EXPECT_EQ("HG." + boxes[0]->GetString(0x0008, 0x0018), images[0]);
  stored_checks::ExpectCleanDicomFile(studies[0] / prints[0]);
  stored_checks::ExpectCleanDicomFile(studies[0] / images[0]);
}

// A colour film is recorded with the grey Hardcopy Image class and its RGB
// pixels. Film box 1 is printed on its own first: the film session print then
// records only film box 2, and says nothing false about film box 1. Each film
// has its line saying where its Stored Print went.
TEST_F(StoredPrintEndToEndTest, ColourFilmKeepsTheGreyClass) {
  const std::set<std::string> before = Studies();
  // Only log text after this offset belongs to this test.
  const size_t log_from = service_->Log().size();
  const std::string out = PrintScu("colour");
  EXPECT_NE(out.find("RSP N-ACTION film box 1 status=0x0000"), std::string::npos) << out;
  EXPECT_NE(out.find("RSP N-ACTION film session status=0x0000"), std::string::npos) << out;
  const std::vector<fs::path> studies = WaitForNewStudies(before, 1);
  ASSERT_EQ(studies.size(), 1u) << out << service_->Log();
  // The two film boxes' Stored Prints, UIDs ending in .2 and .3, share one study folder.
  EXPECT_EQ(Names(studies[0], "SP."),
            (std::vector<std::string>{"SP.1.2.826.0.1.3680043.2.4471.77.2",
                                      "SP.1.2.826.0.1.3680043.2.4471.77.3"}));
  const std::string log = service_->Log().substr(log_from);
  EXPECT_EQ(log.find("ERROR, MultiSCP"), std::string::npos) << log;
  for (const char* film_box : {"2", "3"}) {
    // Each film box has its own line giving the full path of its Stored Print and status 0x0000.
    EXPECT_NE(log.find(std::string(", DCMJS -> DICOM, rule \"DICOM\" (DICOM): Stored Print ") +
                       studies[0].string() + "/SP.1.2.826.0.1.3680043.2.4471.77." + film_box +
                       ", status 0x0000"),
              std::string::npos)
        << log;
  }
  const std::vector<std::string> images = Names(studies[0], "HG.");
  // Three images across the two films.
  ASSERT_EQ(images.size(), 3u);
  for (const std::string& name : images) {
    DcmObj image;
    ASSERT_TRUE(image.LoadFile((studies[0] / name).string()));
    // The SOP class stays the grey Hardcopy Image class while the pixels are three-sample RGB.
    EXPECT_EQ(image.GetString(0x0008, 0x0016), "1.2.840.10008.5.1.1.29");
    EXPECT_EQ(image.GetUS(0x0028, 0x0002), 3);
    EXPECT_EQ(image.GetString(0x0028, 0x0004), "RGB");
    stored_checks::ExpectCleanDicomFile(studies[0] / name);
  }
}

// However the association ends, the folders it wrote get their marker: an
// A-ABORT, or a connection that is simply gone.
TEST_F(StoredPrintEndToEndTest, MarkerFollowsAbortAndLostConnection) {
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "A-ABORT" : "lost connection");
    const std::set<std::string> before = Studies();
    MiniPrintScu scu;
    // Called AE "DICOM" and calling AE "ABRUPT", so this association is easy to spot in the log.
    ASSERT_TRUE(scu.Open(service_->Port(), "DICOM", kGreyMeta, "ABRUPT"));
    ASSERT_EQ(scu.Request(command::kNCreateRQ, kFilmSession, "").status, 0);
    DcmObj box;
    // A 1x1 film, whose single image box UID is the film box UID plus "101".
    AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
    const Response created = scu.Request(command::kNCreateRQ, kFilmBox, "", &box);
    ASSERT_EQ(created.status, 0);
    // 8 by 8 pixels, two bytes each, all with value 3, declared as 12-bit.
    std::vector<uint8_t> pixels(8 * 8 * 2, 3);
    DcmObj image;
    BuildGreyImageSet(image, 8, 8, 12, pixels);
    ASSERT_EQ(
        scu.Request(command::kNSetRQ, kGreyImageBox, created.affected_uid + "101", &image).status,
        0);
    ASSERT_EQ(scu.Request(command::kNActionRQ, kFilmBox, created.affected_uid).status, 0);
    if (abort) {
      // The A-ABORT goes through the PDU layer; the other pass closes the socket under it with no
      // DICOM message at all.
      scu.Pdu().Abort();
    } else {
      scu.Pdu().Link().GetSocket().Close();
    }
    const std::vector<fs::path> studies = WaitForNewStudies(before, 1);
    ASSERT_EQ(studies.size(), 1u) << service_->Log();
    // The film box printed by N-ACTION before the ending is saved, with its one image.
    EXPECT_EQ(Names(studies[0], "SP."), std::vector<std::string>{"SP." + created.affected_uid});
    EXPECT_EQ(Names(studies[0], "HG.").size(), 1u);
  }
}

// UIDs that are not UIDs never name a file: such film boxes and image boxes
// are refused, and prints never asked for are discarded with a warning each.
TEST_F(StoredPrintEndToEndTest, PeerUidsThatAreNotUidsAreRefused) {
  const std::set<std::string> before = Studies();
  const size_t log_from = service_->Log().size();
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(service_->Port(), "DICOM", kGreyMeta, "BADUIDS"));
  DcmObj session;
  AddText(session, 0x2000, 0x0010, "1");
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmSession, "1.2.3.9", &session).status, 0);
  // 4 characters plus 61 fives make 65, one over the 64-character UID limit.
  const std::string too_long = "1.2." + std::string(61, '5');
  ASSERT_EQ(too_long.size(), 65u);
  // One UID climbs out of the folder and the other is too long; both film boxes are refused with
  // 0x0117.
  for (const std::string& uid : {std::string("1.2/../../x"), too_long}) {
    DcmObj box;
    AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
    EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, uid, &box).status, 0x0117) << uid;
  }
  // A film box with its own image box UIDs, one of them no UID.
  DcmObj own;
  AddText(own, 0x2010, 0x0010, "STANDARD\\2,1");
  // The Referenced Image Box Sequence is built by hand: an undefined-length SQ, an
  // undefined-length item per UID ended by an item delimiter, then the sequence delimiter.
  own.AddTag(DcmTag(0x2010, 0x0510, "SQ", kUndefinedLength, nullptr));
  for (const char* image_uid : {"1.2.3.9.2.1", "1.2/../y"}) {
    own.AddTag(DcmTag(0xFFFE, 0xE000, "", kUndefinedLength, nullptr));
    AddText(own, 0x0008, 0x1150, kGreyImageBox);
    AddText(own, 0x0008, 0x1155, image_uid);
    own.AddTag(DcmTag(0xFFFE, 0xE00D, "", 0, nullptr));
  }
  own.AddTag(DcmTag(0xFFFE, 0xE0DD, "", 0, nullptr));
  // The film box itself is accepted even though one of its image box UIDs is bad.
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, "1.2.3.9.2", &own).status, 0);
  std::vector<uint8_t> pixels(16 * 16 * 2, 1);
  DcmObj image;
  BuildGreyImageSet(image, 16, 16, 12, pixels);
  EXPECT_EQ(scu.Request(command::kNSetRQ, kGreyImageBox, "1.2.3.9.2.1", &image).status, 0);
  // Refused; the association then ends, and nothing was ever printed.
  EXPECT_EQ(scu.Request(command::kNSetRQ, kGreyImageBox, "1.2/../y", &image).status, 0x0117);
  scu.Release();

  // The never-printed film box is discarded with a warning that counts its one image.
  EXPECT_TRUE(service_->WaitForLog(
      "WARNING, StoredSession, Stored Print never printed, discarded: Film Box 1.2.3.9.2, "
      "Images: 1",
      log_from));
  const std::string log = service_->Log().substr(log_from);
  EXPECT_NE(log.find("ERROR, StoredSession::AddFilmBox, SOPInstanceUID is not a valid UID: "
                     "1.2/../../x"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("ERROR, StoredSession::AddFilmBox, SOPInstanceUID is not a valid UID: " + too_long),
      std::string::npos);
  EXPECT_NE(log.find("ERROR, StoredPrint::AddImageBox, SOPInstanceUID is not a valid UID: "
                     "1.2/../y"),
            std::string::npos);
  // Nothing saved: no study folder, no marker, and nothing beside or above it.
  EXPECT_EQ(Studies(), before);
  EXPECT_FALSE(fs::exists(service_->Folder() / "x"));
  EXPECT_FALSE(fs::exists(service_->Folder() / "y"));
  EXPECT_FALSE(fs::exists(service_->Folder().parent_path() / "x"));
  EXPECT_FALSE(fs::exists(ImageDir() / "y"));
}

}  // namespace
}  // namespace lumaxo

namespace lumaxo {
namespace {

// With presentation LUTs on, a DICOM rule records the LUT DCMTK's print SCU
// created in the Stored Print and refers to it from what used it, instead of
// applying it; the file stays clean for dciodvfy.
TEST(StoredPrintLutTest, TheLutAFilmUsedIsRecordedWithIt) {
  // PresentationLUT=1 in the ini turns on the behaviour this test checks.
  auto service = LumaxodProcess::StartWith("DICOM|DICOM|0|FALSE|9|10|10|0|0|0|0\r\n",
                                           "[LUMAXO]\nAETIndex=0\nLogLevel=1\nPresentationLUT=1\n");
  ASSERT_TRUE(service->Ready()) << service->Log();
  const fs::path work = service->Folder() / "dcmtk";
  fs::create_directories(work);
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.83";
  ASSERT_TRUE(test_support::WriteCtImage(work / "ct12.dcm", ct));
  // The printer config lets the SCP render presentation LUTs, and "--lin-od" makes dcmpsprt ask
  // for the LIN OD shape.
  const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
      work, "DICOM", service->Port(),
      "Supports12Bit = true\nSupportsPresentationLUT = true\n"
      "PresentationLUTPreferSCPRendering = true\nDisplayFormat = 1,1\nFilmSizeID = 8INX10IN\n",
      "--lin-od " + (work / "ct12.dcm").string());
  ASSERT_FALSE(prepared.job.empty()) << prepared.prepared.output;
  const std::string sent =
      RunPeerCommand("dcmprscu -c " + prepared.config + " --printer LUMAXO " + prepared.job).output;
  const fs::path images = service->Folder() / "imagebox";
  std::vector<std::string> prints;
  // Polls until some finalized study holds a Stored Print.
  test_support::WaitFor(
      [&] {
        prints.clear();
        for (const std::string& study : Names(images, "")) {
          if (!fs::exists(images / study / "finalized")) continue;
          for (const std::string& name : Names(images / study, "SP.")) {
            prints.push_back((images / study / name).string());
          }
        }
        return !prints.empty();
      },
      20s);
  ASSERT_EQ(prints.size(), 1u) << sent << service->Log();
  DcmObj print;
  ASSERT_TRUE(print.LoadFile(prints[0]));
  // (2130,0080) holds the recorded LUT; its UID must be valid and its shape "LIN OD".
  auto luts = Items(print, 0x2130, 0x0080);
  ASSERT_EQ(luts.size(), 1u) << sent;
  const std::string lut_uid = luts[0]->GetString(0x0008, 0x0018);
  EXPECT_TRUE(IsValidUid(lut_uid)) << lut_uid;
  EXPECT_EQ(luts[0]->GetString(0x2050, 0x0020), "LIN OD");
  // DCMTK refers to it from the film box, the image box, or both.
  std::vector<std::unique_ptr<DcmObj>> users = Items(print, 0x2130, 0x0030);
  for (auto& box : Items(print, 0x2130, 0x0040)) users.push_back(std::move(box));
  int references = 0;
  for (const auto& user : users) {
    for (const auto& reference : Items(*user, 0x2050, 0x0500)) {
      ++references;
      // Every reference must point to the recorded LUT's UID and class.
      EXPECT_EQ(reference->GetString(0x0008, 0x1155), lut_uid);
      EXPECT_EQ(reference->GetString(0x0008, 0x1150), "1.2.840.10008.5.1.1.23");
    }
  }
  EXPECT_GE(references, 1);
  stored_checks::ExpectCleanDicomFile(prints[0]);
  // The service stops only when every check has passed.
  service->Stop(SIGTERM);
}

// A study folder that cannot be made fails the print: the SCU hears 0x0112,
// the log says why, and the association still ends cleanly.
TEST(StoredPrintUnwritableTest, PrintFailsWithItsReason) {
  // ImageDir points under /proc, where the study folder cannot be created.
  auto service = LumaxodProcess::StartWith("DICOM|DICOM|0|FALSE|9|10|10|0|0|0|0\r\n",
                                           "[LUMAXO]\nAETIndex=0\nLogLevel=1\n"
                                           "ImageDir=/proc/lumaxo-nowhere/\n");
  ASSERT_TRUE(service->Ready()) << service->Log();
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(service->Port(), "DICOM"));
  // The session's own status is not checked; its affected UID is used for the print.
  const Response session = scu.Request(command::kNCreateRQ, kFilmSession, "");
  DcmObj box;
  AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
  ASSERT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, "", &box).status, 0);
  // The film session N-ACTION answers 0x0112 when the files cannot be saved.
  EXPECT_EQ(scu.Request(command::kNActionRQ, kFilmSession, session.affected_uid).status, 0x0112);
  scu.Release();
  EXPECT_TRUE(service->WaitForLog("ERROR, MultiSCP, Can't save Files"));
  EXPECT_TRUE(service->WaitForLog(
      ", MINISCU -> DICOM, rule \"DICOM\" (DICOM): Stored Print /proc/lumaxo-nowhere/"));
  // The rule's line names the unwritten Stored Print with the same status.
  EXPECT_TRUE(service->WaitForLog(" not written, status 0x0112")) << service->Log();
  EXPECT_TRUE(service->WaitForLog(
      "ERROR, StoredPrint::SaveFiles, Saving to Folder DICOM, cannot create folder "
      "/proc/lumaxo-nowhere/"));
  // "Close Connection" shows the association still ended in order after the failure.
  EXPECT_TRUE(service->WaitForLog("INFO, Close Connection: "));
  service->Stop(SIGTERM);
}

// A disk too full for the film but not for a marker: the study folder does not
// stay behind holding only "finalized".
TEST(StoredPrintUnwritableTest, AFullDiskLeavesNoMarkerOnlyFolder) {
  test_support::TempFolder images("lumaxo_full_");
  // A 64 KB tmpfs plays the full disk. Mounting needs privileges, so the test is skipped where the
  // mount fails.
  if (test_support::RunCommand("mount -t tmpfs -o size=64k tmpfs '" + images.Path().string() +
                               "' 2>&1")
          .exit_code != 0) {
    GTEST_SKIP() << "no tmpfs mount here";
  }
  {
    auto service = LumaxodProcess::StartWith(
        "DICOM|DICOM|0|FALSE|9|10|10|0|0|0|0\r\n",
        "[LUMAXO]\nAETIndex=0\nLogLevel=1\nImageDir=" + images.Path().string() + "/\n");
    ASSERT_TRUE(service->Ready()) << service->Log();
    MiniPrintScu scu;
    ASSERT_TRUE(scu.Open(service->Port(), "DICOM"));
    // 256 by 256 pixels at two bytes each is 131072 bytes, twice the mount's size.
    std::vector<uint8_t> pixels(256 * 256 * 2, 0x11);  // 128 KB: more than the disk holds
    DcmObj image;
    BuildGreyImageSet(image, 256, 256, 12, pixels);
    // The fourth status returned by RunPrintSession must be 0x0112.
    const std::vector<int> statuses = RunPrintSession(scu, image);
    scu.Release();
    ASSERT_GT(statuses.size(), 3u);
    EXPECT_EQ(statuses[3], 0x0112) << "the film was not recorded";
    EXPECT_TRUE(service->WaitForLog("INFO, Close Connection: ")) << service->Log();
    service->Stop(SIGTERM);
  }
  // The walk runs after the service has stopped, so nothing more can be written.
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(images.Path())) {
    left.push_back(entry.path().string());
  }
  // Unmounted before the check, so a failing check does not leave the mount behind.
  test_support::RunCommand("umount '" + images.Path().string() + "'");
  // The streamed message is evaluated only when the check fails, so front() never runs on an empty
  // vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace lumaxo
