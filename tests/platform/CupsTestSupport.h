// Helpers for tests that print on the private CUPS test environment started
// by scripts/cups-test-env.sh (CUPS_SERVER, LUMAXO_TEST_QUEUE, ...), and that
// look at PDF documents with poppler's tools.
#ifndef LUMAXO_TESTS_PLATFORM_CUPSTESTSUPPORT_H_
#define LUMAXO_TESTS_PLATFORM_CUPSTESTSUPPORT_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "tests/support/TestSupport.h"

namespace lumaxo::cups_test {

using test_support::EnvOr;

// Skips the calling test when no test scheduler was started.
#define LUMAXO_REQUIRE_CUPS()                                                               \
  do {                                                                                      \
    if (::lumaxo::cups_test::EnvOr("CUPS_SERVER").empty() ||                                \
        ::lumaxo::cups_test::EnvOr("LUMAXO_TEST_SPOOL").empty())                            \
      GTEST_SKIP() << "needs the CUPS test environment: eval \"$(scripts/cups-test-env.sh " \
                      "start)\" (scripts/test.sh does this)";                               \
  } while (0)

inline std::string Queue() { return EnvOr("LUMAXO_TEST_QUEUE", "film"); }

// A job title no other test process uses.
inline std::string UniqueTitle(const std::string& what) {
  static std::atomic<int> counter{0};
  // The spool outlives a test run and process ids come round again: add the time.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "lumaxo-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) + "-" +
         std::to_string(++counter) + "-" + what;
}

// The command's standard output (its exit status is not looked at).
inline std::string RunCommand(const std::string& command) {
  return test_support::RunCommand(command).output;
}

inline std::string ReadFile(const std::string& path) { return test_support::ReadFile(path); }

inline void WriteFile(const std::string& path, const std::string& bytes) {
  test_support::WriteFile(path, bytes);
}

// A test on the CUPS test printer with a temporary folder of its own (dir_) and
// the process log in it (log_) at level 1. Skips without the test environment: a
// derived SetUp calls this one first and returns when IsSkipped().
class CupsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LUMAXO_REQUIRE_CUPS();
    dir_ = temp_.Path().string();
    log_capture_.emplace(1);
    log_ = log_capture_->Path();
  }
  void TearDown() override { log_capture_.reset(); }
  std::string Log() const { return ReadFile(log_); }

  test_support::TempFolder temp_{"lumaxo-cups-test."};
  std::optional<test_support::LogCapture> log_capture_;
  std::string dir_;
  std::string log_;
};

// A document the test printer kept, with the job's attributes as it got them.
struct KeptJob {
  std::string pdf;                           // path of the document
  std::map<std::string, std::string> attrs;  // IPP_COPIES -> "2", ...
};

// Waits until the test printer has kept the job titled `title`.
inline bool WaitForKeptJob(const std::string& title, int timeout_ms, KeptJob* job) {
  const std::string spool = EnvOr("LUMAXO_TEST_SPOOL");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (DIR* dir = opendir(spool.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".pdf.env") != 0) continue;
        const std::string text = ReadFile(spool + "/" + name);
        if (text.find("\nIPP_JOB_NAME=" + title + "\n") == std::string::npos) continue;
        if (text.find("IPP_JOB_ID=") == std::string::npos) continue;
        job->pdf = spool + "/" + name.substr(0, name.size() - 4);
        job->attrs.clear();
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
          const size_t eq = line.find('=');
          if (eq != std::string::npos) job->attrs[line.substr(0, eq)] = line.substr(eq + 1);
        }
        closedir(dir);
        return true;
      }
      closedir(dir);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Documents the test printer kept so far for jobs titled `title`, for titles
// that every job of a kind shares ("Lumaxo Test Print"): take the set before
// printing and wait for one more with WaitForNewKeptDocument.
inline std::set<std::string> KeptDocuments(const std::string& title) {
  std::set<std::string> found;
  const std::string spool = EnvOr("LUMAXO_TEST_SPOOL");
  if (DIR* dir = opendir(spool.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() < 8 || name.compare(name.size() - 8, 8, ".pdf.env") != 0) continue;
      const std::string env = ReadFile(spool + "/" + name);
      if (env.find("\nIPP_JOB_NAME=" + title + "\n") == std::string::npos) continue;
      found.insert(spool + "/" + name.substr(0, name.size() - 4));
    }
    closedir(dir);
  }
  return found;
}

