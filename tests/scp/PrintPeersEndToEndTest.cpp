// Print SCUs of other lineages against the real lumaxod with the settings a
// modality trips over: CTN's print client asks the Printer for its whole module
// and stops at any status but success; DCMTK's print SCU sends an annotation
// format the service does not serve.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

int JpegFilms(const fs::path& folder) {
  int films = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    films += entry.path().extension() == ".jpg";
  }
  return films;
}

TEST(PrintPeersEndToEndTest, CtnPrintClientPrintsWithTheStatusFromTheQueue) {
  if (test_support::RunPeerCommand("command -v print_client").exit_code != 0) {
    GTEST_SKIP() << "CTN's print_client is not installed (Debian package ctn)";
  }
  auto service = test_support::LumaxodProcess::StartWith(
      "FILM|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n",
      "[LUMAXO]\nAETIndex=0\nLogLevel=1\nPrinterStatusFromQueue=1\n");
  ASSERT_TRUE(service->Ready()) << service->Log();
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.68";
  const fs::path image = service->Folder() / "ct.dcm";
  ASSERT_TRUE(test_support::WriteCtImage(image, ct));
  // The client reads bare data sets, without file meta information, one per
  // position of its STANDARD\\2,2 film.
  const fs::path bare = service->Folder() / "ct.raw";
  ASSERT_EQ(test_support::RunPeerCommand("dcmconv -F +ti " + image.string() + " " + bare.string())
                .exit_code,
            0);
  const test_support::CommandResult run = test_support::RunPeerCommand(
      "cd " + service->Folder().string() + " && print_client -c FILM -t CTNSCU 127.0.0.1 " +
      std::to_string(service->Port()) + " " + bare.string() + " " + bare.string() + " " +
      bare.string() + " " + bare.string());
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string log = service->Log();
  EXPECT_EQ(log.find("attribute not supported"), std::string::npos) << log;
  EXPECT_EQ(JpegFilms(service->Folder() / "filmbox"), 1) << run.output << log;
  service->Stop(SIGTERM);
}

// A served format gets annotation boxes (their sequence after the image
// boxes', as DCMTK checks); one that is not served still gets its film.
TEST(PrintPeersEndToEndTest, DcmtkFilmsPrintWithServedAndUnservedAnnotationFormats) {
  auto service = test_support::LumaxodProcess::StartWith(
      "FILM|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n",
      "[LUMAXO]\nAETIndex=0\nLogLevel=1\nAnnotationBoxes=1\nStandardPrintResponses=1\n"
      "PrinterStatusFromQueue=1\nPresentationLUT=1\n");
  ASSERT_TRUE(service->Ready()) << service->Log();
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.69";
  const fs::path image = service->Folder() / "ct.dcm";
  ASSERT_TRUE(test_support::WriteCtImage(image, ct));
  int films = 0;
  for (const std::string format : {"BOTTOM", "ANNOTATION"}) {
    const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
        service->Folder() / ("dcmtk-" + format), "FILM", service->Port(),
        "Supports12Bit = false\nDisplayFormat = 1,1\nFilmSizeID = 14INX17IN\n"
        "SupportsAnnotation = true\nAnnotation = 1\\" +
            format + "\n",
        "--annotation ORDER " + image.string());
    ASSERT_FALSE(prepared.job.empty()) << format << "\n" << prepared.prepared.output;
    const std::string log = test_support::RunPeerCommand("dcmprscu -v -c " + prepared.config +
                                                         " --printer LUMAXO " + prepared.job)
                                .output;
    // dcmprscu exits 0 either way: its log and the film tell.
    EXPECT_EQ(log.find("not in ascending tag order"), std::string::npos) << format << "\n" << log;
    EXPECT_EQ(JpegFilms(service->Folder() / "filmbox"), ++films) << format << "\n"
                                                                 << log << service->Log();
  }
  EXPECT_NE(service->Log().find("Annotation Display Format ID ANNOTATION is not served"),
            std::string::npos)
      << service->Log();
  service->Stop(SIGTERM);
}

}  // namespace
}  // namespace lumaxo
