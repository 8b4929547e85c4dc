// Films printed by real SCUs (DCMTK's dcmpsprt + dcmprscu) through lumaxod on
// the private CUPS test printer: each rule's paper, colour, orientation and
// copies, checked on the documents and job attributes the printer kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/CupsTestSupport.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using cups_test::KeptJob;

// Each test starts its own lumaxod with a rules table and ini, then drives it with external print
// SCUs.
class FilmPrinterEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before anything else, so service_ may be null when TearDown runs.
    LUMAXO_REQUIRE_CUPS();
    const std::string colour_queue = cups_test::EnvOr("LUMAXO_TEST_QUEUE_COLOR", "film-color");
    // AE | printer | paper | true size | gamma | contrast | saturation | filter |
    // colour | border | empty image
    std::ostringstream rules;
    // FILMCLIENT and FILMCOLOR have paper 0 and get size from the [PAPER] table. FILMLETTER and
    // FILMDRIVER set it in the rule. NOQUEUE and REFUSED point at a queue that does not exist and
    // one that refuses jobs.
    rules << "FILMCLIENT|" << cups_test::Queue() << "|0|FALSE|9|10|10|0|0|0|0\r\n"
          << "FILMCOLOR|" << cups_test::Queue() << "|0|FALSE|9|10|10|0|1|0|0\r\n"
          << "FILMLETTER|" << cups_test::Queue() << "|2|FALSE|9|10|10|0|2|0|0\r\n"
          << "FILMDRIVER|" << colour_queue << "|1|FALSE|9|10|10|0|3|0|0\r\n"
          << "NOQUEUE|lumaxo-no-such-queue|1|FALSE|9|10|10|0|0|0|0\r\n"
          << "REFUSED|" << cups_test::EnvOr("LUMAXO_TEST_QUEUE_REJECT", "film-reject")
          << "|1|FALSE|9|10|10|0|0|0|0\r\n";
    std::ostringstream ini;
    // The header holds this process's pid, so a PDF with it comes from this run. 10INX12IN=8 uses
    // DefWidth/DefHeight, giving 320 x 450 mm, the 32000 x 45000 case.
    ini << "[LUMAXO]\nAETIndex=0\nLogLevel=1\nEnableHeaders=1\n"
        << "Header=E2E (header) \\ " << getpid() << "\nFooter=Not for Diagnostic Use\n"
        << "[PAPER]\n14INX17IN=2\n10INX12IN=8\nDefWidth=320\nDefHeight=450\n";
    // Ready() must hold before the folder and port are used; on failure the log and stderr are
    // printed.
    service_ = test_support::LumaxodProcess::StartWith(rules.str(), ini.str());
    ASSERT_TRUE(service_->Ready()) << Log() << service_->Stderr();
    folder_ = service_->Folder().string();
    port_ = service_->Port();
    test_support::CtImage ct;
    ct.uid_root = "1.2.826.0.1.3680043.2.4471.67";
    ct.step = 64;
    // One CT image, written to the service folder, is the image on every film.
    ASSERT_TRUE(test_support::WriteCtImage(folder_ + "/ct.dcm", ct));
  }

  void TearDown() override {
    if (service_) service_->Stop(SIGTERM);
  }

  std::string Log() const { return service_->Log(); }

  // Matches only text after offset `from`, so lines from earlier cases cannot satisfy a later
  // wait.
  bool WaitForLog(const std::string& text, size_t from) const {
    return service_->WaitForLog(text, from, std::chrono::seconds(30));
  }

  // Prints the CT image as a 1 x 1 film addressed to `ae`; dcmprscu's output.
  std::string Print(const std::string& ae, const std::string& film_size, bool landscape,
                    int copies) {
    // Writes a DCMTK config with a 1 x 1 format and the film size, then prepares a print job for
    // the CT image with the chosen orientation.
    const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
        folder_ + "/dcmtk_" + ae, ae, port_,
        "Supports12Bit = true\nDisplayFormat = 1,1\nFilmSizeID = " + film_size + "\n",
        std::string(landscape ? "--landscape " : "--portrait ") + "--filmsize " + film_size + " " +
            folder_ + "/ct.dcm");
    EXPECT_FALSE(prepared.job.empty());
    // -d makes dcmprscu print the responses, which the tests search for N-ACTION RSP and its
    // status.
    return test_support::RunPeerCommand("dcmprscu -d -c " + prepared.config +
                                        " --printer LUMAXO --copies " + std::to_string(copies) +
                                        " " + prepared.job)
        .output;
  }

  std::string folder_;
  std::unique_ptr<test_support::LumaxodProcess> service_;
  int port_ = 0;
};

