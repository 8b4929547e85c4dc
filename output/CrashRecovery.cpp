#include "output/CrashRecovery.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "dicom/DcmObj.h"
#include "dicom/DcmTag.h"
#include "output/StoredSession.h"
#include "platform/Log.h"
#include "platform/WholeFile.h"

namespace lumaxo {
namespace {

namespace fs = std::filesystem;

constexpr char kLine[] = "RecoverAfterCrash, ";

// Another process still writing (a test print of the setup program, say) keeps
// its file. This process has written nothing yet: a file of its own number is
// a previous run's whose number came round again.
bool WriterAlive(long pid) {
  if (pid <= 0 || pid == static_cast<long>(::getpid())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool Remove(const fs::path& path, const std::string& why, CrashRecoveryReport* report) {
  std::error_code error;
  if (!fs::remove(path, error)) {
    WriteLog(std::string("ERROR, ") + kLine + "cannot remove " + path.string() + ": " +
             (error ? error.message() : std::string("gone")));
    ++report->failures;
    return false;
  }
  WriteLog(std::string("WARNING, ") + kLine + "removed " + path.string() + ", " + why);
  return true;
}

void RemoveTemporaryFiles(const fs::path& root, CrashRecoveryReport* report) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return;  // the root itself may be a link
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    // Symbolic links inside are neither followed by the iterator nor removed.
    std::error_code ignored;
    if (it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
    long pid = 0;
    if (IsTemporaryFileName(it->path().filename().string(), &pid) && !WriterAlive(pid)) {
      found.push_back(it->path());
    }
  }
  if (error) {
    WriteLog(std::string("ERROR, ") + kLine + "cannot read " + root.string() + ": " +
             error.message());
    ++report->failures;
  }
  for (const fs::path& path : found) {
    if (Remove(path, "left by a write that never finished", report)) {
      ++report->temporary_files_removed;
    }
  }
}

const DcmTag* Find(const DcmObj& set, uint16_t group, uint16_t element) {
  for (int i = 0; i < set.Count(); ++i) {
    if (Is(*set.GetTag(i), group, element)) return set.GetTag(i);
  }
  return nullptr;
}

// The items of the defined-length sequence (group, element) of `set`.
std::vector<std::unique_ptr<DcmObj>> Items(const DcmObj& set, uint16_t group, uint16_t element) {
  std::vector<std::unique_ptr<DcmObj>> result;
  const DcmTag* sequence = Find(set, group, element);
  if (sequence == nullptr) return result;
  DcmObj items;
  DecodeNested(set, *sequence, &items);
  for (int i = 0; i < items.Count(); ++i) {
    auto item = std::make_unique<DcmObj>();
    DecodeNested(items, *items.GetTag(i), item.get());
    result.push_back(std::move(item));
  }
  return result;
}

// One study folder: its Stored Prints decide which Hardcopy Images stay and
// whether it needs its marker.
void RecoverStudy(const fs::path& folder, CrashRecoveryReport* report) {
  std::vector<fs::path> prints;
  std::vector<fs::path> images;
  bool finalized = false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code ignored;
    if (entry.is_symlink(ignored) || !entry.is_regular_file(ignored)) continue;
    const std::string name = entry.path().filename().string();
    long pid = 0;
    if (IsTemporaryFileName(name, &pid)) continue;
    if (name.rfind("SP.", 0) == 0) prints.push_back(entry.path());
    if (name.rfind("HG.", 0) == 0) images.push_back(entry.path());
    if (name == "finalized") finalized = true;
  }
  // Its association ended: nothing was cut short, and years of studies need
  // not be read at every start.
  if (finalized) return;
  std::set<std::string> referenced;
  std::string called_ae_title;
  for (const fs::path& path : prints) {
    DcmObj print;
    if (!print.LoadFile(path.string())) {
      // Its references are unknown: nothing of the folder is removed.
      WriteLog(std::string("ERROR, ") + kLine + "cannot read the Stored Print " + path.string() +
               "; its folder is left as it is");
      ++report->failures;
      return;
    }
    for (const auto& item : Items(print, 0x2130, 0x0040)) {
      if (const DcmTag* uid = Find(*item, 0x0008, 0x0018)) referenced.insert(uid->GetString());
    }
    for (const auto& item : Items(print, 0x2130, 0x0015)) {
      const DcmTag* title = Find(*item, 0x2100, 0x0140);
      if (title != nullptr && called_ae_title.empty()) called_ae_title = title->GetString();
    }
  }
  for (const fs::path& path : images) {
    if (referenced.count(path.filename().string().substr(3)) != 0) continue;
    if (Remove(path, "a Hardcopy Image no Stored Print refers to", report)) {
      ++report->hardcopy_images_removed;
    }
  }
  if (prints.empty()) return;
  const std::string text = FinalizedMarkerText(called_ae_title);
  const std::string marker = (folder / "finalized").string();
  std::string reason;
  if (!WriteWholeFile(marker, text.data(), text.size(), &reason)) {
    WriteLog(std::string("ERROR, ") + kLine + reason);
    ++report->failures;
    return;
  }
  WriteLog(std::string("WARNING, ") + kLine + "wrote the missing marker " + marker);
  ++report->markers_written;
}

}  // namespace

CrashRecoveryReport RecoverAfterCrash(const std::string& film_folder,
                                      const std::string& image_dir) {
  CrashRecoveryReport report;
  RemoveTemporaryFiles(film_folder, &report);
  RemoveTemporaryFiles(image_dir, &report);
  std::error_code error;
  if (!fs::is_directory(image_dir, error)) return report;
  for (const auto& entry : fs::directory_iterator(image_dir, error)) {
    std::error_code ignored;
    if (!entry.is_symlink(ignored) && entry.is_directory(ignored)) {
      RecoverStudy(entry.path(), &report);
    }
  }
  return report;
}

}  // namespace lumaxo
