// The real lumaxod in a temporary folder on a free loopback port, driven by
// real print SCUs (DCMTK's dcmpsprt + dcmprscu, npm's dcmjs-dimse) and by this
// project's own requestor for the cases those cannot produce.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "imaging/PresentationLUT.h"
#include "imaging/Saturation.h"
#include "platform/JpegCodec.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using test_support::CommandResult;
using test_support::LumaxodProcess;
using test_support::RunPeerCommand;

// The CT image the DCMTK tests print and store.
bool WriteCtImage(const fs::path& path) {
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.66";
  ct.patient_id = "P1";
  return test_support::WriteCtImage(path, ct);
}

std::vector<uint8_t> Samples12Bit(size_t count) {
  std::vector<uint8_t> pixels(count * 2);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(i % 4096);
    pixels[2 * i] = v & 0xFF;
    pixels[2 * i + 1] = v >> 8;
  }
  return pixels;
}

// The service, started once for every test of the suite.
class PrintScpEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = LumaxodProcess::StartWith(
        "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
        "STORE|DICOM|0|FALSE|9|10|10|0|0|0|0\r\n"
        "NOPRINTER||0|FALSE|9|10|10|0|0|0|0\r\n"
        "JPG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n"
        "MEASURED|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n",
        "[LUMAXO]\nAETIndex=0\nLogLevel=1\nPresentationLUT=1\nAnnotationBoxes=1\n"
        "[CURVES]\nMEASURED = 0:2.60, 64:1.90, 128:0.90, 192:0.40, 255:0.10\n");
    folder_ = service_->Folder();
    port_ = service_->Port();
    EXPECT_TRUE(service_->Ready()) << service_->Log();
  }

  static void TearDownTestSuite() {
    service_->Stop(SIGTERM);
    service_.reset();
  }

  void SetUp() override { log_start_ = Log().size(); }

  static std::string Log() { return service_->Log(); }
  // The log written since the test started.
  std::string TestLog() const { return Log().substr(log_start_); }

  // Waits up to 15 s for `text` in the log after position `from`.
  static bool WaitForLog(const std::string& text, size_t from) {
    return service_->WaitForLog(text, from);
  }
  bool WaitForTestLog(const std::string& text) const { return WaitForLog(text, log_start_); }

  // dcmpsprt prepares the job from `image`, dcmprscu sends it; returns dcmprscu's output.
  std::string DcmtkPrint(const fs::path& image, bool twelve_bit, bool session_print) {
    const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
        folder_ / ("dcmtk_" + std::to_string(++jobs_)), "PDF", port_,
        std::string("Supports12Bit = ") + (twelve_bit ? "true" : "false") +
            "\nDisplayFormat = 1,1\nFilmSizeID = 14INX17IN\n",
        image.string());
    EXPECT_EQ(prepared.prepared.exit_code, 0) << prepared.prepared.output;
    EXPECT_FALSE(prepared.job.empty()) << prepared.prepared.output;
    return RunPeerCommand("dcmprscu -d -c " + prepared.config + " --printer LUMAXO " +
                          (session_print ? "--session-print " : "") + prepared.job)
        .output;
  }

  // The films of `calling_ae` written since `before` (a listing from Films).
  static std::vector<fs::path> Films(const std::string& calling_ae) {
    std::vector<fs::path> films;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder_ / "filmbox" / calling_ae, error)) {
      if (e.path().extension() == ".jpg") films.push_back(e.path());
    }
    return films;
  }

  // dcmpsprt prepares a 12-bit job from `image` for the JPEG rule with the
  // presentation LUT option `plut` (empty: none) rendered by this SCP;
  // dcmprscu sends it. Returns the film written, decoded (empty when none).
  std::vector<uint8_t> DcmtkLutFilm(const fs::path& image, const std::string& plut, JpegInfo* info,
                                    const std::string& called = "JPG") {
    const fs::path films = folder_ / "filmbox" / "DCMPSTAT";
    std::vector<fs::path> before;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(films, error)) before.push_back(e.path());
    const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
        folder_ / ("dcmtk_" + std::to_string(++jobs_)), called, port_,
        "Supports12Bit = true\nSupportsPresentationLUT = true\n"
        "PresentationLUTPreferSCPRendering = true\nDisplayFormat = 1,1\n"
        "FilmSizeID = 14INX17IN\n",
        plut + " " + image.string());
    EXPECT_EQ(prepared.prepared.exit_code, 0) << prepared.prepared.output;
    const std::string output =
        RunPeerCommand("dcmprscu -d -c " + prepared.config + " --printer LUMAXO " + prepared.job)
            .output;
    EXPECT_EQ(output.find("unable to create presentation LUT"), std::string::npos) << output;
    for (const auto& e : fs::directory_iterator(films, error)) {
      if (e.path().extension() != ".jpg") continue;
      if (std::find(before.begin(), before.end(), e.path()) != before.end()) continue;
      const std::string bytes = test_support::ReadFile(e.path());
      std::vector<uint8_t> raw;
      std::string why;
      if (DecompressJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info, &raw,
                         &why)) {
        return raw;
      }
    }
    ADD_FAILURE() << "no film for " << plut << "\n" << output;
    return {};
  }

  CommandResult Node(const std::string& scenario, const std::string& called_ae) {
    const CommandResult install = test_support::InstallNodePeers();
    EXPECT_EQ(install.exit_code, 0) << install.output;
    return RunPeerCommand("node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                          " 127.0.0.1 " + std::to_string(port_) + " " + called_ae + " " + scenario);
  }

  static inline std::unique_ptr<LumaxodProcess> service_;
  static inline fs::path folder_;
  static inline int port_ = 0;
  static inline int jobs_ = 0;
  size_t log_start_ = 0;
};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Film files written under filmbox/<calling AE title>/.
int FilmFiles(const fs::path& folder, const std::string& calling_ae, const std::string& extension) {
  int count = 0;
  const fs::path dir = folder / "filmbox" / calling_ae;
  if (!fs::exists(dir)) return 0;
  for (const auto& entry : fs::directory_iterator(dir))
    count += entry.path().extension() == extension;
  return count;
}

