// The real lumaxod in a temporary folder on a free loopback port, printing
// through its "PDF" and "JPEG" rules: real SCUs (DCMTK's dcmpsprt + dcmprscu,
// npm's dcmjs-dimse for colour) and the project's own requestor for calling AE
// titles that real SCUs would not send.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "platform/JpegCodec.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using namespace std::chrono_literals;
using test_support::CommandResult;
using test_support::LumaxodProcess;
using test_support::RunPeerCommand;

// The JPEG's header, read from the file.
bool ReadJpegFileInfo(const fs::path& path, JpegInfo* info) {
  // Only the header is parsed, giving width, height, component count and sampling factors.
  const std::string jpeg = test_support::ReadFile(path);
  return ReadJpegInfo(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), info, nullptr);
}

// Film files under a folder, sorted by name.
std::vector<fs::path> FilmFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  // The error_code form keeps a missing folder from throwing, so a folder the service has not made
  // yet gives an empty list; sorting keeps the order stable between polls.
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The groups are the film size (no underscores), then the label, which may itself hold underscores
// because the greedy group runs to the last underscore before the three-digit counter, then the
// extension; for example _14INX17IN_.._CHEST_001.pdf gives 14INX17IN and .._CHEST.
const std::regex kFileName(R"(\d\d\.\d\d\.\d\d_\d\d\.\d\d\.\d\d_([^_]*)_(.*)_(\d\d\d)\.(jpg|pdf))");

class FilmFilesEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One service with two rules, PDF and JPEG, serves every test in the suite; films pile up
    // under the shared filmbox/, which is why tests count files before printing or look in a
    // folder that only they write to.
    service_ = LumaxodProcess::StartWith(
        "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
        "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n",
        "[LUMAXO]\nAETIndex=0\nLogLevel=0\n");
    folder_ = service_->Folder();
    port_ = service_->Port();
    EXPECT_TRUE(service_->Ready()) << service_->Log();
  }

  static void TearDownTestSuite() {
    service_->Stop(SIGTERM);
    service_.reset();
  }

  static fs::path Films() { return folder_ / "filmbox"; }

  // Waits up to 10 s for the number of film files under `folder` to reach `count`.
  static std::vector<fs::path> WaitForFiles(const fs::path& folder, size_t count) {
    std::vector<fs::path> files;
    test_support::WaitFor(
        [&] {
          files = FilmFiles(folder);
          return files.size() >= count;
        },
        10s);
    return files;
  }

  // Prints one film with a bare requestor so that any calling AE and label can be sent: a film
  // session (one copy, the label), a 1,1 film box, one 64 x 64 grey image, N-ACTION, then N-DELETE
  // and release. Returns the N-ACTION status, or -1 when the association does not open.
  static int PrintWithMiniScu(const std::string& called, const std::string& calling,
                              const std::string& label) {
    MiniPrintScu scu;
    if (!scu.Open(port_, called, kGreyMeta, calling)) return -1;
    DcmObj session_data;
    AddText(session_data, 0x2000, 0x0010, "1");
    AddText(session_data, 0x2000, 0x0050, label);
    const Response session = scu.Request(command::kNCreateRQ, kFilmSession, "", &session_data);
    DcmObj box_data;
    AddText(box_data, 0x2010, 0x0010, "STANDARD\\1,1");
    const Response box = scu.Request(command::kNCreateRQ, kFilmBox, "", &box_data);
    std::vector<uint8_t> pixels(64 * 64);
    // Casting i to a byte makes the 4096 samples wrap through 0 to 255.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    DcmObj image;
    BuildGreyImageSet(image, 64, 64, 8, pixels);
    // The image box UID is formed by appending 101 to the film box UID.
    scu.Request(command::kNSetRQ, kGreyImageBox, box.affected_uid + "101", &image);
    const int status = scu.Request(command::kNActionRQ, kFilmBox, box.affected_uid).status;
    // The N-DELETE and release come after N-ACTION, and their outcome does not reach the caller.
    scu.Request(command::kNDeleteRQ, kFilmSession, session.affected_uid);
    scu.Release();
    return status;
  }

  static inline std::unique_ptr<LumaxodProcess> service_;
  static inline fs::path folder_;
  static inline int port_ = 0;
};

