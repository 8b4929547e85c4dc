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

}  // namespace
}  // namespace lumaxo