// The one document titled `title` kept besides those in `before`, waiting up
// to `timeout_ms` for it; "" when none arrived or more than one did.
inline std::string WaitForNewKeptDocument(const std::string& title,
                                          const std::set<std::string>& before, int timeout_ms) {
  std::set<std::string> added;
  test_support::WaitFor(
      [&] {
        added.clear();
        for (const std::string& doc : KeptDocuments(title)) {
          if (!before.count(doc)) added.insert(doc);
        }
        return !added.empty();
      },
      std::chrono::milliseconds(timeout_ms));
  return added.size() == 1 ? *added.begin() : "";
}

// The media size (1/100 mm) the printer kept with the job: IPP_MEDIA_COL's
// media-size. False when the job has none.
inline bool KeptMediaSize(const KeptJob& job, int* x, int* y) {
  const auto media = job.attrs.find("IPP_MEDIA_COL");
  if (media == job.attrs.end()) return false;
  const size_t at = media->second.find("media-size={");
  return at != std::string::npos &&
         std::sscanf(media->second.c_str() + at, "media-size={x-dimension=%d y-dimension=%d", x,
                     y) == 2;
}

// Page size in points and rotation of the first page, from pdfinfo.
struct PdfPage {
  double width = 0;
  double height = 0;
  int rotation = 0;
};
inline PdfPage PdfInfo(const std::string& pdf) {
  PdfPage page;
  const std::string info = RunCommand("pdfinfo '" + pdf + "' 2>/dev/null");
  const size_t size = info.find("Page size:");
  if (size != std::string::npos) {
    std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &page.width, &page.height);
  }
  const size_t rot = info.find("Page rot:");
  if (rot != std::string::npos) std::sscanf(info.c_str() + rot, "Page rot: %d", &page.rotation);
  return page;
}

inline std::string PdfText(const std::string& pdf) {
  return RunCommand("pdftotext -enc UTF-8 '" + pdf + "' - 2>/dev/null");
}

// The box of the pixels of the first page, rendered in grey at `dpi`, whose
// level lies in [lo, hi]; all -1 when there is none. Rendering is without
// anti-aliasing, so text is pure black and white.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;  // right and bottom exclusive
};
inline Box GreyBox(const std::string& pdf, int dpi, int lo, int hi, int* page_width = nullptr,
                   int* page_height = nullptr) {
  const test_support::TempFolder dir("lumaxo-cups-test.");
  RunCommand("pdftoppm -gray -aa no -aaVector no -r " + std::to_string(dpi) + " -singlefile '" +
             pdf + "' " + dir.Path().string() + "/p");
  const std::string pgm = ReadFile(dir.Path() / "p.pgm");
  Box box;
  int w = 0, h = 0, max = 0, consumed = 0;
  if (std::sscanf(pgm.c_str(), "P5 %d %d %d%n", &w, &h, &max, &consumed) != 3) return box;
  const size_t start = static_cast<size_t>(consumed) + 1;
  if (pgm.size() < start + static_cast<size_t>(w) * h) return box;
  if (page_width) *page_width = w;
  if (page_height) *page_height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = static_cast<unsigned char>(pgm[start + static_cast<size_t>(y) * w + x]);
      if (v < lo || v > hi) continue;
      if (box.left < 0 || x < box.left) box.left = x;
      if (box.top < 0) box.top = y;
      if (x + 1 > box.right) box.right = x + 1;
      box.bottom = y + 1;
    }
  }
  return box;
}

// The box of dark pixels (grey < 128).
inline Box DarkBox(const std::string& pdf, int dpi) { return GreyBox(pdf, dpi, 0, 127); }

// Lines of the log file at `path` that contain `needle`.
inline std::vector<std::string> LogLines(const std::string& path, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace lumaxo::cups_test

#endif  // LUMAXO_TESTS_PLATFORM_CUPSTESTSUPPORT_H_
