// The memory budget (MemoryBudgetMB) bounds what the real lumaxod holds, also
// while it composes films: many colour films printed at once stay within the
// budget plus the process's fixed overhead, as its peak resident size shows.
#include <gtest/gtest.h>
#include <signal.h>

#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dicom/DcmObj.h"
#include "net/CommandSet.h"
#include "platform/MemoryBudget.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

using namespace testing_scu;

// Under AddressSanitizer the service's resident size is mostly the sanitizer's
// own (shadow memory, freed blocks held in quarantine): there the statuses are
// checked, and only a plain build measures the peak against the budget.
#ifdef LUMAXO_TEST_ASAN
constexpr bool kMeasuresPeak = false;
#else
constexpr bool kMeasuresPeak = true;
#endif

// The service's peak is within the budget plus the fixed overhead.
bool WithinBudget(long peak_mb, long budget_mb) {
  return !kMeasuresPeak || peak_mb <= budget_mb + static_cast<long>(kMemoryOverheadBytes >> 20);
}
using test_support::LumaxodProcess;

// Kilobytes of a "VmHWM:" or "VmRSS:" line of /proc/PID/status; -1 when absent.
long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Printed {
  std::vector<int> statuses;  // the N-ACTION status of each film, -1 without one
  long peak_mb = 0;           // VmHWM once all were answered
  long start_mb = 0;          // VmRSS before the first film session
};

// `films` associations each create a colour film session and a film box of
// `format` with no pixels, then all ask to print it at the same moment.
Printed PrintAtOnce(LumaxodProcess& service, int films, const std::string& format) {
  Printed result;
  result.start_mb = StatusKb(service.Pid(), "VmRSS:") / 1024;
  result.statuses.assign(films, -1);
  std::barrier ready(films);
  std::vector<std::thread> threads;
  for (int i = 0; i < films; ++i) {
    threads.emplace_back([&, i] {
      MiniPrintScu scu;
      const bool open = scu.Open(service.Port(), "JPEG", kColorMeta);
      std::string box_uid;
      if (open) {
        // The films are composed one after the other: the last answer comes
        // after all the others, however long that takes on this machine.
        scu.Pdu().Link().GetSocket().SetTimeOut(600);
        DcmObj session;
        AddText(session, 0x2000, 0x0010, "1");
        scu.Request(command::kNCreateRQ, kFilmSession, "", &session);
        DcmObj box;
        AddText(box, 0x2010, 0x0010, format);
        box_uid = scu.Request(command::kNCreateRQ, kFilmBox, "", &box).affected_uid;
      }
      ready.arrive_and_wait();
      if (!box_uid.empty()) {
        result.statuses[i] = scu.Request(command::kNActionRQ, kFilmBox, box_uid).status;
      }
      if (open) scu.Release();
    });
  }
  for (auto& thread : threads) thread.join();
  result.peak_mb = StatusKb(service.Pid(), "VmHWM:") / 1024;
  return result;
}

