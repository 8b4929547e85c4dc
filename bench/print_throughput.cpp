// Print throughput against the JPEG bound. 8, 16 and 32 client threads of this
// program each run print jobs back to back against lumaxod's "JPEG" rule, on
// the project's own requestor (no process per film): associate, film session,
// a STANDARD\2,2 film box, four 512 x 512 12-bit image box N-SETs, film box
// N-ACTION, deletes, release. The films per second the service sustains are
// set against the bound: libjpeg-turbo alone encoding the very page the
// service wrote (decoded once), in this process on as many threads as there are
// associations, so that both sides get the same share of a machine that other
// programs load too (on an idle machine that is all its cores either way). The
// two are measured one after the other for every level and repetition.
//
// Usage: bench_print_throughput [repetitions] [seconds] [levels] [page.pgm]
// (default 3 repetitions of 3 seconds at levels "8,16,32"). With a path, the
// page the bound encodes is written there as a grey PGM, for the encoder
// benchmark. LUMAXO_BENCH_LUMAXOD names another lumaxod binary to measure.
// Prints per level one line: "P2 <associations> <median ratio> <lowest>
// <highest> <service films/s> <bound films/s> <service CPU ms per film>
// <client CPU ms per film> <bound CPU ms per page> <ceiling>" (films/s and
// CPU as medians). The client runs on the same cores, so no server reaches the
// bound: the ceiling is the ratio of one whose only work were the encode,
// bound CPU / (bound CPU + client CPU). Exit status 1 when the service could
// not be used.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/FilmFile.h"
#include "platform/JpegCodec.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaxo;
using namespace lumaxo::testing_scu;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double OwnCpu() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One print job of a 2x2 film with `image` in every box; true when the film
// box N-ACTION succeeded.
bool PrintFilm(int port, DcmObj& image) {
  using namespace command;
  MiniPrintScu scu;
  if (!scu.Open(port, "JPEG")) return false;
  DcmObj session_data;
  AddText(session_data, 0x2000, 0x0010, "1");
  const Response session = scu.Request(kNCreateRQ, kFilmSession, "", &session_data);
  DcmObj box_data;
  AddText(box_data, 0x2010, 0x0010, "STANDARD\\2,2");
  const Response box = scu.Request(kNCreateRQ, kFilmBox, "", &box_data);
  bool ok = session.status == 0 && box.status == 0;
  for (int i = 0; ok && i < 4; ++i) {
    ok = scu.Request(kNSetRQ, kGreyImageBox, box.affected_uid + std::to_string(101 + i), &image)
             .status == 0;
  }
  ok = ok && scu.Request(kNActionRQ, kFilmBox, box.affected_uid).status == 0;
  scu.Request(kNDeleteRQ, kFilmBox, box.affected_uid);
  scu.Request(kNDeleteRQ, kFilmSession, session.affected_uid);
  scu.Release();
  return ok;
}

struct Window {
  double films_per_second = 0;
  double service_cpu_ms = 0;  // per film
  double client_cpu_ms = 0;   // per film
  long failures = 0;
};

// `clients` threads printing for a warm-up second and then `seconds` counted.
Window ServiceWindow(int port, pid_t service, int clients, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> films{0}, failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      std::vector<uint8_t> pixels(512 * 512 * 2);
      for (size_t p = 0; p < 512 * 512; ++p) {
        const unsigned v = ((p % 512) * 3 + (p / 512) * 5) ^ ((p % 512) * (p / 512));
        pixels[2 * p] = static_cast<uint8_t>(v);
        pixels[2 * p + 1] = static_cast<uint8_t>((v >> 8) & 0x0F);
      }
      DcmObj image;
      BuildGreyImageSet(image, 512, 512, 12, pixels);
      while (!stop.load()) (PrintFilm(port, image) ? films : failures).fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long films0 = films.load();
  const double service0 = test_support::ProcessCpuSeconds(service), own0 = OwnCpu();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long counted = films.load() - films0;
  const double elapsed = Seconds(Clock::now() - start);
  const double service_cpu = test_support::ProcessCpuSeconds(service) - service0,
               own_cpu = OwnCpu() - own0;
  stop = true;
  for (auto& t : threads) t.join();
  Window w;
  w.films_per_second = static_cast<double>(counted) / elapsed;
  w.service_cpu_ms = counted > 0 ? service_cpu * 1000 / static_cast<double>(counted) : 0;
  w.client_cpu_ms = counted > 0 ? own_cpu * 1000 / static_cast<double>(counted) : 0;
  w.failures = failures.load();
  return w;
}

struct Bound {
  double pages_per_second = 0;
  double cpu_ms = 0;  // per page
};

