// The real lumaxod killed (SIGKILL) in the middle of a burst of prints, a few
// times, and started again on the same folders: whatever a kill cut short is
// gone after the restart, every study with a Stored Print is finalized, and
// no film the service acknowledged is lost.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/WholeFile.h"
#include "tests/scp/MiniPrintScu.h"
#include "tests/support/TestSupport.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_scu;

// One film session of three STANDARD\2,2 film boxes with 256 x 256 12-bit
// images, each printed on its film box: a kill may find its study with Stored
// Prints and the association still going. Returns the film box UIDs
// acknowledged with 0.
std::vector<std::string> PrintFilms(MiniPrintScu& scu, DcmObj& image) {
  std::vector<std::string> printed;
  if (scu.Request(command::kNCreateRQ, kFilmSession, "").status != 0) return printed;
  for (int film = 0; film < 3; ++film) {
    DcmObj box;
    AddText(box, 0x2010, 0x0010, "STANDARD\\2,2");
    const Response created = scu.Request(command::kNCreateRQ, kFilmBox, "", &box);
    if (created.status != 0) return printed;
    for (int i = 1; i <= 4; ++i) {
      const std::string uid = created.affected_uid + std::to_string(100 + i);
      if (scu.Request(command::kNSetRQ, kGreyImageBox, uid, &image).status != 0) return printed;
    }
    if (scu.Request(command::kNActionRQ, kFilmBox, created.affected_uid).status != 0) {
      return printed;
    }
    printed.push_back(created.affected_uid);
    if (scu.Request(command::kNDeleteRQ, kFilmBox, created.affected_uid).status != 0) {
      return printed;
    }
  }
  return printed;
}

struct Leftovers {
  int temporary_files = 0;
  int unfinalized_studies = 0;  // holding a Stored Print, without "finalized"
  int orphan_images = 0;        // Hardcopy Images of a study without any Stored Print
};

Leftovers Inspect(const fs::path& folder) {
  Leftovers found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    long pid = 0;
    if (IsTemporaryFileName(entry.path().filename().string(), &pid)) ++found.temporary_files;
  }
  const fs::path images = folder / "imagebox";
  if (!fs::exists(images)) return found;
  for (const auto& study : fs::directory_iterator(images)) {
    bool print = false;
    bool finalized = false;
    int hardcopies = 0;
    for (const auto& entry : fs::directory_iterator(study.path())) {
      const std::string name = entry.path().filename().string();
      long pid = 0;
      if (IsTemporaryFileName(name, &pid)) continue;
      print |= name.rfind("SP.", 0) == 0;
      finalized |= name == "finalized";
      hardcopies += name.rfind("HG.", 0) == 0;
    }
    if (print && !finalized) ++found.unfinalized_studies;
    if (!print) found.orphan_images += hardcopies;
  }
  return found;
}

bool Acknowledged(const fs::path& folder, const std::string& film_box_uid) {
  for (const auto& study : fs::directory_iterator(folder / "imagebox")) {
    if (fs::exists(study.path() / ("SP." + film_box_uid))) return true;
  }
  return false;
}

TEST(CrashRecoveryEndToEndTest, KilledMidBurstAndRestartedLeavesNothingHalfDone) {
  test_support::LumaxodSetup setup;
  setup.rules =
      "STORE|DICOM|0|FALSE|9|10|10|0|0|0|0\r\n"
      "PDF|PDF|0|FALSE|9|10|10|0|0|0|0\r\n"
      "JPEG|JPEG|0|FALSE|9|10|10|0|0|0|0\r\n";
  setup.ini = "[LUMAXO]\nAETIndex=0\n";
  const auto service = test_support::LumaxodProcess::StartWith(setup);
  ASSERT_TRUE(service->Ready()) << service->Log() << service->Stderr();
  const fs::path folder = service->Folder();
  const int port = service->Port();

  std::vector<uint8_t> pixels(256 * 256 * 2);
  for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<uint8_t>(i * 7);
  std::mt19937 random(20240611);
  std::mutex mutex;
  std::vector<std::string> acknowledged;  // DICOM films answered 0
  Leftovers killed;                       // summed over the kills, before each restart
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> stop{false};
    std::vector<std::thread> burst;
    for (int t = 0; t < 4; ++t) {
      burst.emplace_back([&, t] {
        DcmObj image;
        BuildGreyImageSet(image, 256, 256, 12, pixels);
        const char* called = t % 2 == 0 ? "STORE" : (t == 1 ? "PDF" : "JPEG");
        while (!stop) {
          MiniPrintScu scu;
          if (!scu.Open(port, called, kGreyMeta, "BURST" + std::to_string(t))) {
            std::this_thread::sleep_for(20ms);
            continue;
          }
          const std::vector<std::string> films = PrintFilms(scu, image);
          scu.Release();
          if (t % 2 == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            acknowledged.insert(acknowledged.end(), films.begin(), films.end());
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + random() % 600));
    service->Stop(SIGKILL);
    stop = true;
    for (auto& thread : burst) thread.join();
    const Leftovers left = Inspect(folder);
    killed.temporary_files += left.temporary_files;
    killed.unfinalized_studies += left.unfinalized_studies;
    killed.orphan_images += left.orphan_images;

    ASSERT_TRUE(service->Start());
    ASSERT_TRUE(WaitForAssociation(port, "STORE", 30s)) << service->Log();
    const Leftovers after = Inspect(folder);
    EXPECT_EQ(after.temporary_files, 0);
    EXPECT_EQ(after.unfinalized_studies, 0);
    EXPECT_EQ(after.orphan_images, 0);
  }
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_FALSE(acknowledged.empty()) << service->Log();
  for (const std::string& film : acknowledged) {
    EXPECT_TRUE(Acknowledged(folder, film)) << film;
  }
  std::printf(
      "4 kills left %d temporary files, %d unfinalized studies and %d Hardcopy Images "
      "without a Stored Print; %zu acknowledged stored films kept\n",
      killed.temporary_files, killed.unfinalized_studies, killed.orphan_images,
      acknowledged.size());
  EXPECT_EQ(service->Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace lumaxo
