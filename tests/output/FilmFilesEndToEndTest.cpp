// The real lumaxod in a temporary folder on a free loopback port, printing
// through its "PDF" and "JPEG" rules: real SCUs (DCMTK's dcmpsprt + dcmprscu,
// npm's dcmjs-dimse for colour) and the project's own requestor for calling AE
// titles that real SCUs would not send.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "platform/JpegCodec.h"
#include "tests/scp/MiniPrintScu.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace testing_scu;
using namespace std::chrono_literals;

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string RunShell(const std::string& command, int* exit_code = nullptr) {
  std::string output;
  FILE* pipe = ::popen(("export TCP_NODELAY=1; " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Film files under a folder, sorted by name.
std::vector<fs::path> FilmFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

const std::regex kFileName(R"(\d\d\.\d\d\.\d\d_\d\d\.\d\d\.\d\d_([^_]*)_(.*)_(\d\d\d)\.(jpg|pdf))");

class FilmFilesEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = fs::temp_directory_path() / ("lumaxo_films_e2e_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::copy_file(fs::path(LUMAXO_BIN_DIR) / "lumaxod", folder_ / "lumaxod");
    port_ = FreePort();
    std::ofstream(folder_ / "printers.txt") << "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
                                            << "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
    std::ofstream(folder_ / "lumaxo.ini")
        << "[LUMAXO]\nPort=" << port_ << "\nAETIndex=0\nLogLevel=1\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string binary = (folder_ / "lumaxod").string();
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until the port answers.
    for (int i = 0; i < 200; ++i) {
      MiniPrintScu probe;
      if (probe.Open(port_, "PDF")) {
        probe.Release();
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    fs::remove_all(folder_);
  }

  static fs::path Films() { return folder_ / "filmbox"; }

  // Waits up to 10 s for the number of film files under `folder` to reach `count`.
  static std::vector<fs::path> WaitForFiles(const fs::path& folder, size_t count) {
    std::vector<fs::path> files;
    for (int i = 0; i < 200; ++i) {
      files = FilmFiles(folder);
      if (files.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    }
    return files;
  }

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
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
    DcmObj image;
    BuildGreyImageSet(image, 64, 64, 8, pixels);
    scu.Request(command::kNSetRQ, kGreyImageBox, box.affected_uid + "101", &image);
    const int status = scu.Request(command::kNActionRQ, kFilmBox, box.affected_uid).status;
    scu.Request(command::kNDeleteRQ, kFilmSession, session.affected_uid);
    scu.Release();
    return status;
  }

  static fs::path folder_;
  static int port_;
  static pid_t pid_;
};

fs::path FilmFilesEndToEndTest::folder_;
int FilmFilesEndToEndTest::port_ = 0;
pid_t FilmFilesEndToEndTest::pid_ = -1;

// A 12-bit CT image file for dcmpsprt.
void WriteCtImage(const fs::path& path) {
  DcmObj set;
  set.AddString(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.2");
  set.AddString(0x0008, 0x0018, "1.2.826.0.1.3680043.2.4471.67.1");
  set.AddString(0x0008, 0x0060, "CT");
  set.AddString(0x0010, 0x0010, "Test^Patient");
  set.AddString(0x0020, 0x000D, "1.2.826.0.1.3680043.2.4471.67.2");
  set.AddString(0x0020, 0x000E, "1.2.826.0.1.3680043.2.4471.67.3");
  set.AddTag(DcmTag(0x0028, 0x0002, kNoVR, uint16_t{1}));
  set.AddString(0x0028, 0x0004, "MONOCHROME2");
  set.AddTag(DcmTag(0x0028, 0x0010, kNoVR, uint16_t{128}));
  set.AddTag(DcmTag(0x0028, 0x0011, kNoVR, uint16_t{128}));
  set.AddTag(DcmTag(0x0028, 0x0100, kNoVR, uint16_t{16}));
  set.AddTag(DcmTag(0x0028, 0x0101, kNoVR, uint16_t{12}));
  set.AddTag(DcmTag(0x0028, 0x0102, kNoVR, uint16_t{11}));
  set.AddTag(DcmTag(0x0028, 0x0103, kNoVR, uint16_t{0}));
  set.AddString(0x0028, 0x1050, "2048");
  set.AddString(0x0028, 0x1051, "4096");
  std::vector<uint8_t> pixels(128 * 128 * 2);
  for (size_t i = 0; i < pixels.size() / 2; ++i) {
    const uint16_t v = static_cast<uint16_t>((i * 37) % 4096);
    pixels[2 * i] = v & 0xFF;
    pixels[2 * i + 1] = v >> 8;
  }
  set.AddTag(DcmTag(0x7FE0, 0x0010, "OW", static_cast<int32_t>(pixels.size()), pixels.data()));
  ASSERT_TRUE(
      set.SaveFile(path.string(), "1.2.840.10008.5.1.4.1.1.2", "1.2.826.0.1.3680043.2.4471.67.1"));
}

TEST_F(FilmFilesEndToEndTest, DcmtkPrintsThroughPdfAndJpegRules) {
  const fs::path image = folder_ / "ct12.dcm";
  WriteCtImage(image);
  for (const std::string rule : {"PDF", "JPEG"}) {
    const fs::path work = folder_ / ("dcmtk_" + rule);
    fs::create_directories(work / "db");
    std::ofstream(work / "dcmpstat.cfg")
        << "[[GENERAL]]\n[DATABASE]\nDirectory = " << (work / "db").string() << "\n"
        << "[[COMMUNICATION]]\n[LUMAXO]\nType = PRINTER\nAetitle = " << rule
        << "\nHostname = 127.0.0.1\nPort = " << port_
        << "\nImplicitOnly = true\nSupports12Bit = true\nDisplayFormat = 2,2\n"
        << "FilmSizeID = 8INX10IN\\14INX17IN\n";
    const std::string cfg = (work / "dcmpstat.cfg").string();
    int code = -1;
    const std::string prepared =
        RunShell("dcmpsprt -c " + cfg + " --printer LUMAXO --layout 2 2 --filmsize 8INX10IN " +
                     image.string() + " " + image.string(),
                 &code);
    ASSERT_EQ(code, 0) << prepared;
    std::string job;
    for (const auto& entry : fs::directory_iterator(work / "db")) {
      if (entry.path().filename().string().rfind("SP_", 0) == 0) job = entry.path().string();
    }
    ASSERT_FALSE(job.empty()) << prepared;
    const size_t before = FilmFiles(Films()).size();
    const std::string sent = RunShell("dcmprscu -c " + cfg + " --printer LUMAXO " + job);
    const std::vector<fs::path> files = WaitForFiles(Films(), before + 1);
    ASSERT_EQ(files.size(), before + 1) << sent;
    fs::path film;
    for (const fs::path& f : files) {
      if (f.extension() == (rule == "PDF" ? ".pdf" : ".jpg")) film = f;
    }
    ASSERT_FALSE(film.empty());
    EXPECT_EQ(film.parent_path().parent_path(), Films());
    std::smatch m;
    const std::string name = film.filename().string();
    ASSERT_TRUE(std::regex_match(name, m, kFileName)) << name;
    EXPECT_EQ(m[1].str(), "8INX10IN");
    // Two by two: 1598 x 1600 at one point or pixel per page pixel.
    if (rule == "PDF") {
      EXPECT_EQ(RunShell("qpdf --check '" + film.string() + "' >/dev/null; echo $?"), "0\n");
      EXPECT_NE(RunShell("pdfinfo '" + film.string() + "'").find("1598 x 1600 pts"),
                std::string::npos);
    } else {
      const std::vector<uint8_t> jpeg = ReadBytes(film);
      JpegInfo info;
      ASSERT_TRUE(ReadJpegInfo(jpeg.data(), jpeg.size(), &info, nullptr));
      EXPECT_EQ(info.width, 1598);
      EXPECT_EQ(info.height, 1600);
      EXPECT_EQ(info.components, 1);
    }
  }
}

TEST_F(FilmFilesEndToEndTest, DcmjsColourFilmsBecomeColourJpegs) {
  const fs::path peers = fs::path(LUMAXO_SOURCE_DIR) / "tests" / "peers";
  if (!fs::exists(peers / "node_modules" / "dcmjs-dimse")) {
    int code = -1;
    const std::string install =
        RunShell("cd " + peers.string() + " && flock .npm-install.lock sh -c " +
                     "'test -d node_modules/dcmjs-dimse || npm ci --no-audit --no-fund'",
                 &code);
    ASSERT_EQ(code, 0) << install;
  }
  const size_t before = FilmFiles(Films() / "DCMJS").size();
  const std::string out = RunShell("node " + (peers / "print-scu.js").string() + " 127.0.0.1 " +
                                   std::to_string(port_) + " JPEG colour");
  EXPECT_NE(out.find("RSP N-ACTION film box 1 status=0x0000"), std::string::npos) << out;
  const std::vector<fs::path> files = WaitForFiles(Films() / "DCMJS", before + 1);
  ASSERT_GT(files.size(), before) << out;
  for (const fs::path& f : files) {
    EXPECT_EQ(f.extension(), ".jpg");
    const std::vector<uint8_t> jpeg = ReadBytes(f);
    JpegInfo info;
    ASSERT_TRUE(ReadJpegInfo(jpeg.data(), jpeg.size(), &info, nullptr));
    EXPECT_EQ(info.components, 3) << f;
    EXPECT_EQ(info.h_sampling, 1);
    EXPECT_EQ(info.v_sampling, 1);
  }
}

TEST_F(FilmFilesEndToEndTest, PeerTextsStayInsideFilmbox) {
  ASSERT_EQ(PrintWithMiniScu("PDF", "../../x", "../CHEST"), 0);
  const std::vector<fs::path> files = WaitForFiles(Films() / ".._.._x", 1);
  ASSERT_EQ(files.size(), 1u);
  std::smatch m;
  const std::string name = files[0].filename().string();
  ASSERT_TRUE(std::regex_match(name, m, kFileName)) << name;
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
  std::ofstream(Films() / "BLOCKED") << "not a folder";
  EXPECT_EQ(PrintWithMiniScu("PDF", "BLOCKED", "X"), 0x0213);
}

}  // namespace
}  // namespace lumaxo
