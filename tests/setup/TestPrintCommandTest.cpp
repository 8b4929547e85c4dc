// lumaxocfg --test-print: its arguments, and the real program printing
// without a display on the CUPS test printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "imaging/TestPrint.h"
#include "setup/TestPrintCommand.h"
#include "tests/platform/CupsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

TEST(TestPrintCommandTest, Arguments) {
  // `wait` defaults to 120, so the parser must give 120 seconds when --wait is left out. Rejected
  // cases only need a non-empty error: gamma must lie above 0 and below 3.0, contrast must be a
  // whole number from -5 to +5, --wait must be a whole number of at least 0, and the printer and
  // each option value must be present. Unknown options fail.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    double gamma;
    int contrast;
    int wait = 120;
  } cases[] = {
      {{"--test-print", "film"}, true, 1.0, 0},
      {{"--test-print", "film", "--gamma", "2.00", "--contrast", "+5"}, true, 2.0, 5},
      {{"--test-print", "film", "--contrast", "-5", "--gamma", "0.1"}, true, 0.1, -5},
      {{"--test-print", "film", "--gamma", "1.55", "--wait", "0"}, true, 1.55, 0, 0},
      {{"--test-print", "film", "--wait", "3600"}, true, 1.0, 0, 3600},
      {{"--test-print", "film", "--wait", "-1"}, false, 0, 0},
      {{"--test-print", "film", "--wait", "2.5"}, false, 0, 0},
      {{"--test-print"}, false, 0, 0},
      {{"--test-print", "--gamma", "2"}, false, 0, 0},
      {{"--test-print", "film", "--gamma"}, false, 0, 0},
      {{"--test-print", "film", "--gamma", "3.0"}, false, 0, 0},
      {{"--test-print", "film", "--gamma", "0"}, false, 0, 0},
      {{"--test-print", "film", "--gamma", "nan"}, false, 0, 0},
      {{"--test-print", "film", "--gamma", "1,5"}, false, 0, 0},
      {{"--test-print", "film", "--contrast", "6"}, false, 0, 0},
      {{"--test-print", "film", "--contrast", "+-1"}, false, 0, 0},
      {{"--test-print", "film", "--contrast", "1.5"}, false, 0, 0},
      {{"--test-print", "film", "--copies", "2"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    TestPrintRequest request;
    std::string error;
    std::string args;
    // Joins the arguments only to say which case failed.
    for (const std::string& a : c.args) args += a + " ";
    ASSERT_EQ(ParseTestPrintArguments(c.args, &request, &error), c.ok) << args << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << args;
      continue;
    }
    // Every accepted case names the printer "film".
    EXPECT_EQ(request.printer, "film");
    EXPECT_DOUBLE_EQ(request.gamma, c.gamma) << args;
    EXPECT_EQ(request.contrast, c.contrast) << args;
    EXPECT_EQ(request.wait_seconds, c.wait) << args;
  }
}

// The built program, copied into a folder of its own, run without any display
// and with a platform (xcb) that would abort if Qt tried to load it.
class TestPrintProgramTest : public ::testing::Test {
 protected:
  // Copies the program into the temporary folder and runs it from there, so the setuplogs folder
  // it writes is the one the test reads afterwards.
  void SetUp() override {
    LUMAXO_REQUIRE_CUPS();
    std::filesystem::copy_file(std::filesystem::path(LUMAXO_BIN_DIR) / "lumaxocfg",
                               temp_.Path() / "lumaxocfg");
    // Snapshot of kept documents, so a later wait sees only documents printed by this test.
    before_ = cups_test::KeptDocuments(kTestPrintTitle);
  }

  // Runs it with `args`; its standard error.
  test_support::CommandResult Run(const std::string& args) {
    // "2>&1 >/dev/null" is applied left to right. Standard error is first tied to the captured
    // pipe, then only standard output goes to /dev/null, so the result holds standard error alone.
    return test_support::RunCommand("cd '" + temp_.Path().string() +
                                    "' && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "
                                    "./lumaxocfg --test-print " +
                                    args + " 2>&1 >/dev/null");
  }