TEST_F(PrintScpEndToEndTest, EchoAndStoreOfACtImage) {
  const CommandResult echo = RunPeerCommand("echoscu -aec PDF 127.0.0.1 " + std::to_string(port_));
  EXPECT_EQ(echo.exit_code, 0) << echo.output;
  EXPECT_TRUE(WaitForTestLog("INFO, Echo RSP: Ok!, Socket: "));

  const fs::path image = folder_ / "ct.dcm";
  ASSERT_TRUE(WriteCtImage(image));
  std::vector<fs::path> before;
  for (const auto& e : fs::recursive_directory_iterator(folder_)) before.push_back(e.path());
  const CommandResult store = RunPeerCommand("storescu -v -xi -aec PDF 127.0.0.1 " +
                                             std::to_string(port_) + " " + image.string());
  EXPECT_EQ(store.exit_code, 0) << store.output;
  EXPECT_NE(store.output.find("Received Store Response (Success)"), std::string::npos)
      << store.output;
  EXPECT_TRUE(WaitForTestLog("C-STORE"));
  std::vector<fs::path> after;
  for (const auto& e : fs::recursive_directory_iterator(folder_)) after.push_back(e.path());
  EXPECT_EQ(before, after) << "nothing written for a C-STORE";
}

TEST_F(PrintScpEndToEndTest, DcmtkPrintsTwelveAndEightBitFilmBoxAndSession) {
  const fs::path image = folder_ / "ct12.dcm";
  ASSERT_TRUE(WriteCtImage(image));
  struct Case {
    bool twelve_bit, session_print;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    const size_t start = Log().size();
    const std::string output = DcmtkPrint(image, c.twelve_bit, c.session_print);
    ASSERT_TRUE(WaitForLog("Print Film", start)) << output;
    const std::string log = Log().substr(start);
    EXPECT_NE(log.find("INFO, Successful Create Film Session"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO, Successful Create Film Box"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO, Successful Set Image Box"), std::string::npos) << log;
    EXPECT_EQ(log.find("INFO, Bits Stored: 12") != std::string::npos, c.twelve_bit) << log;
    const std::string action = c.session_print ? "1.2.840.10008.5.1.1.1" : "1.2.840.10008.5.1.1.2";
    EXPECT_NE(log.find("N-ACTION: " + action), std::string::npos) << log;
    EXPECT_TRUE(
        std::regex_search(output, std::regex("N-ACTION RSP[\\s\\S]*DIMSE Status +: 0x0000")))
        << output;
    EXPECT_NE(log.find(c.session_print ? "INFO, Successful Print Film Session"
                                       : "INFO, Successful Print Film Box"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(FilmFiles(folder_, "DCMPSTAT", ".pdf"), 3);
}

// A vertical ramp printed with DCMTK's presentation LUTs: IDENTITY gives the
// film of no LUT, LIN OD the densities of its line through the JPEG output's
// declared curve.
TEST_F(PrintScpEndToEndTest, DcmtkPresentationLutsPrintThroughTheDeclaredCurve) {
  test_support::CtImage ramp;
  ramp.uid_root = "1.2.826.0.1.3680043.2.4471.67";
  ramp.step = 1;  // row r holds 64 r .. 64 r + 63 of 0 .. 4095
  const fs::path image = folder_ / "ramp.dcm";
  ASSERT_TRUE(test_support::WriteCtImage(image, ramp));
  JpegInfo plain_info, identity_info, lin_od_info;
  const std::vector<uint8_t> plain = DcmtkLutFilm(image, "", &plain_info);
  const std::vector<uint8_t> identity = DcmtkLutFilm(image, "--identity", &identity_info);
  const std::vector<uint8_t> lin_od = DcmtkLutFilm(image, "--lin-od", &lin_od_info);
  JpegInfo measured_info;
  const std::vector<uint8_t> measured = DcmtkLutFilm(image, "--lin-od", &measured_info, "MEASURED");
  ASSERT_FALSE(plain.empty());
  // DCMTK creates one for each job, also when no shape is asked for.
  EXPECT_EQ(CountOf(TestLog(), "INFO, Successful Create Presentation LUT"), 4u) << TestLog();
  ASSERT_EQ(identity.size(), plain.size());
  ASSERT_EQ(lin_od.size(), plain.size());
  int largest = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    largest = std::max(largest, std::abs(identity[i] - plain[i]));
  }
  EXPECT_LE(largest, 1);

  // The square image fills the page's width, centred: the middle column at
  // eight rows of the ramp. The check undoes the rule's tones (gamma 1,
  // contrast 0: each grey as it is), then the curve.
  const ToneTable tones = BuildToneTable(GammaFromIndex(9), 0);
  // The rule MEASURED names a printer measured to give 0.10 to 2.60 OD: the
  // line runs over that range, through the measured points.
  const std::vector<std::pair<int, double>> points{
      {0, 2.60}, {64, 1.90}, {128, 0.90}, {192, 0.40}, {255, 0.10}};
  struct Print {
    const std::vector<uint8_t>& film;
    const JpegInfo& info;
    DensityModel curve;
  };
  for (const Print& print : {Print{lin_od, lin_od_info, OutputDensities("JPEG")},
                             Print{measured, measured_info, OutputCurve("JPEG", &points)}}) {
    ASSERT_EQ(print.film.size(), plain.size());
    const int w = print.info.width, h = print.info.height, c = print.info.components;
    const DensityModel& curve = print.curve;
    for (int k = 0; k < 8; ++k) {
      const int row = 8 * k + 4;  // of 64
      const int y = static_cast<int>(h / 2 + ((row + 0.5) / 64.0 - 0.5) * w);
      const int printed = print.film[(static_cast<size_t>(y) * w + w / 2) * c];
      int grey = 0;
      while (grey < 255 && tones[grey + 1] <= printed) ++grey;
      const double input = (64.0 * row + 31.5) / 4095.0;
      const double wanted = curve.min_density + input * (curve.max_density - curve.min_density);
      EXPECT_NEAR(GreyDensity(grey, curve), wanted, 0.05)
          << "row " << row << ", grey " << printed << ", measured " << !curve.measured.empty();
    }
  }
}

// DCMTK's annotation reaches the film: the Basic Annotation Box context is
// accepted (proposed with Presentation LUT, both on), the film box gets its
// annotation box, and OCR reads the text in the film's bottom band.
TEST_F(PrintScpEndToEndTest, DcmtkAnnotationIsPrintedOnTheFilm) {
  if (test_support::RunCommand("command -v tesseract").exit_code != 0) {
    GTEST_SKIP() << "tesseract-ocr is not installed";
  }
  const fs::path image = folder_ / "annotated.dcm";
  ASSERT_TRUE(WriteCtImage(image));
  const std::vector<fs::path> before = Films("DCMPSTAT");
  const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
      folder_ / ("dcmtk_" + std::to_string(++jobs_)), "JPG", port_,
      "Supports12Bit = true\nDisplayFormat = 1,1\nFilmSizeID = 14INX17IN\n"
      "Annotation = 1\\BOTTOM\nSupportsPresentationLUT = true\n",
      "--annotation \"LUMAXO FILM 4711\" -pd -pn -pl " + image.string());
  ASSERT_EQ(prepared.prepared.exit_code, 0) << prepared.prepared.output;
  const std::string output =
      RunPeerCommand("dcmprscu -d -c " + prepared.config + " --printer LUMAXO " + prepared.job)
          .output;
  EXPECT_NE(TestLog().find("INFO, Successful Set Annotation Box 1: LUMAXO FILM 4711"),
            std::string::npos)
      << output << TestLog();
  fs::path film;
  for (const fs::path& path : Films("DCMPSTAT")) {
    if (std::find(before.begin(), before.end(), path) == before.end()) film = path;
  }
  ASSERT_FALSE(film.empty()) << output;
  // OCR reads the band under the image: the bottom eighth of the film.
  const std::string bytes = test_support::ReadFile(film);
  JpegInfo info;
  std::vector<uint8_t> raw;
  std::string why;
  ASSERT_TRUE(DecompressJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info,
                             &raw, &why))
      << why;
  const int band = info.height / 8;
  std::string pgm = "P5\n" + std::to_string(info.width) + " " + std::to_string(band) + "\n255\n";
  for (int y = info.height - band; y < info.height; ++y) {
    for (int x = 0; x < info.width; ++x) {
      pgm += static_cast<char>(raw[(static_cast<size_t>(y) * info.width + x) * info.components]);
    }
  }
  const fs::path band_file = folder_ / "annotation_band.pgm";
  ASSERT_TRUE(test_support::WriteFile(band_file, pgm));
  const CommandResult ocr = RunPeerCommand("tesseract " + band_file.string() + " - --psm 6");
  EXPECT_NE(ocr.output.find("LUMAXO FILM 4711"), std::string::npos) << ocr.output;
}

