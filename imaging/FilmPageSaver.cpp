/*
 * Process-wide holders for the installed film page writer and the service folder; the writer
 * pointer is atomic, and the folder string is guarded by a mutex.
 */
#include "imaging/FilmPageSaver.h"

#include <atomic>
#include <mutex>

#include "platform/ExecutablePath.h"

namespace lumaxo {

namespace {
std::atomic<FilmPageSaver> g_saver{nullptr};
std::mutex g_folder_lock;
std::string g_folder;  // empty: the executable's folder
}  // namespace

void SetFilmPageSaver(FilmPageSaver saver) { g_saver.store(saver); }

FilmPageSaver GetFilmPageSaver() { return g_saver.load(); }

std::string FilmServiceFolder() {
  {
    std::lock_guard<std::mutex> hold(g_folder_lock);
    // The lock is released before falling back to the executable's folder.
    if (!g_folder.empty()) return g_folder;
  }
  return ExecutableFolder();
}

void SetFilmServiceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_folder_lock);
  g_folder = folder;
}

}  // namespace lumaxo
