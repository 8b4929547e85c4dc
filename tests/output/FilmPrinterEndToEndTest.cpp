// The real lumaxod as a print gateway: "DICOMPRINT" rules send each film on to
// DCMTK's dcmprscp, which stores what it is asked to print as Stored Print and
// Hardcopy Image files. Films come from DCMTK (dcmpsprt + dcmprscu) and the
// project's own print requestor.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dicom/DcmObj.h"
#include "platform/JpegCodec.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/ConsoleReprint.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using namespace std::chrono_literals;
using test_support::LumaxodProcess;
using test_support::RunPeerCommand;

// DCMTK's print SCP as the film printer "FILMPRN" on a free loopback port,
// storing into a database folder of its own. Stopped by its process id.
class FilmPrinterScp {
 public:
  FilmPrinterScp() : port_(test_support::FreeLoopbackPort()) {
    fs::create_directories(Database());
    test_support::WriteFile(
        Config(), "[[GENERAL]]\n[DATABASE]\nDirectory = " + Database().string() +
                      "\n[[COMMUNICATION]]\n[FILMPRN]\nAetitle = FILMPRN\nDescription = film\n"
                      "Hostname = localhost\nPort = " +
                      std::to_string(port_) +
                      "\nType = LOCALPRINTER\nDisplayFormat = 1,1\\2,1\n"
                      "FilmSizeID = 8INX10IN\\14INX17IN\n"
                      "MediumType = PAPER\\BLUE FILM\\CLEAR FILM\n"
                      "FilmDestination = MAGAZINE\\PROCESSOR\n"
                      "MagnificationType = REPLICATE\\NONE\nImplicitOnly = true\n"
                      "MaxPDU = 16384\nSupports12Bit = true\n");
  }

  bool Start() {
    if (!process_.Start({"dcmprscp", "-c", Config().string(), "-p", "FILMPRN", "+d"},
                        temp_.Path() / "dcmprscp.log")) {
      return false;
    }
    return test_support::WaitFor([&] { return test_support::LoopbackPortAccepts(port_); }, 60s);
  }
  void Stop() { process_.Stop(); }

  int Port() const { return port_; }
  fs::path Database() const { return temp_.Path() / "db"; }
  fs::path Config() const { return temp_.Path() / "dcmpstat.cfg"; }
  std::string Log() const { return test_support::ReadFile(temp_.Path() / "dcmprscp.log"); }

  // The stored files whose names start with `prefix` ("SP_", "HG_").
  std::vector<fs::path> Files(const std::string& prefix) const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Database(), ec)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) files.push_back(entry.path());
    }
    return files;
  }

 private:
  test_support::TempFolder temp_{"lumaxo_filmprinter_"};
  int port_;
  test_support::PeerProcess process_;
};

// `printer_status`: the modality's N-GET Printer answers the film printer's state.
std::string GatewayIni(int printer_port, const std::string& extra = "",
                       bool printer_status = false) {
  return std::string("[LUMAXO]\nAETIndex=0\nLogLevel=1\n") +
         (printer_status ? "PrinterStatusFromQueue=1\n" : "") +
         "[DICOMPRINT]\nAET=FILMPRN\nIP=127.0.0.1\nPORT=" + std::to_string(printer_port) + "\n" +
         extra;
}

const char kRules[] =
    "FILM|DICOMPRINT|0|FALSE|9|10|10|0|0|0|0\r\n"
    "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";

// What the service answers to an N-GET of its Printer through `called_ae`.
std::pair<std::string, std::string> PrinterStatusVia(int port, const std::string& called_ae) {
  MiniPrintScu scu;
  if (!scu.Open(port, called_ae)) return {};
  DcmObj reply;
  scu.Request(command::kNGetRQ, "1.2.840.10008.5.1.1.16", "1.2.840.10008.5.1.1.17", nullptr,
              &reply);
  scu.Release();
  return {reply.GetString(0x2110, 0x0010), reply.GetString(0x2110, 0x0020)};
}

// A grey test image through dcmpsprt and dcmprscu to `called_ae` of the
// service, with film session options `session`; dcmprscu's output.
std::string PrintWithDcmtk(const LumaxodProcess& service, const std::string& called_ae,
                           const std::string& session, bool two_images = false) {
  const fs::path work = service.Folder() / ("dcmtk_" + called_ae);
  fs::create_directories(work);
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.83";
  ct.rows = ct.columns = 128;
  EXPECT_TRUE(test_support::WriteCtImage(work / "ct.dcm", ct));
  const test_support::DcmtkPrintJob job = test_support::PrepareDcmtkPrint(
      work, called_ae, service.Port(), "Supports12Bit = true\nDisplayFormat = 1,1\\2,1\n",
      two_images ? "--layout 2 1 --filmsize 8INX10IN " + (work / "ct.dcm").string() + " " +
                       (work / "ct.dcm").string()
                 : "--layout 1 1 --filmsize 8INX10IN " + (work / "ct.dcm").string());
  EXPECT_FALSE(job.job.empty()) << job.prepared.output;
  return RunPeerCommand("dcmprscu -c " + job.config + " --printer LUMAXO " + session + " " +
                        job.job)
      .output;
}