TEST_F(FilmPrinterEndToEndTest, RulesDecidePaperColourOrientationAndCopies) {
  struct Case {
    const char* ae;
    const char* film_size;
    bool landscape;
    int copies;
    // Expected sheet size in hundredths of a millimetre, e.g. 21590 x 27940 for the letter rule.
    int x_dim, y_dim;  // 1/100 mm
    const char* colour;
  } cases[] = {
      {"FILMCLIENT", "14INX17IN", true, 2, 29700, 42000, "monochrome"},  // table: A3
      {"FILMCOLOR", "10INX12IN", false, 1, 32000, 45000, "color"},       // table: DEFINED
      {"FILMLETTER", "14INX17IN", false, 1, 21590, 27940, "monochrome"},
      {"FILMDRIVER", "A4", false, 3, 21000, 29700, "color"},  // the queue's default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ae);
    // Each case reads the log only from its own start offset.
    const size_t start = Log().size();
    const std::string output = Print(c.ae, c.film_size, c.landscape, c.copies);
    EXPECT_TRUE(std::regex_search(output, std::regex("N-ACTION RSP[\\s\\S]*Status +: 0x0000")))
        << output;
    ASSERT_TRUE(WaitForLog(" queued on ", start)) << Log().substr(start);
    std::smatch m;
    const std::string log = Log().substr(start);
    // Captures the CUPS job id and the document name, which is later used to find the kept job.
    ASSERT_TRUE(std::regex_search(log, m,
                                  std::regex("INFO, Print job (\\d+) \\((Lumaxo_\\d{10}_\\d+[^)]*)"
                                             "\\) queued on ")));
    // The film's own line names the queue and the job.
    const std::string job_id = m[1].str();
    const std::string document = m[2].str();
    // The backreference \1 forces the queue named in the rule and the CUPS queue in the same line
    // to match. The line must also carry this case's job id.
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(std::string("INFO, Film, S#\\d+, DCMPSTAT -> ") + c.ae + ", rule \"" + c.ae +
                   "\" \\(([^)]+)\\): CUPS queue \"\\1\" job " + job_id + ", status 0x0000")))
        << log;
    KeptJob job;
    ASSERT_TRUE(cups_test::WaitForKeptJob(document, 60000, &job)) << document;
    int x = 0, y = 0;
    ASSERT_TRUE(cups_test::KeptMediaSize(job, &x, &y)) << job.attrs["IPP_MEDIA_COL"];
    // 36 hundredths of a millimetre allows for rounding between page units and media sizes.
    EXPECT_NEAR(x, c.x_dim, 36);
    EXPECT_NEAR(y, c.y_dim, 36);
    // A missing IPP_COPIES attribute counts as one copy.
    EXPECT_EQ(job.attrs.count("IPP_COPIES") ? job.attrs["IPP_COPIES"] : "1",
              std::to_string(c.copies));
    EXPECT_EQ(job.attrs["IPP_PRINT_COLOR_MODE"], c.colour);
    const cups_test::PdfPage page = cups_test::PdfInfo(job.pdf);
    // A landscape page is wider than high and turned a quarter onto the sheet.
    const bool turned = page.rotation == 90 || page.rotation == 270;
    // Both the page shape and a 90 or 270 degree rotation must agree with the requested
    // orientation.
    EXPECT_EQ(page.width > page.height, c.landscape);
    EXPECT_EQ(turned, c.landscape)
        << page.width << "x" << page.height << " rot " << page.rotation << " " << job.pdf;
    const std::string text = cups_test::PdfText(job.pdf);
    EXPECT_NE(text.find("E2E (header) \\ " + std::to_string(getpid())), std::string::npos) << text;
    EXPECT_NE(text.find("Not for Diagnostic Use"), std::string::npos) << text;
  }
}

