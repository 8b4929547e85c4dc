// One full print session against the running service, associate to release:
// film session, film box STANDARD\1,1, one 512 x 512 12-bit image box N-SET,
// film box N-ACTION, both N-DELETEs, A-RELEASE. The service is the real lumaxod
// (beside this program in the build's bin folder) started in a temporary
// folder on a free loopback port with log level 0. items_per_second is the
// number of sessions per second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/scp/MiniPrintScu.h"

namespace {

namespace fs = std::filesystem;
using namespace lumaxo;
using namespace lumaxo::testing_scu;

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

class Service {
 public:
  Service() {
    folder_ = fs::temp_directory_path() / ("lumaxo_bench_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    fs::copy_file(bin / "lumaxod", folder_ / "lumaxod");
    port_ = FreePort();
    std::ofstream(folder_ / "printers.txt") << "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n";
    std::ofstream(folder_ / "lumaxo.ini") << "[LUMAXO]\nPort=" << port_ << "\nLogLevel=0\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string binary = (folder_ / "lumaxod").string();
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready when it accepts an association.
    for (int i = 0; i < 200; ++i) {
      MiniPrintScu probe;
      if (probe.Open(port_, "PDF")) {
        probe.Release();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    fs::remove_all(folder_);
  }
  int Port() const { return port_; }

 private:
  fs::path folder_;
  int port_ = 0;
  pid_t pid_ = -1;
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