// The Pixel Data bytes of a stored Hardcopy Image.
std::vector<uint8_t> PixelsOf(const DcmObj& image) {
  for (int i = 0; i < image.Count(); ++i) {
    const DcmTag* tag = image.GetTag(i);
    if (tag->group() == 0x7FE0 && tag->element() == 0x0010) {
      return std::vector<uint8_t>(tag->data(), tag->data() + tag->length());
    }
  }
  return {};
}

// A grey film printed by DCMTK reaches the film printer as one STANDARD\1,1
// film box whose image is the composed page: the same page a JPEG rule saves,
// within a few grey levels (the JPEG's loss). The modality's copies, priority
// and medium go with it, and the film's line names the film printer.
TEST(FilmPrinterEndToEndTest, DcmtkFilmArrivesComposedWithItsSession) {
  FilmPrinterScp printer;
  ASSERT_TRUE(printer.Start()) << printer.Log();
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  setup.ini = GatewayIni(printer.Port(), "", true);
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();

  EXPECT_EQ(PrinterStatusVia(service->Port(), "FILM").first, "NORMAL");
  const std::string sent = PrintWithDcmtk(
      *service, "FILM", "--copies 2 --medium-type \"BLUE FILM\" --priority HIGH --label CT1");
  ASSERT_TRUE(
      service->WaitForLog("rule \"FILM\" (DICOMPRINT): printed by the film printer "
                          "\"FILMPRN\", film session "))
      << sent << service->Log() << printer.Log();
  EXPECT_TRUE(service->WaitForLog(", N-ACTION 0x0000, status 0x0000")) << service->Log();
  const std::string check =
      RunPeerCommand((service->Folder() / "lumaxod").string() + " --check").output;
  EXPECT_NE(
      check.find("OK: the film printer \"FILMPRN\" at 127.0.0.1:" + std::to_string(printer.Port()) +
                 " answers from the calling AE title \"TARNWICK\": Printer Status NORMAL"),
      std::string::npos)
      << check;
  PrintWithDcmtk(*service, "JPEG", "");
  ASSERT_TRUE(service->WaitForLog("rule \"JPEG\" (JPEG): file ")) << service->Log();

  ASSERT_TRUE(test_support::WaitFor([&] { return printer.Files("HG_").size() == 1; }, 20s))
      << printer.Log();
  const std::vector<fs::path> prints = printer.Files("SP_");
  ASSERT_EQ(prints.size(), 1u);
  DcmObj print;
  ASSERT_TRUE(print.LoadFile(prints[0].string()));
  const std::string dump = RunPeerCommand("dcmdump " + prints[0].string()).output;
  EXPECT_NE(dump.find("STANDARD\\1,1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("8INX10IN"), std::string::npos) << dump;
  // The film session as the printer received it (its dump of the N-CREATE).
  const std::string received = printer.Log();
  EXPECT_NE(received.find("(2000,0010) IS [2]"), std::string::npos) << received;
  EXPECT_NE(received.find("(2000,0020) CS [HIGH]"), std::string::npos) << received;
  EXPECT_NE(received.find("(2000,0030) CS [BLUE FILM]"), std::string::npos) << received;
  EXPECT_NE(received.find("(2000,0050) LO [CT1]"), std::string::npos) << received;

  DcmObj image;
  ASSERT_TRUE(image.LoadFile(printer.Files("HG_")[0].string()));
  EXPECT_EQ(image.GetString(0x0028, 0x0004), "MONOCHROME2");
  EXPECT_FALSE(image.HasTag(0x0028, 0x0034)) << "the page's pixels are square";
  const int rows = image.GetUS(0x0028, 0x0010);
  const int columns = image.GetUS(0x0028, 0x0011);
  const std::vector<uint8_t> forwarded = PixelsOf(image);

  // The JPEG rule's film of the same image.
  std::vector<fs::path> jpegs;
  for (const auto& entry : fs::recursive_directory_iterator(service->Folder() / "filmbox")) {
    if (entry.path().extension() == ".jpg") jpegs.push_back(entry.path());
  }
  ASSERT_EQ(jpegs.size(), 1u);
  const std::string bytes = test_support::ReadFile(jpegs[0]);
  JpegInfo info;
  std::vector<uint8_t> saved;
  ASSERT_TRUE(DecompressJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &info,
                             &saved, nullptr));
  ASSERT_EQ(info.width, columns);
  ASSERT_EQ(info.height, rows);
  ASSERT_EQ(forwarded.size(), saved.size());
  double total = 0;
  for (size_t i = 0; i < saved.size(); ++i) total += std::abs(forwarded[i] - saved[i]);
  EXPECT_LT(total / static_cast<double>(saved.size()), 3.0);
}

// A film printer that is not there, or refuses the association, answers the
// modality's print with failure, and the film's line says why.
TEST(FilmPrinterEndToEndTest, UnreachablePrinterAnswersFailure) {
  const int nobody = test_support::FreeLoopbackPort();
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  setup.ini = GatewayIni(nobody, "", true);
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  // The modality hears of the film printer's state before it prints.
  const auto status = PrinterStatusVia(service->Port(), "FILM");
  EXPECT_EQ(status.first, "FAILURE");
  EXPECT_EQ(status.second, "PRINTER DOWN");
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(service->Port(), "FILM"));
  std::vector<uint8_t> pixels(64 * 64, 128);
  DcmObj image;
  BuildGreyImageSet(image, 64, 64, 8, pixels);
  const std::vector<int> statuses = RunPrintSession(scu, image);
  scu.Release();
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses[3], 0x0213);
  EXPECT_TRUE(
      service->WaitForLog("ERROR, SendToFilmPrinter, OpenAssoc failed, the film printer "
                          "\"FILMPRN\" at 127.0.0.1:" +
                          std::to_string(nobody)))
      << service->Log();
  EXPECT_TRUE(
      service->WaitForLog("not printed by the film printer \"FILMPRN\" (no association), "
                          "status 0x0213"))
      << service->Log();
  const std::string check =
      RunPeerCommand((service->Folder() / "lumaxod").string() + " --check").output;
  EXPECT_NE(check.find("ERROR: the film printer \"FILMPRN\" at 127.0.0.1:" +
                       std::to_string(nobody) + " does not answer an N-GET of its Printer"),
            std::string::npos)
      << check;
}

