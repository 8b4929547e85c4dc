// Peak resident memory of the real lumaxod while associations hold image boxes:
// 1, 8 and 32 associations, each with one 2500 x 2048 16-bit (12 bits stored)
// image box set, and one association sending an 8192 x 8192 16-bit image box
// (refused from its header). A fresh service per case (log level 0); the
// counters are its VmHWM above its idle VmRSS, that peak over the pixel bytes
// sent, and the VmRSS 2 s after every association was released.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaxo;
using namespace lumaxo::testing_scu;

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

struct Service {
  Service() : process(folder.Path(), fs::read_symlink("/proc/self/exe").parent_path() / "lumaxod") {
    port = test_support::FreeLoopbackPort();
    process.Put("printers.txt", "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
    process.Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(port) + "\nLogLevel=0\n");
    process.Start();
    WaitForAssociation(port, "PDF", std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Service() { process.Stop(SIGTERM); }
  test_support::TempFolder folder{"lumaxo_bench_"};
  test_support::LumaxodProcess process;
  int port = 0;
};

// `associations` SCUs at once, each creating a film session and film box and
// setting one image box of rows x columns 16-bit pixels, all held open until
// every N-SET is answered.
void HoldImageBoxes(benchmark::State& state, int associations, uint16_t rows, uint16_t columns) {
  std::vector<uint8_t> pixels(size_t{rows} * columns * 2);
  for (size_t i = 0; i < pixels.size() / 2; ++i) {
    pixels[2 * i] = static_cast<uint8_t>(i);
    pixels[2 * i + 1] = static_cast<uint8_t>((i >> 8) & 0x0F);
  }
  DcmObj image;
  BuildGreyImageSet(image, rows, columns, 12, pixels);
  for (auto _ : state) {
    Service service;
    const pid_t pid = service.process.Pid();
    const long idle_kb = StatusKb(pid, "VmRSS");
    std::vector<std::unique_ptr<MiniPrintScu>> scus(associations);
    std::vector<int> statuses(associations, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < associations; ++i) {
      threads.emplace_back([&, i] {
        using namespace command;
        scus[i] = std::make_unique<MiniPrintScu>();
        if (!scus[i]->Open(service.port, "PDF")) return;
        DcmObj session;
        AddText(session, 0x2000, 0x0010, "1");
        scus[i]->Request(kNCreateRQ, kFilmSession, "", &session);
        DcmObj box;
        AddText(box, 0x2010, 0x0010, "STANDARD\\1,1");
        const Response created = scus[i]->Request(kNCreateRQ, kFilmBox, "", &box);
        statuses[i] =
            scus[i]->Request(kNSetRQ, kGreyImageBox, created.affected_uid + "101", &image).status;
      });
    }
    for (auto& thread : threads) thread.join();
    const long peak_kb = StatusKb(pid, "VmHWM");
    for (auto& scu : scus) {
      if (scu) scu->Release();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long after_kb = StatusKb(pid, "VmRSS");
    int succeeded = 0;
    for (int status : statuses) succeeded += status == 0 ? 1 : 0;
    const double pixel_mb = static_cast<double>(pixels.size()) * associations / 1e6;
    state.counters["idle_MB"] = idle_kb / 1000.0;
    state.counters["peak_above_idle_MB"] = (peak_kb - idle_kb) / 1000.0;
    state.counters["peak_per_pixel_byte"] = (peak_kb - idle_kb) * 1024.0 / 1e6 / pixel_mb;
    state.counters["after_release_MB"] = after_kb / 1000.0;
    state.counters["image_boxes_set"] = succeeded;
  }
}

void BM_ImageBoxes2500x2048(benchmark::State& state) {
  HoldImageBoxes(state, static_cast<int>(state.range(0)), 2500, 2048);
}
BENCHMARK(BM_ImageBoxes2500x2048)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ImageBox8192x8192(benchmark::State& state) { HoldImageBoxes(state, 1, 8192, 8192); }
BENCHMARK(BM_ImageBox8192x8192)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