TEST_F(PrintScpEndToEndTest, DcmjsColourSessionWithTwoFilmBoxesAndAnUnknownImageBox) {
  const CommandResult run = Node("colour", "PDF");
  const std::string& out = run.output;
  auto line = [&](const std::string& name) {
    std::smatch m;
    const std::regex re("RSP " + name + " ([^\\n]*)");
    return std::regex_search(out, m, re) ? m[1].str() : std::string("(no response)");
  };
  EXPECT_NE(line("N-GET printer").find("status=0x0000"), std::string::npos) << out;
  EXPECT_NE(line("N-GET printer").find("printer=NORMAL/VelkoraSoft Lumaxo"), std::string::npos);
  EXPECT_NE(line("N-CREATE film session").find("status=0x0000"), std::string::npos) << out;
  // Colour image boxes, and the element that sorts after the sequence still outside it.
  const std::string box1 = line("N-CREATE film box 1");
  EXPECT_NE(box1.find("status=0x0000"), std::string::npos) << out;
  EXPECT_NE(box1.find("imageboxes=1.2.840.10008.5.1.1.4.1/1.2.826.0.1.3680043.2.4471.77.2101,"
                      "1.2.840.10008.5.1.1.4.1/1.2.826.0.1.3680043.2.4471.77.2102"),
            std::string::npos)
      << box1;
  EXPECT_NE(box1.find("resolution=STANDARD"), std::string::npos) << box1;
  EXPECT_NE(line("N-CREATE film box 2")
                .find("imageboxes=1.2.840.10008.5.1.1.4.1/"
                      "1.2.826.0.1.3680043.2.4471.77.9 "),
            std::string::npos)
      << out;
  for (const char* set :
       {"N-SET colour image box 1", "N-SET colour image box 2", "N-SET colour image box 3"}) {
    EXPECT_NE(line(set).find("status=0x0000"), std::string::npos) << set << "\n" << out;
  }
  EXPECT_NE(line("N-ACTION film box 1").find("status=0x0000"), std::string::npos) << out;
  EXPECT_NE(line("N-ACTION film session").find("status=0x0000"), std::string::npos) << out;
  EXPECT_EQ(FilmFiles(folder_, "DCMJS", ".pdf"), 3) << "film box 1, then both film boxes";
  EXPECT_NE(line("N-SET unknown image box").find("status=0x0112"), std::string::npos) << out;
  EXPECT_NE(out.find("DONE"), std::string::npos);

  const std::string log = TestLog();
  EXPECT_NE(log.find("INFO, Abstract Syntax: 1.2.840.10008.5.1.1.18"), std::string::npos);
  EXPECT_NE(log.find("ERROR: Set Image Box: 274"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR, FilmBoxes->Count=2, SOPInstanceUID=1.2.3.4.5.6.7.8.9"),
            std::string::npos)
      << log;
}

TEST_F(PrintScpEndToEndTest, UndecidedCasesGetDefinedStatuses) {
  const CommandResult grey = Node("grey", "PDF");
  EXPECT_NE(grey.output.find("RSP N-SET grey image box status=0x0000"), std::string::npos)
      << grey.output;
  EXPECT_NE(grey.output.find("RSP N-SET film box status=0x0107"), std::string::npos) << grey.output;
  EXPECT_NE(grey.output.find("RSP N-DELETE film session status=0x0000"), std::string::npos);

  const CommandResult none = Node("nosession", "PDF");
  for (const char* request :
       {"N-CREATE film box", "N-ACTION film box", "N-DELETE film box", "N-SET image box"}) {
    EXPECT_NE(none.output.find(std::string("RSP ") + request + " status=0x0112"), std::string::npos)
        << request << "\n"
        << none.output;
  }

  // A rule without a printer, and a stored print session printed without film boxes.
  MiniPrintScu empty;
  ASSERT_TRUE(empty.Open(port_, "NOPRINTER"));
  const Response session = empty.Request(command::kNCreateRQ, kFilmSession, "");
  EXPECT_EQ(session.status, 0);
  EXPECT_EQ(empty.Request(command::kNActionRQ, kFilmSession, session.affected_uid).status, 0x0213);
  EXPECT_EQ(empty.Request(command::kNActionRQ, "1.2.840.10008.5.1.1.14", "1.2.3").status, 0x0122);
  EXPECT_EQ(empty.Request(command::kNDeleteRQ, "1.2.840.10008.5.1.1.14", "1.2.3").status, 0x0122);
  empty.Release();

  // Presentation LUTs are negotiated when enabled, created and deleted.
  MiniPrintScu lut;
  ASSERT_TRUE(lut.Open(port_, "PDF", "1.2.840.10008.5.1.1.23"));
  DcmObj shape;
  AddText(shape, 0x2050, 0x0020, "IDENTITY");
  const Response created = lut.Request(command::kNCreateRQ, "1.2.840.10008.5.1.1.23", "", &shape);
  EXPECT_EQ(created.status, 0);
  EXPECT_FALSE(created.affected_uid.empty());
  EXPECT_EQ(lut.Request(command::kNDeleteRQ, "1.2.840.10008.5.1.1.23", created.affected_uid).status,
            0);
  lut.Release();

  MiniPrintScu stored;
  ASSERT_TRUE(stored.Open(port_, "STORE"));
  const Response store_session = stored.Request(command::kNCreateRQ, kFilmSession, "");
  EXPECT_EQ(store_session.status, 0);
  EXPECT_EQ(stored.Request(command::kNActionRQ, kFilmSession, store_session.affected_uid).status,
            0x0112);
  stored.Release();
  const std::string log = TestLog();
  EXPECT_NE(log.find("ERROR, There are no printers defined!"), std::string::npos);
  EXPECT_NE(log.find("ERROR, MultiSCP, not enough Stored Prints"), std::string::npos);
}

TEST_F(PrintScpEndToEndTest, BadInputGetsItsAnswerAndTheServiceGoesOn) {
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(port_, "PDF"));
  ASSERT_EQ(scu.Request(command::kNCreateRQ, kFilmSession, "").status, 0);
  for (const char* format : {"STANDARD\\0,3", "STANDARD\\99999,99999", "STANDARD\\5,9",
                             "\xff\xfe garbage", "STANDARD\\-4,-5"}) {
    DcmObj box;
    AddText(box, 0x2010, 0x0010, format);
    DcmObj reply;
    EXPECT_EQ(scu.Request(command::kNCreateRQ, kFilmBox, "", &box, &reply).status,
              std::string(format).find("garbage") != std::string::npos ? 0 : 0x0106)
        << format;
  }
  DcmObj box;
  AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
  const Response created = scu.Request(command::kNCreateRQ, kFilmBox, "", &box);
  ASSERT_EQ(created.status, 0);
  // Pixel data shorter than the attributes announce: refused, and the association ends.
  DcmObj image;
  BuildGreyImageSet(image, 300, 300, 12, Samples12Bit(100));
  EXPECT_EQ(
      scu.Request(command::kNSetRQ, kGreyImageBox, created.affected_uid + "101", &image).status,
      0x0106);
  EXPECT_TRUE(WaitForTestLog("ERROR, ImageBox::Set, Pixel Data holds 200 bytes, 180000 expected"));
  EXPECT_TRUE(WaitForTestLog("ERROR: Set Image Box: 262"));
  EXPECT_TRUE(WaitForTestLog("ERROR, FilmBox::Register, rows*cols=9999800001"));

  // Other associations are served meanwhile and afterwards.
  MiniPrintScu other;
  ASSERT_TRUE(other.Open(port_, "PDF", kGreyMeta, "OTHER"));
  DcmObj good;
  BuildGreyImageSet(good, 16, 16, 12, Samples12Bit(256));
  const std::vector<int> statuses = RunPrintSession(other, good);
  ASSERT_EQ(statuses.size(), 6u);
  EXPECT_EQ(statuses[2], 0);
  EXPECT_EQ(statuses[3], 0);
  other.Release();

  // A command the SCP does not implement (C-FIND) gets no answer; the connection closes.
  MiniPrintScu finder;
  ASSERT_TRUE(finder.Open(port_, "PDF", kGreyMeta, "FINDER"));
  EXPECT_EQ(finder.Request(0x0020, kFilmSession, "").status, -1);
  EXPECT_TRUE(WaitForTestLog("WARNING, Service Not Implemented"));

  // A request whose contexts are all refused gets an AC and a closed connection.
  MiniPrintScu refused;
  EXPECT_FALSE(refused.Open(port_, "PDF", "1.2.840.10008.5.1.4.1.2.2.1"));
  EXPECT_TRUE(WaitForTestLog("WARNING, Not Accepted Abstract Syntax: 1.2.840.10008.5.1.4.1.2.2.1"));
  EXPECT_TRUE(WaitForTestLog("ERROR: ChildThread::Execute, Association Failed! "));
}