// One grey 64 x 64 film through the project's own requestor to `called_ae`:
// the film box N-ACTION status, -1 for none.
int PrintOneFilm(int port, const std::string& called_ae) {
  MiniPrintScu scu;
  if (!scu.Open(port, called_ae)) return -1;
  std::vector<uint8_t> pixels(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  DcmObj image;
  BuildGreyImageSet(image, 64, 64, 8, pixels);
  const std::vector<int> statuses = RunPrintSession(scu, image);
  scu.Release();
  return statuses.size() > 3 ? statuses[3] : -1;
}

size_t KeptFilms(const LumaxodProcess& service) {
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(service.Folder() / "spool" / "DICOMPRINT", ec)) {
    if (entry.path().extension() == ".film") ++count;
  }
  return count;
}

// With the spool on, a film the printer does not take is answered success once
// it is kept on disk, tried again (each try a line) and printed once when the
// printer comes up.
TEST(FilmSpoolEndToEndTest, FilmWaitsForThePrinterAndArrivesOnce) {
  FilmPrinterScp printer;  // not started yet: the printer is down
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  setup.ini = GatewayIni(printer.Port(), "Spool=1\nRetrySeconds=1\n");
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();

  EXPECT_EQ(PrintOneFilm(service->Port(), "FILM"), 0);
  ASSERT_TRUE(
      service->WaitForLog("not printed by the film printer \"FILMPRN\" (no association), "
                          "queued as "))
      << service->Log();
  EXPECT_EQ(KeptFilms(*service), 1u);
  ASSERT_TRUE(service->WaitForLog("WARNING, Spool, DICOMPRINT film ", 0, 30s)) << service->Log();
  EXPECT_TRUE(service->WaitForLog(" try 1: not printed by the film printer")) << service->Log();

  ASSERT_TRUE(printer.Start()) << printer.Log();
  ASSERT_TRUE(service->WaitForLog("INFO, Spool, DICOMPRINT film ", 0, 60s)) << service->Log();
  EXPECT_TRUE(service->WaitForLog("printed by the film printer \"FILMPRN\", film session "))
      << service->Log();
  EXPECT_EQ(KeptFilms(*service), 0u);
  EXPECT_EQ(printer.Files("HG_").size(), 1u) << printer.Log();
  // The page as composed: the file page of one image.
  DcmObj image;
  ASSERT_TRUE(image.LoadFile(printer.Files("HG_")[0].string()));
  EXPECT_EQ(image.GetUS(0x0028, 0x0011), 799);
  EXPECT_EQ(image.GetUS(0x0028, 0x0010), 800);

  // Each try is a row of the history, of the film's association and rule.
  const std::string rows =
      RunPeerCommand((service->Folder() / "lumaxod").string() + " --history --json").output;
  std::istringstream lines(rows);
  size_t failed = 0, taken = 0;
  for (std::string row; std::getline(lines, row);) {
    if (row.find("\"kind\":\"retry\"") == std::string::npos) continue;
    EXPECT_NE(row.find("\"rule\":\"FILM\",\"default_rule\":false,\"output\":\"DICOMPRINT\""),
              std::string::npos)
        << row;
    if (row.find(" taken on try ") != std::string::npos) {
      ++taken;
      EXPECT_NE(row.find("\"status\":0,"), std::string::npos) << row;
      EXPECT_NE(row.find(": printed by the film printer \\\"FILMPRN\\\""), std::string::npos)
          << row;
    } else {
      ++failed;
      EXPECT_NE(row.find("\"failed\":true"), std::string::npos) << row;
      EXPECT_NE(row.find(": not printed by the film printer"), std::string::npos) << row;
    }
  }
  EXPECT_EQ(taken, 1u) << rows;
  EXPECT_GE(failed, 1u) << rows;
}