// Sends a C-STORE of a CT image whose data set is `bytes` of 12-byte elements
// (implicit VR, 4-byte values) and returns its status, -1 without one.
int StoreManySmallElements(int port, size_t bytes) {
  MiniPrintScu scu;
  const char kCtImage[] = "1.2.840.10008.5.1.4.1.1.2";
  if (!scu.Open(port, "JPEG", kCtImage)) return -1;
  using namespace command;
  PDU_Service& pdu = scu.Pdu();
  DcmObj rq;
  const std::string uid = "1.2.826.0.1.3680043.2.4471.77.1";
  AddUL(rq, 0x0000, UILength(kCtImage) + UILength(uid) + 4 * kUSLength);
  AddUI(rq, 0x0002, kCtImage);
  AddUS(rq, 0x0100, command::kCStoreRQ);
  AddUS(rq, 0x0110, static_cast<uint16_t>(NextOddId()));
  AddUS(rq, 0x0700, 0);
  AddUS(rq, 0x0800, 0x0102);
  AddUI(rq, 0x1000, uid);
  if (pdu.Write(rq, 1) != 1) return -1;
  std::vector<uint8_t> data(bytes / 12 * 12);
  for (size_t i = 0, n = 0; i < data.size(); i += 12, ++n) {
    const uint16_t group = static_cast<uint16_t>(0x0009 + 2 * (n >> 16));
    const uint16_t element = static_cast<uint16_t>(n & 0xFFFF);
    const uint8_t bytes_of[12] = {uint8_t(group),
                                  uint8_t(group >> 8),
                                  uint8_t(element),
                                  uint8_t(element >> 8),
                                  4,
                                  0,
                                  0,
                                  0,
                                  'a',
                                  'b',
                                  'c',
                                  'd'};
    std::copy(bytes_of, bytes_of + 12, data.begin() + static_cast<long>(i));
  }
  pdu.PData().MessageBuffer().Write(data.data(), data.size());
  data = {};
  pdu.PData().SetMessageControlHeader(0);
  pdu.PData().SetFragmentSize(16384 - 6);
  if (pdu.PData().Write(pdu.Link()) != 1) return -1;
  DcmObj rsp;
  if (!pdu.Read(rsp)) return -1;
  const int status = rsp.GetUS(0x0000, 0x0900);
  scu.Release();
  return status;
}

constexpr char kJpegRule[] = "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
constexpr char kStoreRule[] = "STORE|DICOM|0|FALSE|9|10|10|0|0|0|0\r\n";
constexpr long kBudgetMb = 64;

std::unique_ptr<LumaxodProcess> StartWithBudget(const std::string& rules, long budget_mb) {
  return LumaxodProcess::StartWith(
      rules, "[LUMAXO]\nAETIndex=0\nMemoryBudgetMB=" + std::to_string(budget_mb) + "\n");
}

size_t FilesIn(const std::filesystem::path& folder) {
  size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    count += it->is_regular_file() ? 1 : 0;
  }
  return count;
}

// Sixteen colour films of 3 x 3 cells (a 2397 x 2400 RGB raster, about 45 MB
// to compose and encode) asked to print at the same moment under a 64 MB
// budget: each waits for the budget the others give back, all are printed, and
// the service's peak stays within the budget plus its fixed overhead.
// Unbounded, the service peaked at 541 MB (16 films), 276 MB (8), 143 MB (4).
TEST(MemoryBudgetEndToEndTest, SixteenColourFilmsAtOnceStayWithinTheBudget) {
  auto service = StartWithBudget(kJpegRule, kBudgetMb);
  ASSERT_TRUE(service->Ready()) << service->Log();
  const Printed printed = PrintAtOnce(*service, 16, "STANDARD\\3,3");
  EXPECT_EQ(printed.statuses, std::vector<int>(16, 0)) << service->Log();
  EXPECT_EQ(FilesIn(service->Folder() / "filmbox"), 16u);
  EXPECT_TRUE(WithinBudget(printed.peak_mb, kBudgetMb))
      << printed.peak_mb << " MB, started at " << printed.start_mb << " MB";
  service->Stop(SIGTERM);
}

// A film whose raster alone the budget cannot give (4 x 4 colour cells: about
// 85 MB) is answered as not printed, with one line, and nothing is written.
TEST(MemoryBudgetEndToEndTest, AFilmTheBudgetCannotHoldIsNotPrinted) {
  auto service = StartWithBudget(kJpegRule, kBudgetMb);
  ASSERT_TRUE(service->Ready()) << service->Log();
  const Printed printed = PrintAtOnce(*service, 1, "STANDARD\\4,4");
  EXPECT_EQ(printed.statuses, std::vector<int>{0x0213});
  EXPECT_TRUE(service->WaitForLog("the film is not printed")) << service->Log();
  EXPECT_EQ(CountOf(service->Log(), "the film is not printed"), 1u);
  EXPECT_EQ(FilesIn(service->Folder() / "filmbox"), 0u);
  EXPECT_TRUE(WithinBudget(printed.peak_mb, kBudgetMb)) << printed.peak_mb << " MB";
  service->Stop(SIGTERM);
}

