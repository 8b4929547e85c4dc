// What keeping the job history costs the service: two lumaxod side by side,
// one with the history (HistoryDays=90: a row, an SQLite insert in WAL mode,
// with a 128-pixel thumbnail made and encoded for a film whose page no film
// file keeps) and one without (HistoryDays=0), each
// printing one-film jobs (association, film session, a 1x1 film box of one
// 512 x 512 8-bit image, N-ACTION, release) to a JPEG rule (or another), taking turns job
// by job so that both see the same machine. The figure is the service's own
// CPU time (user + system of all its threads) per job, read in nanoseconds
// from the process's CPU clock (clock_getcpuclockid), or from /proc in 10 ms
// ticks where that clock cannot be read (then use many jobs per round).
//
// Usage: bench_history_cost [rounds] [jobs per round] [same|with] [printer]
// (default 5 x 20, with, JPEG). With "same" both services run without the
// history: the ratio then shows the noise floor of the method on this
// machine. `printer` is the rule's printer field: a CUPS queue (say the test
// queue of scripts/cups-test-env.sh) measures a printer rule's films, whose
// thumbnail is made when they are printed and whose PDF is kept for reprints.
// Prints "H1 <ratio with/without history> <CPU ms per job with> <CPU ms per
// job without> <jobs each>" with the medians of the rounds' ratios and CPU
// times, then "H1 spread <lowest ratio> <highest ratio> <interquartile range>
// pooled <all rounds' CPU with / without> clock|proc". Exit status 1 when a
// job failed.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dicom/DcmObj.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/DicomTestImages.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace lumaxo;
using namespace lumaxo::testing_scu;
using test_support::LumaxodProcess;

bool PrintOneFilm(int port, const std::vector<uint8_t>& pixels) {
  MiniPrintScu scu;
  if (!scu.Open(port, "JPEG", kGreyMeta, "BENCH")) return false;
  DcmObj session_data;
  AddText(session_data, 0x2000, 0x0010, "1");
  const Response session = scu.Request(command::kNCreateRQ, kFilmSession, "", &session_data);
  DcmObj box_data;
  AddText(box_data, 0x2010, 0x0010, "STANDARD\\1,1");
  const Response box = scu.Request(command::kNCreateRQ, kFilmBox, "", &box_data);
  DcmObj image;
  BuildGreyImageSet(image, 512, 512, 8, pixels);
  scu.Request(command::kNSetRQ, kGreyImageBox, box.affected_uid + "101", &image);
  const int status = scu.Request(command::kNActionRQ, kFilmBox, box.affected_uid).status;
  scu.Request(command::kNDeleteRQ, kFilmSession, session.affected_uid);
  scu.Release();
  return status == 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[static_cast<size_t>(q * (values.size() - 1) + 0.5)];
}

// The CPU seconds `pid` has used so far: from its CPU clock when the kernel
// lets this process read it (same user), else from /proc's ticks. The
// service runs a JPEG rule's films in-process, so no children are missed.
bool use_clock = true;
double CpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec now{};
  if (use_clock && clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &now) == 0) {
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
  use_clock = false;
  return test_support::ProcessCpuSeconds(pid);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const bool same = argc > 3 && std::string(argv[3]) == "same";
  const std::string printer = argc > 4 ? argv[4] : "JPEG";
  const std::string rules = "JPEG|" + printer + "|0|FALSE|9|10|10|0|0|0|0\r\n";
  std::unique_ptr<LumaxodProcess> with =
      LumaxodProcess::StartWith(rules, same ? "[LUMAXO]\nLogLevel=0\nHistoryDays=0\n"
                                            : "[LUMAXO]\nLogLevel=0\nHistoryDays=90\n");
  std::unique_ptr<LumaxodProcess> without =
      LumaxodProcess::StartWith(rules, "[LUMAXO]\nLogLevel=0\nHistoryDays=0\n");
  if (!with->Ready() || !without->Ready()) {
    std::fprintf(stderr, "a service did not start\n");
    return 1;
  }
  std::vector<uint8_t> pixels(512 * 512);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i / 512 + i) & 0xFF);
  // One job each first: the first film pays for fonts, caches and the file.
  if (!PrintOneFilm(with->Port(), pixels) || !PrintOneFilm(without->Port(), pixels)) return 1;

  // Both services' CPU is read over the same stretch of time, their jobs taking
  // turns one by one: a build starting on the other core, a frequency change
  // or the page cache then weigh on both alike, and all of a service's CPU
  // counts (its association's teardown after the release, its idle threads).
  std::vector<double> with_ms, without_ms, ratios;
  double with_total = 0, without_total = 0;
  for (int round = 0; round < rounds; ++round) {
    const double with_before = CpuSeconds(with->Pid());
    const double without_before = CpuSeconds(without->Pid());
    for (int job = 0; job < jobs; ++job) {
      for (int turn = 0; turn < 2; ++turn) {
        // Alternate which goes first.
        const bool history = (turn == 0) == (job % 2 == 0);
        if (!PrintOneFilm((history ? *with : *without).Port(), pixels)) {
          std::fprintf(stderr, "a job failed\n");
          return 1;
        }
      }
    }
    const double with_cpu = CpuSeconds(with->Pid()) - with_before;
    const double without_cpu = CpuSeconds(without->Pid()) - without_before;
    with_total += with_cpu;
    without_total += without_cpu;
    with_ms.push_back(with_cpu * 1000.0 / jobs);
    without_ms.push_back(without_cpu * 1000.0 / jobs);
    ratios.push_back(without_cpu > 0 ? with_cpu / without_cpu : 0);
  }
  std::printf("H1 %.3f %.3f %.3f %d\n", Median(ratios), Median(with_ms), Median(without_ms),
              rounds * jobs);
  std::printf("H1 spread %.3f %.3f %.3f pooled %.3f %s\n", Quantile(ratios, 0), Quantile(ratios, 1),
              Quantile(ratios, 0.75) - Quantile(ratios, 0.25),
              without_total > 0 ? with_total / without_total : 0, use_clock ? "clock" : "proc");
  with->Stop(SIGTERM);
  without->Stop(SIGTERM);
  return 0;
}
