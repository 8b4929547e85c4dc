// What an administrator sees of the real lumaxod: start failures and warnings on
// standard error, the command line, "--check", and settings read again on SIGHUP.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/PortNumber.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LumaxodProcess;
using test_support::LumaxodSetup;

// One printers.txt rule with "|" between fields and a CRLF ending: the AE title FILM prints to the
// PDF output.
constexpr char kPdfRule[] = "FILM|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A listening socket on 0.0.0.0:port, as another program holding the port.
class PortHolder {
 public:
  PortHolder() {
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
      port_ = test_support::FreeLoopbackPort();
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_ANY);
      address.sin_port = htons(static_cast<uint16_t>(port_));
      // When bind or listen fails, the socket is closed and fd_ is reset to -1, so the loop tries
      // another port.
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd_, 1) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Returns -1 when no attempt held a port, which callers catch with ASSERT_GT(..., 0).
  int Port() const { return fd_ >= 0 ? port_ : -1; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// lumaxod with `args` in `folder`: exit status and standard output.
test_support::CommandResult RunLumaxod(const fs::path& folder, const std::string& args) {
  // Only the program path is single-quoted. args go to the shell as given, so callers can append
  // redirections such as "2>/dev/null".
  return test_support::RunCommand("'" + (folder / "lumaxod").string() + "' " + args);
}

TEST(OperatorTest, StartFailuresEndTheProcessWithTheReasonOnStderr) {
  // The holder lives through the whole loop, so the "port in use" case finds the port taken.
  PortHolder holder;
  ASSERT_GT(holder.Port(), 0);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // replace StartWith's
    std::string reason;                                      // on stderr
  };
  const Case cases[] = {
      {"port in use",
       {{"lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(holder.Port()) + "\n"}},
       "ERROR, TVelkora_PrintServer::ServiceStart, cannot listen on port " +
           std::to_string(holder.Port()) + ": Address already in use"},
      {"port out of range",
       {{"lumaxo.ini", "[LUMAXO]\nPort=70000\n"}},
       "is not a port from 1 to 65535"},
      {"port not a number", {{"lumaxo.ini", "[LUMAXO]\nPort=eleven\n"}}, "Port=eleven in "},
      // Running as root, only a file where a folder belongs keeps the service out.
      // The reason names the folder that cannot be made, not the missing file.
      {"log not writable", {{"logs", "not a folder"}}, "/logs/ cannot be made: "},
      {"filmbox not writable", {{"filmbox", "not a folder"}}, "films cannot be written in "},
      {"no rules", {{"printers.txt", ""}}, "ERROR, There are no printing rules"},
      {"no rule that can print",
       {{"printers.txt", "FILM,PDF,0,FALSE,9,10,10,0,0,0,0\r\n"}},
       "ERROR, TVelkora_PrintServer::ServiceStart, no rule of printers.txt can print"},
  };
  for (const Case& c : cases) {
    LumaxodSetup setup;
    setup.rules = kPdfRule;
    setup.files = c.files;
    // Bounds the wait for readiness, which every case here expects never to come.
    setup.ready_limit = 20s;
    auto service = LumaxodProcess::StartWith(setup);
    EXPECT_FALSE(service->Ready()) << c.name;
    // Waits for the exit so LastExitStatus reads the final status. A start failure must exit 1,
    // while an unknown option exits 2.
    service->WaitExit(15s);
    EXPECT_EQ(service->LastExitStatus(), 1) << c.name;
    const std::string stderr_text = service->Stderr();
    // In every case, stderr must hold the specific reason, the "not started" line and the INFO
    // banner.
    EXPECT_TRUE(Has(stderr_text, c.reason)) << c.name << ":\n" << stderr_text;
    EXPECT_TRUE(Has(stderr_text, "lumaxod: not started")) << c.name;
    EXPECT_TRUE(Has(stderr_text, "INFO, **** DudivOrudud V")) << c.name;
  }
}

TEST(OperatorTest, SettingsSavedWithAByteOrderMarkKeepTheirFirstLine) {
  test_support::TempFolder temp("lumaxod_bom_");
  LumaxodProcess service(temp.Path() / "service");
  const int port = test_support::FreeLoopbackPort();
  ASSERT_GT(port, 0);
  // Both files start with the UTF-8 byte order mark. The first rule must still read FILM, and the
  // first section header must still be recognised, or Port would not be used.
  service.Put("printers.txt", std::string("\xEF\xBB\xBF") + kPdfRule);
  service.Put("lumaxo.ini", "\xEF\xBB\xBF[LUMAXO]\r\nPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(service.Start());
  // A successful association to FILM on the configured port proves the ini section was read.
  EXPECT_TRUE(testing_scu::WaitForAssociation(port, "FILM", 20s))
      << "listens on the port of the first section\n"
      << service.Log();
  EXPECT_FALSE(Has(service.Log(), "WARNING")) << "the rule's AE title is FILM, not BOM+FILM";
  // Stop returns 0 when the service ends cleanly on SIGTERM.
  EXPECT_EQ(service.Stop(SIGTERM), 0);
}

// What --check calls an error is an ERROR line at start too; the service starts
// as long as one rule can print.
TEST(OperatorTest, DoubtfulRulesAreWarnedAboutAndTheServiceStarts) {
  // Rule 2 has a lowercase output, rule 3 an empty AE title, and rule 4 repeats rule 1's title.
  // Rule 5 is a PACS rule without a [PACS] section. AETIndex counts from 0, as the --check test
  // shows: 0 means rule 1, so 5 lies past the five rules.
  auto service = LumaxodProcess::StartWith(std::string(kPdfRule) +
                                               "LOWER|pdf|0|FALSE|9|10|10|0|0|0|0\r\n"
                                               "|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
                                               "FILM|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n"
                                               "SEND|PACS|0|FALSE|9|10|10|0|0|0|0\r\n",
                                           "[LUMAXO]\nAETIndex=5\n");
  ASSERT_TRUE(service->Ready()) << service->Stderr();
  const std::string stderr_text = service->Stderr();
  // Each message, including the ERROR for rule 2, must appear on both stderr and the log, and the
  // service must still be Ready.
  for (const char* warning : {
           "ERROR, TVelkora_PrintServer::ServiceStart, rule 2 (AE title \"LOWER\"): printer "
           "\"pdf\" is neither an output name (PDF, JPEG, DICOM, PACS, DICOMPRINT) nor a CUPS "
           "queue; did you "
           "mean \"PDF\"?",
           "WARNING, TVelkora_PrintServer::ServiceStart, rule 3 has an empty AE title",
           "WARNING, TVelkora_PrintServer::ServiceStart, rule 1 (AE title \"FILM\") is "
           "overridden: rule 4 has the same AE title",
           "[PACS] section of lumaxo.ini lacks AET, IP, PORT",
           "WARNING, TVelkora_PrintServer::ServiceStart, AETIndex=5 in lumaxo.ini names no rule "
           "(printers.txt has 5)",
       }) {
    EXPECT_TRUE(Has(stderr_text, warning)) << warning << "\n" << stderr_text;
    EXPECT_TRUE(Has(service->Log(), warning)) << warning;
  }
  EXPECT_TRUE(Has(stderr_text, "INFO, Initialize port: "));
  EXPECT_EQ(service->Stop(SIGTERM), 0);
  // The closing line goes to stderr after the stop.
  EXPECT_TRUE(Has(service->Stderr(), " is finishing ****"));
}

// DCMTK's dcmpsprt and dcmprscu print a CT image to `called_ae` on `port`;
// dcmprscu's debug output.
std::string DcmtkPrintTo(const fs::path& work, const std::string& called_ae, int port) {
  // Writes a CT image, lets PrepareDcmtkPrint build the job, then runs dcmprscu with -d and
  // returns its debug output for status matching.
  test_support::CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.68";
  const fs::path image = work / "ct.dcm";
  fs::create_directories(work);
  // EXPECT rather than ASSERT, because this helper returns a value; a failure is recorded and the
  // empty job shows in the output.
  EXPECT_TRUE(test_support::WriteCtImage(image, ct));
  const test_support::DcmtkPrintJob prepared = test_support::PrepareDcmtkPrint(
      work, called_ae, port, "DisplayFormat = 1,1\nFilmSizeID = 14INX17IN\n", image.string());
  EXPECT_FALSE(prepared.job.empty()) << prepared.prepared.output;
  return test_support::RunPeerCommand("dcmprscu -d -c " + prepared.config + " --printer LUMAXO " +
                                      prepared.job)
      .output;
}

// A reload checks the rules as the start does: the WARNING names the setting.
// A called AE title that no rule serves is then answered, not dropped: DCMTK
// hears a failure status for the film session instead of a state machine error.
TEST(OperatorTest, AnAETIndexThatNamesNoRuleIsWarnedAboutOnReloadAndAnswered) {
  auto service = LumaxodProcess::StartWith(kPdfRule);
  ASSERT_TRUE(service->Ready()) << service->Stderr();
  const std::string port = std::to_string(service->Port());
  // [\s\S]* crosses line breaks, so the status may appear any number of lines after the N-CREATE
  // response.
  const std::regex refused("N-CREATE RSP[\\s\\S]*DIMSE Status +: 0x0110");
  // Counts DCMTK runs so each gets its own work folder: dcmtk1, dcmtk2, dcmtk3.
  int work = 0;
  // With one rule and a 0-based index, both 1 and -1 name no rule.
  for (const char* index : {"1", "-1"}) {
    // Log size before the reload, so WaitForLog and substr look only at lines written after it.
    const size_t from = service->Log().size();
    service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + port + "\nAETIndex=" + index + "\n");
    ::kill(service->Pid(), SIGHUP);
    // Seeing this line means the reload was accepted, not refused.
    ASSERT_TRUE(service->WaitForLog(
        "INFO, TVelkora_PrintServer::ServiceReload, 1 printing rules in force", from))
        << service->Log();
    // Only "1" is checked for the reload WARNING; "-1" is not checked for one.
    if (std::string(index) == "1") {
      EXPECT_TRUE(Has(service->Log().substr(from),
                      "WARNING, TVelkora_PrintServer::ServiceReload, AETIndex=1 in lumaxo.ini "
                      "names no rule (printers.txt has 1)"))
          << service->Log();
    }
    // No rule has the title OTHER, and AETIndex gives no default, so Create Film Session must be
    // answered with a failure status.
    const std::string other = DcmtkPrintTo(service->Folder() / ("dcmtk" + std::to_string(++work)),
                                           "OTHER", service->Port());
    EXPECT_TRUE(std::regex_search(other, refused)) << index << "\n" << other;
    // The words "state machine" in DCMTK's output would mean the association was dropped instead
    // of answered.
    EXPECT_FALSE(Has(other, "state machine")) << other;
    EXPECT_TRUE(service->WaitForLog(
        std::string("ERROR, No printing rules defined for the called AE title \"OTHER\": no rule "
                    "has that title and AETIndex=") +
            index +
            " names no default rule (printers.txt has 1); Create Film Session answered "
            "0x0110",
        from))
        << service->Log();
  }
  // "none" takes away only the default: a title with a rule of its own prints.
  const std::string film =
      DcmtkPrintTo(service->Folder() / ("dcmtk" + std::to_string(++work)), "FILM", service->Port());
  // FILM has its own rule, so it must not see the refusal. Its print action must answer 0x0000.
  EXPECT_FALSE(std::regex_search(film, refused)) << film;
  EXPECT_TRUE(std::regex_search(film, std::regex("N-ACTION RSP[\\s\\S]*DIMSE Status +: 0x0000")))
      << film;
  EXPECT_EQ(service->Stop(SIGTERM), 0);
}

TEST(OperatorTest, HelpAndVersionAnswerOnStandardOutput) {
  auto service = LumaxodProcess::StartWith(kPdfRule);
  ASSERT_TRUE(service->Ready());
  const auto help = RunLumaxod(service->Folder(), "--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Has(help.output, "usage: lumaxod [--check"));
  const auto version = RunLumaxod(service->Folder(), "--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, "lumaxod 1.0.0\n");
  // An unknown option must exit 2; its message on stderr is discarded through the shell.
  EXPECT_EQ(RunLumaxod(service->Folder(), "--no-such-option 2>/dev/null").exit_code, 2);
}

TEST(OperatorTest, CheckPassesAGoodFolderAndNamesEachFaultOfABrokenOne) {
  // The CUPS queue name comes from the environment; without it there is no printer to check
  // against.
  const std::string queue = test_support::EnvOr("LUMAXO_TEST_QUEUE");
  if (queue.empty()) GTEST_SKIP() << "needs the CUPS test printer (scripts/cups-test-env.sh)";
  test_support::TempFolder temp("lumaxod_check_");
  // A PACS test server gives the check a peer that answers C-ECHO.
  test_support::OrthancServer pacs;
  ASSERT_TRUE(pacs.Running());

  LumaxodProcess service(temp.Path() / "service");
  const std::string rules = "FILM|" + queue + "|0|FALSE|9|10|10|0|0|0|0\r\n" +
                            "SAVE|PDF|0|FALSE|9|10|10|0|0|0|0\r\n" +
                            "SEND|PACS|0|FALSE|9|10|10|0|0|0|0\r\n";
  service.Put("printers.txt", rules);
  const int port = test_support::FreeLoopbackPort();
  const std::string pacs_section = "[PACS]\nAET=" + pacs.AeTitle() + "\nIP=127.0.0.1\nPORT=";
  // The FILM curve pairs grey values with optical densities. --check reports its 3 steps and its
  // range, 0.06 to 1.90 OD.
  service.Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(port) + "\n" + pacs_section +
                                std::to_string(pacs.DicomPort()) +
                                "\n[CURVES]\nFILM = 0:1.90, 128:0.60, 255:0.06\n");
  // --check runs in the folder without a running service.
  const auto good = RunLumaxod(service.Folder(), "--check");
  EXPECT_EQ(good.exit_code, 0) << good.output;
  for (const std::string& line :
       {"OK: port " + std::to_string(port) + " can be opened",
        "OK: rule 1 (AE title \"FILM\") prints on CUPS queue \"" + queue + "\"",
        std::string("OK: AETIndex=0: a called AE title without a rule of its own prints by rule 1 "
                    "(AE title \"FILM\")"),
        "OK: the PACS \"" + pacs.AeTitle() + "\" at 127.0.0.1:" + std::to_string(pacs.DicomPort()) +
            " answers a C-ECHO",
        std::string("OK: [CURVES] FILM: 3 measured steps, 0.06 to 1.90 OD")}) {
    EXPECT_TRUE(Has(good.output, line)) << line << "\n" << good.output;
  }
  // A check must leave no log folder behind.
  EXPECT_FALSE(fs::exists(service.Folder() / "logs")) << "a check writes no log";

  // Broken: a queue that does not exist, one that refuses jobs, the PACS down,
  // the port in use.
  PortHolder holder;
  // The holder keeps the broken ini's port taken by another program.
  ASSERT_GT(holder.Port(), 0);
  const int down = test_support::FreeLoopbackPort();
  // Rule 4 names the misspelt queue "flim", so --check must suggest "film". Rule 5 names a queue
  // that refuses jobs, from the environment or "film-reject".
  service.Put("printers.txt", rules + "GONE|flim|0|FALSE|9|10|10|0|0|0|0\r\n" + "SHUT|" +
                                  test_support::EnvOr("LUMAXO_TEST_QUEUE_REJECT", "film-reject") +
                                  "|0|FALSE|9|10|10|0|0|0|0\r\n");
  // AETIndex=5 with five rules names none. The PACS port is a free one nobody listens on. The FILM
  // curve goes from 0.50 to 1.00 OD, so grey 255 comes out darker than grey 0: an error. NONE
  // matches no rule: only a warning.
  service.Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(holder.Port()) + "\nAETIndex=5\n" +
                                pacs_section + std::to_string(down) +
                                "\n[CURVES]\nFILM = 0:0.50, 255:1.00\nNONE = 0:2, 255:0.1\n");
  const auto broken = RunLumaxod(service.Folder(), "--check");
  // Any ERROR makes --check exit 1, while warnings alone do not.
  EXPECT_EQ(broken.exit_code, 1) << broken.output;
  for (const std::string& line : {
           "ERROR: port " + std::to_string(holder.Port()) +
               " cannot be opened: Address already in use",
           std::string(
               "ERROR: rule 4 (AE title \"GONE\"): printer \"flim\" is neither an output "
               "name (PDF, JPEG, DICOM, PACS, DICOMPRINT) nor a CUPS queue; did you mean \"film"),
           std::string("ERROR: rule 5 (AE title \"SHUT\"): CUPS queue"),
           std::string("does not accept jobs"),
           "ERROR: the PACS \"" + pacs.AeTitle() + "\" at 127.0.0.1:" + std::to_string(down) +
               " does not answer a C-ECHO: no connection",
           std::string("ERROR: AETIndex=5 in lumaxo.ini names no rule (printers.txt has 5)"),
           std::string("ERROR: [CURVES] FILM: grey 255 is not lighter than grey 0"),
           std::string("WARNING: [CURVES] NONE: no rule of printers.txt has this AE title"),
       }) {
    EXPECT_TRUE(Has(broken.output, line)) << line << "\n" << broken.output;
  }
}

// --check beside the running service finds its port held by it, and counts
// that as fine; a film folder on a full disk is an error.
TEST(OperatorTest, CheckRunsBesideTheServiceAndSeesAFullDisk) {
  auto service = LumaxodProcess::StartWith(kPdfRule);
  ASSERT_TRUE(service->Ready()) << service->Stderr();
  const fs::path folder = service->Folder();
  const auto beside = RunLumaxod(folder, "--check");
  EXPECT_EQ(beside.exit_code, 0) << beside.output;
  // The service's own port is in use, but it answers C-ECHO, so --check counts it as fine.
  EXPECT_TRUE(Has(beside.output, "OK: port " + std::to_string(service->Port()) +
                                     " is in use by a DICOM service that answers a C-ECHO"))
      << beside.output;
  EXPECT_TRUE(Has(beside.output, "OK: film files: ")) << beside.output;

  // A film folder of its own file system, filled to the last byte.
  const fs::path films = folder / "filmbox";
  // The mount needs privileges, so where it fails the rest of the test is skipped.
  fs::create_directories(films);
  if (test_support::RunCommand("mount -t tmpfs -o size=1m tmpfs '" + films.string() + "' 2>&1")
          .exit_code != 0) {
    GTEST_SKIP() << "no tmpfs mount here";
  }
  // dd has no count, so it writes until the 1 MB tmpfs is full.
  test_support::RunCommand("dd if=/dev/zero of='" + (films / "fill").string() +
                           "' bs=64k 2>/dev/null");
  const auto full = RunLumaxod(folder, "--check");
  // Unmounts straight after the check, so the mount never outlives the test, whatever the
  // expectations find.
  test_support::RunCommand("umount '" + films.string() + "'");
  EXPECT_EQ(full.exit_code, 1) << full.output;
  // The full disk shows as 0 MB free, which is less than one film needs.
  EXPECT_TRUE(Has(full.output, "ERROR: film files: only 0 MB free in " + films.string() +
                                   "/, not room for one film"))
      << full.output;
  EXPECT_EQ(service->Stop(SIGTERM), 0);
}

// The film files the service saved for calling AE title `calling`, by extension.
int FilmFiles(const fs::path& folder, const std::string& calling, const std::string& extension) {
  int count = 0;
  std::error_code error;
  // The error_code overload turns a missing folder into zero entries instead of an exception.
  // extension() includes the dot, so callers pass ".pdf".
  for (const auto& entry : fs::directory_iterator(folder / "filmbox" / calling, error)) {
    if (entry.path().extension() == extension) ++count;
  }
  return count;
}

// One 16 x 16 print on `scu`'s association; true when every step answered 0.
bool PrintOne(testing_scu::MiniPrintScu& scu) {
  // 2 bytes per pixel. The low byte steps with the byte index and wraps at 256; the high byte
  // stays 0.
  std::vector<uint8_t> pixels(16 * 16 * 2);
  for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<uint8_t>(i);
  DcmObj image;
  testing_scu::BuildGreyImageSet(image, 16, 16, 12, pixels);
  // RunPrintSession returns one status per step; all six must be 0.
  return testing_scu::RunPrintSession(scu, image) == std::vector<int>(6, 0);
}

TEST(OperatorTest, HangupReloadsTheRulesWithoutDisturbingAPrintInFlight) {
  auto service = LumaxodProcess::StartWith(kPdfRule);
  ASSERT_TRUE(service->Ready()) << service->Stderr();
  const fs::path folder = service->Folder();

  testing_scu::MiniPrintScu in_flight;
  // This association opens under the PDF rule, with calling title BEFORE, before any reload.
  ASSERT_TRUE(in_flight.Open(service->Port(), "FILM", testing_scu::kGreyMeta, "BEFORE"));
  // Waits until the service has logged the connection, so the association exists before the rules
  // change.
  ASSERT_TRUE(service->WaitForLog("INFO, ServerThread::Execute, New Connection: "));

  service->Put("printers.txt", "FILM|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n");
  ::kill(service->Pid(), SIGHUP);
  ASSERT_TRUE(
      service->WaitForLog("INFO, TVelkora_PrintServer::ServiceReload, 1 printing rules in force"))
      << service->Log();

  // The print sent after the reload, on the old association, must still follow the PDF rule.
  EXPECT_TRUE(PrintOne(in_flight));
  in_flight.Release();
  EXPECT_EQ(FilmFiles(folder, "BEFORE", ".pdf"), 1) << "the association keeps its rule";

  testing_scu::MiniPrintScu after;
  ASSERT_TRUE(after.Open(service->Port(), "FILM", testing_scu::kGreyMeta, "AFTER"));
  EXPECT_TRUE(PrintOne(after));
  after.Release();
  EXPECT_EQ(FilmFiles(folder, "AFTER", ".jpg"), 1) << "the next association uses the new rule";

  // Settings that would not start are refused, and so are rules none of
  // which can print (a comment line, commas for "|"), in the words --check
  // uses; the running settings keep serving.
  struct Refused {
    std::string rules;
    std::vector<std::string> reasons;  // as the reload logs them and --check prints them
  };
  // An empty printers.txt is refused with no rule-level reasons. The second file has a comment
  // line and a line split by commas, so no rule can print.
  const Refused refused[] = {
      {"", {}},
      {"# film rules\r\nFILM,JPEG,0,FALSE,9,10,10,0,0,0,0\r\n",
       {"rule 1 (AE title \"# FILM RULES\") is a comment line, but printers.txt has no "
        "comments: delete it; it cannot print",
        "rule 2 (AE title \"FILM,JPEG,0,FALSE,9,10,10,0,0,0,0\") holds commas, but the fields of "
        "a rule are separated by \"|\"; it cannot print",
        "no rule of printers.txt can print: the service would not start, a reload is refused"}},
  };
  for (const Refused& r : refused) {
    const size_t from = service->Log().size();
    service->Put("printers.txt", r.rules);
    ::kill(service->Pid(), SIGHUP);
    ASSERT_TRUE(service->WaitForLog(
        "ERROR, TVelkora_PrintServer::ServiceReload, the new settings are refused", from));
    EXPECT_TRUE(Has(service->Stderr(), "the new settings are refused"));
    // --check runs beside the running service and must name the same reasons, each after "ERROR:
    // ".
    const std::string check = RunLumaxod(folder, "--check").output;
    for (const std::string& reason : r.reasons) {
      EXPECT_TRUE(
          Has(service->Log().substr(from), "ERROR, TVelkora_PrintServer::ServiceReload, " + reason))
          << reason << "\n"
          << service->Log().substr(from);
      EXPECT_TRUE(Has(check, "ERROR: " + reason)) << reason << "\n" << check;
    }
    // A new association after each refused reload must still print by the JPEG rule. Two refused
    // reloads give two .jpg files under STILL.
    testing_scu::MiniPrintScu still;
    ASSERT_TRUE(still.Open(service->Port(), "FILM", testing_scu::kGreyMeta, "STILL"));
    EXPECT_TRUE(PrintOne(still));
    still.Release();
  }
  EXPECT_EQ(FilmFiles(folder, "STILL", ".jpg"), 2);

  EXPECT_EQ(service->Stop(SIGTERM), 0);
}

// A reload puts changed limits in force even when the port stays: the next
// association beyond the new MaxAssociations is rejected, and a message beyond
// the new memory budget is dropped.
TEST(OperatorTest, HangupPutsChangedLimitsInForce) {
  // The service starts with room for four associations.
  auto service = LumaxodProcess::StartWith(kPdfRule, "MaxAssociations=4\n");
  ASSERT_TRUE(service->Ready()) << service->Stderr();
  testing_scu::MiniPrintScu held;
  // The held association counts against the limit once it drops to 1.
  ASSERT_TRUE(held.Open(service->Port(), "FILM", testing_scu::kGreyMeta, "HELD"));

  const size_t from = service->Log().size();
  // Same port, so the reload keeps the listener and changes only the limits.
  service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(service->Port()) +
                                 "\nMaxAssociations=1\nMemoryBudgetMB=1\n");
  ::kill(service->Pid(), SIGHUP);
  ASSERT_TRUE(service->WaitForLog(
      "INFO, TVelkora_PrintServer::ServiceReload, 1 printing rules in force", from))
      << service->Log();

  testing_scu::MiniPrintScu beyond;
  // The one allowed association is already held by HELD, so this one is rejected.
  EXPECT_FALSE(beyond.Open(service->Port(), "FILM", testing_scu::kGreyMeta, "BEYOND"));
  EXPECT_EQ(beyond.Pdu().AssocRJ().Result(), 2);  // rejected-transient
  EXPECT_EQ(beyond.Pdu().AssocRJ().Reason(), 2);  // local limit exceeded

  // 2 MB of pixels on the held association, beyond the 1 MB budget.
  std::vector<uint8_t> pixels(1024 * 1024 * 2, 0x10);
  DcmObj image;
  testing_scu::BuildGreyImageSet(image, 1024, 1024, 12, pixels);
  // The statuses are ignored; only the log line about the dropped message is checked.
  testing_scu::RunPrintSession(held, image);
  EXPECT_TRUE(service->WaitForLog("a message beyond the memory budget of 1 MB", from))
      << service->Log();
  held.Release();
  EXPECT_EQ(service->Stop(SIGTERM), 0);
}

// What `ss` lists as listening on `port` ("127.0.0.1:4711", "[::1]:4711").
std::vector<std::string> ListeningOn(int port) {
  // -ltnH lists listening TCP sockets without a header, filtered by local port. awk keeps column
  // 4, the local address.
  const auto listed = test_support::RunCommand("ss -ltnH 'sport = :" + std::to_string(port) +
                                               "' | awk '{print $4}'");
  std::vector<std::string> lines;
  std::istringstream in(listed.output);
  // Skips blank lines, so a port nobody listens on gives an empty vector.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// BindAddress: only the listed addresses listen, IPv6 ones included, and a
// reload moves the listener to other addresses or keeps it when they are wrong.
TEST(OperatorTest, BindAddressListensOnlyThereIpv6IncludedAndFollowsAReload) {
  int error = 0;
  // Probes ::1 on port 0 first, and skips the test on hosts without IPv6 loopback.
  if (!CanListenOn(0, error, "::1")) GTEST_SKIP() << "no IPv6 loopback here";
  LumaxodSetup setup;
  setup.rules = kPdfRule;
  // The bracketed IPv6 form is accepted. setup.host makes the harness probe readiness at ::1.
  setup.ini = "BindAddress=[::1]\n";
  setup.host = "::1";
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Stderr() << service->Log();
  const int port = service->Port();
  const std::string port_text = std::to_string(port);
  // Exactly one listener, on ::1, so the IPv4 loopback must refuse connections.
  EXPECT_EQ(ListeningOn(port), std::vector<std::string>{"[::1]:" + port_text});
  EXPECT_FALSE(test_support::LoopbackPortAccepts(port));
  EXPECT_TRUE(Has(service->Log(), "INFO, Initialize port: " + port_text + " on ::1"));

  // A film printed over IPv6, its peer named as such.
  {
    testing_scu::MiniPrintScu scu;
    ASSERT_TRUE(scu.OpenAt("::1", port, "FILM", "V6SCU"));
    std::vector<uint8_t> pixels(64 * 64 * 2, 0x40);
    DcmObj image;
    testing_scu::BuildGreyImageSet(image, 64, 64, 12, pixels);
    EXPECT_EQ(testing_scu::RunPrintSession(scu, image), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    scu.Release();
  }
  EXPECT_TRUE(service->WaitForLog("INFO, Film, S#")) << service->Log();
  // Films go to a filmbox folder named after the calling AE title.
  EXPECT_TRUE(fs::is_directory(service->Folder() / "filmbox" / "V6SCU"));
  EXPECT_TRUE(Has(service->Log(), "New Connection: ::1, "));

  struct Step {
    const char* bind;
    bool accepted;
    const char* listening;  // what ss shows afterwards
  };
  const Step steps[] = {
      {"127.0.0.1", true, "127.0.0.1:"},
      {"127.0.0.1, 192.0.2.1", false, "127.0.0.1:"},  // an address of no interface here
      {"localhost", false, "127.0.0.1:"},             // a name, not an address
      {"::1 127.0.0.1", true, "[::1]:"},
  };
  for (const Step& step : steps) {
    const size_t from = service->Log().size();
    service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + port_text + "\nBindAddress=" + step.bind + "\n");
    ::kill(service->Pid(), SIGHUP);
    const std::string outcome =
        step.accepted ? "printing rules in force" : "the new settings are refused";
    ASSERT_TRUE(service->WaitForLog(outcome, from)) << step.bind << "\n" << service->Log();
    const std::vector<std::string> listening = ListeningOn(port);
    EXPECT_NE(std::find(listening.begin(), listening.end(), step.listening + port_text),
              listening.end())
        << step.bind;
    EXPECT_TRUE(test_support::LoopbackPortAccepts(port)) << step.bind;
  }
  EXPECT_EQ(ListeningOn(port).size(), 2u);
  EXPECT_EQ(service->Stop(SIGTERM), 0);

  // --check names what a start would refuse.
  for (const char* bind : {"127.0.0.1, 192.0.2.1", "localhost"}) {
    // With the service stopped, --check must refuse the same two settings a start would.
    service->Put("lumaxo.ini", "[LUMAXO]\nPort=" + port_text + "\nBindAddress=" + bind + "\n");
    const auto checked = RunLumaxod(service->Folder(), "--check");
    EXPECT_EQ(checked.exit_code, 1) << checked.output;
    EXPECT_TRUE(Has(checked.output, std::string(bind) == "localhost"
                                        ? "BindAddress=localhost: \"localhost\" is not an IPv4 "
                                          "or IPv6 address"
                                        : "port " + port_text +
                                              " on 192.0.2.1 cannot be opened: Cannot assign "
                                              "requested address (no interface of this host has "
                                              "that address)"))
        << checked.output;
  }
}

// With [AUDIT] set, the collector hears the service start, each film with the
// peer that sent it, the association the access lists refused, and the stop.
TEST(OperatorTest, AuditMessagesFollowStartFilmsRefusalsAndStop) {
  test_support::UdpCollector collector;
  ASSERT_NE(collector.Port(), 0);
  LumaxodSetup setup;
  setup.rules = kPdfRule;
  // [ACCESS] lets only LUMAXOTEST and AUDITSCU call FILM, so INTRUDER is refused at association.
  setup.ini = "[ACCESS]\nFILM = LUMAXOTEST, AUDITSCU\n[AUDIT]\nHost=127.0.0.1\nPort=" +
              std::to_string(collector.Port()) + "\n";
  auto service = LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Stderr() << service->Log();
  {
    testing_scu::MiniPrintScu refused;
    // The braces end the refused client before the real print begins.
    EXPECT_FALSE(refused.Open(service->Port(), "FILM", testing_scu::kGreyMeta, "INTRUDER"));
  }
  std::string film_box_uid;
  {
    testing_scu::MiniPrintScu scu;
    ASSERT_TRUE(scu.Open(service->Port(), "FILM", testing_scu::kGreyMeta, "AUDITSCU"));
    std::vector<uint8_t> pixels(32 * 32 * 2, 0x30);
    DcmObj image;
    testing_scu::BuildGreyImageSet(image, 32, 32, 12, pixels);
    // Only the status of the fourth step is checked here.
    EXPECT_EQ(testing_scu::RunPrintSession(scu, image)[3], 0);
    scu.Release();
  }
  // Waits for the film to be logged before stopping, so its audit message is sent before the
  // stop's.
  ASSERT_TRUE(service->WaitForLog("INFO, Film, S#")) << service->Log();
  EXPECT_EQ(service->Stop(SIGTERM), 0);

  std::vector<std::string> events;
  // The first message gets the collector's default wait; later ones get 500 ms each. An empty
  // message ends the loop.
  for (std::string message = collector.Next(); !message.empty();
       message = collector.Next(std::chrono::milliseconds(500))) {
    std::smatch id;
    // Every message must carry an EventID code, and these codes are collected in the order they
    // arrive.
    ASSERT_TRUE(std::regex_search(message, id, std::regex("<EventID csd-code=\"(\\d+)\"")))
        << message;
    events.push_back(id[1].str());
    // The refusal message must name INTRUDER as the requester, at 127.0.0.1.
    if (id[1].str() == "110113") {
      EXPECT_TRUE(Has(message,
                      "UserID=\"INTRUDER\" UserIsRequestor=\"true\" "
                      "NetworkAccessPointID=\"127.0.0.1\""))
          << message;
    }
    // The film message names AUDITSCU as requester with outcome 0, and includes the SOP class UID
    // and the path of the .pdf file.
    if (id[1].str() == "110106") {
      EXPECT_TRUE(Has(message, "UserID=\"AUDITSCU\" UserIsRequestor=\"true\"")) << message;
      EXPECT_TRUE(Has(message, "EventOutcomeIndicator=\"0\"")) << message;
      EXPECT_TRUE(Has(message, "<SOPClass UID=\"1.2.840.10008.5.1.1.2\"")) << message;
      EXPECT_TRUE(Has(message, ".pdf")) << message;  // where the film went
    }
  }
  // Start, refusal, film, stop: the readiness probe is an echo, no film.
  EXPECT_EQ(events, (std::vector<std::string>{"110100", "110113", "110106", "110100"}));
}

}  // namespace
}  // namespace lumaxo
