// One association served in-process over a socket pair, with settings of the
// test's own: no listener, no published service state, no lumaxod.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/PrintConfiguration.h"
#include "config/ServiceState.h"
#include "platform/Log.h"
#include "scp/ChildThread.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Settings for a service folder `folder` with the rules `rules_text`.
ServiceState StateFor(const fs::path& folder, const std::string& rules_text) {
  ServiceState state;
  state.ServiceFolder = folder.string() + "/";
  state.LogsFolder = state.ServiceFolder + "logs/";
  test_support::WriteFile(folder / "printers.txt", rules_text);
  auto rules = std::make_shared<PrintingRuleList>();
  LoadPrintingRules(*rules, (folder / "printers.txt").string());
  auto config = std::make_shared<PrintConfiguration>();
  config->ImageDir = state.ServiceFolder + "imagebox/";
  state.Rules = rules;
  state.Configuration = config;
  state.PaperTable = std::make_shared<FilmPaperTable>();
  return state;
}

TEST(ChildThreadTest, ServesAPrintOverASocketPairWithTheSettingsItIsGiven) {
  test_support::TempFolder folder("lumaxo_child_");
  // The published service state has no rules: the association must use its own.
  ASSERT_EQ(GetServiceState().Rules, nullptr);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ChildThread::Start(pair[0], "socket pair", StateFor(folder.Path(), "FILM|JPEG\r\n"));

  testing_scu::MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "PAIRSCU"));
  std::vector<uint8_t> pixels(16 * 16 * 2);
  for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<uint8_t>(i);
  DcmObj image;
  testing_scu::BuildGreyImageSet(image, 16, 16, 12, pixels);
  EXPECT_EQ(testing_scu::RunPrintSession(scu, image), std::vector<int>(6, 0));
  scu.Release();
  ASSERT_TRUE(test_support::WaitFor([] { return ChildThread::LiveCount() == 0; }, 10s));

  int films = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder.Path() / "filmbox" / "PAIRSCU", error)) {
    if (entry.path().extension() == ".jpg") ++films;
  }
  EXPECT_EQ(films, 1);
}

// Film boxes past the caps are refused with 0x0213, no data set and one line
// each, and an image box N-SET finds its image box without a line per film box.
// Before: no cap, and at log level 0 each N-SET wrote 1 + 2 x film boxes + one
// line per image box passed (193 lines with 64 film boxes of one image; 55 MB
// for one N-SET after 20,000 film boxes). After: none of them at level 0, and
// 3 lines, not 192, at the debug level.
TEST(ChildThreadTest, FilmBoxesArePastTheCapsRefusedAndImageBoxesFoundWithoutAWalk) {
  using namespace testing_scu;
  struct Case {
    const char* name;
    int max_film_boxes;   // 0: the default
    int per_association;  // 0: the default
    int deleted_at_64;    // film boxes deleted once 64 are held
    int accepted;         // of 300 N-CREATEs, in all
    const char* refusal;
  };
  const Case cases[] = {
      {"default session cap", 0, 0, 0, 64, "64 film boxes in the film session (MaxFilmBoxes)"},
      {"association cap", 0, 70, 10, 70, "70 film boxes in the association"},
      {"session cap of 5", 5, 0, 0, 5, "5 film boxes in the film session (MaxFilmBoxes)"},
  };
  // The released peer keeps its socket open until the next case.
  ChildThread::SetEndWaitForTesting(100ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder("lumaxo_child_");
    test_support::LogCapture log(0);
    ServiceState state = StateFor(folder.Path(), "FILM|JPEG\r\n");
    auto config = std::make_shared<PrintConfiguration>(*state.Configuration);
    if (c.max_film_boxes > 0) config->MaxFilmBoxes = c.max_film_boxes;
    if (c.per_association > 0) config->MaxFilmBoxesPerAssociation = c.per_association;
    state.Configuration = config;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ChildThread::Start(pair[0], "socket pair", state);
    MiniPrintScu scu;
    ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "CAPSCU"));
    ASSERT_EQ(scu.Request(command::kNCreateRQ, kFilmSession, "").status, 0);

    std::vector<std::string> film_boxes;
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
      DcmObj box;
      AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
      DcmObj reply;
      const Response created = scu.Request(command::kNCreateRQ, kFilmBox, "", &box, &reply);
      if (created.status == 0) {
        film_boxes.push_back(created.affected_uid);
      } else {
        ASSERT_EQ(created.status, 0x0213);
        EXPECT_EQ(reply.Count(), 0);
        ++refused;
      }
      if (static_cast<int>(film_boxes.size()) == 64 && c.deleted_at_64 > 0 && refused == 0) {
        for (int d = 0; d < c.deleted_at_64; ++d) {
          ASSERT_EQ(scu.Request(command::kNDeleteRQ, kFilmBox, film_boxes.back()).status, 0);
          film_boxes.pop_back();
        }
      }
    }
    EXPECT_EQ(300 - refused, c.accepted);
    EXPECT_EQ(log.CountOf("ERROR, Create Film Box: 531, "), static_cast<size_t>(refused));
    EXPECT_EQ(log.CountOf(c.refusal), static_cast<size_t>(refused));

    // The last image box of the session, at level 0 and at the debug level.
    std::vector<uint8_t> pixels(8 * 8 * 2, 0x10);
    DcmObj image;
    BuildGreyImageSet(image, 8, 8, 12, pixels);
    const size_t before = log.Text().size();
    EXPECT_EQ(
        scu.Request(command::kNSetRQ, kGreyImageBox, film_boxes.back() + "101", &image).status, 0);
    // Only the image's own line (written at every level) remains.
    EXPECT_EQ(log.Text().substr(before).find("\n"), log.Text().size() - before - 1);
    EXPECT_NE(log.Text().find(", INFO, Bits Stored: 12\n", before), std::string::npos);
    SetLogLevel(2);
    EXPECT_EQ(
        scu.Request(command::kNSetRQ, kGreyImageBox, film_boxes.back() + "101", &image).status, 0);
    SetLogLevel(0);
    EXPECT_EQ(log.CountOf("INFO, N-SET Start, Filmboxes: " + std::to_string(film_boxes.size())),
              1u);
    EXPECT_EQ(log.CountOf("INFO, N-SET, PrinterName: JPEG"), 1u);
    EXPECT_EQ(log.CountOf("INFO, N-SET , Imageboxes: 1"), 1u);
    EXPECT_EQ(log.CountOf("INFO, N-SET, SOPInstanceUID: "), 1u);
    // An unknown image box is still answered 0x0112 with its two lines.
    EXPECT_EQ(scu.Request(command::kNSetRQ, kGreyImageBox, "1.2.3.4", &image).status, 0x0112);
    EXPECT_TRUE(log.Has("ERROR, FilmBoxes->Count=" + std::to_string(film_boxes.size()) +
                        ", SOPInstanceUID=1.2.3.4"));
    scu.Release();
    ASSERT_TRUE(test_support::WaitFor([] { return ChildThread::LiveCount() == 0; }, 10s));
  }
  ChildThread::SetEndWaitForTesting(5000ms);
}

