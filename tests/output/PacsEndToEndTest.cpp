// The real lumaxod with a "PACS" rule sending to a real PACS (Orthanc), read
// back through Orthanc's REST API; the refusals against the project's test SCP.
// Films come from DCMTK (dcmpsprt + dcmprscu, grey), npm's dcmjs-dimse
// (colour) and the project's own print requestor.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/StoreSCU.h"
#include "platform/JpegCodec.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/ConsoleReprint.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestStoreScp.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using namespace std::chrono_literals;
using test_support::LumaxodProcess;
using test_support::OrthancServer;
using test_support::RunPeerCommand;

// One printing rule as a single CRLF-terminated, pipe-separated line; every test starts the
// service with it, and the expected log lines call it rule "PACS" (PACS).
const char kRule[] = "PACS|PACS|0|FALSE|9|10|10|0|0|0|0\r\n";

// Builds the service's ini with the [PACS] section written last, so callers can append keys such
// as Spool, RetrySeconds or the TLS settings and have them land in [PACS]; for example
// PacsIni(4242, 1) ends "...PORT=4242\nFormat=1\n". In the first test, Format 0 films arrive as
// PDF instances with Modality OT and Format 1 as image frames.
std::string PacsIni(int port, int format, const std::string& aet = "ORTHANC") {
  return "[LUMAXO]\nAETIndex=0\nLogLevel=1\n[PACS]\nAET=" + aet +
         "\nIP=127.0.0.1\nPORT=" + std::to_string(port) + "\nFormat=" + std::to_string(format) +
         "\n";
}

// The value of "Name" : "..." in Orthanc's simplified tags; empty when absent.
std::string Tag(const std::string& json, const std::string& name) {
  // The name is pasted into the pattern as it stands, so it must be plain letters, as every
  // caller's is; the value is everything up to the next quote, and a number written without quotes
  // does not match and so gives empty.
  const std::regex value("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"");
  std::smatch m;
  // Only the first occurrence in the text counts, so the tag found earliest in the JSON wins.
  return std::regex_search(json, m, value) ? m[1].str() : "";
}

// All .jpg files under the folder, including the per-calling-AE subfolders such as filmbox/CT01; a
// missing folder gives an empty list instead of an exception, and only the lowercase ".jpg"
// extension is matched.
std::vector<fs::path> Jpegs(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jpg")
      files.push_back(entry.path());
  }
  return files;
}

// A decoded film: the JPEG header facts (width, height, components) with its samples, used to
// compare against what the PACS or the console returns.
struct Decoded {
  JpegInfo info;
  std::vector<uint8_t> pixels;
};

// The decode result is not checked, so a file that fails to decode leaves pixels empty, which
// MeanDifference turns into its 1e9 mismatch value.
Decoded DecodeFile(const fs::path& path) {
  const std::string bytes = test_support::ReadFile(path);
  Decoded d;
  DecompressJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &d.info, &d.pixels,
                 nullptr);
  return d;
}

// A PNG as raw 8-bit samples through ImageMagick; `channels` "gray" or "rgb".
std::string PngSamples(const fs::path& png, const std::string& channels) {
  // ImageMagick writes the image to stdout as bare samples with no header, so the result can be
  // compared byte for byte with the decoder's pixel buffer; the path is single-quoted for the
  // shell.
  return RunPeerCommand("convert '" + png.string() + "' -depth 8 " + channels + ":-").output;
}

// Mean absolute difference per sample; unequal sizes or an empty buffer give 1e9, which no
// threshold in these tests accepts. For example a = {10, 20} and b = {12, 17} give (2 + 3) / 2 =
// 2.5.
double MeanDifference(const std::string& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || b.empty()) return 1e9;
  double total = 0;
  // The cast to uint8_t matters where char is signed: byte 200 would otherwise read as -56 and
  // inflate the difference.
  for (size_t i = 0; i < b.size(); ++i) total += std::abs(static_cast<uint8_t>(a[i]) - b[i]);
  return total / static_cast<double>(b.size());
}

// Each test starts its own service and, where needed, its own PACS; the static helpers only drive
// print clients against a running service.
class PacsEndToEndTest : public ::testing::Test {
 protected:
  // Installs the node peers once for the whole suite; EXPECT rather than ASSERT lets the other
  // tests still run, though the dcmjs colour print would then fail.
  static void SetUpTestSuite() {
    const auto install = test_support::InstallNodePeers();
    EXPECT_EQ(install.exit_code, 0) << install.output;
  }