  test_support::TempFolder temp_;
  std::set<std::string> before_;
};

TEST_F(TestPrintProgramTest, PrintsOneJobWithoutADisplay) {
  const auto result = Run(cups_test::Queue() + " --gamma 2.00 --contrast +5");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // Each line is searched from its ", " separator on, so it matches whatever the log line carries
  // before the level.
  for (const char* line :
       {", INFO, Setting Paper Size to: 0\n", ", INFO, Output Image: width=1000, height=1000\n",
        ", INFO, Starting to print Lumaxo Test Print\n",
        ", INFO, Finished printing Lumaxo Test Print\n"}) {
    EXPECT_NE(result.output.find(line), std::string::npos) << line << result.output;
  }
  EXPECT_NE(result.output.find(" (Lumaxo Test Print) on " + cups_test::Queue() + " completed\n"),
            std::string::npos)
      << result.output;
  const std::string pdf = cups_test::WaitForNewKeptDocument(kTestPrintTitle, before_, 60000);
  EXPECT_FALSE(pdf.empty()) << result.output;
  // The lines are kept in the setup log too.
  bool logged = false;
  // Any file in setuplogs will do; once one holds the line, `logged` stays true.
  for (const auto& entry : std::filesystem::directory_iterator(temp_.Path() / "setuplogs")) {
    logged =
        logged ||
        test_support::ReadFile(entry.path()).find("INFO, Starting to print Lumaxo Test Print") !=
            std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// The program exits with 1 whenever nothing was printed, and with 2 on bad arguments.
TEST_F(TestPrintProgramTest, NothingPrintedIsNotZero) {
  auto result = Run("lumaxo-no-such-queue");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find(", ERROR, OpenPrinter failed, Printer Name=lumaxo-no-such-queue, "),
            std::string::npos)
      << result.output;
  // Queue names come from the environment when set, otherwise from the given default.
  result = Run(cups_test::EnvOr("LUMAXO_TEST_QUEUE_REJECT", "film-reject"));
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find(", ERROR, PrintBitmap, status = -1\n"), std::string::npos)
      << result.output;
  // Accepted by the queue, but failed on the way to the printer or never done.
  result = Run(cups_test::EnvOr("LUMAXO_TEST_QUEUE_BROKEN", "film-broken"));
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find(" (Lumaxo Test Print) on film-broken stopped, "), std::string::npos)
      << result.output;
  // With --wait 2 the program gives up on a job that is still unfinished after two seconds.
  result = Run(cups_test::EnvOr("LUMAXO_TEST_QUEUE_DOWN", "film-down") + " --wait 2");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find(" (Lumaxo Test Print) on film-down not finished after 2 s"),
            std::string::npos)
      << result.output;
  // Not left queued ahead of the films that follow.
  std::smatch cancelled;
  // Takes the job number and queue from the "cancelled" line. lpstat lists unfinished jobs as
  // "queue-number ", and the following check asserts the cancelled job is not among them.
  ASSERT_TRUE(std::regex_search(result.output, cancelled,
                                std::regex("print job (\\d+) on (\\S+) cancelled\n")))
      << result.output;
  const std::string queued =
      test_support::RunCommand("lpstat -W not-completed -o " + cancelled[2].str() + " 2>/dev/null")
          .output;
  EXPECT_EQ(queued.find(cancelled[2].str() + "-" + cancelled[1].str() + " "), std::string::npos)
      << queued;
  // Gamma 5 is out of range, so the usage text is printed and the exit code is 2.
  result = Run(cups_test::Queue() + " --gamma 5");
  EXPECT_EQ(result.exit_code, 2) << result.output;
  EXPECT_NE(result.output.find("usage: lumaxocfg --test-print QUEUE"), std::string::npos);
  // A short wait with nothing new kept shows that none of the failed runs produced a document.
  EXPECT_EQ(cups_test::WaitForNewKeptDocument(kTestPrintTitle, before_, 3000), "");
}

}  // namespace
}  // namespace lumaxo