// The progress lines of one print session at log level 1, in their order. An
// entry ending in "\n" is a whole message; the others are beginnings of one.
TEST_F(PrintScpEndToEndTest, APrintSessionLogsItsStepsInOrder) {
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(port_, "PDF", kGreyMeta, "ORDERSCU"));
  DcmObj image;
  BuildGreyImageSet(image, 16, 16, 12, Samples12Bit(256));
  const std::vector<int> statuses = RunPrintSession(scu, image);
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0, 0, 0}));
  scu.Release();
  // Other associations (the readiness probe) may have ended meanwhile: wait for
  // the last line of this one.
  ASSERT_TRUE(test_support::WaitFor(
      [&] {
        const std::string text = TestLog();
        const size_t deleted = text.find("INFO, Successful Delete Film Session");
        return deleted != std::string::npos &&
               text.find("INFO, Used Memory: ", deleted) != std::string::npos;
      },
      std::chrono::seconds(15)));
  const std::vector<std::string> steps = {
      "INFO, Associated with ORDERSCU, Socket: ",
      "N-CREATE: 1.2.840.10008.5.1.1.1, \n",
      "INFO, AET = PDF, Printer Name = PDF\n",
      "INFO, Successful Create Film Session\n",
      "INFO, Succesful RSP Write\n",
      "N-CREATE: 1.2.840.10008.5.1.1.2, \n",
      "INFO, Abstract Syntax: 1.2.840.10008.5.1.1.9\n",
      "INFO, Successful Create Film Box\n",
      "N-SET: 1.2.840.10008.5.1.1.4, 999.2.",
      "INFO, N-SET Start, Filmboxes: 1\n",
      "INFO, Bits Stored: 12\n",
      "INFO, Successful Set Image Box\n",
      "N-ACTION: 1.2.840.10008.5.1.1.2, 999.2.",
      "INFO, NACTION, PrinterName: PDF\n",
      "INFO, Successful Print Film Box\n",
      "N-DELETE\n",
      "INFO, Successful Delete Film Box\n",
      "N-DELETE\n",
      "INFO, Successful Delete Film Session\n",
      "INFO, Close Connection: ",
      "INFO, Used Memory: ",
  };
  const std::string log = TestLog();
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = log.find(", " + step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
    at = found + step.size();
  }
}