// A film kept while the service stops is sent after its restart, and a spool
// at its size answers the next film with failure and a line.
TEST(FilmSpoolEndToEndTest, KeptFilmSurvivesRestartAndFullSpoolFails) {
  FilmPrinterScp printer;
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  // One film page of 799 x 800 grey fits in 1 MB, two do not; no retry comes
  // before the restart.
  setup.ini = GatewayIni(printer.Port(), "Spool=1\nRetrySeconds=3600\nSpoolMaxMB=1\n");
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();

  EXPECT_EQ(PrintOneFilm(service->Port(), "FILM"), 0);
  EXPECT_EQ(PrintOneFilm(service->Port(), "FILM"), 0x0213);
  EXPECT_TRUE(service->WaitForLog("DICOMPRINT film not queued: the spool ")) << service->Log();
  EXPECT_TRUE(service->WaitForLog(" is full (0 MB of 1 MB)), status 0x0213")) << service->Log();
  EXPECT_EQ(KeptFilms(*service), 1u);

  EXPECT_EQ(service->Stop(SIGTERM), 0);
  ASSERT_TRUE(printer.Start()) << printer.Log();
  ASSERT_TRUE(service->Start());
  ASSERT_TRUE(service->WaitForLog("INFO, Spool, DICOMPRINT film ", 0, 60s)) << service->Log();
  EXPECT_TRUE(service->WaitForLog(" taken on try 1: printed by the film printer"))
      << service->Log();
  EXPECT_EQ(KeptFilms(*service), 0u);
  EXPECT_EQ(printer.Files("HG_").size(), 1u) << printer.Log();
}

// What the spool finds at start: a film kept longer than RetryHours is given
// up with an ERROR line and moved to failed/; a file that is no kept film is
// set aside the same way; a temporary file of a writer that is gone is
// removed.
TEST(FilmSpoolEndToEndTest, OldUnreadableAndHalfWrittenFilesAreSetAside) {
  const int nobody = test_support::FreeLoopbackPort();
  test_support::TempFolder folder("lumaxo_spool_");
  LumaxodProcess process(folder.Path() / "svc");
  ASSERT_TRUE(process.Put("printers.txt", kRules));
  ASSERT_TRUE(process.Put(
      "lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(test_support::FreeLoopbackPort()) +
                        "\nLogLevel=1\n[DICOMPRINT]\nIP=127.0.0.1\nPORT=" + std::to_string(nobody) +
                        "\nSpool=1\n"));
  const std::string old_film =
      "LUMAXO FILM SPOOL 1\nassociation=3\ncalling_ae=CT%0A1\ncolour=0\ncopies=1\n"
      "film_size_id=8INX10IN\nheight=1\noutput=DICOMPRINT\nqueued=1000\nwidth=2\n\nab";
  ASSERT_TRUE(process.Put("spool/DICOMPRINT/1000_1_0.film", old_film));
  ASSERT_TRUE(process.Put("spool/DICOMPRINT/1001_1_1.film", "not a kept film"));
  // pid 1 never writes here; a pid that no process has stands for a crashed writer.
  ASSERT_TRUE(process.Put("spool/DICOMPRINT/2000_9_9.film.part999999999.1", "half"));
  ASSERT_TRUE(process.Start());
  const fs::path failed = folder.Path() / "svc" / "spool" / "DICOMPRINT" / "failed";
  ASSERT_TRUE(test_support::WaitFor(
      [&] { return fs::exists(failed / "1000_1_0.film") && fs::exists(failed / "1001_1_1.film"); },
      30s))
      << process.Log();
  EXPECT_TRUE(process.WaitForLog("ERROR, Spool, DICOMPRINT film ")) << process.Log();
  EXPECT_TRUE(process.WaitForLog("1000_1_0.film given up after 24 hours")) << process.Log();
  EXPECT_TRUE(process.WaitForLog("1001_1_1.film cannot be read, moved to ")) << process.Log();
  EXPECT_TRUE(test_support::WaitFor(
      [&] {
        return !fs::exists(folder.Path() / "svc" / "spool" / "DICOMPRINT" /
                           "2000_9_9.film.part999999999.1");
      },
      30s));
  EXPECT_EQ(process.Stop(SIGTERM), 0);
}

