// One print job at a time: the service's own CPU per job, against DCMTK's
// dcmprscp (which only stores the job) and against itself after an idle gap.
// The same dcmprscu job (a 1x1 film of one 512 x 512 12-bit image, prepared
// once by dcmpsprt) is sent to lumaxod's "PDF" rule and to dcmprscp,
// alternating which goes first, for dcmprscp's first `paired` jobs (it slows as
// its database grows); then to lumaxod alone, back to back, until it has had
// `warm` jobs; then `cold` jobs each after 1.5 s without an association (the
// service gives back cached memory after a second of idleness). A job is over
// when dcmprscu has ended and, for lumaxod, the film's PDF is complete in
// filmbox/. CPU is read from each process's CPU clock (nanoseconds; /proc's
// 10 ms ticks where that clock cannot be had) at the ends of each phase, so
// each figure is a phase's total over its jobs. dcmprscp's first job is the
// untimed warm-up, its next `paired` jobs are measured. Both services run with
// their default settings (dcmprscp with the configuration DCMTK ships, see
// below) in a temporary folder on free loopback ports; LUMAXO_BENCH_LUMAXOD
// names another lumaxod binary to measure; LUMAXO_BENCH_PEER_COLD (below)
// measures dcmprscp after idle gaps too.
//
// Usage: bench_print_latency [warm] [cold] [page.pgm]   (default 40 and 12;
// paired = min(20, warm)). With a path, the page of the last film (the JPEG in
// its PDF) is written there as a grey PGM, for the encoder benchmark.
// Prints one line: "P1 <CPU ms per warm job> <CPU ms per job dcmprscp>
// <CPU ms per cold job> <warm> <paired> <cold> <median ms ours>
// <median ms dcmprscp> <page width> <page height>", the times being those of
// the paired jobs. Exit status 1 when a side failed.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/JpegCodec.h"
#include "platform/RunProgram.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/PeerServers.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaxo::test_support;
using Clock = std::chrono::steady_clock;

// PDF files under `folder` that end with the end-of-file marker (complete).
size_t CompletePdfs(const fs::path& folder) {
  size_t n = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() != ".pdf") continue;
    const std::string bytes = ReadFile(it->path());
    if (bytes.size() >= 6 && bytes.find("%%EOF", bytes.size() - 7) != std::string::npos) ++n;
  }
  return n;
}

void RemovePdfs(const fs::path& folder) {
  std::error_code error;
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".pdf") found.push_back(it->path());
  }
  for (const fs::path& pdf : found) fs::remove(pdf, error);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const double at = p * static_cast<double>(values.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (values[hi] - values[lo]) * (at - static_cast<double>(lo));
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The newest complete PDF under `folder`; empty when there is none.
std::string NewestPdf(const fs::path& folder) {
  std::error_code error;
  fs::path newest;
  fs::file_time_type newest_time{};
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() != ".pdf") continue;
    const fs::file_time_type t = fs::last_write_time(it->path(), error);
    if (newest.empty() || t > newest_time) newest = it->path(), newest_time = t;
  }
  return newest.empty() ? std::string() : ReadFile(newest);
}