TEST_F(PrintScpEndToEndTest, TwoAssociationsAtOnceEachGetTheirThread) {
  MiniPrintScu first;
  ASSERT_TRUE(first.Open(port_, "PDF", kGreyMeta, "FIRSTSCU"));
  ASSERT_TRUE(WaitForTestLog("INFO, Associated with FIRSTSCU, Socket: "));
  MiniPrintScu second;
  ASSERT_TRUE(second.Open(port_, "PDF", kGreyMeta, "SECONDSCU"));
  ASSERT_TRUE(WaitForTestLog("INFO, Associated with SECONDSCU, Socket: "));
  // At least both (an earlier test's association may not have ended yet).
  EXPECT_TRUE(std::regex_search(TestLog(), std::regex("Associated with SECONDSCU, Socket: \\d+, "
                                                      "ccount=([2-9]|\\d\\d)")))
      << TestLog();
  // Each has its own film session.
  const Response a = first.Request(command::kNCreateRQ, kFilmSession, "");
  const Response b = second.Request(command::kNCreateRQ, kFilmSession, "");
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_NE(a.affected_uid, b.affected_uid);
  EXPECT_EQ(second.Request(command::kNDeleteRQ, kFilmSession, a.affected_uid).status, 0x0112);
  first.Release();
  second.Release();
  // Released associations log their end after the 5-second wait.
  EXPECT_TRUE(WaitForTestLog("INFO, Close Connection: "));
  EXPECT_TRUE(WaitForTestLog("INFO, Used Memory: "));
}