// Pages per second libjpeg-turbo reaches encoding `raw` on `threads` threads.
Bound BoundWindow(const JpegInfo& page, const std::vector<uint8_t>& raw, int threads,
                  double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> pages{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        // As the service compresses a film page (quality 90, into a block).
        Block jpeg;
        size_t length = 0;
        CompressJpeg(page.width, page.height, page.components, raw.data(), 90, &jpeg, &length,
                     nullptr);
        pages.fetch_add(1);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long pages0 = pages.load();
  const double cpu0 = OwnCpu();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long counted = pages.load() - pages0;
  const double cpu = OwnCpu() - cpu0;
  const double elapsed = Seconds(Clock::now() - start);
  stop = true;
  for (auto& t : workers) t.join();
  Bound b;
  b.pages_per_second = static_cast<double>(counted) / elapsed;
  b.cpu_ms = counted > 0 ? cpu * 1000 / static_cast<double>(counted) : 0;
  return b;
}

// The films the service wrote; removed between windows so the disk stays small.
std::vector<fs::path> Films(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".jpg") found.push_back(it->path());
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // The client must stay light: its data sets and PDU buffers (half a megabyte
  // each, per request) are kept in the heap instead of being mapped afresh.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 3.0;
  test_support::LumaxodSetup setup;
  setup.rules = "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
  // All the driver's associations come from one address: lift its share.
  setup.ini = "MaxAssociationsPerAddress=1000\n";
  if (const char* binary = std::getenv("LUMAXO_BENCH_LUMAXOD")) setup.binary = binary;
  std::unique_ptr<test_support::LumaxodProcess> service =
      test_support::LumaxodProcess::StartWith(setup);
  if (!service->Ready()) {
    std::fprintf(stderr, "lumaxod did not start: %s\n", service->Stderr().c_str());
    return 1;
  }
  std::fprintf(stderr, "lumaxod pid %d\n", static_cast<int>(service->Pid()));  // for a profiler
  const fs::path films = service->Folder() / "filmbox";
  // One short window of a single client gives the page the bound encodes.
  const Window first = ServiceWindow(service->Port(), service->Pid(), 1, 0.5);
  const std::vector<fs::path> written = Films(films);
  if (first.films_per_second <= 0 || written.empty()) {
    std::fprintf(stderr, "no film printed (%ld failures)\n", first.failures);
    return 1;
  }
  const std::string jpeg = test_support::ReadFile(written.front());
  JpegInfo page;
  std::vector<uint8_t> raw;
  if (!DecompressJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), &page, &raw,
                      nullptr)) {
    std::fprintf(stderr, "film not readable: %s\n", written.front().c_str());
    return 1;
  }
  if (argc > 4 && page.components == 1) {
    test_support::WriteFile(argv[4], "P5\n" + std::to_string(page.width) + " " +
                                         std::to_string(page.height) + "\n255\n" +
                                         std::string(raw.begin(), raw.end()));
  }

  std::vector<int> levels;
  std::istringstream level_list(argc > 3 ? argv[3] : "8,16,32");
  for (std::string item; std::getline(level_list, item, ',');) {
    if (std::atoi(item.c_str()) > 0) levels.push_back(std::atoi(item.c_str()));
  }
  const size_t n = levels.size();
  std::vector<std::vector<double>> ratios(n), service_fps(n), bound_fps(n), service_cpu(n),
      client_cpu(n), bound_cpu(n);
  long failures = 0;
  for (int r = 0; r < repetitions; ++r) {
    for (size_t l = 0; l < n; ++l) {
      for (const fs::path& f : Films(films)) fs::remove(f);
      const Window w = ServiceWindow(service->Port(), service->Pid(), levels[l], seconds);
      const Bound bound = BoundWindow(page, raw, levels[l], seconds);
      failures += w.failures;
      ratios[l].push_back(w.films_per_second / bound.pages_per_second);
      service_fps[l].push_back(w.films_per_second);
      bound_fps[l].push_back(bound.pages_per_second);
      bound_cpu[l].push_back(bound.cpu_ms);
      service_cpu[l].push_back(w.service_cpu_ms);
      client_cpu[l].push_back(w.client_cpu_ms);
    }
  }
  service->Stop(SIGTERM);
  for (size_t l = 0; l < n; ++l) {
    const double encode = Median(bound_cpu[l]), client = Median(client_cpu[l]);
    std::printf("P2 %d %.3f %.3f %.3f %.1f %.1f %.2f %.2f %.2f %.3f\n", levels[l],
                Median(ratios[l]), *std::min_element(ratios[l].begin(), ratios[l].end()),
                *std::max_element(ratios[l].begin(), ratios[l].end()), Median(service_fps[l]),
                Median(bound_fps[l]), Median(service_cpu[l]), client, encode,
                encode + client > 0 ? encode / (encode + client) : 0);
  }
  if (failures > 0) std::fprintf(stderr, "%ld print jobs failed\n", failures);
  return 0;
}