// With OriginalLayout the film printer gets the modality's film box and its
// image boxes as sent (12 bits, the image's own size), not the composed page:
// from a rule whose own printer is the film printer, and from one that has it
// only among its further outputs.
TEST(FilmPrinterEndToEndTest, OriginalLayoutForwardsTheImageBoxesAsSent) {
  struct Case {
    const char* rules;
    const char* outputs;  // the [OUTPUTS] section's lines
    const char* called_ae;
  };
  const Case cases[] = {
      {kRules, "", "FILM"},
      {"LAYOUT|PDF|0|FALSE|9|10|10|0|0|0|0\r\n", "[OUTPUTS]\nLAYOUT=DICOMPRINT\n", "LAYOUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.called_ae);
    FilmPrinterScp printer;
    ASSERT_TRUE(printer.Start()) << printer.Log();
    test_support::LumaxodSetup setup;
    setup.rules = c.rules;
    setup.ini = GatewayIni(printer.Port(), std::string("OriginalLayout=1\n") + c.outputs);
    auto service = LumaxodProcess::StartWith(setup);
    ASSERT_TRUE(service->Ready()) << service->Log();
    const std::string sent = PrintWithDcmtk(*service, c.called_ae, "--copies 2", true);
    ASSERT_TRUE(service->WaitForLog("rule \"" + std::string(c.called_ae) +
                                    "\" (DICOMPRINT): printed by the film printer "
                                    "\"FILMPRN\" as laid out (2 image boxes), film session "))
        << sent << service->Log() << printer.Log();
    ASSERT_TRUE(test_support::WaitFor([&] { return printer.Files("HG_").size() == 2; }, 20s))
        << printer.Log();
    const std::string dump = RunPeerCommand("dcmdump " + printer.Files("SP_")[0].string()).output;
    EXPECT_NE(dump.find("STANDARD\\2,1"), std::string::npos) << dump;
    for (const fs::path& file : printer.Files("HG_")) {
      DcmObj image;
      ASSERT_TRUE(image.LoadFile(file.string()));
      EXPECT_EQ(image.GetUS(0x0028, 0x0010), 128);
      EXPECT_EQ(image.GetUS(0x0028, 0x0011), 128);
      EXPECT_EQ(image.GetUS(0x0028, 0x0101), 12);
    }
  }
}

// With OriginalLayout a modality's image box goes on as sent, but for a
// Pixel Aspect Ratio of 1:1 (here with CTN's NUL padding), which is left out:
// a printer takes square pixels without it. Any other ratio goes on.
TEST(FilmPrinterEndToEndTest, OriginalLayoutSendsPixelAspectRatioOnlyWhenNotSquare) {
  FilmPrinterScp printer;
  ASSERT_TRUE(printer.Start()) << printer.Log();
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  setup.ini = GatewayIni(printer.Port(), "OriginalLayout=1\n");
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  using namespace std::string_literals;
  struct Case {
    std::string sent;
    bool forwarded;
  } cases[] = {{"1\\1\0"s, false}, {"2\\1 ", true}};
  size_t films = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forwarded ? "2:1" : "1:1");
    MiniPrintScu scu;
    ASSERT_TRUE(scu.Open(service->Port(), "FILM"));
    DcmObj plain;
    BuildGreyImageSet(plain, 64, 64, 8, std::vector<uint8_t>(64 * 64, 128));
    DcmObj image;  // with the position the printer asks for; the ratio after Columns
    image.AddTag(DcmTag(0x2020, 0x0010, kNoVR, uint16_t{1}));
    for (int i = 0; i < plain.Count(); ++i) {
      image.AddTag(DcmTag(*plain.GetTag(i)));
      if (Is(*plain.GetTag(i), 0x0028, 0x0011)) {
        image.AddTag(DcmTag(0x0028, 0x0034, "IS", static_cast<int32_t>(c.sent.size()),
                            reinterpret_cast<const uint8_t*>(c.sent.data())));
      }
    }
    const std::vector<int> statuses = RunPrintSession(scu, image);
    scu.Release();
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(statuses[3], 0) << service->Log();
    ++films;
    ASSERT_TRUE(test_support::WaitFor([&] { return printer.Files("HG_").size() == films; }, 20s))
        << service->Log() << printer.Log();
  }
  std::vector<std::string> ratios;
  for (const fs::path& file : printer.Files("HG_")) {
    DcmObj image;
    ASSERT_TRUE(image.LoadFile(file.string()));
    ratios.push_back(image.HasTag(0x0028, 0x0034) ? image.GetString(0x0028, 0x0034) : "-");
  }
  std::sort(ratios.begin(), ratios.end());
  EXPECT_EQ(ratios, (std::vector<std::string>{"-", "2\\1"}));
}

