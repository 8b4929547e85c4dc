// One association served in-process over a socket pair, with settings of the
// test's own: no listener, no published service state, no lumaxod.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/ServiceState.h"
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

// With "ACCESS" lists, an association that fails them is rejected
// (permanent, service-user) with the reason a modality can show, and one line.
TEST(ChildThreadTest, AccessListsRefuseUnlistedCallersAddressesAndUnservedTitles) {
  test_support::TempFolder folder("lumaxo_access_");
  test_support::LogCapture log(0);
  ServiceState state = StateFor(folder.Path(), "FILM|JPEG\r\nOPEN|JPEG\r\n");
  test_support::WriteFile(folder.Path() / "lumaxo.ini",
                          "[LUMAXO]\nAETIndex=-1\n[ACCESS]\nFILM=CT01, 10.1.0.0/16\n");
  auto config = std::make_shared<PrintConfiguration>();
  ReadConfiguration(*config, (folder.Path() / "lumaxo.ini").string());
  state.Configuration = config;
  struct Case {
    const char* peer;
    const char* calling;
    const char* called;
    int reason;  // 0: accepted
  };
  const Case cases[] = {
      {"10.1.2.3", "CT01", "FILM", 0},
      {"10.1.2.3", "INTRUDER", "FILM", 3},       // calling AE title not recognized
      {"10.9.2.3", "CT01", "FILM", 3},           // an address outside the networks
      {"10.9.2.3", "ANYONE", "OPEN", 0},         // no list for it: everyone
      {"10.1.2.3", "CT01", "NOSUCHPRINTER", 7},  // no default rule: called AE title not recognized
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ChildThread::Start(pair[0], c.peer, state);
    testing_scu::MiniPrintScu scu;
    const bool opened = scu.OpenOn(pair[1], c.called, c.calling);
    EXPECT_EQ(opened, c.reason == 0) << c.peer << " " << c.calling << " " << c.called;
    if (opened) {
      scu.Release();
    } else {
      EXPECT_EQ(scu.Pdu().AssocRJ().Result(), 1);  // rejected-permanent
      EXPECT_EQ(scu.Pdu().AssocRJ().Source(), 1);  // service-user
      EXPECT_EQ(scu.Pdu().AssocRJ().Reason(), c.reason);
    }
    ASSERT_TRUE(test_support::WaitFor([] { return ChildThread::LiveCount() == 0; }, 10s));
  }
  EXPECT_EQ(log.CountOf("refused: "), 3u) << log.Text();
  EXPECT_TRUE(
      log.Has("association from INTRUDER at 10.1.2.3 to FILM refused: the calling AE "
              "title is not listed for it"));
}

}  // namespace
}  // namespace lumaxo
