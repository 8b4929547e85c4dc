// What keeping the job history costs the service: two lumaxod side by side,
// one with the history (HistoryDays=90: a row, a 256-pixel thumbnail made and
// encoded, an SQLite insert in WAL mode) and one without (HistoryDays=0), each
// printing one-film jobs (association, film session, a 1x1 film box of one
// 512 x 512 8-bit image, N-ACTION, release) to a JPEG rule, alternating in
// rounds so that both see the same machine. The figure is the service's own
// CPU time (user + system, from /proc) per job.
//
// Usage: bench_history_cost [rounds] [jobs per round]   (default 5 x 20)
// Prints one line: "H1 <ratio with/without history> <CPU ms per job with>
// <CPU ms per job without> <jobs each>" with the medians of the rounds' ratios
// and CPU times. Exit status 1 when a job failed.
#include <signal.h>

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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int jobs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::string rules = "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
  std::unique_ptr<LumaxodProcess> with =
      LumaxodProcess::StartWith(rules, "[LUMAXO]\nLogLevel=0\nHistoryDays=90\n");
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

  std::vector<double> with_ms, without_ms, ratios;
  for (int round = 0; round < rounds; ++round) {
    double ms[2] = {0, 0};
    // Alternate which goes first.
    for (int turn = 0; turn < 2; ++turn) {
      const bool history = (turn == 0) == (round % 2 == 0);
      LumaxodProcess& service = history ? *with : *without;
      const double before = test_support::ProcessCpuSeconds(service.Pid());
      for (int job = 0; job < jobs; ++job) {
        if (!PrintOneFilm(service.Port(), pixels)) {
          std::fprintf(stderr, "a job failed\n");
          return 1;
        }
      }
      ms[history ? 0 : 1] =
          (test_support::ProcessCpuSeconds(service.Pid()) - before) * 1000.0 / jobs;
    }
    with_ms.push_back(ms[0]);
    without_ms.push_back(ms[1]);
    ratios.push_back(ms[1] > 0 ? ms[0] / ms[1] : 0);
  }
  std::printf("H1 %.3f %.2f %.2f %d\n", Median(ratios), Median(with_ms), Median(without_ms),
              rounds * jobs);
  with->Stop(SIGTERM);
  without->Stop(SIGTERM);
  return 0;
}
