/*
 * Turns a film into a JPEG file: the page is taken as FilePageOf gives it, and WriteFilmFile
 * writes it in the service folder.
 */
#include "output/JpegOutput.h"

#include "config/OutputKind.h"
#include "output/FilmFile.h"

namespace lumaxo {

const std::string& JpegOutput::Name() const {
  static const std::string kName = OutputName(OutputKind::kJpeg);
  return kName;
}

// The colour mode is ignored.
bool JpegOutput::TakePage(const FilmBox& box, int, FilmPage* page, std::string*) const {
  *page = FilePageOf(box);
  return true;
}

void JpegOutput::DescribeExport(FilmExport* film) const { film->media = FilmExport::Media::kFile; }

// The file's path goes into document->file.
bool JpegOutput::MakeDocument(const FilmRequest& request, const ComposedFilm& film,
                              FilmDocument* document, std::string* where) const {
  return WriteFilmFile(film.service_folder, request, *film.page, FilmFileFormat::kJpeg,
                       &document->file, where);
}

}  // namespace lumaxo