// A 40 MB C-STORE of 12-byte elements decodes into millions of elements; it
// peaked at 556 MB under a 64 MB budget. Now the elements count against the
// budget: the object is refused with Out of Resources and one line, the peak
// stays within the budget plus the overhead, and the association goes on.
TEST(MemoryBudgetEndToEndTest, AStoreDecodingBeyondTheBudgetIsRefused) {
  auto service = StartWithBudget(kJpegRule, kBudgetMb);
  ASSERT_TRUE(service->Ready()) << service->Log();
  EXPECT_EQ(StoreManySmallElements(service->Port(), size_t{40} << 20), 0xA700);
  const long peak_mb = StatusKb(service->Pid(), "VmHWM:") / 1024;
  EXPECT_TRUE(WithinBudget(peak_mb, kBudgetMb)) << peak_mb << " MB";
  EXPECT_EQ(CountOf(service->Log(), "decodes into more elements than the memory budget"), 1u);
  EXPECT_EQ(CountOf(service->Log(), "ERROR"), 1u) << service->Log();
  service->Stop(SIGTERM);
}

// Under a 1 MB budget: each film box holds its records, and a DICOM rule keeps
// each image box's pixels for its Hardcopy Image file until the film is
// printed; both count. Beyond the budget a film box is refused with 0x0213
// and an image box with 0x0110, one line each. Unbounded, 1,000 film boxes and
// all four images were taken.
TEST(MemoryBudgetEndToEndTest, RecordedPixelsAndFilmBoxesCountAgainstTheBudget) {
  auto service = StartWithBudget(kStoreRule, 1);
  ASSERT_TRUE(service->Ready()) << service->Log();
  auto open_session = [&](MiniPrintScu& scu) {
    DcmObj session;
    AddText(session, 0x2000, 0x0010, "1");
    return scu.Open(service->Port(), "STORE") &&
           scu.Request(command::kNCreateRQ, kFilmSession, "", &session).status == 0;
  };
  {
    // Film boxes of 40 positions hold 56 KB each.
    MiniPrintScu scu;
    ASSERT_TRUE(open_session(scu));
    int created = 0;
    int status = 0;
    while (status == 0 && created < 1000) {
      DcmObj box;
      AddText(box, 0x2010, 0x0010, "STANDARD\\5,8");
      status = scu.Request(command::kNCreateRQ, kFilmBox, "", &box).status;
      created += status == 0 ? 1 : 0;
    }
    EXPECT_EQ(status, 0x0213);
    EXPECT_GT(created, 5);
    EXPECT_LT(created, 19);
    EXPECT_EQ(CountOf(service->Log(), "has no room for a film box"), 1u);
    scu.Release();
  }
  MiniPrintScu scu;
  ASSERT_TRUE(open_session(scu));
  // The first association's film boxes go when its thread ends, just after
  // its release is answered: this film box may have to wait for that.
  Response film;
  ASSERT_TRUE(test_support::WaitFor(
      [&] {
        DcmObj box;
        AddText(box, 0x2010, 0x0010, "STANDARD\\2,2");
        film = scu.Request(command::kNCreateRQ, kFilmBox, "", &box);
        return film.status == 0;
      },
      std::chrono::seconds(10)));
  // 300 KB of pixels each: the fourth no longer fits beside the other three.
  const std::vector<uint8_t> pixels(2 * 400 * 384, 0x40);
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    DcmObj image;
    BuildGreyImageSet(image, 400, 384, 12, pixels);
    const std::string uid = film.affected_uid + std::to_string(101 + i);
    statuses.push_back(scu.Request(command::kNSetRQ, kGreyImageBox, uid, &image).status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0x0110}));
  // One line for the image box, besides the film boxes refused above.
  EXPECT_EQ(CountOf(service->Log(), "the memory budget of 1 MB") -
                CountOf(service->Log(), "has no room for a film box"),
            1u)
      << service->Log();
  service->Stop(SIGTERM);
}

}  // namespace
}  // namespace lumaxo