// A rule with further outputs sends each film to every one of them, with a
// line each; the answer is success only when all took it, and the log names
// the output that did not.
TEST(MultipleOutputsEndToEndTest, EveryOutputGetsTheFilmAndAFailureIsNamed) {
  for (const bool printer_up : {true, false}) {
    SCOPED_TRACE(printer_up ? "film printer up" : "film printer down");
    FilmPrinterScp printer;
    if (printer_up) {
      ASSERT_TRUE(printer.Start()) << printer.Log();
    }
    test_support::LumaxodSetup setup;
    setup.rules = "BOTH|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
    setup.ini = GatewayIni(printer.Port(), "[OUTPUTS]\nBOTH = DICOMPRINT, PDF\n");
    auto service = LumaxodProcess::StartWith(setup);
    ASSERT_TRUE(service->Ready()) << service->Log();

    EXPECT_EQ(PrintOneFilm(service->Port(), "BOTH"), printer_up ? 0 : 0x0213);
    EXPECT_TRUE(service->WaitForLog("rule \"BOTH\" (PDF): file ")) << service->Log();
    const std::string log = service->Log();
    EXPECT_NE(log.find("rule \"BOTH\" (JPEG): file "), std::string::npos) << log;
    EXPECT_NE(log.find(printer_up ? "rule \"BOTH\" (DICOMPRINT): printed by the film printer"
                                  : "rule \"BOTH\" (DICOMPRINT): not printed by the film printer"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("the film did not reach every output of rule \"BOTH\": failed DICOMPRINT") !=
                  std::string::npos,
              !printer_up)
        << log;
    size_t jpegs = 0, pdfs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(service->Folder() / "filmbox")) {
      jpegs += entry.path().extension() == ".jpg";
      pdfs += entry.path().extension() == ".pdf";
    }
    EXPECT_EQ(jpegs, 1u);
    EXPECT_EQ(pdfs, 1u);
    EXPECT_EQ(printer.Files("HG_").size(), printer_up ? 1u : 0u);
  }
}

std::vector<fs::path> FilmJpegs(const LumaxodProcess& service) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(service.Folder() / "filmbox", ec)) {
    if (entry.path().extension() == ".jpg") files.push_back(entry.path());
  }
  // Names start with the time and end with the job number: printing order.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  return files;
}

