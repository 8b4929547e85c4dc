// One full print session against the running service, associate to release:
// film session, film box STANDARD\1,1, one 512 x 512 12-bit image box N-SET,
// film box N-ACTION, both N-DELETEs, A-RELEASE. The service is the real lumaxod
// (beside this program in the build's bin folder) started in a temporary
// folder on a free loopback port with log level 0. items_per_second is the
// number of sessions per second.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaxo;
using namespace lumaxo::testing_scu;

class Service {
 public:
  Service()
      : process_(folder_.Path(), fs::read_symlink("/proc/self/exe").parent_path() / "lumaxod") {
    port_ = test_support::FreeLoopbackPort();
    process_.Put("printers.txt", "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n");
    process_.Put("lumaxo.ini", "[LUMAXO]\nPort=" + std::to_string(port_) + "\nLogLevel=0\n");
    process_.Start();
    // Ready when it accepts an association.
    WaitForAssociation(port_, "PDF", std::chrono::seconds(10));
  }
  ~Service() { process_.Stop(SIGTERM); }
  int Port() const { return port_; }

 private:
  test_support::TempFolder folder_{"lumaxo_bench_"};
  test_support::LumaxodProcess process_;
  int port_ = 0;
};

void BM_PrintSession512x512x12(benchmark::State& state) {
  static Service service;
  std::vector<uint8_t> pixels(512 * 512 * 2);
  for (size_t i = 0; i < 512 * 512; ++i) {
    pixels[2 * i] = static_cast<uint8_t>(i & 0xFF);
    pixels[2 * i + 1] = static_cast<uint8_t>((i >> 8) & 0x0F);
  }
  DcmObj image;
  BuildGreyImageSet(image, 512, 512, 12, pixels);
  for (auto _ : state) {
    MiniPrintScu scu;
    if (!scu.Open(service.Port(), "PDF")) {
      state.SkipWithError("association refused");
      break;
    }
    const std::vector<int> statuses = RunPrintSession(scu, image);
    scu.Release();
    if (statuses[2] != 0) {
      state.SkipWithError("image box N-SET failed");
      break;
    }
    benchmark::DoNotOptimize(statuses);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrintSession512x512x12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