// A data set of more elements than any request needs is dropped as it is
// decoded: the request gets 0x0213 and one line, and the association goes on.
// Before, 200,000 private elements in a film box N-CREATE (1.6 MB) were all
// decoded and then erased one by one from the front.
TEST(ChildThreadTest, ADataSetOfTooManyElementsIsAnsweredWithAFailure) {
  using namespace testing_scu;
  test_support::TempFolder folder("lumaxo_child_");
  test_support::LogCapture log(0);
  ChildThread::SetEndWaitForTesting(100ms);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ChildThread::Start(pair[0], "socket pair", StateFor(folder.Path(), "FILM|JPEG\r\n"));
  MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "BIGSCU"));
  const Response session = scu.Request(command::kNCreateRQ, kFilmSession, "");
  ASSERT_EQ(session.status, 0);
  DcmObj huge;
  AddText(huge, 0x2010, 0x0010, "STANDARD\\1,1");
  for (int i = 0; i < 200000; ++i) huge.AddTag(DcmTag(0x0009, 0x1000, "US", uint16_t{1}));
  DcmObj reply;
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, "", &huge, &reply).status, 0x0213);
  EXPECT_EQ(reply.Count(), 0);
  EXPECT_EQ(scu.Request(command::kNActionRQ, kFilmSession, session.affected_uid, &huge).status,
            0x0213);
  EXPECT_EQ(log.CountOf("ERROR, PDU_Service::Read, a data set of more than 100000 elements is "
                        "dropped"),
            2u);
  EXPECT_FALSE(log.Has("ABORT")) << log.Text();
  DcmObj box;
  AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, "", &box).status, 0);
  scu.Release();
  ASSERT_TRUE(test_support::WaitFor([] { return ChildThread::LiveCount() == 0; }, 10s));
  ChildThread::SetEndWaitForTesting(5000ms);
}

// An N-CREATE of a class the service does not create is answered 0x0122
// without a data set; before, it was answered 0x0000 with the request's own
// data set sent back.
TEST(ChildThreadTest, AnNCreateOfAnUnknownClassIsNotSupportedAndEchoesNothing) {
  using namespace testing_scu;
  test_support::TempFolder folder("lumaxo_child_");
  test_support::LogCapture log(0);
  ChildThread::SetEndWaitForTesting(100ms);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ChildThread::Start(pair[0], "socket pair", StateFor(folder.Path(), "FILM|JPEG\r\n"));
  MiniPrintScu scu;
  ASSERT_TRUE(scu.OpenOn(pair[1], "FILM", "ODDSCU"));
  for (const char* sop_class : {"1.2.840.10008.5.1.1.16", "1.2.840.10008.5.1.1.14",
                                "1.2.840.10008.5.1.1.23", "1.2.3.4.5"}) {
    DcmObj request;
    AddText(request, 0x0010, 0x0010, "Patient^Echo");
    DcmObj reply;
    EXPECT_EQ(scu.Request(command::kNCreateRQ, sop_class, "", &request, &reply).status, 0x0122)
        << sop_class;
    EXPECT_EQ(reply.Count(), 0) << sop_class;
    EXPECT_EQ(
        log.CountOf(std::string("ERROR, N-CREATE, SOP Class not supported: ") + sop_class + "\n"),
        1u);
  }
  // The association goes on.
  EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmSession, "").status, 0);
  scu.Release();
  ASSERT_TRUE(test_support::WaitFor([] { return ChildThread::LiveCount() == 0; }, 10s));
  ChildThread::SetEndWaitForTesting(5000ms);
}

}  // namespace
}  // namespace lumaxo