TEST_F(FilmFilesEndToEndTest, DcmtkPrintsThroughPdfAndJpegRules) {
  const fs::path image = folder_ / "ct12.dcm";
  // A 12-bit CT image for dcmpsprt.
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.67";
  ct.rows = ct.columns = 128;
  ASSERT_TRUE(test_support::WriteCtImage(image, ct));
  // Each rule gets its own work folder and DCMTK job, printing the same 128 x 128 CT twice on a 2
  // x 2, 8INX10IN film.
  for (const std::string rule : {"PDF", "JPEG"}) {
    const fs::path work = folder_ / ("dcmtk_" + rule);
    const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
        work, rule, port_,
        "Supports12Bit = true\nDisplayFormat = 2,2\nFilmSizeID = 8INX10IN\\14INX17IN\n",
        "--layout 2 2 --filmsize 8INX10IN " + image.string() + " " + image.string());
    ASSERT_EQ(prepared.prepared.exit_code, 0) << prepared.prepared.output;
    ASSERT_FALSE(prepared.job.empty()) << prepared.prepared.output;
    // The counts taken before sending let the wait ask for exactly one new film, and log_from
    // keeps lines from earlier tests out of the search.
    const size_t before = FilmFiles(Films()).size();
    const size_t log_from = service_->Log().size();
    const std::string sent =
        RunPeerCommand("dcmprscu -c " + prepared.config + " --printer LUMAXO " + prepared.job)
            .output;
    const std::vector<fs::path> files = WaitForFiles(Films(), before + 1);
    ASSERT_EQ(files.size(), before + 1) << sent;
    fs::path film;
    for (const fs::path& f : files) {
      if (f.extension() == (rule == "PDF" ? ".pdf" : ".jpg")) film = f;
    }
    ASSERT_FALSE(film.empty());
    // Two parent steps: the film sits in the calling AE's folder directly under filmbox/.
    EXPECT_EQ(film.parent_path().parent_path(), Films());
    std::smatch m;
    const std::string name = film.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, kFileName)) << name;
    EXPECT_EQ(m[1].str(), "8INX10IN");
    // At the lowest log level, one line says what became of the film.
    ASSERT_TRUE(service_->WaitForLog("INFO, Film, ", log_from)) << service_->Log();
    const std::string log = service_->Log().substr(log_from);
    // The line names the calling AE, the rule twice, the film's full path and status 0x0000.
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex("\\d\\d:\\d\\d:\\d\\d, INFO, Film, S#\\d+, DCMPSTAT -> " + rule + ", rule \"" +
                   rule + "\" \\(" + rule + "\\): file " + film.string() + ", status 0x0000\n")))
        << log;
    // Counting every occurrence after log_from shows the film gave one line, not one per step.
    size_t lines = 0;
    for (size_t at = log.find("INFO, Film, "); at != std::string::npos;
         at = log.find("INFO, Film, ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
    // Two by two: 1598 x 1600 at one point or pixel per page pixel.
    if (rule == "PDF") {
      EXPECT_EQ(RunPeerCommand("qpdf --check '" + film.string() + "' >/dev/null; echo $?").output,
                "0\n");
      EXPECT_NE(RunPeerCommand("pdfinfo '" + film.string() + "'").output.find("1598 x 1600 pts"),
                std::string::npos);
    } else {
      JpegInfo info;
      ASSERT_TRUE(ReadJpegFileInfo(film, &info));
      EXPECT_EQ(info.width, 1598);
      EXPECT_EQ(info.height, 1600);
      EXPECT_EQ(info.components, 1);
    }
  }
}

TEST_F(FilmFilesEndToEndTest, DcmjsColourFilmsBecomeColourJpegs) {
  const CommandResult install = test_support::InstallNodePeers();
  ASSERT_EQ(install.exit_code, 0) << install.output;
  // Counting the DCMJS folder first lets the wait ask for a new film; afterwards every JPEG in
  // that folder, earlier ones included, is checked for three components with no subsampling.
  const size_t before = FilmFiles(Films() / "DCMJS").size();
  const std::string out =
      RunPeerCommand("node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                     " 127.0.0.1 " + std::to_string(port_) + " JPEG colour")
          .output;
  EXPECT_NE(out.find("RSP N-ACTION film box 1 status=0x0000"), std::string::npos) << out;
  const std::vector<fs::path> files = WaitForFiles(Films() / "DCMJS", before + 1);
  ASSERT_GT(files.size(), before) << out;
  for (const fs::path& f : files) {
    EXPECT_EQ(f.extension(), ".jpg");
    JpegInfo info;
    ASSERT_TRUE(ReadJpegFileInfo(f, &info));
    EXPECT_EQ(info.components, 3) << f;
    EXPECT_EQ(info.h_sampling, 1);
    EXPECT_EQ(info.v_sampling, 1);
  }
}

TEST_F(FilmFilesEndToEndTest, PeerTextsStayInsideFilmbox) {
  // Both the calling AE ../../x and the label ../CHEST must come out with their slashes turned
  // into underscores.
  ASSERT_EQ(PrintWithMiniScu("PDF", "../../x", "../CHEST"), 0);
  const std::vector<fs::path> files = WaitForFiles(Films() / ".._.._x", 1);
  ASSERT_EQ(files.size(), 1u);
  std::smatch m;
  const std::string name = files[0].filename().string();
  ASSERT_TRUE(std::regex_match(name, m, kFileName)) << name;
  // The film box request sent no film size, yet the name carries 14INX17IN.
  EXPECT_EQ(m[1].str(), "14INX17IN");
  EXPECT_EQ(m[2].str(), ".._CHEST");
  // Nothing was written outside the service folder's filmbox/.
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "x"));
  EXPECT_FALSE(fs::exists(folder_ / "x"));
  // An empty label gives two underscores before the counter.
  ASSERT_EQ(PrintWithMiniScu("JPEG", "PLAIN", ""), 0);
  const std::vector<fs::path> plain = WaitForFiles(Films() / "PLAIN", 1);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_NE(plain[0].filename().string().find("_14INX17IN__"), std::string::npos);
}

TEST_F(FilmFilesEndToEndTest, UnwritableFolderAnswers0213) {
  // A file where the calling AE's folder would go (permissions do not stop root).
  fs::create_directories(Films());
  test_support::WriteFile(Films() / "BLOCKED", "not a folder");
  const size_t log_from = service_->Log().size();
  // The AE's folder cannot be made because a file is in its place, so the film is not written and
  // N-ACTION answers 0x0213.
  EXPECT_EQ(PrintWithMiniScu("PDF", "BLOCKED", "X"), 0x0213);
  EXPECT_TRUE(service_->WaitForLog("INFO, Film, S#", log_from));
  // The log line names the .pdf path it meant to write, gives the reason in parentheses and
  // repeats the same status.
  EXPECT_TRUE(std::regex_search(
      service_->Log().substr(log_from),
      std::regex("INFO, Film, S#\\d+, BLOCKED -> PDF, rule \"PDF\" \\(PDF\\): file [^ ]+\\.pdf not "
                 "written \\([^)]*\\), status 0x0213")))
      << service_->Log().substr(log_from);
}

}  // namespace
}  // namespace lumaxo