// A second lumaxod as the film printer: the gateway's grey (own requestor) and
// colour (dcmjs-dimse, on the Basic Color class) films reach it, one for each
// film the gateway saves itself through a further JPEG output, in colour when
// that one is, and of the same tones.
TEST(FilmPrinterEndToEndTest, SecondLumaxodPrintsWhatTheGatewayComposed) {
  const auto install = test_support::InstallNodePeers();
  ASSERT_EQ(install.exit_code, 0) << install.output;
  auto destination = LumaxodProcess::StartWith("FILMPRN|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n",
                                               "[LUMAXO]\nAETIndex=0\nLogLevel=1\n");
  ASSERT_TRUE(destination->Ready()) << destination->Log();
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  setup.ini = GatewayIni(destination->Port(), "[OUTPUTS]\nFILM=JPEG\n");
  auto gateway = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(gateway->Ready()) << gateway->Log();

  EXPECT_EQ(PrintOneFilm(gateway->Port(), "FILM"), 0);
  const std::string colour =
      RunPeerCommand("node " + (test_support::NodePeersDir() / "print-scu.js").string() +
                     " 127.0.0.1 " + std::to_string(gateway->Port()) + " FILM colour")
          .output;
  EXPECT_NE(colour.find("RSP N-ACTION film box 1 status=0x0000"), std::string::npos) << colour;
  const std::vector<fs::path> own = FilmJpegs(*gateway);
  ASSERT_GE(own.size(), 3u) << gateway->Log();
  ASSERT_TRUE(
      test_support::WaitFor([&] { return FilmJpegs(*destination).size() >= own.size(); }, 30s))
      << destination->Log();
  const std::vector<fs::path> printed = FilmJpegs(*destination);
  ASSERT_EQ(printed.size(), own.size()) << destination->Log();
  EXPECT_EQ(gateway->Log().find("not printed by the film printer"), std::string::npos)
      << gateway->Log();
  int colour_films = 0;
  for (size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE(own[i].filename().string() + " / " + printed[i].filename().string());
    JpegInfo a, b;
    std::vector<uint8_t> pa, pb;
    const std::string fa = test_support::ReadFile(own[i]);
    const std::string fb = test_support::ReadFile(printed[i]);
    ASSERT_TRUE(
        DecompressJpeg(reinterpret_cast<const uint8_t*>(fa.data()), fa.size(), &a, &pa, nullptr));
    ASSERT_TRUE(
        DecompressJpeg(reinterpret_cast<const uint8_t*>(fb.data()), fb.size(), &b, &pb, nullptr));
    // The printer lays the page out on its own film, as any film printer
    // does: same colour and tones; a page of its film's size fills it, a
    // wider one is fitted into it.
    ASSERT_EQ(a.components, b.components);
    auto mean = [](const std::vector<uint8_t>& p) {
      double total = 0;
      for (const uint8_t v : p) total += v;
      return p.empty() ? 0.0 : total / static_cast<double>(p.size());
    };
    if (a.width == b.width && a.height == b.height) {
      EXPECT_NEAR(mean(pa), mean(pb), 3.0);
    }
    if (a.components == 3) {
      ++colour_films;
      size_t coloured = 0;
      for (size_t k = 0; k + 2 < pb.size(); k += 3) {
        coloured += std::abs(pb[k] - pb[k + 1]) > 40 || std::abs(pb[k + 1] - pb[k + 2]) > 40;
      }
      EXPECT_GT(coloured, pb.size() / 3 / 100) << "the printed film lost its colour";
    }
  }
  EXPECT_GE(colour_films, 2);
}

// A step wedge, every grey in bands 4 columns wide, through a neutral rule
// and two film printer hops (the gateway's page printed by a second lumaxod,
// whose page DCMTK's dcmprscp stores): each hop prints the page it is handed
// at 1:1, so the stored rows are the wedge's own, 0 and 1 apart and white 255,
// apart from the fitting's outer columns.
TEST(FilmPrinterEndToEndTest, NeutralWedgeSurvivesTwoHops) {
  FilmPrinterScp printer;
  ASSERT_TRUE(printer.Start()) << printer.Log();
  auto relay = LumaxodProcess::StartWith("FILMPRN|DICOMPRINT|0|FALSE|9|10|10|0|0|0|0\r\n",
                                         GatewayIni(printer.Port()));
  ASSERT_TRUE(relay->Ready()) << relay->Log();
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  setup.ini = GatewayIni(relay->Port());
  auto gateway = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(gateway->Ready()) << gateway->Log();

  // Larger than a 799 x 800 file page both ways: each page takes its size.
  constexpr int kColumns = 1024, kRows = 1100;
  std::vector<uint8_t> wedge(static_cast<size_t>(kColumns) * kRows);
  for (size_t i = 0; i < wedge.size(); ++i) wedge[i] = static_cast<uint8_t>(i % kColumns / 4);
  MiniPrintScu scu;
  ASSERT_TRUE(scu.Open(gateway->Port(), "FILM"));
  DcmObj image;
  BuildGreyImageSet(image, kRows, kColumns, 8, wedge);
  const std::vector<int> statuses = RunPrintSession(scu, image);
  scu.Release();
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(statuses[3], 0) << gateway->Log();
  ASSERT_TRUE(test_support::WaitFor([&] { return printer.Files("HG_").size() == 1; }, 30s))
      << gateway->Log() << relay->Log() << printer.Log();

  DcmObj stored;
  ASSERT_TRUE(stored.LoadFile(printer.Files("HG_")[0].string()));
  ASSERT_EQ(stored.GetUS(0x0028, 0x0011), kColumns);
  ASSERT_EQ(stored.GetUS(0x0028, 0x0010), kRows);
  const std::vector<uint8_t> pixels = PixelsOf(stored);
  ASSERT_EQ(pixels.size(), wedge.size());
  for (const int y : {kRows / 4, kRows / 2, kRows * 3 / 4}) {
    const auto row = pixels.begin() + static_cast<long>(y) * kColumns;
    const auto inside = wedge.begin() + static_cast<long>(y) * kColumns;
    EXPECT_NE(std::search(row, row + kColumns, inside + 2, inside + kColumns - 2), row + kColumns)
        << "row " << y;
  }
}