  // Prints one grey film with DCMTK to `service` (called AE "PACS").
  static std::string PrintGreyWithDcmtk(const LumaxodProcess& service, const fs::path& work) {
    const fs::path image = work / "ct.dcm";
    test_support::CtImage ct;
    // A fixed UID root for the generated CT image.
    ct.uid_root = "1.2.826.0.1.3680043.2.4471.68";
    // A 128 by 128 image keeps the film and the transfer small.
    ct.rows = ct.columns = 128;
    EXPECT_TRUE(test_support::WriteCtImage(image, ct));
    // DCMTK's print preparation gets a printer configuration with 12-bit support and a 1 by 1
    // display format, plus a one-image layout, so each print makes one film.
    const test_support::DcmtkPrintJob job = test_support::PrepareDcmtkPrint(
        work / "dcmtk", "PACS", service.Port(), "Supports12Bit = true\nDisplayFormat = 1,1\n",
        "--layout 1 1 --filmsize 8INX10IN " + image.string());
    // An empty job means the preparation failed; its output is shown to explain why.
    EXPECT_FALSE(job.job.empty()) << job.prepared.output;
    // Returns dcmprscu's console output; the film it leaves in the filmbox is what the caller
    // counts.
    return RunPeerCommand("dcmprscu -c " + job.config + " --printer LUMAXO " + job.job).output;
  }

