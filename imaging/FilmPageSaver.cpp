#include "imaging/FilmPageSaver.h"

#include <atomic>

namespace lumaxo {

namespace {
std::atomic<FilmPageSaver> g_saver{nullptr};
}  // namespace

void SetFilmPageSaver(FilmPageSaver saver) { g_saver.store(saver); }

FilmPageSaver GetFilmPageSaver() { return g_saver.load(); }

}  // namespace lumaxo