// "Print again" on the web console sends the film kept of a film printer's
// film to the film printer again, as it was sent (the same page, the
// modality's copies and label), as a row of its own. A JPEG rule's film is its
// file: the page says where it is instead.
TEST(FilmPrinterEndToEndTest, TheConsolePrintsAKeptFilmAgain) {
  FilmPrinterScp printer;
  ASSERT_TRUE(printer.Start()) << printer.Log();
  const int web_port = test_support::FreeLoopbackPort();
  test_support::LumaxodSetup setup;
  setup.rules = kRules;
  setup.ini = std::string("[LUMAXO]\nAETIndex=0\nWebPort=") + std::to_string(web_port) +
              "\n[DICOMPRINT]\nAET=FILMPRN\nIP=127.0.0.1\nPORT=" + std::to_string(printer.Port()) +
              "\n";
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  PrintWithDcmtk(*service, "FILM", "--copies 2 --label CT1");
  ASSERT_TRUE(test_support::WaitFor([&] { return printer.Files("HG_").size() == 1; }, 20s))
      << service->Log() << printer.Log();
  PrintWithDcmtk(*service, "JPEG", "");
  ASSERT_TRUE(service->WaitForLog("rule \"JPEG\" (JPEG): file ")) << service->Log();
  ASSERT_TRUE(fs::exists(service->Folder() / "logs/printed/1.film")) << service->Log();
  // The film printer's log shows each film session's copies (request and answer).
  auto CopiesAsked = [](const std::string& log) {
    size_t count = 0;
    for (size_t pos = log.find("(2000,0010) IS [2]"); pos != std::string::npos;
         pos = log.find("(2000,0010) IS [2]", pos + 1)) {
      ++count;
    }
    return count;
  };
  const size_t copies_asked = CopiesAsked(printer.Log());
  ASSERT_GT(copies_asked, 0u) << printer.Log();

  const std::string base = "http://127.0.0.1:" + std::to_string(web_port);
  const std::string film = test_support::RunCommand("curl -s " + base + "/job/1").output;
  EXPECT_NE(film.find("id=\"reprint\">Print again on the film printer FILMPRN<"), std::string::npos)
      << film;
  const std::string file = test_support::RunCommand("curl -s " + base + "/job/2").output;
  EXPECT_EQ(file.find("id=\"reprint\""), std::string::npos) << file;
  const size_t at = file.find("<p id=\"film-file\">The film is the file <code>");
  ASSERT_NE(at, std::string::npos) << file;
  const size_t start = file.find("<code>", at) + 6;
  const std::string path = file.substr(start, file.find("</code>", start) - start);
  EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(fs::path(path).extension(), ".jpg");

  EXPECT_EQ(test_support::ReprintFromConsole(base, 1, service->Folder()), "303 " + base + "/job/3");
  ASSERT_TRUE(test_support::WaitFor([&] { return printer.Files("HG_").size() == 2; }, 20s))
      << service->Log() << printer.Log();
  std::vector<std::vector<uint8_t>> pages;
  for (const fs::path& hg : printer.Files("HG_")) {
    DcmObj image;
    ASSERT_TRUE(image.LoadFile(hg.string()));
    pages.push_back(PixelsOf(image));
  }
  EXPECT_GT(pages[0].size(), 10000u);
  EXPECT_TRUE(pages[0] == pages[1]) << "the same page, sent again";
  const std::string received = printer.Log();
  EXPECT_EQ(CopiesAsked(received), 2 * copies_asked) << received;
  const std::string rows =
      test_support::RunCommand((service->Folder() / "lumaxod").string() + " --history --json")
          .output;
  const std::string newest = rows.substr(0, rows.find('\n'));
  EXPECT_NE(newest.find("\"kind\":\"reprint\""), std::string::npos) << rows;
  EXPECT_NE(newest.find("\"status\":0,"), std::string::npos) << newest;
  EXPECT_NE(newest.find("printed by the film printer \\\"FILMPRN\\\", film session "),
            std::string::npos)
      << newest;
  EXPECT_NE(newest.find("reprint of 1"), std::string::npos) << newest;
}

}  // namespace
}  // namespace lumaxo