  // The node script prints one colour film; the caller judges success by the N-ACTION status line
  // in this output.
  static std::string PrintColourWithDcmjs(const LumaxodProcess& service) {
    return RunPeerCommand("node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                          " 127.0.0.1 " + std::to_string(service.Port()) + " PACS colour")
        .output;
  }

  // Returns -1 when the association cannot be opened or the session gives fewer than four
  // statuses; otherwise the fourth status, which the tests expect to be 0 on success and 0x0213
  // when the PACS does not store the film.
  static int PrintWithMiniScu(int port, const std::string& calling) {
    MiniPrintScu scu;
    if (!scu.Open(port, "PACS", kGreyMeta, calling)) return -1;
    std::vector<uint8_t> pixels(64 * 64);
    // A ramp of 0 to 255 repeated 16 times over the 4096 pixels, so the film is not flat.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    DcmObj image;
    BuildGreyImageSet(image, 64, 64, 8, pixels);
    // The calling AE title given to Open comes back as the instance's PatientName and as the
    // filmbox subfolder name.
    const std::vector<int> statuses = RunPrintSession(scu, image);
    scu.Release();
    return statuses.size() > 3 ? statuses[3] : -1;
  }

  // Polls the PACS every 200 ms for up to 60 s until it holds at least `count` instances; on
  // timeout it returns the last, shorter list, and callers compare the size exactly so extra
  // instances fail too.
  static std::vector<std::string> WaitForInstances(const OrthancServer& pacs, size_t count) {
    std::vector<std::string> ids;
    test_support::WaitFor(
        [&] {
          ids = pacs.Instances();
          return ids.size() >= count;
        },
        60s, 200ms);
    return ids;
  }
};

// Two rounds against one Orthanc; its instances pile up across the rounds, so each round's checks
// must tell its own instances from the previous round's.
TEST_F(PacsEndToEndTest, GreyAndColourFilmsReachOrthancAsTheyWouldPrint) {
  OrthancServer pacs;
  ASSERT_TRUE(pacs.Running());
  // A running total, because Orthanc still holds the earlier round's instances.
  size_t expected = 0;
  for (int format : {0, 1}) {
    SCOPED_TRACE("Format " + std::to_string(format));
    // A fresh service for each format, so each round's filmbox holds only that round's films.
    auto service = LumaxodProcess::StartWith(kRule, PacsIni(pacs.DicomPort(), format));
    ASSERT_TRUE(service->Ready()) << service->Log();
    const std::string grey = PrintGreyWithDcmtk(*service, service->Folder());
    const std::string colour = PrintColourWithDcmjs(*service);
    // Both films are printed before the filmbox is read, so it holds at least the grey and the
    // colour JPEG.
    EXPECT_NE(colour.find("RSP N-ACTION film box 1 status=0x0000"), std::string::npos) << colour;
    const std::vector<fs::path> films = Jpegs(service->Folder() / "filmbox");
    ASSERT_GE(films.size(), 2u);
    // Every JPEG in the filmbox is expected to arrive as one instance.
    expected += films.size();
    const std::vector<std::string> ids = WaitForInstances(pacs, expected);
    ASSERT_EQ(ids.size(), expected) << service->Log();
    // A send failure would log this line even if the instance count happened to match.
    EXPECT_EQ(service->Log().find("ERROR, SendToPACS"), std::string::npos) << service->Log();
    std::set<std::string> studies;
    bool saw_grey = false, saw_colour = false;
    for (const std::string& id : ids) {
      const std::string tags = pacs.Get("/instances/" + id + "/tags?simplify");
      const std::string modality = Tag(tags, "Modality");
      // Format 0 instances have Modality OT and Format 1 ones do not, so a mismatch marks the
      // other round's instance; for example in round 1 an OT instance gives false != true and is
      // skipped.
      if ((format == 0) != (modality == "OT")) continue;  // the other round's
      studies.insert(Tag(tags, "StudyInstanceUID"));
      EXPECT_EQ(Tag(tags, "PatientID"), "For Assignment");
      const std::string calling = Tag(tags, "PatientName");
      // The calling AE title is both the PatientName and the name of the film's subfolder in the
      // filmbox.
      EXPECT_TRUE(fs::is_directory(service->Folder() / "filmbox" / calling)) << calling;
      // In the PDF round pdftoppm writes its page here; in the image round the frame or preview is
      // downloaded here.
      const fs::path shown = pacs.Folder() / (id + ".png");
      if (format == 0) {
        EXPECT_EQ(Tag(tags, "SeriesDescription"), "PDF Print");
        EXPECT_EQ(Tag(tags, "SeriesNumber"), "200");
        // The document title is expected to match the accession number.
        EXPECT_EQ(Tag(tags, "DocumentTitle"), Tag(tags, "AccessionNumber"));
        const fs::path pdf = pacs.Folder() / (id + ".pdf");
        ASSERT_TRUE(pacs.Download("/instances/" + id + "/pdf", pdf));
        // qpdf's exit status is echoed, so "0\n" means the PDF's structure passed the check.
        EXPECT_EQ(RunPeerCommand("qpdf --check '" + pdf.string() + "' >/dev/null; echo $?").output,
                  "0\n");
        // The PDF's one image is one of the film JPEGs, byte for byte.
        RunPeerCommand("pdfimages -j '" + pdf.string() + "' '" + (pacs.Folder() / id).string() +
                       "'");
        // pdfimages -j saves the first embedded image as <prefix>-000.jpg.
        const std::string image = test_support::ReadFile(pacs.Folder() / (id + "-000.jpg"));
        bool found = false;
        // Byte equality shows the JPEG was embedded without being re-encoded.
        for (const fs::path& film : films) found = found || test_support::ReadFile(film) == image;
        EXPECT_TRUE(found) << id;
        // Renders the page at 18 dpi to <prefix>.png, the same path as `shown`, so the optional
        // preview copy below finds it.
        RunPeerCommand("pdftoppm -png -r 18 -singlefile '" + pdf.string() + "' '" +
                       (pacs.Folder() / id).string() + "'");
      } else {
        EXPECT_EQ(Tag(tags, "Modality"), "SR");
        EXPECT_EQ(Tag(tags, "SeriesNumber"), "999");
        EXPECT_EQ(Tag(tags, "InstanceNumber"), "1");
        // Grey and colour films are told apart by MONOCHROME2; the download, the comparison and
        // the saw_ flags all depend on it.
        const bool is_grey = Tag(tags, "PhotometricInterpretation") == "MONOCHROME2";
        // Grey as decoded (the preview would stretch its range); colour as shown.
        ASSERT_TRUE(pacs.Download(
            "/instances/" + id + (is_grey ? "/frames/0/image-uint8" : "/preview"), shown));
        (is_grey ? saw_grey : saw_colour) = true;
        // The frame as Orthanc decodes it matches one film within JPEG error.
        double best = 1e9;
        // Only films with the instance's height and the same grey or colour kind are compared; if
        // none qualify, best stays 1e9 and the expectation fails.
        for (const fs::path& film : films) {
          const Decoded d = DecodeFile(film);
          if (std::to_string(d.info.height) != Tag(tags, "Rows") ||
              (d.info.components == 1) != is_grey) {
            continue;
          }
          // ImageMagick's samples of the downloaded frame are compared with the locally decoded
          // film; a width mismatch shows up as unequal sizes.
          best =
              std::min(best, MeanDifference(PngSamples(shown, is_grey ? "gray" : "rgb"), d.pixels));
        }
        // A mean error under 2 levels per sample allows for decoder differences between Orthanc
        // and the local JPEG codec.
        EXPECT_LT(best, 2.0) << id << " " << Tag(tags, "PhotometricInterpretation");
        // After the comparison, the grey file is replaced by Orthanc's preview so the kept copy
        // looks as it would be shown.
        if (is_grey) pacs.Download("/instances/" + id + "/preview", shown);
      }
      // When LUMAXO_KEEP_PREVIEWS names a folder, each round's picture is copied there, prefixed
      // with the format so the rounds do not overwrite each other.
      if (const char* keep = std::getenv("LUMAXO_KEEP_PREVIEWS")) {
        fs::copy_file(shown, fs::path(keep) / (std::to_string(format) + "_" + id + ".png"),
                      fs::copy_options::overwrite_existing);
      }
    }
    // Only the image round tells grey from colour; the PDF round has no photometric tag to check.
    if (format == 1) {
      EXPECT_TRUE(saw_grey);
      EXPECT_TRUE(saw_colour);
    }
    // Every film is a study of its own.
    EXPECT_EQ(studies.size(), films.size());
    // The service is stopped before the next round starts its own.
    service->Stop(SIGTERM);
  }
}

TEST_F(PacsEndToEndTest, PacsWithoutJpegGetsTheFilmDecoded) {
  // This Orthanc accepts only the two uncompressed transfer syntaxes, so the service must send the
  // film decoded rather than as JPEG.
  OrthancServer pacs({kImplicitVRLittleEndian, kExplicitVRLittleEndian});
  ASSERT_TRUE(pacs.Running());
  auto service = LumaxodProcess::StartWith(kRule, PacsIni(pacs.DicomPort(), 1));
  ASSERT_TRUE(service->Ready()) << service->Log();
  EXPECT_EQ(PrintWithMiniScu(service->Port(), "CT01"), 0) << service->Log();
  const std::vector<std::string> ids = WaitForInstances(pacs, 1);
  ASSERT_EQ(ids.size(), 1u) << service->Log();
  const std::string tags = pacs.Get("/instances/" + ids[0] + "/tags?simplify");
  EXPECT_EQ(Tag(tags, "PhotometricInterpretation"), "MONOCHROME2");
  EXPECT_EQ(Tag(tags, "PatientName"), "CT01");
  const std::string syntax = pacs.Get("/instances/" + ids[0] + "/metadata/TransferSyntax");
  // Either uncompressed syntax is accepted, since the two sides negotiate which one is used.
  EXPECT_TRUE(syntax == kExplicitVRLittleEndian || syntax == kImplicitVRLittleEndian) << syntax;
  const fs::path shown = pacs.Folder() / "decoded.png";
  ASSERT_TRUE(pacs.Download("/instances/" + ids[0] + "/frames/0/image-uint8", shown));
  const std::vector<fs::path> films = Jpegs(service->Folder() / "filmbox");
  ASSERT_EQ(films.size(), 1u);
  // Waiting for the line first makes sure it is in the log before the whole log is matched.
  EXPECT_TRUE(service->WaitForLog("INFO, Film, S#"));
  // The log line ties the calling AE title, the rule, the JPEG path, the PACS AE title and a study
  // UID to status 0x0000.
  EXPECT_TRUE(std::regex_search(
      service->Log(),
      std::regex("INFO, Film, S#\\d+, CT01 -> PACS, rule \"PACS\" \\(PACS\\): file " +
                 films[0].string() + ", stored on the PACS \"" + pacs.AeTitle() +
                 "\", study [0-9.]+, status 0x0000\n")))
      << service->Log();
  // The tolerance is tighter than in the JPEG round because Orthanc holds the pixels the service
  // itself decoded from this JPEG.
  EXPECT_LT(MeanDifference(PngSamples(shown, "gray"), DecodeFile(films[0]).pixels), 1.0);
}

TEST_F(PacsEndToEndTest, RefusalsAnswerFailureAndKeepTheJpeg) {
  // `down` sends to a free port where nobody listens instead of the test SCP; `line` is the error
  // the service must log for that case.
  struct Case {
    const char* name;
    bool down;
    test_support::TestStoreScpOptions options;
    const char* line;
  };
  test_support::TestStoreScpOptions warning, failure, reject;
  // The service logs these statuses in decimal: 0xB000 is 45056 and 0xA700 is 42752, as the
  // expected lines show; even the warning status counts as not stored.
  warning.status = 0xB000;
  failure.status = 0xA700;
  reject.reject = true;
  const std::vector<Case> cases = {
      {"warning", false, warning, "ERROR, CStore::ReadRSP, status == 45056"},
      {"failure", false, failure, "ERROR, CStore::ReadRSP, status == 42752"},
      {"rejected", false, reject, "ERROR, Association Rejected..."},
      {"down", true, {}, "ERROR, SendSCU, OpenAssoc failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The SCP is built for every case, but the "down" case does not use its port.
    test_support::TestStoreScp scp(c.options);
    const int port = c.down ? test_support::FreeLoopbackPort() : scp.Port();
    // Format 0 sends a PDF, which the "sending PDF" line below names.
    auto service = LumaxodProcess::StartWith(kRule, PacsIni(port, 0, "TESTSCP"));
    ASSERT_TRUE(service->Ready()) << service->Log();
    // A refused or failed store turns the print's answer into 0x0213 instead of success.
    EXPECT_EQ(PrintWithMiniScu(service->Port(), "CT01"), 0x0213);
    EXPECT_TRUE(service->WaitForLog(c.line)) << service->Log();
    EXPECT_TRUE(service->WaitForLog("ERROR, SendToPACS, sending PDF to TESTSCP, "));
    // The film stays in the CT01 subfolder rather than being removed after the failed send.
    const std::vector<fs::path> films = Jpegs(service->Folder() / "filmbox" / "CT01");
    ASSERT_EQ(films.size(), 1u);
    EXPECT_TRUE(service->WaitForLog(", film not stored on the PACS, kept in " + films[0].string()))
        << service->Log();
    // The summary line ties the kept file to the 0x0213 status answered to the print.
    EXPECT_TRUE(service->WaitForLog(", CT01 -> PACS, rule \"PACS\" (PACS): file " +
                                    films[0].string() +
                                    ", not stored on the PACS \"TESTSCP\", status 0x0213"))
        << service->Log();
  }
}

// With the PACS's spool on, a film the PACS did not store is answered success
// once kept, tried again with a line each time, and stored once when the PACS
// (here given by a reload) takes it; the spool is then empty.
TEST_F(PacsEndToEndTest, SpooledFilmReachesThePacsOnceAfterARetry) {
  OrthancServer pacs;
  ASSERT_TRUE(pacs.Running());
  // Nobody listens on this port, so the first send and the first retries must fail.
  const int nobody = test_support::FreeLoopbackPort();
  // Appended after the [PACS] section, so these keys belong to it.
  const std::string spool = "Spool=1\nRetrySeconds=1\n";
  auto service = LumaxodProcess::StartWith(kRule, PacsIni(nobody, 1) + spool);
  ASSERT_TRUE(service->Ready()) << service->Log();
  // With the spool on, the print is answered 0 even though the PACS cannot be reached.
  EXPECT_EQ(PrintWithMiniScu(service->Port(), "CT01"), 0);
  ASSERT_TRUE(service->WaitForLog(", not stored on the PACS \"ORTHANC\", queued as "))
      << service->Log();
  // A WARNING line marks a retry that failed again; the search starts at the log's beginning and
  // waits up to 30 s.
  ASSERT_TRUE(service->WaitForLog("WARNING, Spool, PACS film ", 0, 30s)) << service->Log();

  // The rewritten ini keeps the service's print port and the spool keys but points [PACS] at the
  // real Orthanc.
  ASSERT_TRUE(service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(service->Port()) +
                                             "\nAETIndex=0\nLogLevel=1\n[PACS]\nAET=ORTHANC\n"
                                             "IP=127.0.0.1\nPORT=" +
                                             std::to_string(pacs.DicomPort()) + "\nFormat=1\n" +
                                             spool));
  // SIGHUP reloads the settings; the spooled film is then retried against the new address.
  ASSERT_EQ(::kill(service->Pid(), SIGHUP), 0);
  ASSERT_TRUE(service->WaitForLog("INFO, Spool, PACS film ", 0, 60s)) << service->Log();
  EXPECT_TRUE(service->WaitForLog(": stored on the PACS \"ORTHANC\", study ")) << service->Log();
  // Exactly one instance shows the film was stored once and not again on later retries.
  EXPECT_EQ(WaitForInstances(pacs, 1).size(), 1u);
  std::error_code ec;
  // With the error code, a missing spool folder gives false and the code's message instead of an
  // exception.
  EXPECT_TRUE(fs::is_empty(service->Folder() / "spool" / "PACS", ec)) << ec.message();
}

// A film printed to the real service reaches a PACS that takes DICOM TLS only
// (DCMTK's storescp +tls, which requires a client certificate): the service's
// own certificate is shown, the PACS's checked against the CA file.
TEST_F(PacsEndToEndTest, FilmsReachAPacsThatTakesDicomTlsOnly) {
  // Generates the CA, the server pair and the client pair used by both sides.
  test_support::TestCertificates certificates;
  ASSERT_TRUE(certificates.Ok()) << certificates.Error();
  test_support::TempFolder folder;
  // storescp writes every received object into this folder.
  const fs::path received = folder.Path() / "received";
  fs::create_directories(received);
  test_support::PeerProcess storescp;
  // StartServer is given a builder of storescp's argument list for a free port and returns that
  // port, or a value not above 0 on failure.
  const int pacs_port = storescp.StartServer(
      [&](int free) {
        // +tls names the server key and certificate, +cf the CA that checks client certificates,
        // +xa makes it accept all supported transfer syntaxes.
        return std::vector<std::string>{"storescp",
                                        "+tls",
                                        certificates.Path("server.key"),
                                        certificates.Path("server.pem"),
                                        "+cf",
                                        certificates.Path("ca.pem"),
                                        "+xa",
                                        "-od",
                                        received.string(),
                                        "-aet",
                                        "TLSPACS",
                                        std::to_string(free)};
      },
      folder.Path() / "storescp.log");
  ASSERT_GT(pacs_port, 0) << test_support::ReadFile(folder.Path() / "storescp.log");
  // The TLS keys go into [PACS]: the service presents client.pem and checks the PACS's certificate
  // against ca.pem.
  auto service = LumaxodProcess::StartWith(
      kRule, PacsIni(pacs_port, 1, "TLSPACS") +
                 "TLS=1\nTlsCertificate=" + certificates.Path("client.pem") +
                 "\nTlsPrivateKey=" + certificates.Path("client.key") +
                 "\nTlsCACertificates=" + certificates.Path("ca.pem") + "\n");
  ASSERT_TRUE(service->Ready()) << service->Log();
  EXPECT_EQ(PrintWithMiniScu(service->Port(), "CT01"), 0) << service->Log();
  EXPECT_TRUE(service->WaitForLog("stored on the PACS \"TLSPACS\", study ")) << service->Log();
  // Stopping storescp first means every received file is written before the folder is counted.
  storescp.Stop();
  size_t files = 0;
  // Each regular file adds 1, so one stored film gives exactly 1.
  for (const auto& entry : fs::directory_iterator(received)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// A PACS that does not know this service's calling AE title: the print fails
// with the PACS's reason in words in the log, and --check names the title the
// PACS must accept.
TEST_F(PacsEndToEndTest, OrthancRefusingTheCallingAETitleIsNamedInWords) {
  // any_caller false makes this Orthanc refuse calling AE titles it does not know.
  OrthancServer pacs({}, /*any_caller=*/false);
  ASSERT_TRUE(pacs.Running());
  auto service = LumaxodProcess::StartWith(kRule, PacsIni(pacs.DicomPort(), 1));
  ASSERT_TRUE(service->Ready()) << service->Log();
  EXPECT_EQ(PrintWithMiniScu(service->Port(), "CT01"), 0x0213);
  // The rejection's result, source and reason codes are logged with their meaning in words.
  EXPECT_TRUE(
      service->WaitForLog("ERROR, Association Rejected... rejected-permanent by the "
                          "service user: calling AE title not recognized (result 1, "
                          "source 1, reason 3)"))
      << service->Log();
  // --check runs as a separate process that reads the same settings folder as the running service.
  const test_support::CommandResult check =
      test_support::RunCommand("'" + (service->Folder() / "lumaxod").string() + "' --check");
  EXPECT_NE(check.output.find(
                "ERROR: the PACS \"ORTHANC\" at 127.0.0.1:" + std::to_string(pacs.DicomPort()) +
                " does not answer a C-ECHO: the association was rejected: "
                "rejected-permanent by the service user: calling AE title not "
                "recognized (result 1, source 1, reason 3); the PACS must accept "
                "the calling AE title \"TARNWICK\""),
            std::string::npos)
      << check.output;
}

TEST_F(PacsEndToEndTest, EightAssociationsSendAtOnce) {
  OrthancServer pacs;
  ASSERT_TRUE(pacs.Running());
  auto service = LumaxodProcess::StartWith(kRule, PacsIni(pacs.DicomPort(), 1));
  ASSERT_TRUE(service->Ready()) << service->Log();
  // Eight clients print at the same time to test concurrent associations.
  constexpr int kAssociations = 8;
  std::vector<std::thread> scus;
  std::atomic<int> printed{0};
  for (int i = 0; i < kAssociations; ++i) {
    // Each thread captures `i` by value so its calling AE title MOD0 to MOD7 is its own; the
    // service and the counter are shared by reference.
    scus.emplace_back([&, i] {
      // An atomic counter, since eight threads increment it at once.
      if (PrintWithMiniScu(service->Port(), "MOD" + std::to_string(i)) == 0) ++printed;
    });
  }
  // All threads are joined before the counter is read.
  for (std::thread& t : scus) t.join();
  EXPECT_EQ(printed.load(), kAssociations) << service->Log();
  const std::vector<std::string> ids = WaitForInstances(pacs, kAssociations);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kAssociations)) << service->Log();
  std::set<std::string> names, studies;
  for (const std::string& id : ids) {
    const std::string tags = pacs.Get("/instances/" + id + "/tags?simplify");
    names.insert(Tag(tags, "PatientName"));
    studies.insert(Tag(tags, "StudyInstanceUID"));
  }
  // Eight distinct names and eight distinct studies show no film was lost, merged or mixed up with
  // another client's.
  EXPECT_EQ(names.size(), static_cast<size_t>(kAssociations));
  EXPECT_EQ(studies.size(), static_cast<size_t>(kAssociations));
}

// The newest row of the service's history, as `lumaxod --history --json` prints it.
std::string NewestRow(const LumaxodProcess& service) {
  // --limit 1 makes the first line the newest row.
  const std::string rows = test_support::RunCommand((service.Folder() / "lumaxod").string() +
                                                    " --history --json --limit 1")
                               .output;
  // If the output has no newline, the whole output is returned.
  return rows.substr(0, rows.find('\n'));
}

// "Send again to the PACS" on the web console sends the JPEG kept of a PACS
// film to the PACS of the settings in force: a second instance with the same
// frame, and a row of its own; with the PACS gone, the row says it failed.
TEST_F(PacsEndToEndTest, TheConsoleSendsAKeptFilmToThePacsAgain) {
  OrthancServer pacs;
  ASSERT_TRUE(pacs.Running());
  const int web_port = test_support::FreeLoopbackPort();
  // The ini always begins with "[LUMAXO]\n", 9 characters, so substr(9) drops that header and a
  // caller can put its own [LUMAXO] lines first and then the rest.
  auto ini = [&](int pacs_port) {
    return "[LUMAXO]\nAETIndex=0\nWebPort=" + std::to_string(web_port) +
           "\n[PACS]\nAET=ORTHANC\nIP=127.0.0.1\nPORT=" + std::to_string(pacs_port) +
           "\nFormat=1\n";
  };
  auto service = LumaxodProcess::StartWith(kRule, ini(pacs.DicomPort()));
  ASSERT_TRUE(service->Ready()) << service->Log();
  ASSERT_EQ(PrintWithMiniScu(service->Port(), "CT01"), 0) << service->Log();
  ASSERT_EQ(WaitForInstances(pacs, 1).size(), 1u);
  // What is kept is the JPEG the PACS was sent, named by the row.
  const fs::path kept = service->Folder() / "logs/printed/1.jpg";
  const std::vector<fs::path> films = Jpegs(service->Folder() / "filmbox");
  ASSERT_EQ(films.size(), 1u);
  ASSERT_TRUE(fs::exists(kept)) << service->Log();
  // The kept JPEG must equal the film byte for byte.
  EXPECT_TRUE(test_support::ReadFile(kept) == test_support::ReadFile(films[0]));

  const std::string base = "http://127.0.0.1:" + std::to_string(web_port);
  // The job page must offer the resend button naming the PACS in force.
  const std::string detail = test_support::RunCommand("curl -s " + base + "/job/1").output;
  EXPECT_NE(detail.find("id=\"reprint\">Send again to the PACS ORTHANC<"), std::string::npos)
      << detail;
  // The console answers with a redirect to the new row's page, job 2.
  EXPECT_EQ(test_support::ReprintFromConsole(base, 1, service->Folder()), "303 " + base + "/job/2");
  const std::vector<std::string> instances = WaitForInstances(pacs, 2);
  ASSERT_EQ(instances.size(), 2u);
  // Raw frame bytes: more than 1000 of them rules out an empty frame, and equality shows the same
  // JPEG was sent again.
  const std::string first = pacs.Get("/instances/" + instances[0] + "/frames/0/raw");
  EXPECT_GT(first.size(), 1000u);
  EXPECT_TRUE(first == pacs.Get("/instances/" + instances[1] + "/frames/0/raw"))
      << "the same film, sent again";
  std::string row = NewestRow(*service);
  EXPECT_NE(row.find("\"kind\":\"reprint\""), std::string::npos) << row;
  EXPECT_NE(row.find("\"status\":0,"), std::string::npos) << row;
  // Quotes inside the JSON row are escaped, hence the backslashes.
  EXPECT_NE(row.find("stored on the PACS \\\"ORTHANC\\\", study "), std::string::npos) << row;
  EXPECT_NE(row.find("reprint of 1"), std::string::npos) << row;
  // The film's page shows the film larger than its thumbnail, from the kept JPEG.
  const fs::path preview = service->Folder() / "preview.jpg";
  // The preview is fetched from the kept JPEG through the web console.
  test_support::RunCommand("curl -s -o " + preview.string() + " " + base + "/preview/1.jpg");
  const Decoded larger = DecodeFile(preview);
  // Larger than 256 pixels on its long side, so larger than the thumbnail.
  EXPECT_GT(std::max(larger.info.width, larger.info.height), 256) << fs::file_size(preview);
  // The list shows the reprint as one, with the film's picture.
  const std::string list = test_support::RunCommand("curl -s " + base + "/").output;
  EXPECT_NE(list.find("<td>PACS (PACS), reprint</td>"), std::string::npos) << list;
  // The reprint row shows the same thumbnail as the original film.
  EXPECT_TRUE(test_support::RunCommand("curl -s " + base + "/thumb/2.jpg").output ==
              test_support::RunCommand("curl -s " + base + "/thumb/1.jpg").output);
  EXPECT_GT(test_support::RunCommand("curl -s " + base + "/thumb/2.jpg").output.size(), 500u);

  // The PACS the settings name now does not answer.
  const size_t from = service->Log().size();
  // The same print port, with the PACS moved to a free port where nobody listens.
  ASSERT_TRUE(service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(service->Port()) +
                                             "\n" +
                                             ini(test_support::FreeLoopbackPort()).substr(9)));
  ASSERT_EQ(::kill(service->Pid(), SIGHUP), 0);
  // This line marks the reload as finished before the console is used.
  ASSERT_TRUE(service->WaitForLog("printing rules in force", from)) << service->Log();
  // The failed resend still gets a row, job 3.
  EXPECT_EQ(test_support::ReprintFromConsole(base, 1, service->Folder()), "303 " + base + "/job/3");
  row = NewestRow(*service);
  EXPECT_NE(row.find("\"failed\":true"), std::string::npos) << row;
  EXPECT_NE(row.find("not stored on the PACS"), std::string::npos) << row;
  EXPECT_TRUE(
      service->WaitForLog("ERROR, WebConsole, film 1 printed again: not stored on the PACS", from))
      << service->Log();
  // The failed resend added nothing to Orthanc.
  EXPECT_EQ(pacs.Instances().size(), 2u);

  // With the history off since a reload, a kept film is still sent again
  // (from the file the pages read), without a row of its own.
  const size_t off = service->Log().size();
  // HistoryDays=0 turns the history off; the PACS is the real Orthanc again.
  ASSERT_TRUE(service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(service->Port()) +
                                             "\nHistoryDays=0\n" +
                                             ini(pacs.DicomPort()).substr(9)));
  ASSERT_EQ(::kill(service->Pid(), SIGHUP), 0);
  ASSERT_TRUE(service->WaitForLog("printing rules in force", off)) << service->Log();
  // Without a new row, the console redirects back to the original film's page, job 1.
  EXPECT_EQ(test_support::ReprintFromConsole(base, 1, service->Folder()), "303 " + base + "/job/1");
  EXPECT_EQ(WaitForInstances(pacs, 3).size(), 3u);
  EXPECT_TRUE(
      service->WaitForLog("INFO, WebConsole, film 1 printed again: stored on the PACS", off))
      << service->Log();
  // The newest row is still job 3's failure, so the successful resend added no row.
  EXPECT_NE(NewestRow(*service).find("not stored on the PACS"), std::string::npos)
      << "no row since the history is off";
}

}  // namespace
}  // namespace lumaxo