// CLIENT colour follows the presentation context: a Basic Color session
// prints in colour on a queue whose default is monochrome.
TEST_F(FilmPrinterEndToEndTest, ColourContextPrintsInColour) {
  // The node SCU negotiates a colour context, so the FILMCLIENT rule must print in colour on its
  // queue.
  test_support::InstallNodePeers();
  const size_t start = Log().size();
  const std::string output =
      test_support::RunPeerCommand("node " +
                                   (test_support::NodePeersDir() / "print-scu.js").string() +
                                   " 127.0.0.1 " + std::to_string(port_) + " FILMCLIENT colour")
          .output;
  ASSERT_NE(output.find("DONE"), std::string::npos) << output;
  const std::string log = Log().substr(start);
  const std::regex queued("INFO, Print job \\d+ \\((Lumaxo_\\d{10}_\\d+[^)]*)\\) queued on ");
  // Every queued job found in the log must be kept with color mode; exactly three are expected.
  int jobs = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), queued); it != std::sregex_iterator();
       ++it, ++jobs) {
    KeptJob job;
    ASSERT_TRUE(cups_test::WaitForKeptJob((*it)[1].str(), 60000, &job)) << (*it)[1].str();
    EXPECT_EQ(job.attrs["IPP_PRINT_COLOR_MODE"], "color");
  }
  EXPECT_EQ(jobs, 3) << log;  // film box 1, then the session's two film boxes
}

// A queue that does not exist makes the N-ACTION answer 0x0213, logs the CreateDC error, and
// writes the film line saying the queue could not be opened.
TEST_F(FilmPrinterEndToEndTest, MissingQueueIsAPrintFailure) {
  const size_t start = Log().size();
  const std::string output = Print("NOQUEUE", "14INX17IN", false, 1);
  EXPECT_TRUE(std::regex_search(output, std::regex("N-ACTION RSP[\\s\\S]*Status +: 0x0213")))
      << output;
  EXPECT_NE(Log().find("ERROR, FilmBox::Print::CreateDC failed, Printer Name=lumaxo-no-such-queue, "
                       "status=The printer or class does not exist.",
                       start),
            std::string::npos)
      << Log().substr(start);
  EXPECT_TRUE(
      WaitForLog(", DCMPSTAT -> NOQUEUE, rule \"NOQUEUE\" (lumaxo-no-such-queue): CUPS "
                 "queue \"lumaxo-no-such-queue\" could not be opened, status 0x0213",
                 start))
      << Log().substr(start);
}

// A queue that refuses the job: nothing is printed and the log says why.
TEST_F(FilmPrinterEndToEndTest, RefusedJobIsAnsweredAsFailedAndLogged) {
  // Status 531 in the log is the decimal form of 0x0213, the status the SCU gets.
  const size_t start = Log().size();
  const std::string output = Print("REFUSED", "14INX17IN", false, 1);
  EXPECT_TRUE(std::regex_search(output, std::regex("N-ACTION RSP[\\s\\S]*Status +: 0x0213")))
      << output;
  ASSERT_TRUE(WaitForLog("ERROR: Status = 531", start)) << Log().substr(start);
  const std::string log = Log().substr(start);
  EXPECT_NE(log.find("ERROR, EndDoc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("the job was refused"), std::string::npos) << log;
  // A refused job must never reach the " queued on " line.
  EXPECT_EQ(log.find(" queued on "), std::string::npos) << log;
  const std::string queue = cups_test::EnvOr("LUMAXO_TEST_QUEUE_REJECT", "film-reject");
  EXPECT_TRUE(WaitForLog(", DCMPSTAT -> REFUSED, rule \"REFUSED\" (" + queue + "): CUPS queue \"" +
                             queue + "\" refused the job, status 0x0213",
                         start))
      << Log().substr(start);
}

}  // namespace
}  // namespace lumaxo
