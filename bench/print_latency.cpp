// Print latency against DCMTK's dcmprscp: the same dcmprscu job (a 1x1 film of
// one 512 x 512 12-bit image, prepared once by dcmpsprt) is sent to lumaxod's
// "PDF" rule and to dcmprscp, which only stores it, alternating which goes
// first. Each run is timed from the start of dcmprscu until it has ended and,
// for lumaxod, the film's PDF is complete in filmbox/. Both services run with
// their default settings in a temporary folder on free loopback ports.
//
// Usage: bench_print_latency [runs]   (default 15 runs on each side)
// Prints one line: "P1 <median ratio> <25th percentile> <75th percentile>
// <median ms ours> <median ms dcmprscp> <runs> <CPU ms per job ours>
// <CPU ms per job dcmprscp> <floor>", ratio = ours / dcmprscp of the runs
// paired in order. The floor is the ratio a server that took no time at all
// would reach: (median dcmprscp - its CPU per job) / median dcmprscp, since
// dcmprscu's own run is most of either side. Exit status 1 when a side failed.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  ::setenv("TCP_NODELAY", "1", 1);  // DCMTK's tools read it; lumaxod sets it itself
  TempFolder work("lumaxo_bench_p1_");

  std::unique_ptr<LumaxodProcess> ours =
      LumaxodProcess::StartWith("PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
  if (!ours->Ready()) {
    std::fprintf(stderr, "lumaxod did not start: %s\n", ours->Stderr().c_str());
    return 1;
  }

  // dcmprscp with a database of its own, announcing what dcmpsprt needs.
  const int theirs_port = FreeLoopbackPort();
  const std::string printer =
      "Supports12Bit = true\nDisplayFormat = 1,1\nFilmSizeID = 8INX10IN\\14INX17IN\n"
      "MaxPDU = 16384\n";
  fs::create_directories(work.Path() / "scpdb");
  const fs::path scp_config = work.Path() / "dcmprscp.cfg";
  WriteFile(scp_config, "[[GENERAL]]\n[DATABASE]\nDirectory = " + (work.Path() / "scpdb").string() +
                            "\n[[COMMUNICATION]]\n[DCMPRSCP]\nType = LOCALPRINTER\nAetitle = "
                            "DCMPRSCP\nHostname = 127.0.0.1\nPort = " +
                            std::to_string(theirs_port) + "\nImplicitOnly = true\n" + printer);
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

  // One warm-up job each (page cache, first film folder), not counted.
  if (print_ours() < 0 || print_theirs() < 0) {
    std::fprintf(stderr, "warm-up print failed\n");
    return 1;
  }
  std::vector<double> ours_ms, theirs_ms, ratios;
  const double ours_cpu0 = ProcessCpuSeconds(ours->Pid());
  const double theirs_cpu0 = ProcessCpuSeconds(theirs.Pid());
  for (int i = 0; i < runs; ++i) {
    double a = 0, b = 0;
    if (i % 2 == 0) {
      a = print_ours();
      b = print_theirs();
    } else {
      b = print_theirs();
      a = print_ours();
    }
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "run %d failed (lumaxod %.1f ms, dcmprscp %.1f ms)\n", i, a, b);
      return 1;
    }
    ours_ms.push_back(a);
    theirs_ms.push_back(b);
    ratios.push_back(a / b);
  }
  const double ours_cpu = (ProcessCpuSeconds(ours->Pid()) - ours_cpu0) * 1000 / runs;
  const double theirs_cpu = (ProcessCpuSeconds(theirs.Pid()) - theirs_cpu0) * 1000 / runs;
  theirs.Stop();
  ours->Stop(SIGTERM);
  const double theirs_median = Percentile(theirs_ms, 0.5);
  std::printf("P1 %.3f %.3f %.3f %.2f %.2f %d %.2f %.2f %.3f\n", Percentile(ratios, 0.5),
              Percentile(ratios, 0.25), Percentile(ratios, 0.75), Percentile(ours_ms, 0.5),
              theirs_median, runs, ours_cpu, theirs_cpu,
              (theirs_median - theirs_cpu) / theirs_median);
  return 0;
}