// Some workstations propose Presentation LUT, Basic Annotation Box and Print
// Job on every print association. With each of those settings off the extra
// contexts are refused and the film prints; with all on they are accepted and
// the film prints the same way.
TEST(PrintScpWorkstationTest, ExtraContextsPrintWithEverySettingOffAndOn) {
  const CommandResult install = test_support::InstallNodePeers();
  ASSERT_EQ(install.exit_code, 0) << install.output;
  const char* lut = "1.2.840.10008.5.1.1.23";
  const char* annotation = "1.2.840.10008.5.1.1.15";
  const char* job = "1.2.840.10008.5.1.1.14";
  struct Case {
    const char* settings;
    const char* extra_result;
  };
  const Case cases[] = {
      {"", "Reject - Transfer Syntaxes Not Supported"},  // result 4, as for every refusal
      {"PresentationLUT=1\nAnnotationBoxes=1\nPrintJobReports=1\nStandardPrintResponses=1\n"
       "PrinterStatusFromQueue=1\n",
       "Accept"},
  };
  for (const Case& c : cases) {
    auto service = LumaxodProcess::StartWith("JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n",
                                             std::string("[LUMAXO]\nAETIndex=0\n") + c.settings);
    ASSERT_TRUE(service->Ready()) << service->Log();
    const std::string out =
        RunPeerCommand("node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                       " 127.0.0.1 " + std::to_string(service->Port()) + " JPEG workstation")
            .output;
    for (const char* uid : {lut, annotation, job}) {
      EXPECT_NE(out.find(std::string("CONTEXT ") + uid + " " + c.extra_result), std::string::npos)
          << uid << " with [" << c.settings << "]\n"
          << out;
    }
    for (const char* request : {"N-CREATE film session", "N-CREATE film box",
                                "N-SET grey image box", "N-ACTION film box"}) {
      EXPECT_NE(out.find(std::string("RSP ") + request + " status=0x0000"), std::string::npos)
          << request << " with [" << c.settings << "]\n"
          << out;
    }
    EXPECT_NE(out.find("DONE"), std::string::npos) << out;
    EXPECT_EQ(FilmFiles(service->Folder(), "DCMJS", ".jpg"), 1) << c.settings << "\n"
                                                                << service->Log();
    service->Stop(SIGTERM);
  }
}

}  // namespace
}  // namespace lumaxo
