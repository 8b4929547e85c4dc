// The real lumaxod keeps its job history while real SCUs print: one row per
// film with the titles, rule, output and status the modality heard, one per
// association that printed nothing, read back with `lumaxod --history`; and a
// history that cannot be written never costs a film.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dicom/DcmObj.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using test_support::CommandResult;
using test_support::LumaxodProcess;
using test_support::LumaxodSetup;
using test_support::RunCommand;
using test_support::RunPeerCommand;

// One 1x1 film of a 64 x 64 image through the project's own requestor; the
// N-ACTION's status, -1 when the association was not accepted.
int PrintOneFilm(int port, const std::string& called, const std::string& calling) {
  MiniPrintScu scu;
  if (!scu.Open(port, called, kGreyMeta, calling)) return -1;
  DcmObj session_data;
  AddText(session_data, 0x2000, 0x0010, "1");
  const Response session = scu.Request(command::kNCreateRQ, kFilmSession, "", &session_data);
  DcmObj box_data;
  AddText(box_data, 0x2010, 0x0010, "STANDARD\\1,1");
  AddText(box_data, 0x2010, 0x0050, "8INX10IN");
  const Response box = scu.Request(command::kNCreateRQ, kFilmBox, "", &box_data);
  std::vector<uint8_t> pixels(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  DcmObj image;
  BuildGreyImageSet(image, 64, 64, 8, pixels);
  scu.Request(command::kNSetRQ, kGreyImageBox, box.affected_uid + "101", &image);
  const int status = scu.Request(command::kNActionRQ, kFilmBox, box.affected_uid).status;
  scu.Request(command::kNDeleteRQ, kFilmSession, session.affected_uid);
  scu.Release();
  return status;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CommandResult History(const LumaxodProcess& service, const std::string& options) {
  return RunCommand((service.Folder() / "lumaxod").string() + " --history " + options + " 2>&1");
}

// The history once `lines` rows are in it: the service writes them on its own
// thread, after the answers.
CommandResult HistoryOnceWritten(const LumaxodProcess& service, const std::string& options,
                                 size_t lines) {
  CommandResult result;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    result = History(service, options);
    if (result.exit_code == 0 && Lines(result.output).size() >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return result;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(JobHistoryEndToEndTest, EachFilmAndEachRefusedAssociationIsARow) {
  LumaxodSetup setup;
  setup.rules =
      "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
      "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n"
      "CTPACS|PACS|0|FALSE|9|10|10|0|0|0|0\r\n";
  // The PACS listens nowhere: its films fail.
  setup.ini = "[LUMAXO]\nAETIndex=0\nLogLevel=0\n[PACS]\nAET=NOPACS\nIP=127.0.0.1\nPORT=" +
              std::to_string(test_support::FreeLoopbackPort()) +
              "\n[ACCESS]\nPDF = DCMPSTAT, LUMAXOTEST\nDEFAULT = *\n";
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  const int port = service->Port();

  // DCMTK prints a 2 x 2 film on the PDF rule.
  const fs::path image = service->Folder() / "ct.dcm";
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.68";
  ct.rows = ct.columns = 64;
  ASSERT_TRUE(test_support::WriteCtImage(image, ct));
  const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
      service->Folder() / "dcmtk", "PDF", port,
      "Supports12Bit = true\nDisplayFormat = 2,2\nFilmSizeID = 8INX10IN\\14INX17IN\n",
      "--layout 2 2 --filmsize 14INX17IN " + image.string() + " " + image.string());
  ASSERT_FALSE(prepared.job.empty()) << prepared.prepared.output;
  const std::string sent =
      RunPeerCommand("dcmprscu -c " + prepared.config + " --printer LUMAXO " + prepared.job).output;
  // A peer's text reaches the history as it was sent.
  EXPECT_EQ(PrintOneFilm(port, "JPEG", "CT<b>\"1"), 0);
  EXPECT_EQ(PrintOneFilm(port, "CTPACS", "MR02"), 0x0213);
  EXPECT_EQ(PrintOneFilm(port, "PDF", "INTRUDER"), -1);

  const CommandResult json = HistoryOnceWritten(*service, "--json", 4);
  ASSERT_EQ(json.exit_code, 0) << json.output;
  const std::vector<std::string> rows = Lines(json.output);
  ASSERT_EQ(rows.size(), 4u) << json.output << sent << service->Log();
  // Newest first.
  EXPECT_TRUE(Has(rows[0], "\"kind\":\"association\"")) << rows[0];
  EXPECT_TRUE(Has(rows[0], "\"calling\":\"INTRUDER\",\"called\":\"PDF\"")) << rows[0];
  EXPECT_TRUE(Has(rows[0], "\"outcome\":\"refused: the calling AE title is not listed for it\""))
      << rows[0];
  EXPECT_TRUE(Has(rows[1], "\"calling\":\"MR02\",\"called\":\"CTPACS\",\"rule\":\"CTPACS\""))
      << rows[1];
  EXPECT_TRUE(Has(rows[1], "\"output\":\"PACS\"")) << rows[1];
  EXPECT_TRUE(Has(rows[1], "\"status\":531,\"status_hex\":\"0x0213\"")) << rows[1];
  EXPECT_TRUE(Has(rows[1], "not stored on the PACS")) << rows[1];
  EXPECT_TRUE(Has(rows[1], "\"failed\":true")) << rows[1];
  EXPECT_TRUE(Has(rows[2], "\"calling\":\"CT<b>\\\"1\",\"called\":\"JPEG\"")) << rows[2];
  EXPECT_TRUE(Has(rows[2], "\"film_size\":\"8INX10IN\",\"display_format\":\"STANDARD\\\\1,1\""))
      << rows[2];
  EXPECT_TRUE(Has(rows[3], "\"calling\":\"DCMPSTAT\",\"called\":\"PDF\",\"rule\":\"PDF\""))
      << rows[3];
  EXPECT_TRUE(Has(rows[3], "\"film_size\":\"14INX17IN\"")) << rows[3];
  EXPECT_TRUE(Has(rows[3], "\"images\":4")) << rows[3];
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_TRUE(Has(rows[i], "\"status\":0,")) << rows[i];
    EXPECT_TRUE(Has(rows[i], "\"outcome\":\"file " + (service->Folder() / "filmbox").string()))
        << rows[i];
  }

  // The filters, and the lines for a terminal.
  struct Case {
    std::string options;
    size_t rows;
    std::string first;  // found in the first line
  };
  const Case cases[] = {
      {"--failed", 2, "refused: the calling AE title is not listed"},
      {"--ae MR02", 1, "rule \"CTPACS\" (PACS)"},
      {"--rule PDF", 1, "DCMPSTAT -> PDF  rule \"PDF\" (PDF)  14INX17IN STANDARD\\2,2"},
      {"--limit 1", 1, "INTRUDER -> PDF  association from 127.0.0.1: refused"},
      {"--since TODAY --ae JPEG", 1, "0x0000  file "},
      {"--since -1h --failed --ae DCMPSTAT", 0, ""},
  };
  for (const Case& test : cases) {
    const CommandResult text = History(*service, test.options);
    EXPECT_EQ(text.exit_code, 0) << test.options << text.output;
    const std::vector<std::string> lines = Lines(text.output);
    ASSERT_EQ(lines.size(), test.rows) << test.options << "\n" << text.output;
    if (!lines.empty()) {
      EXPECT_TRUE(Has(lines[0], test.first)) << test.options << "\n" << lines[0];
    }
  }
  service->Stop(SIGTERM);
}

TEST(JobHistoryEndToEndTest, ALockedOrCorruptHistoryCostsNoFilm) {
  LumaxodSetup setup;
  setup.rules = "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
  setup.ini = "[LUMAXO]\nAETIndex=0\nLogLevel=0\n";
  setup.files = {{"logs/history.db", std::string(4096, 'x')}};
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log();
  // The corrupt file went aside at the start, with one ERROR line.
  EXPECT_TRUE(Has(service->Log(), "ERROR, JobHistory, " +
                                      (service->Folder() / "logs/history.db").string() +
                                      " cannot be read ("))
      << service->Log();
  EXPECT_EQ(PrintOneFilm(service->Port(), "PDF", "CT01"), 0);

  // Another process holds the file: the films print and are answered as
  // before, without waiting for it; their rows wait and arrive once it is free.
  const std::string path = (service->Folder() / "logs/history.db").string();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const size_t log_from = service->Log().size();
  EXPECT_EQ(PrintOneFilm(service->Port(), "PDF", "CT02"), 0);
  EXPECT_EQ(PrintOneFilm(service->Port(), "PDF", "CT03"), 0);
  // The writer meets the lock before it goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(PrintOneFilm(service->Port(), "PDF", "CT04"), 0);
  const CommandResult rows = HistoryOnceWritten(*service, "", 4);
  EXPECT_EQ(rows.exit_code, 0);
  const std::vector<std::string> lines = Lines(rows.output);
  ASSERT_EQ(lines.size(), 4u) << rows.output;
  EXPECT_TRUE(Has(lines[0], "CT04 -> PDF")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "CT03 -> PDF")) << lines[1];
  EXPECT_TRUE(Has(lines[2], "CT02 -> PDF")) << lines[2];
  EXPECT_TRUE(Has(lines[3], "CT01 -> PDF")) << lines[3];
  const std::string log = service->Log().substr(log_from);
  EXPECT_FALSE(Has(log, ", ERROR, ")) << log;
  EXPECT_TRUE(Has(log, "WARNING, JobHistory, " + path + " is held by another process")) << log;

  // The file deleted under the service: one line, and the rows go on in a
  // new file that `--history` reads.
  ASSERT_TRUE(fs::remove(path));
  EXPECT_EQ(PrintOneFilm(service->Port(), "PDF", "CT05"), 0);
  const CommandResult after = HistoryOnceWritten(*service, "", 1);
  ASSERT_EQ(Lines(after.output).size(), 1u) << after.output;
  EXPECT_TRUE(Has(after.output, "CT05 -> PDF")) << after.output;
  EXPECT_TRUE(Has(service->Log(), "WARNING, JobHistory, " + path +
                                      " was deleted while the service ran: the history goes on"))
      << service->Log();
  service->Stop(SIGTERM);

  // Without a history to read, the command says so and fails.
  fs::remove(path);
  const CommandResult missing = History(*service, "");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Has(missing.output, "the history cannot be read: " + path)) << missing.output;
  const CommandResult wrong = History(*service, "--since yesterday");
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_TRUE(Has(wrong.output, "--since takes")) << wrong.output;
}

}  // namespace
}  // namespace lumaxo