// Writes the page JPEG embedded in `pdf` to `pgm` as grey pixels; its size in
// *width and *height. False when there is no readable grey JPEG in it.
bool WritePage(const std::string& pdf, const fs::path& pgm, int* width, int* height) {
  const size_t start = pdf.find("\xFF\xD8\xFF");
  const size_t end = pdf.rfind("\xFF\xD9");
  if (start == std::string::npos || end == std::string::npos || end < start) return false;
  lumaxo::JpegInfo info;
  std::vector<uint8_t> raw;
  if (!lumaxo::DecompressJpeg(reinterpret_cast<const uint8_t*>(pdf.data()) + start, end + 2 - start,
                              &info, &raw, nullptr) ||
      info.components != 1) {
    return false;
  }
  *width = info.width;
  *height = info.height;
  WriteFile(pgm, "P5\n" + std::to_string(info.width) + " " + std::to_string(info.height) +
                     "\n255\n" + std::string(raw.begin(), raw.end()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int warm = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  const int cold = argc > 2 ? std::max(0, std::atoi(argv[2])) : 12;
  const int paired = std::min(20, warm);
  const fs::path page_pgm = argc > 3 ? fs::path(argv[3]) : fs::path();
  ::setenv("TCP_NODELAY", "1", 1);  // DCMTK's tools read it; lumaxod sets it itself
  TempFolder work("lumaxo_bench_p1_");

  LumaxodSetup setup;
  setup.rules = "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
  if (const char* binary = std::getenv("LUMAXO_BENCH_LUMAXOD")) setup.binary = binary;
  std::unique_ptr<LumaxodProcess> ours = LumaxodProcess::StartWith(setup);
  if (!ours->Ready()) {
    std::fprintf(stderr, "lumaxod did not start: %s\n", ours->Stderr().c_str());
    return 1;
  }
  std::fprintf(stderr, "lumaxod pid %d\n", static_cast<int>(ours->Pid()));  // for a profiler

  // dcmprscp as it is shipped: the general settings and the full print SCP of
  // the configuration file DCMTK installs (dcmpstat.cfg: an INFO log file, a
  // spool folder, the database every job is stored in, the "IHEFULL" printer),
  // its folders in the temporary one and its port a free one. With
  // LUMAXO_BENCH_DCMPRSCP=plain it gets only a database and the printer
  // attributes dcmpsprt needs (no log file), as this driver once ran it.
  const int theirs_port = FreeLoopbackPort();
  const std::string printer =
      "Supports12Bit = true\nDisplayFormat = 1,1\nFilmSizeID = 8INX10IN\\14INX17IN\n"
      "MaxPDU = 16384\n";
  const char* plain_env = std::getenv("LUMAXO_BENCH_DCMPRSCP");
  const bool plain = plain_env != nullptr && std::string(plain_env) == "plain";
  const fs::path scp = work.Path() / "dcmprscp";
  for (const char* folder : {"database", "log", "spool", "lut", "reports"})
    fs::create_directories(scp / folder);
  const fs::path scp_config = work.Path() / "dcmprscp.cfg";
  const std::string general =
      plain ? "[[GENERAL]]\n[DATABASE]\nDirectory = " + (scp / "database").string() + "\n"
            : "[[GENERAL]]\n[APPLICATION]\nLogDirectory = " + (scp / "log").string() +
                  "\nLogFile = general.log\nLogLevel = INFO\nMessagePort = 11000\n"
                  "KeepMessagePortOpen = false\n[PRINT]\nSpooler = dcmprscu\nServer = dcmprscp\n"
                  "Directory = " +
                  (scp / "spool").string() +
                  "\nDetailedLog = true\nBinaryLog = false\nSleep = 5\n"
                  "MinPrintResolution = 1024\\1024\nMaxPrintResolution = 8192\\8192\n"
                  "DefaultIllumination = 2000\nDefaultReflection = 10\nDeletePrintJobs = true\n"
                  "AlwaysDeleteTerminateJobs = true\n[DATABASE]\nDirectory = " +
                  (scp / "database").string() + "\n[LUT]\nDirectory = " + (scp / "lut").string() +
                  "\n[REPORT]\nDirectory = " + (scp / "reports").string() + "\n";
  const std::string scp_printer =
      plain ? "ImplicitOnly = true\n" + printer
            : "BorderDensity = 150\\20\\BLACK\\WHITE\nDisableNewVRs = false\n"
              "DisplayFormat=1,1\\1,2\\2,2\\2,3\\3,3\\3,4\\3,5\\4,4\\4,5\n"
              "EmptyImageDensity = 20\\BLACK\\WHITE\n"
              "FilmDestination = MAGAZINE\\PROCESSOR\\BIN_1\\BIN_2\n"
              "FilmSizeID = 8INX10IN\\10INX12IN\\10INX14IN\\11INX14IN\\14INX14IN\\14INX17IN"
              "\\24CMX24CM\\24CMX30CM\nImplicitOnly  = false\n"
              "MagnificationType = REPLICATE\\BILINEAR\\CUBIC\\NONE\nMaxDensity = 320\n"
              "MaxPDU = 32768\nMediumType = PAPER\\CLEAR FILM\\BLUE FILM\nMinDensity = 20\n"
              "OmitSOPClassUIDFromCreateResponse = false\nPresentationLUTMatchRequired = false\n"
              "PresentationLUTinFilmSession = false\nResolutionID = STANDARD\\HIGH\n"
              "SmoothingType = NONE\nSupports12Bit = true\nSupportsDecimateCrop = true\n"
              "SupportsImageSize = true\nSupportsPresentationLUT = true\nSupportsTrim = true\n";
  WriteFile(scp_config, general +
                            "[[COMMUNICATION]]\n[DCMPRSCP]\nType = LOCALPRINTER\nAetitle = "
                            "DCMPRSCP\nHostname = 127.0.0.1\nPort = " +
                            std::to_string(theirs_port) + "\n" + scp_printer);
  PeerProcess theirs;
  if (!theirs.Start({"dcmprscp", "-c", scp_config.string(), "--printer", "DCMPRSCP"},
                    work.Path() / "dcmprscp.log") ||
      !WaitFor([&] { return LoopbackPortAccepts(theirs_port); }, std::chrono::seconds(10))) {
    std::fprintf(stderr, "dcmprscp did not start\n");
    return 1;
  }

  // The job, made once: the client's configuration names both printers.
  CtImage ct;
  ct.uid_root = "1.2.826.0.1.3680043.2.4471.79";
  ct.rows = ct.columns = 512;
  const fs::path image = work.Path() / "ct512.dcm";
  if (!WriteCtImage(image, ct)) return 1;
  const DcmtkPrintJob job = PrepareDcmtkPrint(
      work.Path() / "scu", "PDF", ours->Port(),
      printer + "[DCMPRSCP]\nType = PRINTER\nAetitle = DCMPRSCP\nHostname = 127.0.0.1\nPort = " +
          std::to_string(theirs_port) + "\nImplicitOnly = true\n" + printer,
      "--layout 1 1 --filmsize 8INX10IN " + image.string());
  if (job.job.empty()) {
    std::fprintf(stderr, "dcmpsprt made no job: %s\n", job.prepared.output.c_str());
    return 1;
  }

  const fs::path films = ours->Folder() / "filmbox";
  std::string last_pdf;
  auto print_ours = [&]() -> double {
    const size_t before = CompletePdfs(films);
    const Clock::time_point start = Clock::now();
    if (lumaxo::RunProgram(
            {"dcmprscu", "--quiet", "-c", job.config, "--printer", "LUMAXO", job.job}) != 0)
      return -1;
    if (!WaitFor([&] { return CompletePdfs(films) > before; }, std::chrono::seconds(30),
                 std::chrono::milliseconds(1))) {
      return -1;
    }
    const double ms = Ms(Clock::now() - start);
    if (!page_pgm.empty()) last_pdf = NewestPdf(films);
    // Untimed: the check reads every film in the folder, so old ones would
    // make later runs look slower.
    RemovePdfs(films);
    return ms;
  };
  auto print_theirs = [&]() -> double {
    const Clock::time_point start = Clock::now();
    if (lumaxo::RunProgram(
            {"dcmprscu", "--quiet", "-c", job.config, "--printer", "DCMPRSCP", job.job}) != 0)
      return -1;
    return Ms(Clock::now() - start);
  };

  // One warm-up job each (page cache, first film folder, dcmprscp's new
  // database), not counted; its CPU goes to standard error.
  const double ours_warmup0 = ProcessCpuSeconds(ours->Pid());
  const double theirs_warmup0 = ProcessCpuSeconds(theirs.Pid());
  if (print_ours() < 0 || print_theirs() < 0) {
    std::fprintf(stderr, "warm-up print failed\n");
    return 1;
  }
  std::fprintf(stderr, "warm-up job CPU ms: lumaxod %.3f, dcmprscp %.3f\n",
               (ProcessCpuSeconds(ours->Pid()) - ours_warmup0) * 1000,
               (ProcessCpuSeconds(theirs.Pid()) - theirs_warmup0) * 1000);
  std::vector<double> ours_ms, theirs_ms;
  auto fail = [](const char* phase, int i) {
    std::fprintf(stderr, "%s job %d failed\n", phase, i);
    return 1;
  };
  double ours_cpu0 = ProcessCpuSeconds(ours->Pid());
  const double theirs_cpu0 = ProcessCpuSeconds(theirs.Pid());
  for (int i = 0; i < paired; ++i) {
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = print_ours();
      b = print_theirs();
    } else {
      b = print_theirs();
      a = print_ours();
    }
    if (a < 0 || b < 0) return fail("paired", i);
    ours_ms.push_back(a);
    theirs_ms.push_back(b);
  }
  const double theirs_cpu = (ProcessCpuSeconds(theirs.Pid()) - theirs_cpu0) * 1000 / paired;
  // Whether a job after an idle gap costs dcmprscp more too (what the machine
  // adds to a cold job rather than the service): LUMAXO_BENCH_PEER_COLD=N
  // sends it N more jobs, each after 1.5 s, and reports them on standard error.
  if (const char* peer_cold = std::getenv("LUMAXO_BENCH_PEER_COLD")) {
    const int n = std::max(1, std::atoi(peer_cold));
    const double before = ProcessCpuSeconds(theirs.Pid());
    for (int i = 0; i < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      if (print_theirs() < 0) return fail("dcmprscp cold", i);
    }
    std::fprintf(stderr, "dcmprscp CPU ms per job: %.3f after 1.5 s idle (%d jobs), %.3f paired\n",
                 (ProcessCpuSeconds(theirs.Pid()) - before) * 1000 / n, n, theirs_cpu);
  }
  theirs.Stop();
  for (int i = paired; i < warm; ++i) {
    if (print_ours() < 0) return fail("warm", i);
  }
  const double ours_cpu = (ProcessCpuSeconds(ours->Pid()) - ours_cpu0) * 1000 / warm;
  ours_cpu0 = ProcessCpuSeconds(ours->Pid());
  for (int i = 0; i < cold; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (print_ours() < 0) return fail("cold", i);
  }
  const double cold_cpu = cold > 0 ? (ProcessCpuSeconds(ours->Pid()) - ours_cpu0) * 1000 / cold : 0;
  ours->Stop(SIGTERM);
  int width = 0, height = 0;
  if (!page_pgm.empty() && !WritePage(last_pdf, page_pgm, &width, &height)) {
    std::fprintf(stderr, "no grey page in the last PDF\n");
    return 1;
  }
  std::printf("P1 %.3f %.3f %.3f %d %d %d %.2f %.2f %d %d\n", ours_cpu, theirs_cpu, cold_cpu, warm,
              paired, cold, Percentile(ours_ms, 0.5), Percentile(theirs_ms, 0.5), width, height);
  return 0;
}
